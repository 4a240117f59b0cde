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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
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

void flush_fd_at(int dir, const char* name, int flags) {
  const int fd = ::openat(dir, name, flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes out what under the open folder dir changed at or after since; dir is closed here.
void flush_tree(int dir, dev_t dev, int64_t since, bool skip_sim) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (skip_sim && std::string(name) == "sim") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev)
      continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(::dirfd(d), name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      if (stamp_of(st) >= since) ::fsync(sub);
      flush_tree(sub, dev, since, false);
    } else if (S_ISREG(st.st_mode) && stamp_of(st) >= since) {
      flush_fd_at(::dirfd(d), name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

void board_sim_set_sync_fn(void (*fn)()) { g_sync_fn.store(fn); }

void board_sync() {
  if (void (*fn)() = g_sync_fn.load()) fn();
  board_sim_event("sync");
  const std::string root = board_root();
  if (root.empty()) return;
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  struct stat st;
  if (::fstat(top, &st) != 0) {
    ::close(top);
    return;
  }
  const int64_t start = stamp_now();
  int64_t since;
  {
    std::lock_guard lk(g_mu);
    since = g_covered >= 0 ? g_covered : g_program_start;
    if (!g_under_way.empty() && *g_under_way.begin() < since) since = *g_under_way.begin();
    g_under_way.insert(start);
  }
  if (stamp_of(st) >= since) ::fsync(top);
  flush_tree(top, st.st_dev, since, true);
  {
    std::lock_guard lk(g_mu);
    g_under_way.erase(g_under_way.find(start));
    if (start > g_covered) g_covered = start;
  }
}
