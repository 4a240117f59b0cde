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
// The child shares the program's memory and its descriptor table (clone with CLONE_VM and
// CLONE_VFORK, on a stack of its own, the calling thread held until the child has ended, as
// posix_spawn does): making it copies no page table and leaves no page of the program to be
// copied at its next write, whatever the program's size. It first leaves the descriptor
// table with an empty one of its own (close_range with CLOSE_RANGE_UNSHARE): it never holds a
// reference to the program's sockets or files, so a socket the program closes while a flush
// is under way is gone at once (its port free to bind again), as without the child. On a
// kernel without that call it is made with a copy of the table and closes what it inherited
// first. It runs with the signals blocked that the program may handle (no handler of the
// program runs in it), and its end sends the program no signal.
//
// The child makes only system calls: no allocation, no lock, no library state (the other
// threads of the program run on beside it), and no call that could enter the dynamic linker
// to bind a symbol at its first use. It calls nothing but the system-call routine, whose
// address the program takes before the child is made (an address taken is bound when the
// program is loaded), and the clone routine that starts it ends it with a system call of
// its own. It reads the folders' entries into a block the program allocated, renames itself
// "board-flush" and ends with exit_group. Under the thread sanitizer (which keeps its own
// state for the thread the child would share) the child is a plain copy of the program made
// the same way as fork.
//
// The child also shares the calling thread's thread storage (no thread pointer of its own),
// so a call of the walk that fails there (a file removed between the read of its folder and
// its open: ENOENT) stores its error in the caller's errno, as do the program's own calls
// (a wait interrupted and made again leaves EINTR). A flush leaves errno as it was: board_sync
// keeps the caller's value and puts it back on its return, once the child has ended (the
// caller is held until then, so no write of the child's comes after it).

#include <fcntl.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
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

// The system-call routine, reached through the address the program took.
using SysFn = long (*)(long, ...);

// What the child is given, in the program's memory.
struct ChildArgs {
  SysFn sys;
  const char* root;
  int64_t since;
  char* bufs;
  bool shared_table;
};

// The child's code is not instrumented: a sanitizer's checks call into its run-time library.
#if defined(__clang__) || __GNUC__ >= 8
#define CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))
#else
#define CHILD_CODE __attribute__((noinline))
#endif

[[noreturn]] CHILD_CODE void child_exit(SysFn sys, int status) {
  sys(SYS_exit_group, status);
  __builtin_unreachable();
}

CHILD_CODE int child_openat(SysFn sys, int dir, const char* name, int flags) {
  return static_cast<int>(sys(SYS_openat, dir, name, flags, 0));
}

// The status of name in dir (of dir itself when name is ""), never following a link: true
// with the kind, the device and the change time.
CHILD_CODE bool child_stat(SysFn sys, int dir, const char* name, struct statx* st) {
  return sys(SYS_statx, dir, name,
             AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (name[0] ? 0 : AT_EMPTY_PATH),
             STATX_TYPE | STATX_CTIME, st) == 0;
}

CHILD_CODE int64_t stamp_of(const struct statx& st) {
  return int64_t(st.stx_ctime.tv_sec) * 1000000000 + st.stx_ctime.tv_nsec;
}

CHILD_CODE bool same_dev(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// "." or "..", or "sim" when is_top: entries the walk leaves out (compared a character at a
// time, no library call).
CHILD_CODE bool left_out(const char* name, bool is_top) {
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return true;
  return is_top && name[0] == 's' && name[1] == 'i' && name[2] == 'm' && name[3] == '\0';
}

// Writes out what under the open folder dir changed at or after a->since; dir stays open.
CHILD_CODE void child_flush_tree(const ChildArgs* a, int dir, const struct statx& top,
                                 int depth) {
  char* buf = a->bufs + size_t(depth) * kEntryBuf;
  for (;;) {
    const long got = a->sys(SYS_getdents64, dir, buf, kEntryBuf);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* rec = reinterpret_cast<const unsigned char*>(buf + at);
      // The record's length, read byte by byte (no alignment assumed, no library call).
      unsigned short reclen = 0;
      for (size_t i = 0; i < sizeof reclen; ++i)
        reinterpret_cast<unsigned char*>(&reclen)[i] = rec[offsetof(DirEntry64, reclen) + i];
      if (reclen == 0) return;
      const char* name = buf + at + offsetof(DirEntry64, name);
      at += reclen;
      if (left_out(name, depth == 0)) continue;
      struct statx st;
      if (!child_stat(a->sys, dir, name, &st) || !same_dev(st, top)) continue;
      if (S_ISDIR(st.stx_mode)) {
        if (depth + 1 >= kMaxDepth) continue;
        const int sub =
            child_openat(a->sys, dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (stamp_of(st) >= a->since) a->sys(SYS_fsync, sub);
        child_flush_tree(a, sub, top, depth + 1);
        a->sys(SYS_close, sub);
      } else if (S_ISREG(st.stx_mode) && stamp_of(st) >= a->since) {
        const int fd = child_openat(a->sys, dir, name,
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        a->sys(SYS_fsync, fd);
        a->sys(SYS_close, fd);
      }
    }
  }
}

// The whole flush of the tree at a->root. With shared_table the child still shares the
// program's descriptor table and first leaves it (an empty table of its own); otherwise it
// closes the descriptors it inherited.
[[noreturn]] CHILD_CODE void child_flush(const ChildArgs* a) {
  const SysFn sys = a->sys;
  if (a->shared_table) {
    // Nothing the child does may touch the program's table, not even a close on failure.
    if (sys(SYS_close_range, 0U, ~0U, CLOSE_RANGE_UNSHARE) != 0) child_exit(sys, kCannotUnshare);
  } else if (sys(SYS_close_range, 0U, ~0U, 0U) != 0) {
    for (int fd = 0; fd < 1024; ++fd) sys(SYS_close, fd);
  }
  sys(SYS_prctl, PR_SET_NAME, "board-flush", 0, 0, 0);
  const int top = child_openat(sys, AT_FDCWD, a->root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct statx st;
  if (top < 0 || !child_stat(sys, top, "", &st)) child_exit(sys, kNoRoot);
  if (stamp_of(st) >= a->since) sys(SYS_fsync, top);
  child_flush_tree(a, top, st, 0);
  child_exit(sys, kWalked);
}

// The entry of a child started by clone on a stack of its own.
CHILD_CODE int child_main(void* args) { child_flush(static_cast<const ChildArgs*>(args)); }

// ---- the program ----------------------------------------------------------------------------

#if defined(__SANITIZE_THREAD__)
constexpr bool kShareMemory = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kShareMemory = false;
#else
constexpr bool kShareMemory = true;
#endif
#else
constexpr bool kShareMemory = true;
#endif

// The child's stack (its deepest walk needs about a tenth of it), above a guard page.
constexpr size_t kChildStack = 256 * 1024;
constexpr size_t kGuard = 4096;

// Waits for the child pid (made with or without an exit signal): its exit status, or -1.
int reap(long pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, __WALL);
  } while (done < 0 && errno == EINTR);
  if (done != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The child's exit status, or -1 when it could not be made or waited for.
int run_child(const ChildArgs& args) {
  const int files = args.shared_table ? CLONE_FILES : 0;
  if (!kShareMemory) {
    // A copy of the program (no shared memory) that goes on from here.
    const long pid = ::syscall(SYS_clone, files | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) child_flush(&args);
    return reap(pid);
  }
  void* map = ::mmap(nullptr, kChildStack + kGuard, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return -1;
  ::mprotect(map, kGuard, PROT_NONE);
  // The child starts with every signal blocked but those whose default is to be ignored: a
  // signal of that kind sent to the program while this thread blocks it would be kept for
  // another thread and end a receive with a time-out there (EINTR) instead of being dropped.
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (int sig : {SIGCHLD, SIGURG, SIGWINCH, SIGCONT}) sigdelset(&blocked, sig);
  pthread_sigmask(SIG_SETMASK, &blocked, &old);
  // Returns once the child has ended (CLONE_VFORK); the stack grows down from its top. No
  // signal announces its end (the thread that made it waits for it).
  const long pid = ::clone(child_main, static_cast<char*>(map) + kChildStack + kGuard,
                           CLONE_VM | CLONE_VFORK | files, const_cast<ChildArgs*>(&args));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  const int status = reap(pid);
  ::munmap(map, kChildStack + kGuard);
  return status;
}

// Writes out the tree at root from a child process and waits for it. True when the child
// walked the whole tree.
bool flush_in_child(const std::string& root, int64_t since) {
  static std::atomic<bool> can_unshare{true};
  std::unique_ptr<char[]> bufs(new (std::nothrow) char[kEntryBuf * kMaxDepth]);
  if (bufs == nullptr) return false;
  // The routine's address, taken here, is bound before the child exists.
  ChildArgs args{&::syscall, root.c_str(), since, bufs.get(), true};
  int status = -1;
  if (can_unshare.load()) {
    status = run_child(args);
    if (status == kCannotUnshare) can_unshare.store(false);
  }
  if (!can_unshare.load()) {
    args.shared_table = false;
    status = run_child(args);
  }
  return status == kWalked;
}

}  // namespace

void board_sim_set_sync_fn(void (*fn)()) { g_sync_fn.store(fn); }

void board_sync() {
  // Put back on every return, after the child and every call here.
  struct KeepErrno {
    const int value = errno;
    ~KeepErrno() { errno = value; }
  } keep_errno;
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
