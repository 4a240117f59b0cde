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
// write into the middle of it. A child holds no lock, and its closes end none of ours. The
// child is a fork that runs only calls safe after a fork of a threaded program (no
// allocation, no lock): it walks the tree with the folders' entries read into a buffer the
// parent provided, and ends with _exit.
#include <fcntl.h>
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

namespace {

std::atomic<void (*)()> g_sync_fn{nullptr};

// Nanoseconds of the clock the file system stamps change times from (the coarse wall clock:
// a change made after this is read carries a time not below it).
int64_t stamp_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t stamp_of(const struct stat& st) {
  return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

const int64_t g_program_start = stamp_now();

std::mutex g_mu;                 // guards the two below, never held while writing out
std::multiset<int64_t> g_under_way;  // start times of the flushes still walking
int64_t g_covered = -1;          // start time of the latest flush that has ended

// The child's walk: one buffer of folder entries per level of folders, taken from a block the
// parent allocated before the fork. Folders deeper than this are left out.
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

// Child only (a fork of a threaded program): system calls and plain memory, nothing else.
// Writes out what under the open folder dir changed at or after since; dir stays open.
void child_flush_tree(int dir, dev_t dev, int64_t since, bool skip_sim, char* bufs,
                      int depth) {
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
      struct stat st;
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev) continue;
      if (S_ISDIR(st.st_mode)) {
        if (depth + 1 >= kMaxDepth) continue;
        const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (stamp_of(st) >= since) ::fsync(sub);
        child_flush_tree(sub, dev, since, false, bufs, depth + 1);
        ::close(sub);
      } else if (S_ISREG(st.st_mode) && stamp_of(st) >= since) {
        const int fd =
            ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
      }
    }
  }
}

// Child only: the whole flush of the tree at root. Never returns.
[[noreturn]] void child_flush(const char* root, int64_t since, char* bufs) {
  const int top = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (top < 0 || ::fstat(top, &st) != 0) ::_exit(1);
  if (stamp_of(st) >= since) ::fsync(top);
  child_flush_tree(top, st.st_dev, since, true, bufs, 0);
  ::_exit(0);
}

// Writes out the tree at root from a child process and waits for it. True when the child
// walked the whole tree.
bool flush_in_child(const std::string& root, int64_t since) {
  std::unique_ptr<char[]> bufs(new (std::nothrow) char[kEntryBuf * kMaxDepth]);
  if (bufs == nullptr) return false;
  const pid_t pid = ::fork();
  if (pid == 0) child_flush(root.c_str(), since, bufs.get());
  if (pid < 0) return false;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
