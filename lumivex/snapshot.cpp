// Snapshot files and their index.
#include "lumivex/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "board/board.h"

namespace {

constexpr unsigned long kFatSetAttributes = 0x40047211;  // FAT_IOCTL_SET_ATTRIBUTES
constexpr uint32_t kFatAttrHidden = 2;

SNAP_INDEX_T g_index{};
std::string g_path;  // the file being written

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string index_path(const char* directory) {
  return std::string(directory) + "/.dsc.idx";
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

SNAP_INDEX_T snapshot_index() { return g_index; }

void snapshot_index_encode(const SNAP_INDEX_T& idx, uint8_t out[kSnapIndexSize]) {
  put32(out + 0, idx.month);
  put32(out + 4, idx.day);
  put32(out + 8, idx.number);
}

SNAP_INDEX_T snapshot_index_decode(const uint8_t in[kSnapIndexSize]) {
  return {get32(in + 0), get32(in + 4), get32(in + 8)};
}

uint32_t read_snapshot_index(const char* directory) {
  const int fd = ::open(index_path(directory).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SNAP_ERR_INDEX;
  uint8_t b[kSnapIndexSize];
  const ssize_t n = ::read(fd, b, sizeof b);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof b)) return SNAP_ERR_INDEX;
  g_index = snapshot_index_decode(b);
  return 0;
}

uint32_t write_snapshot_index(const char* directory) {
  // The whole index goes to a temporary file that is synced and renamed over the old one, so
  // a power loss leaves the old index or the new one, never a short one.
  const std::string path = index_path(directory);
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SNAP_ERR_INDEX;
  uint8_t b[kSnapIndexSize];
  snapshot_index_encode(g_index, b);
  const bool ok = ::write(fd, b, sizeof b) == static_cast<ssize_t>(sizeof b) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return SNAP_ERR_INDEX;
  }
  // Hidden on the FAT partition; where the request fails the index just stays visible.
  const int h = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (h >= 0) {
    uint32_t attr = kFatAttrHidden;
    board_ioctl(h, kFatSetAttributes, &attr);
    ::close(h);
  }
  return 0;
}

uint32_t open_next_snapshot_file(const char* directory, int* descriptor) {
  const time_t now = board_time();
  struct tm tm{};
  localtime_r(&now, &tm);
  const uint32_t month = static_cast<uint32_t>(tm.tm_mon + 1);
  const uint32_t day = static_cast<uint32_t>(tm.tm_mday);
  uint32_t n;
  if (read_snapshot_index(directory) != 0) {
    g_index = {month, day, 0};
    n = 1;
  } else {
    n = g_index.month == month && g_index.day == day ? g_index.number + 1 : 0;
  }
  for (;; ++n) {
    if (n > kSnapMaxNumber) return SNAP_ERR_CREATE;
    char name[40];
    std::snprintf(name, sizeof name, "/VUQ%02u%02u%03u.jpg", month, day, n);
    std::string path = std::string(directory) + name;
    if (exists(path)) continue;
    // O_EXCL: a file of this name that appeared since the check is never overwritten.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return SNAP_ERR_CREATE;
    }
    g_path = path;
    g_index = {month, day, n};
    *descriptor = fd;
    return 0;
  }
}

uint32_t close_snapshot_file(const char* directory, int descriptor) {
  ::fsync(descriptor);
  ::close(descriptor);
  g_path.clear();
  return write_snapshot_index(directory);
}

void discard_snapshot_file(int descriptor) {
  ::close(descriptor);
  if (!g_path.empty()) ::unlink(g_path.c_str());
  g_path.clear();
  // The index on disk still names the last snapshot that was stored; the next search starts
  // from it again.
}
