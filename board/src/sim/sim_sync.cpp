// The simulated board's flush of the file systems. The station's flash is the sandbox's tree,
// which shares a file system with the rest of the PC: a flush writes out the files of that
// tree changed since the previous flush (fsync of each, and of each changed folder), never
// every file system of the PC nor the whole one that holds the sandbox.
//
// "Changed" is read from the change time, which every write, creation, removal and rename
// renews (for a folder: an entry added, removed or renamed). A flush takes the time it starts
// and covers every file changed since the start of the latest flush that has ended, or of
// the earliest one still under way; before any has ended, since the program started. The
// flushes of one program therefore follow each other without gaps, with no lock held while
// they write. "<root>/sim" is the simulation's own book-keeping, not the station's flash, and
// is left out, as are symbolic links (never followed) and other file systems mounted inside.
//
// The files are opened and written out by a child process, never by the station's own: the
// close of any descriptor of a file ends every POSIX record lock the process holds on it,
// whichever descriptor took them. The card store's SQLite connections lock their files so;
// a flush on one thread that opened and closed the store would silently end the locks of
// another thread's transaction, as every other program sees them, and let another program
// write into the middle of it. A child holds no lock, and its closes end none of ours.
//
// The child is a copy of the program made with the descriptor table shared, which it then
// leaves with an empty table of its own (close_range with CLOSE_RANGE_UNSHARE): it never
// holds a reference to the program's sockets or files, so a socket the program closes while
// a flush is under way is gone at once (its port free to bind again), as without the child.
// On a kernel without that call it is a plain fork that closes what it inherited first. The
// child makes only system calls (no allocation, no lock, no library state: it is a copy of a
// threaded program), reads the folders' entries into a block the parent allocated, renames
// itself "board-flush" and ends with exit_group.

#include <fcntl.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "board/board.h"

// Headers older than the kernel calls (both numbers are the same on every architecture).
#ifndef CLOSE_RANGE_UNSHARE
#define CLOSE_RANGE_UNSHARE (1U << 1)
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace {

std::atomic<void (*)()> g_sync_fn{nullptr};

// Nanoseconds of the clock the file system stamps change times from (the coarse wall clock:
// a change made after this is read carries a time not below it).
int64_t stamp_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

const int64_t g_program_start = stamp_now();

std::mutex g_mu;                 // guards the two below, never held while writing out
std::multiset<int64_t> g_under_way;  // start times of the flushes still walking
int64_t g_covered = -1;          // start time of the latest flush that has ended

// The child's walk: one buffer of folder entries per level of folders, taken from a block the
// parent allocated before the child was made. Folders deeper than this are left out.
constexpr size_t kEntryBuf = 2048;
constexpr int kMaxDepth = 64;

// One record of the getdents64 call, as the kernel lays it out.
struct DirEntry64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The child's exit statuses.
constexpr int kWalked = 0;
constexpr int kNoRoot = 1;
constexpr int kCannotUnshare = 2;

// ---- the child: system calls only ------------------------------------------------------

[[noreturn]] void child_exit(int status) {
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

int child_openat(int dir, const char* name, int flags) {
  return static_cast<int>(::syscall(SYS_openat, dir, name, flags, 0));
}

void child_close(int fd) { ::syscall(SYS_close, fd); }

// The status of name in dir (of dir itself when name is ""), never following a link: true
// with the kind, the device and the change time.
bool child_stat(int dir, const char* name, struct statx* st) {
  return ::syscall(SYS_statx, dir, name,
                   AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name[0] ? 0 : AT_EMPTY_PATH),
                   STATX_TYPE | STATX_CTIME, st) == 0;
}

int64_t stamp_of(const struct statx& st) {
  return int64_t(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
}

bool same_dev(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// Writes out what under the open folder dir changed at or after since; dir stays open.
void child_flush_tree(int dir, const struct statx& top, int64_t since, bool skip_sim,
                      char* bufs, int depth) {
  char* buf = bufs + size_t(depth) * kEntryBuf;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, kEntryBuf);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      unsigned short reclen = 0;
      std::memcpy(&reclen, buf + at + offsetof(DirEntry64, reclen), sizeof reclen);
      if (reclen == 0) return;
      const char* name = buf + at + offsetof(DirEntry64, name);
      at += reclen;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (skip_sim && std::strcmp(name, "sim") == 0) continue;
      struct statx st;
      if (!child_stat(dir, name, &st) || !same_dev(st, top)) continue;
      if (S_ISDIR(st.stx_mode)) {
        if (depth + 1 >= kMaxDepth) continue;
        const int sub = child_openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (stamp_of(st) >= since) ::syscall(SYS_fsync, sub);
        child_flush_tree(sub, top, since, false, bufs, depth + 1);
        child_close(sub);
      } else if (S_ISREG(st.stx_mode) && stamp_of(st) >= since) {
        const int fd =
            child_openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        ::syscall(SYS_fsync, fd);
        child_close(fd);
      }
    }
  }
}

// The whole flush of the tree at root. With shared_table the child still shares the
// program's descriptor table and first leaves it (an empty table of its own); otherwise it
// closes the descriptors it inherited.
[[noreturn]] void child_flush(const char* root, int64_t since, char* bufs, bool shared_table) {
  if (shared_table) {
    // Nothing the child does may touch the program's table, not even a close on failure.
    if (::syscall(SYS_close_range, 0U, ~0U, CLOSE_RANGE_UNSHARE) != 0) child_exit(kCannotUnshare);
  } else if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) {
    for (int fd = 0; fd < 1024; ++fd) child_close(fd);
  }
  ::syscall(SYS_prctl, PR_SET_NAME, "board-flush", 0, 0, 0);
  const int top = child_openat(AT_FDCWD, root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statx st;
  if (top < 0 || !child_stat(top, "", &st)) child_exit(kNoRoot);
  if (stamp_of(st) >= since) ::syscall(SYS_fsync, top);
  child_flush_tree(top, st, since, true, bufs, 0);
  child_exit(kWalked);
}

// ---- the program ----------------------------------------------------------------------------

// The child's exit status, or -1 when it could not be made or waited for.
int run_child(const std::string& root, int64_t since, char* bufs, bool shared_table) {
  // A copy of the program (no shared memory), sharing the descriptor table only when asked.
  const long pid = ::syscall(SYS_clone, (shared_table ? CLONE_FILES : 0) | SIGCHLD, nullptr,
                             nullptr, nullptr, nullptr);
  if (pid == 0) child_flush(root.c_str(), since, bufs, shared_table);
  if (pid < 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes out the tree at root from a child process and waits for it. True when the child
// walked the whole tree.
bool flush_in_child(const std::string& root, int64_t since) {
  static std::atomic<bool> can_unshare{true};
  std::unique_ptr<char[]> bufs(new (std::nothrow) char[kEntryBuf * kMaxDepth]);
  if (bufs == nullptr) return false;
  int status = -1;
  if (can_unshare.load()) {
    status = run_child(root, since, bufs.get(), true);
    if (status == kCannotUnshare) can_unshare.store(false);
  }
  if (!can_unshare.load()) status = run_child(root, since, bufs.get(), false);
  return status == kWalked;
}

}  // namespace

void board_sim_set_sync_fn(void (*fn)()) { g_sync_fn.store(fn); }

void board_sync() {
  if (void (*fn)() = g_sync_fn.load()) fn();
  board_sim_event("sync");
  const std::string root = board_root();
  if (root.empty()) return;
  const int64_t start = stamp_now();
  int64_t since;
  {
    std::lock_guard lk(g_mu);
    since = g_covered >= 0 ? g_covered : g_program_start;
    if (!g_under_way.empty() && *g_under_way.begin() < since) since = *g_under_way.begin();
    g_under_way.insert(start);
  }
  const bool done = flush_in_child(root, since);
  {
    std::lock_guard lk(g_mu);
    g_under_way.erase(g_under_way.find(start));
    // A flush that could not be made leaves its files to the next one.
    if (done && start > g_covered) g_covered = start;
  }
}
