// Installing a software update from "/mnt/nand1-2/update/".
//
// Each update folder is copied into its target folder entry by entry: a file goes to a
// temporary name in its target folder, is synced and renamed, so a power loss leaves the old
// file or the new one, never half of it; a source entry is removed only once its copy
// succeeded, so a failed copy can be installed again. Nothing runs through a shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "board/board.h"
#include "net/file_transfer.h"
#include "runtime/log.h"

namespace fs = std::filesystem;

const UPDATE_DIR_T kUpdateDirs[9] = {
    {"nand1-2/update/kernel/", "nand1-1/"},
    {"nand1-2/update/img/", "nand1-2/working/Resources/img/"},
    {"nand1-2/update/Customization/", "nand1-2/working/Resources/Customization/"},
    {"nand1-2/update/audio/", "nand1-2/working/Resources/audio/"},
    {"nand1-2/update/driver/", "nand1-2/working/Resources/driver/"},
    {"nand1-2/update/database/", "nand1-2/working/Resources/database/"},
    {"nand1-2/update/font/", "nand1-2/working/Resources/font/"},
    {"nand1-2/update/xml/", "nand1-2/working/Resources/xml/"},
    {"nand1-2/update/default/", "nand1-2/default/"},
};

std::string update_mnt_path(const char* rel) { return board_path(std::string("/mnt/") + rel); }

namespace {

constexpr const char* kConprog = "nand1-1/conprog.cfg";
constexpr const char* kUpdateRoot = "nand1-2/update/";
// The station's own markers may lie beside the folders.
constexpr const char* kMarkers[] = {"update_ing", "update_ok", "update_kernel"};

// The folder name of an update row ("img" of ".../update/img/").
std::string row_name(const char* source) {
  std::string s = source;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s.substr(s.rfind('/') + 1);
}

bool plain_entry(const fs::directory_entry& e, std::error_code& ec) {
  fs::file_status st = e.symlink_status(ec);
  if (ec) return false;
  return fs::is_regular_file(st) || fs::is_directory(st);
}

// Every entry below dir is a plain file or folder with a plain name.
int check_tree(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!update_name_ok(name.c_str()) || !plain_entry(*it, ec)) {
      syslog_printf("update: %s is not a plain file or folder\r\n", it->path().c_str());
      return -1;
    }
  }
  if (ec) {
    syslog_printf("update: %s cannot be read: %s\r\n", dir.c_str(), ec.message().c_str());
    return -1;
  }
  return 0;
}

// The mount point of a path below the flash mounts ("nand1-2" of "nand1-2/working/...").
std::string mountpoint_of(const char* rel) {
  std::string t = rel;
  return update_mnt_path(t.substr(0, t.find('/')).c_str());
}

// Copies one file to a temporary name beside dest, syncs and renames it over dest.
int copy_file_atomic(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  fs::path tmp = dest;
  tmp += ".update-tmp";
  fs::remove(tmp, ec);
  if (!fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec)) {
    syslog_printf("update: copy of %s failed: %s\r\n", src.c_str(), ec.message().c_str());
    fs::remove(tmp, ec);
    return -1;
  }
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  int rc = fd >= 0 ? ::fsync(fd) : -1;
  if (fd >= 0) ::close(fd);
  if (rc != 0) {
    syslog_printf("update: sync of %s failed: %s\r\n", tmp.c_str(), std::strerror(errno));
    fs::remove(tmp, ec);
    return -1;
  }
  fs::rename(tmp, dest, ec);
  if (ec) {
    syslog_printf("update: %s not installed: %s\r\n", dest.c_str(), ec.message().c_str());
    fs::remove(tmp, ec);
    return -1;
  }
  return 0;
}

// Copies a file or a folder (recursively) into target_dir; 0 when every part was copied.
int copy_entry(const fs::path& src, const fs::path& target_dir) {
  std::error_code ec;
  fs::path dest = target_dir / src.filename();
  fs::file_status st = fs::symlink_status(src, ec);
  if (fs::is_regular_file(st)) return copy_file_atomic(src, dest);
  if (!fs::is_directory(st)) {
    syslog_printf("update: %s is not a plain file or folder, skipped\r\n", src.c_str());
    return -1;
  }
  fs::create_directories(dest, ec);
  if (ec || !fs::is_directory(dest)) {
    syslog_printf("update: folder %s cannot be made\r\n", dest.c_str());
    return -1;
  }
  int rc = 0;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
    if (copy_entry(it->path(), dest) != 0) rc = -1;
  if (ec) {
    syslog_printf("update: %s cannot be read: %s\r\n", src.c_str(), ec.message().c_str());
    rc = -1;
  }
  return rc;
}

}  // namespace

bool update_name_ok(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strchr(name, '/') == nullptr;
}

int update_package_check() {
  const fs::path root = update_mnt_path(kUpdateRoot);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) {
    syslog_printf("update: no update folder\r\n");
    return -1;
  }
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    bool marker = false;
    for (const char* m : kMarkers) marker = marker || name == m;
    if (marker && fs::is_regular_file(st)) continue;
    bool row = false;
    for (const UPDATE_DIR_T& d : kUpdateDirs) row = row || name == row_name(d.source);
    if (!row || !fs::is_directory(st)) {
      syslog_printf("update: %s does not belong in an update\r\n", name.c_str());
      return -1;
    }
    if (check_tree(it->path()) != 0) return -1;
  }
  if (ec) {
    syslog_printf("update: %s cannot be read: %s\r\n", root.c_str(), ec.message().c_str());
    return -1;
  }
  return 0;
}

int dir_copy_remove(const char* target, const char* source) {
  const fs::path src = update_mnt_path(source);
  const fs::path dst = update_mnt_path(target);
  std::error_code ec;
  // The entries are listed first: the loop removes them from the folder it reads.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) {
    std::printf("can't open %s!\r\n", src.c_str());
    return 1;
  }
  std::printf("open %s success!\r\n", src.c_str());
  if (!board_fs_writable(dst.c_str()) && board_remount_rw(mountpoint_of(target).c_str()) != 0) {
    syslog_printf("update: %s stays read-only, %s kept for the next try\r\n", dst.c_str(),
                  src.c_str());
    return 0;
  }
  fs::create_directories(dst, ec);
  for (const fs::path& entry : entries) {
    std::printf("%s\r\n", entry.filename().c_str());
    if (copy_entry(entry, dst) != 0) {
      syslog_printf("update: %s not installed, kept\r\n", entry.c_str());
      continue;
    }
    board_sync();
    std::error_code rm;
    fs::remove_all(entry, rm);
    if (rm) syslog_printf("update: %s not removed: %s\r\n", entry.c_str(), rm.message().c_str());
  }
  board_sync();
  return 0;
}

int update_partial_report() {
  std::error_code ec;
  if (!fs::exists(update_mnt_path("nand1-2/update/update_ing"), ec)) return 0;
  int waiting = 0;
  for (const UPDATE_DIR_T& d : kUpdateDirs) {
    int n = 0;
    for (fs::directory_iterator it(update_mnt_path(d.source), ec), end; !ec && it != end;
         it.increment(ec))
      ++n;
    ec.clear();
    if (n == 0) continue;
    syslog_printf("update: the last update was not installed completely, "
                  "%d entries of %s wait\r\n",
                  n, row_name(d.source).c_str());
    waiting += n;
  }
  return waiting;
}

void update_install() {
  for (size_t i = 0; i < std::size(kUpdateDirs); ++i) {
    int rc = dir_copy_remove(kUpdateDirs[i].target, kUpdateDirs[i].source);
    if (i != 0 || rc != 0) continue;
    std::error_code ec;
    const fs::path conprog = update_mnt_path(kConprog);
    if (fs::exists(conprog, ec)) {
      fs::remove_all(conprog, ec);
      if (ec) syslog_printf("update: %s not removed: %s\r\n", kConprog, ec.message().c_str());
      board_sync();
    }
  }
}
