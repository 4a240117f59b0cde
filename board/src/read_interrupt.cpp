// Interruptible reads of plain descriptors (the real board's devices; on the simulated board
// the descriptors no simulated device stands behind). The reader waits in ppoll with the
// interrupt signal unblocked only there, so a signal sent while it gets ready is taken by
// the wait at once; the interrupter also marks the waiting read, so an interrupt that comes
// after the wait ended still ends this read and is never lost.
#include "read_interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

struct Waiter {
  int fd;
  pthread_t thread;
  bool hit;
};

std::mutex g_mu;
std::vector<Waiter*> g_waiting;
std::vector<int> g_pending;  // descriptors whose next interruptible read ends at once

int interrupt_signal() { return SIGRTMIN + 3; }

void on_signal(int) {}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the wait ends with EINTR
    sigaction(interrupt_signal(), &sa, nullptr);
  });
}

}  // namespace

ssize_t read_interruptible_plain(int fd, void* buf, size_t len) {
  install_handler();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, interrupt_signal());
  pthread_sigmask(SIG_BLOCK, &block, &old);
  Waiter me{fd, pthread_self(), false};
  {
    std::lock_guard lk(g_mu);
    auto p = std::find(g_pending.begin(), g_pending.end(), fd);
    if (p != g_pending.end()) {
      g_pending.erase(p);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      errno = EINTR;
      return -1;
    }
    g_waiting.push_back(&me);
  }
  pollfd p{fd, POLLIN, 0};
  sigset_t during = old;
  sigdelset(&during, interrupt_signal());
  const int rc = ppoll(&p, 1, nullptr, &during);
  const int e = errno;
  bool hit;
  {
    std::lock_guard lk(g_mu);
    g_waiting.erase(std::find(g_waiting.begin(), g_waiting.end(), &me));
    hit = me.hit;
  }
  // A signal sent after the wait ended is taken here, by the handler that does nothing.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (hit) {
    errno = EINTR;
    return -1;
  }
  if (rc < 0) {
    errno = e;
    return -1;
  }
  return ::read(fd, buf, len);
}

void read_interrupt_plain(int fd) {
  install_handler();
  std::lock_guard lk(g_mu);
  bool any = false;
  for (Waiter* w : g_waiting) {
    if (w->fd != fd) continue;
    w->hit = true;
    pthread_kill(w->thread, interrupt_signal());
    any = true;
  }
  if (!any && std::find(g_pending.begin(), g_pending.end(), fd) == g_pending.end())
    g_pending.push_back(fd);
}

void read_interrupt_forget(int fd) {
  std::lock_guard lk(g_mu);
  g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), fd), g_pending.end());
}
