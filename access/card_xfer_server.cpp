// The receiver of card-database copies: port 8000, one connection at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <mutex>

#include "access/card_xfer.h"
#include "access/card_xfer_merge.h"
#include "board/board.h"
#include "runtime/addr_code.h"
#include "runtime/log.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 20;
constexpr int kConnLife = 5;
// After a failed accept for want of descriptors, the next try waits this long, so the loop
// does not spin while they are exhausted.
constexpr int kAcceptRetryMs = 100;
// The received file is written in pieces of up to this many bytes.
constexpr size_t kWriteChunk = 32 * 1024;

std::atomic<int> g_free_slots{1};
std::mutex g_slot_mu;
std::condition_variable g_slot_cv;

// Notified under the lock: a waiter that sees the slot free cannot go on (and the program
// end) before this detached thread is done with the condition variable.
void slot_release() {
  std::lock_guard<std::mutex> lk(g_slot_mu);
  g_free_slots.fetch_add(1);
  g_slot_cv.notify_all();
}

void set_timeouts(int fd) {
  const int ms = card_xfer_io_ms();
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

enum RecvResult { RECV_DATA, RECV_CLOSED, RECV_ERROR, RECV_EXPIRED };

// Up to len bytes, waiting no longer than the send/receive time-out nor past the transfer's
// deadline. *got holds the count on RECV_DATA.
RecvResult recv_piece(int fd, uint8_t* buf, size_t len, Clock::time_point deadline,
                      size_t* got) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return RECV_EXPIRED;
  // What has already arrived is taken at once; only an empty socket is waited on.
  ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    pollfd p{fd, POLLIN, 0};
    const int wait = static_cast<int>(std::min<long long>(left, card_xfer_io_ms()));
    const int ready = ::poll(&p, 1, wait);
    if (ready <= 0) return RECV_ERROR;
    n = ::recv(fd, buf, len, 0);
  }
  if (n == 0) return RECV_CLOSED;
  if (n < 0) return RECV_ERROR;
  *got = static_cast<size_t>(n);
  return RECV_DATA;
}

// Receives exactly len bytes, never more, in pieces of up to piece_max bytes. With keep,
// the pieces follow each other in buf (len fits buf); otherwise each piece lands at the
// start of buf and is handed to sink, which may refuse it. True when all len bytes came.
template <class Sink>
bool recv_exactly(TCP_CONN_T* c, uint8_t* buf, size_t piece_max, uint64_t len, bool keep,
                  Clock::time_point deadline, Sink sink) {
  uint64_t total = 0;
  while (total < len) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece_max, len - total));
    uint8_t* at = keep ? buf + total : buf;
    switch (recv_piece(c->fd, at, want, deadline, &got)) {
      case RECV_DATA:
        c->life = kConnLife;
        total += got;
        if (!sink(at, got, total)) return false;
        break;
      case RECV_CLOSED:
        debug_printf(">tcp_server:peer closed the connection\r\n");
        return false;
      case RECV_EXPIRED:
        syslog_printf(">tcp_server:transfer took too long, dropped\r\n");
        return false;
      case RECV_ERROR:
        if (--c->life <= 0) {
          debug_printf(">tcp_server:receive failed five times\r\n");
          return false;
        }
        break;
    }
  }
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void remove_received() {
  std::error_code ec;
  std::filesystem::remove(CARD_XFER_RECV_PATH, ec);
  board_sync();
}

// Head, file, check and merge. The answer to send after the file, or -1 to close without
// one.
int serve(TCP_CONN_T* c) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(card_xfer_deadline_ms());
  // The head alone: a sender waits for the answer before it sends the file.
  if (!recv_exactly(c, c->buf, kCardXferHeadSize, kCardXferHeadSize, true, deadline,
                    [](const uint8_t*, size_t, uint64_t) { return true; }))
    return -1;
  //   0  2  command
  //   2  4  file size
  const int cmd = (c->buf[0] << 8) | c->buf[1];
  if (cmd != kCardXferCmdDatabase) {
    syslog_printf(">tcp_server:default package received!!!(%d)\r\n", cmd);
    return -1;
  }
  const uint32_t size = (static_cast<uint32_t>(c->buf[2]) << 24) |
                        (static_cast<uint32_t>(c->buf[3]) << 16) |
                        (static_cast<uint32_t>(c->buf[4]) << 8) | c->buf[5];
  debug_printf(">tcp_server:database transfer request...file size=%u\r\n", size);
  if (size > kCardXferMaxFile) {
    syslog_printf(">tcp_server:file size %u above %u, refused\r\n", size, kCardXferMaxFile);
    return -1;
  }
  const int file = ::open(CARD_XFER_RECV_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          0600);
  if (file < 0) {
    syslog_printf(">tcp_server:cannot create %s: %s\r\n", CARD_XFER_RECV_PATH, std::strerror(errno));
    return -1;
  }
  // A file left by an older program may carry wider rights.
  ::fchmod(file, 0600);
  if (tcp_server_response(c->fd, kCardXferReady) != 0) {
    ::close(file);
    remove_received();
    return -1;
  }
  // The pieces are appended through a buffer of their own, written out whenever it is full
  // and once at the end.
  std::unique_ptr<uint8_t[]> pending(new (std::nothrow) uint8_t[kWriteChunk]);
  size_t held = 0;
  auto write_held = [&]() {
    const bool ok = write_all(file, pending.get(), held);
    held = 0;
    return ok;
  };
  bool written = pending != nullptr;
  if (!written) syslog_printf(">tcp_server:error!!!!!!!!no memory\r\n");
  const bool whole = written && recv_exactly(
      c, c->buf, sizeof c->buf, size, false, deadline,
      [&](const uint8_t* piece, size_t n, uint64_t total) {
        debug_printf(">tcp_server:recv_len=%d,total_size:%d\r\n", static_cast<int>(n),
                     static_cast<int>(total));
        if (held + n > kWriteChunk) written = write_held();
        if (written) {
          std::memcpy(pending.get() + held, piece, n);
          held += n;
          return true;
        }
        syslog_printf(">tcp_server:writing the received file failed at %llu of %u\r\n",
                      static_cast<unsigned long long>(total), size);
        return false;
      });
  if (whole && held > 0 && !write_held()) {
    syslog_printf(">tcp_server:writing the received file failed at its end\r\n");
    written = false;
  }
  // The flush of the file systems below writes the file out; a failed close still refuses it.
  const bool stored = ::close(file) == 0 && whole && written;
  if (!stored) {
    remove_received();
    return -1;
  }
  board_sync();
  const uint8_t answer = card_xfer_merge(CARD_XFER_RECV_PATH);
  remove_received();
  return answer;
}

}  // namespace

int tcp_conn_free_slots() { return g_free_slots.load(); }

bool tcp_conn_slot_take() {
  int free = g_free_slots.load();
  while (free > 0) {
    if (g_free_slots.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

bool tcp_server_wait_idle(int ms) {
  std::unique_lock<std::mutex> lk(g_slot_mu);
  return g_slot_cv.wait_for(lk, std::chrono::milliseconds(ms),
                            [] { return g_free_slots.load() >= 1; });
}

int tcp_server_peer_allowed(const sockaddr_in& peer) {
  uint8_t ip[4];
  std::memcpy(ip, &peer.sin_addr.s_addr, 4);
  uint8_t code[6];
  if (peer.sin_family != AF_INET || ip[0] != 10 || IPToAddr(ip, code) != 0) return 0;
  return code[0] == DEV_DOORSTATION || code[0] == DEV_PERIMETERGATE ? 1 : 0;
}

int tcp_server_response(int fd, uint8_t answer) {
  ssize_t n;
  do {
    n = ::send(fd, &answer, 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    debug_printf(">tcp_server:response failed\r\n");
    return -1;
  }
  debug_printf(">tcp_server:response->%d\r\n", answer);
  return 0;
}

void tcp_conn_close(TCP_CONN_T* c) {
  debug_printf("\r\n>tcp_server:closing socket:%d,port=%d\r\n", c->fd, ntohs(c->peer.sin_port));
  ::close(c->fd);
  std::free(c);
  slot_release();
}

void* thread_conn(void* record) {
  auto* c = static_cast<TCP_CONN_T*>(record);
  c->life = kConnLife;
  set_timeouts(c->fd);
  const int answer = serve(c);
  if (answer >= 0) tcp_server_response(c->fd, static_cast<uint8_t>(answer));
  tcp_conn_close(c);
  return nullptr;
}

int tcp_server_listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    syslog_printf(">tcp_server:Create Socket Failed:%s\r\n", std::strerror(errno));
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kCardXferPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    syslog_printf(">tcp_server:Server Bind Failed:%s\r\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  if (::listen(fd, kListenBacklog) != 0) {
    syslog_printf(">tcp_server:Server Listen Failed:%s\r\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

void tcp_server_stop(int listen_fd) { ::shutdown(listen_fd, SHUT_RDWR); }

void tcp_server_serve(int listen_fd) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal, a peer that gave up before we took it, or descriptors exhausted for a
      // moment: none of these ends the receiver.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        ::poll(nullptr, 0, kAcceptRetryMs);
        continue;
      }
      syslog_printf(">tcp_server:Server Accept Failed:%s\r\n", std::strerror(errno));
      break;
    }
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (!tcp_server_peer_allowed(peer)) {
      syslog_printf(">tcp_server:%s is no door station, connection closed\r\n", text);
      ::close(fd);
      continue;
    }
    if (!tcp_conn_slot_take()) {
      debug_printf(">tcp_server:busy, connection from %s closed\r\n", text);
      ::close(fd);
      continue;
    }
    auto* c = static_cast<TCP_CONN_T*>(std::calloc(1, sizeof(TCP_CONN_T)));
    if (c == nullptr) {
      ::close(fd);
      slot_release();
      syslog_printf(">tcp_server:error!!!!!!!!no memory\r\n");
      continue;
    }
    c->fd = fd;
    c->peer = peer;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, thread_conn, c);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      syslog_printf(">tcp_server:pthread_create creation failed!\r\n");
      ::close(fd);
      std::free(c);
      slot_release();
      continue;
    }
    debug_printf(">tcp_server:thread_conn creation success!\r\n");
  }
  ::close(listen_fd);
}

void* tcp_server(void*) {
  const int fd = tcp_server_listen();
  if (fd < 0) system_exit(1);
  thread_info_add_self("tcp_server");
  tcp_server_serve(fd);
  return nullptr;
}
