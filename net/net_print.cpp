// Remote debug print (see the header).
#include "net/net_print.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/log.h"
#include "runtime/thread_info.h"

namespace {

// A waiting line: only the first len bytes of text count; no terminating zero is copied in, and
// the datagram carries exactly those bytes.
struct PRINT_ENTRY_T {
  char text[kNetPrintText];
  uint16_t len;
};

std::mutex g_mu;
std::condition_variable g_cv;
// Ring guarded by g_mu. g_write is the next slot to fill and g_read the oldest waiting line. Equal
// indices mean empty, so at most kNetPrintEntries − 1 lines wait.
std::array<PRINT_ENTRY_T, kNetPrintEntries> g_ring{};
uint8_t g_write = 0;
uint8_t g_read = 0;
// Set by net_print_stop and cleared only by net_print_init; while it is set, net_print_send
// returns -1 without sending what waits.
bool g_stop = false;
std::atomic<int> g_fd{-1};
std::atomic<unsigned> g_dropped{0};

// With 10 slots, next(9) is 0.
uint8_t next(uint8_t i) { return static_cast<uint8_t>((i + 1) % kNetPrintEntries); }

}  // namespace

int net_print_init() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::perror("print socket");
  // The new socket is swapped in before the old one is closed, so a repeated init replaces the
  // socket rather than keeping two; a failed socket call stores -1.
  const int old = g_fd.exchange(fd);
  if (old >= 0) ::close(old);
  // Resetting both indices discards any lines still waiting.
  std::lock_guard lk(g_mu);
  g_write = 0;
  g_read = 0;
  g_stop = false;
  return fd < 0 ? -1 : 0;
}

void net_printf(const char* format, ...) {
  if (format == nullptr || format[0] == '\0') return;
  char buf[kNetPrintText + 1] = {};
  va_list ap;
  va_start(ap, format);
  // vsnprintf keeps one byte of its size for the zero, so at most kNetPrintText − 1 characters are
  // kept and longer lines are cut.
  std::vsnprintf(buf, kNetPrintText, format, ap);
  va_end(ap);
  const size_t len = std::strlen(buf);
  {
    std::lock_guard lk(g_mu);
    if (next(g_write) == g_read) {
      // Nine lines wait already: one more would make the ring look empty.
      g_dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    PRINT_ENTRY_T& e = g_ring[g_write];
    std::memcpy(e.text, buf, len);
    e.len = static_cast<uint16_t>(len);
    g_write = next(g_write);
  }
  // The notify comes after the lock is released, so the woken sender does not block on g_mu at
  // once.
  g_cv.notify_one();
}

int net_print_send() {
  std::vector<PRINT_ENTRY_T> lines;
  {
    std::unique_lock lk(g_mu);
    g_cv.wait(lk, [] { return g_stop || g_read != g_write; });
    if (g_stop) return -1;
    // Copied out, so that no line waits for a send in progress and no send holds the lock.
    for (uint8_t i = g_read; i != g_write; i = next(i)) lines.push_back(g_ring[i]);
    // Every copied line is consumed here, before any send; a line whose tries all fail is lost.
    g_read = g_write;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kNetPrintPort);
  ::inet_pton(AF_INET, kNetPrintHost, &to.sin_addr);
  int sent = 0;
  for (const PRINT_ENTRY_T& e : lines) {
    for (int attempt = 0; attempt < kNetPrintSendTries; ++attempt) {
      if (::sendto(g_fd.load(), e.text, e.len, 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) >= 0) {
        ++sent;
        break;
      }
      std::perror("udp.sendto");
    }
  }
  return sent;
}

void* NetPrintThread_Fun(void*) {
  debug_printf("net_print thread run..\n");
  thread_info_add_self("net_print_send");
  net_print_init();
  // Only net_print_stop ends the loop; failed sends do not.
  while (net_print_send() >= 0) {
  }
  return nullptr;
}

void net_print_stop() {
  {
    std::lock_guard lk(g_mu);
    g_stop = true;
  }
  g_cv.notify_all();
  const int fd = g_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

unsigned net_print_dropped() { return g_dropped.load(std::memory_order_relaxed); }
