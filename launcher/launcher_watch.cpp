// The watcher threads: each runs one program, waits for its end and starts it again by the
// program's policy. Also the shared video-side state, the restart delay and the reboot
// request, which every watcher uses.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "board/board.h"
#include "launcher/launcher.h"

int launcher_pipe_fd[2] = {-1, -1};

namespace {

// A child that fails this many counted times in a row makes the launcher ask for a reboot.
constexpr int kExitCountReboot = 50;
// How long a reboot waits for the children to end on SIGTERM before it kills them.
constexpr auto kRebootGrace = std::chrono::seconds(3);

enum LauncherProg { PROG_VORN, PROG_LUMIVEX, PROG_OSTREL };

// The video state and the children's pids are shared by the command loop and the watchers.
// A pid stays set until its child is reaped under this lock, so a signal sent under the lock
// always reaches our own child, never a process that reused the number.
std::mutex g_mu;
std::condition_variable g_cv;  // a child was reaped
int g_video_state = 0;         // 0: lumivex, 1: ostrel
pid_t g_pid[3] = {0, 0, 0};    // indexed by LauncherProg; 0 while none runs
bool g_rebooting = false;

std::atomic<int> g_second_ms{1000};

// Forks PROG under the lock, unless the launcher is going down or the video side has been
// swapped away from this program. The child prints CHILD_TEXT, then executes PATH with the
// path as argument 0 (plus ARG1, ARG2 when given) and ends with status 1 when that fails.
// Returns the pid, 0 when the watcher must stop, -1 when fork failed (its errno in *err).
pid_t launcher_fork(LauncherProg prog, const std::string& path, const std::string& child_text,
                    int* err, const char* arg1 = nullptr, const char* arg2 = nullptr) {
  std::lock_guard lk(g_mu);
  if (g_rebooting) return 0;
  if (prog == PROG_LUMIVEX && g_video_state != 0) return 0;
  if (prog == PROG_OSTREL && g_video_state != 1) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ssize_t w = write(STDOUT_FILENO, child_text.data(), child_text.size());
    (void)w;
    if (arg1)
      execl(path.c_str(), path.c_str(), arg1, arg2, static_cast<char*>(nullptr));
    else
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(1);
  }
  if (pid > 0) g_pid[prog] = pid;
  if (pid < 0) *err = errno;
  return pid;
}

// Blocks until the child has ended, leaving it unreaped.
void launcher_await_end(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// Waits for the child's end; when it is still running after SETTLE_MS, runs ON_SETTLED once
// on this thread (without any lock) and goes on waiting. A helper thread waits for the end
// meanwhile, and is joined before the child is reaped, so that it never waits on a pid the
// system may already have given to another process.
void launcher_await_end_settled(pid_t pid, int settle_ms, const std::function<void()>& on_settled) {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread waiter;
  try {
    waiter = std::thread([&] {
      launcher_await_end(pid);
      std::lock_guard lk(mu);
      ended = true;
      cv.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: wait as for any child; the count is cleared at the next start.
    launcher_await_end(pid);
    return;
  }
  std::unique_lock lk(mu);
  if (!cv.wait_for(lk, std::chrono::milliseconds(settle_ms), [&] { return ended; })) {
    lk.unlock();
    on_settled();
    lk.lock();
    cv.wait(lk, [&] { return ended; });
  }
  lk.unlock();
  waiter.join();
}

// Waits for the child's end (see launcher_await_end_settled for ON_SETTLED). The child is
// left unreaped until the lock is held, then reaped and forgotten in one step.
int launcher_wait_child(LauncherProg prog, pid_t pid, int settle_ms = -1,
                        const std::function<void()>& on_settled = {}) {
  if (settle_ms >= 0 && on_settled)
    launcher_await_end_settled(pid, settle_ms, on_settled);
  else
    launcher_await_end(pid);
  int status = 0;
  std::lock_guard lk(g_mu);
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Our own child cannot vanish unreaped; should it ever, report it as an abnormal end.
  if (r != pid) status = 0x7F;
  g_pid[prog] = 0;
  g_cv.notify_all();
  return status;
}

bool any_child_locked() { return g_pid[0] > 0 || g_pid[1] > 0 || g_pid[2] > 0; }

}  // namespace

// ---- video side state -------------------------------------------------------------------

namespace {
pid_t launcher_swap(int from, int to, LauncherProg stopped, const char* text) {
  std::lock_guard lk(g_mu);
  if (g_rebooting || g_video_state != from) return -1;
  g_video_state = to;
  g_cv.notify_all();  // a watcher pausing between starts gives up its turn
  launcher_printf("%s", text);
  pid_t pid = g_pid[stopped];
  if (pid > 0) kill(pid, SIGTERM);
  return pid;
}
}  // namespace

pid_t launcher_swap_to_ostrel() {
  return launcher_swap(0, 1, PROG_LUMIVEX, "launcher main kill lumivex...\r");
}
pid_t launcher_swap_to_lumivex() {
  return launcher_swap(1, 0, PROG_OSTREL, "launcher main kill ostrel...\r");
}

// ---- time and the reboot request ------------------------------------------------------------

void launcher_set_second_ms(int ms) { g_second_ms.store(ms < 0 ? 0 : ms); }

void launcher_wait_before_fork(const char* who) {
  launcher_printf("%s fork again in 1 second...\r\n", who);
  int ms = g_second_ms.load();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// The service's pause between starts once it asks for no more reboots: SECONDS launcher
// seconds, cut short by a swap to `ostrel` or a reboot, which the fork then sees.
void launcher_pause_video(int seconds) {
  launcher_printf("thread_video_watcher fork again in %d seconds...\r\n", seconds);
  const auto ms = std::chrono::milliseconds(static_cast<long long>(seconds) * g_second_ms.load());
  std::unique_lock lk(g_mu);
  g_cv.wait_for(lk, ms, [] { return g_rebooting || g_video_state != 0; });
}

// A crash of the service (a fault of its own, or an abort on a broken camera) is a failure to
// restart from, like a non-zero exit. SIGTERM, by which the swap to `ostrel` and the reboot
// stop it, and SIGKILL end its watcher.
bool launcher_crash_signal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGABRT || sig == SIGILL || sig == SIGFPE;
}

}  // namespace

void launcher_reboot(const char* why) {
  std::unique_lock lk(g_mu);
  if (g_rebooting) {
    // Another thread is taking the board down; it ends this process too.
    lk.unlock();
    for (;;) pause();
  }
  g_rebooting = true;
  g_cv.notify_all();
  // The board's reboot ends every program with SIGTERM before the reset; do the same, and
  // let no watcher start anything again meanwhile.
  for (pid_t pid : g_pid)
    if (pid > 0) kill(pid, SIGTERM);
  if (!g_cv.wait_for(lk, kRebootGrace, [] { return !any_child_locked(); })) {
    for (pid_t pid : g_pid)
      if (pid > 0) kill(pid, SIGKILL);
  }
  lk.unlock();
  board_reboot(why);
}

// ---- the watchers ---------------------------------------------------------------------------

// `Vorn` runs for ever: started 1 s after every end. Each kill by a signal counts 5 and each
// non-zero exit 1; at 50 the launcher asks for a reboot (after which every count is 0).
void* thread_main_watcher(void*) {
  int exit_count = 0;
  const std::string path = board_path("/mnt/nand1-2/working/Vorn");
  const std::string rd = std::to_string(launcher_pipe_fd[0]);
  const std::string wr = std::to_string(launcher_pipe_fd[1]);
  char text[128];
  std::snprintf(text, sizeof text, "thread_main_watcher bring up:Vorn with param:%s,%s\r\n",
                rd.c_str(), wr.c_str());
  const std::string child_text = text;
  for (;;) {
    // Also before the first fork, so that `lumivex` is up about a second before `Vorn`.
    launcher_wait_before_fork("thread_main_watcher");
    int err = 0;
    pid_t pid = launcher_fork(PROG_VORN, path, child_text, &err, rd.c_str(), wr.c_str());
    if (pid == 0) return nullptr;
    if (pid < 0) {
      launcher_printf("thread_main_watcher fork failed...errno:%d\r\n", err);
      launcher_reboot("launcher: cannot fork Vorn");
    }
    launcher_printf("thread_main_watcher process , fork Done\n");
    launcher_printf("3.wait child process to stop...\r");
    int status = launcher_wait_child(PROG_VORN, pid);
    launcher_printf("Vorn has finished: PID = %d.  exit_count=%d\r\n", pid, exit_count);
    if (WIFEXITED(status)) {
      launcher_printf("Child exited with code %d\n", WEXITSTATUS(status));
      if (WEXITSTATUS(status) != 0) exit_count += 1;
    } else {
      // Killed by a signal (or, should wait ever report one, stopped).
      launcher_printf("Child terminated abnormally\n");
      exit_count += 5;
    }
    if (exit_count >= kExitCountReboot) {
      launcher_printf("child_exit_count too much!now reboot\r");
      launcher_reboot("launcher: Vorn failed too often");
    }
  }
}

// `lumivex` starts at once and again 1 s after every non-zero exit or crash; every end counts
// 1, and a failure that finds 50 or more counted asks for a reboot, unless the service has
// already asked for kLumivexRebootsInARow of them in a row: then it is started again with a
// growing pause. Exit status 0 or any other signal (the swap to `ostrel` sends SIGTERM) ends
// the watcher.
void* thread_video_watcher(void*) {
  int exit_count = 0;
  int reboots = lumivex_reboots_load();
  bool no_reboot = false;  // the service has asked for its reboots in a row: no more
  int pause = 0;           // seconds before the next start while no_reboot holds
  const std::string path = board_path("/mnt/nand1-2/working/lumivex");
  const std::string child_text =
      "2.this is the child process...\r"
      ">>thread_video_watcher ---> bring up:lumivex!!!!!!!!!!!!!!\r";
  // A run this long shows the service works: its reboots in a row are over.
  const auto settled = [&] {
    lumivex_reboots_clear();
    launcher_printf("lumivex has run for %d seconds: its reboot count starts again\r\n",
                    kLumivexSettledSeconds);
    reboots = 0;
    no_reboot = false;
    pause = 0;
  };
  for (bool first = true;; first = false) {
    if (pause > 0)
      launcher_pause_video(pause);
    else if (!first)
      launcher_wait_before_fork("thread_video_watcher");
    int err = 0;
    pid_t pid = launcher_fork(PROG_LUMIVEX, path, child_text, &err);
    if (pid == 0) return nullptr;
    if (pid < 0) {
      launcher_printf("fork failed...errno:%d\r\n", err);
      launcher_reboot("launcher: cannot fork lumivex");
    }
    launcher_printf("2.thread_video_watcher process , fork Done\n");
    launcher_printf("2.wait child process to stop...\r");
    const bool counting = reboots > 0 || no_reboot;
    int status = counting ? launcher_wait_child(PROG_LUMIVEX, pid,
                                                kLumivexSettledSeconds * g_second_ms.load(),
                                                settled)
                          : launcher_wait_child(PROG_LUMIVEX, pid);
    exit_count += 1;
    launcher_printf("lumivex has finished: PID = %d.  exit_count=%d!!!!!!!!!!!!!!!!\r\n", pid,
                exit_count);
    if (WIFEXITED(status)) {
      launcher_printf("Child exited with code %d\n", WEXITSTATUS(status));
      if (WEXITSTATUS(status) == 0) {
        launcher_printf("lumivex exit normally...now watcher thread finished...\r");
        return nullptr;
      }
    } else if (WIFSIGNALED(status) && !launcher_crash_signal(WTERMSIG(status))) {
      launcher_printf("Child terminated :signal\n");
      return nullptr;
    } else {
      if (WIFSIGNALED(status))
        launcher_printf("lumivex crashed by signal %d\r\n", WTERMSIG(status));
      launcher_printf("Child terminated abnormally\n");
      if (!WIFSIGNALED(status)) continue;  // stopped: started again, not counted as a failure
    }
    if (exit_count < kExitCountReboot) continue;
    if (!no_reboot) {
      if (reboots >= kLumivexRebootsInARow) {
        launcher_printf("lumivex has asked for %d reboots in a row: no more reboots for it, "
                        "it is started again with a growing pause\r\n", reboots);
        no_reboot = true;
      } else if (!lumivex_reboots_save(reboots + 1)) {
        // Uncounted, the reboots could go on for ever.
        launcher_printf("cannot keep %s (errno:%d): no reboot for lumivex\r\n",
                        kLumivexRebootsFile, errno);
        no_reboot = true;
      } else {
        launcher_printf("child_exit_count too much!now reboot\r");
        launcher_reboot("launcher: lumivex failed too often");
      }
    }
    pause = pause == 0 ? kLumivexPauseFirst : std::min(pause * 2, kLumivexPauseMax);
  }
}

// `ostrel` (run in place of `lumivex` on command) starts at once and again 1 s after every
// non-zero exit, without a count; a missing program therefore fails and restarts every second.
void* thread_ostrel_watcher(void*) {
  const std::string path = board_path("/mnt/nand1-2/working/ostrel");
  const std::string child_text = "1.this is the child process...\r";
  for (bool first = true;; first = false) {
    if (!first) launcher_wait_before_fork("thread_ostrel_watcher");
    int err = 0;
    pid_t pid = launcher_fork(PROG_OSTREL, path, child_text, &err);
    if (pid == 0) return nullptr;
    if (pid < 0) {
      launcher_printf("thread_ostrel_watcher fork failed\r");
      launcher_reboot("launcher: cannot fork ostrel");
    }
    launcher_printf("Parent process , fork Done\n");
    launcher_printf("1.wait child process to stop...\r");
    int status = launcher_wait_child(PROG_OSTREL, pid);
    launcher_printf("Child has finished: PID = %d\n", pid);
    if (WIFEXITED(status)) {
      launcher_printf("Child exited with code %d\n", WEXITSTATUS(status));
      if (WEXITSTATUS(status) == 0) {
        launcher_printf("ostrel exit normally...now watcher thread finished...\r");
        return nullptr;
      }
      launcher_printf("Parent, ps Done\n");
    } else if (WIFSIGNALED(status)) {
      launcher_printf("Child terminated :signal\n");
      return nullptr;
    } else {
      launcher_printf("Child terminated abnormally\n");
    }
  }
}
