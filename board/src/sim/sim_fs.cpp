// Simulated flash partitions: a partition can be made read-only from outside (as the station's
// data partition sometimes comes back after a flash fault) and made writable again by the
// remount. State under <root>/sim/readonly/:
//   <partition>        the partition is mounted read-only
//   <partition>.stuck  remounts of the partition fail
// <partition> is the folder under /mnt ("nand1-2"), or "rootfs" for anything else.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "board/board.h"

namespace {

namespace fs = std::filesystem;

// The board path of path (relative paths are taken from the working directory).
std::string board_absolute(const char* path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec).lexically_normal();
  std::string s = ec ? std::string(path) : p.string();
  const std::string root = board_root();
  if (!root.empty() && s.compare(0, root.size(), root) == 0 &&
      (s.size() == root.size() || s[root.size()] == '/'))
    s.erase(0, root.size());
  return s.empty() ? "/" : s;
}

std::string partition_of(const char* path) {
  std::string s = board_absolute(path);
  const std::string mnt = "/mnt/";
  if (s.compare(0, mnt.size(), mnt) == 0) {
    std::string rest = s.substr(mnt.size());
    auto slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    if (!name.empty()) return name;
  }
  return "rootfs";
}

std::string marker(const std::string& partition) {
  return board_sim_path("readonly/" + partition);
}

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

int board_fs_writable(const char* path) {
  return exists(marker(partition_of(path))) ? 0 : 1;
}

int board_remount_rw(const char* mountpoint) {
  board_sim_event("remount-rw %s", mountpoint);
  std::string m = marker(partition_of(mountpoint));
  if (exists(m + ".stuck")) {
    errno = EIO;
    return -1;
  }
  std::error_code ec;
  fs::remove(m, ec);
  return 0;
}

void board_sim_fs_set_readonly(const char* mountpoint, bool readonly, bool stuck) {
  std::string m = marker(partition_of(mountpoint));
  std::error_code ec;
  fs::create_directories(board_sim_path("readonly"), ec);
  auto touch = [](const std::string& p) {
    if (FILE* f = std::fopen(p.c_str(), "w")) std::fclose(f);
  };
  if (readonly) {
    touch(m);
  } else {
    fs::remove(m, ec);
  }
  if (stuck) {
    touch(m + ".stuck");
  } else {
    fs::remove(m + ".stuck", ec);
  }
}
