// Checked file access, read-only partition recovery and the binary file helpers.
#include "runtime/file_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "board/board.h"
#include "runtime/log.h"

namespace {

constexpr int kRemountAttempts = 6;
constexpr auto kRemountSettle = std::chrono::milliseconds(50);
constexpr auto kRebootSyncPause = std::chrono::milliseconds(200);

std::atomic<int> g_readonly_total{0};  // read-only detections since program start
std::atomic<void (*)()> g_system_reboot{nullptr};
// The test hooks are loaded on every call, so storing one takes effect at the next write or read
// without further locking.
std::atomic<file_write_fn> g_write_fn{nullptr};
std::atomic<file_read_fn> g_read_fn{nullptr};
// One whole-file replacement at a time: writers of the same file share its temporary name.
std::mutex g_replace_mu;

// The shared file check of the four helpers. False when the partition could not be recovered
// (the board is then rebooting).
bool file_check(const char* path, const char* failure_line) {
  int code = Check_File_Access(path);
  if (code == 0) return true;
  syslog_printf("file:%s is not OK...error code=%x\r\n", path, code);
  // A passing partition check returns true without retesting path, so a missing file on a writable
  // partition passes here and fails later at open.
  if (Check_ReadOnly_Fs() == 0) return true;
  syslog_printf("%s", failure_line);
  // The caller gets false even when an installed reboot hook returns.
  sys_reboot();
  return false;
}

ssize_t raw_write(int fd, const void* buf, size_t n) {
  file_write_fn fn = g_write_fn.load();
  return fn ? fn(fd, buf, n) : ::write(fd, buf, n);
}

// Writes all n bytes; 0 or -errno.
int write_all(int fd, const uint8_t* p, size_t n) {
  // Partial writes advance the pointer: for n = 10, writes of 4 and then 6 end the loop with 0.
  // EINTR retries the same range, and a zero-byte write becomes -EIO so the loop cannot spin.
  while (n > 0) {
    ssize_t w = raw_write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (w == 0) return -EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Makes a rename in dir durable.
void sync_dir(const std::string& file) {
  auto slash = file.find_last_of('/');
  // "data/a.bin" gives "data", "a.bin" gives "." and "/a.bin" gives "/"; an unopenable directory
  // is ignored because the rename has already happened.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int replace_file(const std::string& real, const uint8_t* data, size_t n, mode_t perm) {
  // Held from create to cleanup, since every writer of real uses the same real + ".tmp" and would
  // otherwise truncate or unlink another's file.
  std::lock_guard lk(g_replace_mu);
  std::string tmp = real + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) return -ENOENT;
  // fchmod sets perm exactly, because the open mode is reduced by the umask and ignored when the
  // temporary already exists.
  int rc = ::fchmod(fd, perm) == 0 ? 0 : -errno;
  if (rc == 0) rc = write_all(fd, data, n);
  // Syncing before the rename means the name never points at unwritten bytes; a close error is
  // kept only when nothing failed earlier.
  if (rc == 0 && ::fsync(fd) != 0) rc = -errno;
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  if (rc == 0 && ::rename(tmp.c_str(), real.c_str()) != 0) rc = -errno;
  // The rename is the last step, so any failure removes the temporary and leaves real as it was.
  if (rc != 0) {
    ::unlink(tmp.c_str());
    return rc;
  }
  sync_dir(real);
  return 0;
}

int append_file(const std::string& real, const uint8_t* data, size_t n, mode_t perm) {
  // perm applies only when the file is created here, after the umask. There is no lock, because
  // O_APPEND puts each write at the current end.
  int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, perm);
  if (fd < 0) return -ENOENT;
  int rc = write_all(fd, data, n);
  if (rc == 0 && ::fsync(fd) != 0) rc = -errno;
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  return rc;
}

}  // namespace

int Check_File_Access(const char* path) {
  std::string real = board_path(path);
  // Each test adds its own base to errno; for example a missing file (ENOENT, 2) gives 258.
  if (::access(real.c_str(), F_OK) != 0) return errno + 256;
  if (::access(real.c_str(), R_OK) != 0) return errno + 512;
  if (::access(real.c_str(), W_OK) != 0) return errno + 1024;
  // A path the board reports read-only gives EROFS + 1024 even when access(2) allows writing, so
  // it counts as not writable.
  if (!board_fs_writable(path)) return EROFS + 1024;
  return 0;
}

int fs_remount(int flag) {
  if (flag != 0) return 0;
  print_timestamp("fs_remount");
  board_remount_rw(board_path("/mnt/nand1-2/").c_str());
  std::this_thread::sleep_for(kRemountSettle);
  board_sync();
  return 0;
}

int Check_ReadOnly_Fs() {
  int detections = 0;
  for (int i = 0; i < kRemountAttempts; ++i) {
    // A code below 1024 (missing or unreadable) is retried without a remount and still uses one of
    // the six attempts.
    int code = Check_File_Access("./Vorn");
    if (code == 0) {
      if (detections > 0) syslog_printf("recovered from read-only system...\r\n");
      return 0;
    }
    // detections counts this call's remounts and g_readonly_total counts them since start; both
    // appear in the log line.
    if (code >= 1024) {
      fs_remount(0);
      ++detections;
      int total = ++g_readonly_total;
      syslog_printf("readonly filesystem detected:%d(%d)\r\n", detections, total);
    }
  }
  return -1;
}

long Read_BinaryFile(const char* path, void* buffer, long n, const char* mode) {
  if (!file_check(path, "Read_BinaryFile has detected filesystem error...\r\n")) return 0;
  // With a hook set, the hook gets the resolved path and replaces fopen, so mode is not used.
  if (file_read_fn fn = g_read_fn.load()) return fn(board_path(path).c_str(), buffer, n);
  FILE* f = std::fopen(board_path(path).c_str(), mode);
  if (f == nullptr) {
    debug_printf("Open %s fail\n", path);
    return 0;
  }
  debug_printf("%s open success\n", path);
  // A non-positive n reads nothing; a short count is only logged, and the caller gets what was
  // read.
  long got = n > 0 ? static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(n), f)) : 0;
  if (got < n) debug_printf("length = %ld read_len= %ld\n", n, got);
  std::fclose(f);
  return got;
}

long read_file(const char* path, void* buffer, long size) {
  if (!file_check(path, "read_file has detected filesystem error...\r\n")) return 0;
  FILE* f = std::fopen(board_path(path).c_str(), "rb");
  if (f == nullptr) {
    debug_printf("Open File fail\n");
    return 0;
  }
  // 100-byte steps, never past the caller's buffer.
  auto* out = static_cast<uint8_t*>(buffer);
  long len = 0;
  while (len < size) {
    // size = 250 reads 100, 100 and then 50. A step that returns less than asked stops the loop.
    size_t step = static_cast<size_t>(size - len < 100 ? size - len : 100);
    size_t got = std::fread(out + len, 1, step, f);
    len += static_cast<long>(got);
    if (got < step) break;
  }
  // One byte is probed past a full buffer only to log that the file is longer; the result stays
  // size.
  if (len == size && std::fgetc(f) != EOF)
    debug_printf("read_file: %s is longer than its buffer (%ld bytes)\r\n", path, size);
  std::fclose(f);
  return len;
}

long read_file_len(const char* path) {
  if (!file_check(path, "read_file_len has detected filesystem error...\r\n")) return 0;
  FILE* f = std::fopen(board_path(path).c_str(), "rb");
  if (f == nullptr) return 0;
  struct stat st;
  // An empty file and a failed fstat both give 0, the same as a file that cannot be opened.
  long len = ::fstat(::fileno(f), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  std::fclose(f);
  return len;
}

int Write_BinaryFile_Perm(const char* path, const void* buffer, long n, const char* mode,
                          mode_t perm) {
  // This is tested before the file check, so an empty write never causes a remount or reboot.
  if (n <= 0) return -1;
  if (!file_check(path, "Write_BinaryFile has detected filesystem error...\r\n")) return -EROFS;
  std::string real = board_path(path);
  // file_check can pass on the program file alone, so the board's view of this path is tested on
  // its own.
  if (!board_fs_writable(path)) {
    debug_printf("Open %s fail\n", path);
    return -EROFS;
  }
  const auto* data = static_cast<const uint8_t*>(buffer);
  int rc;
  // "wb" replaces and "ab" appends; "w+" or "rb" give -EINVAL before anything is opened.
  if (mode != nullptr && mode[0] == 'w' && std::strchr(mode, '+') == nullptr) {
    rc = replace_file(real, data, static_cast<size_t>(n), perm);
  } else if (mode != nullptr && mode[0] == 'a' && std::strchr(mode, '+') == nullptr) {
    rc = append_file(real, data, static_cast<size_t>(n), perm);
  } else {
    return -EINVAL;
  }
  if (rc == -ENOENT) debug_printf("Open %s fail\n", path);
  return rc;
}

int Write_BinaryFile(const char* path, const void* buffer, long n, const char* mode) {
  struct stat st;
  // Keeps every mode bit, including setuid, setgid and sticky; any stat failure, not only a
  // missing file, falls back to 0644.
  mode_t perm = ::stat(board_path(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return Write_BinaryFile_Perm(path, buffer, n, mode, perm);
}

void sys_reboot() {
  board_sync();
  std::this_thread::sleep_for(kRebootSyncPause);
  board_sync();
  // The hook is loaded once, and when it returns the board's own reboot is skipped.
  if (void (*reboot_fn)() = g_system_reboot.load()) {
    reboot_fn();
    return;
  }
  board_reboot("sys_reboot");
}

void sys_reboot_set_hook(void (*system_reboot)()) { g_system_reboot.store(system_reboot); }

void file_helper_set_write_fn(file_write_fn fn) { g_write_fn.store(fn); }

ssize_t file_helper_write(int fd, const void* buf, size_t n) { return raw_write(fd, buf, n); }
void file_helper_set_read_fn(file_read_fn fn) { g_read_fn.store(fn); }

int file_copy_cmd(int argc, const char* const argv[]) {
  if (argc != 3 || argv == nullptr || argv[1] == nullptr || argv[2] == nullptr) {
    debug_printf("usage: %s %s/n", (argc > 0 && argv && argv[0]) ? argv[0] : "copy",
                 "infile outfile");
    return -1;
  }
  FILE* in = std::fopen(board_path(argv[1]).c_str(), "rb");
  if (in == nullptr) {
    debug_printf("%s, %s", argv[1], "not exit\r\n");
    return -1;
  }
  FILE* out = std::fopen(board_path(argv[2]).c_str(), "wb");
  if (out == nullptr) {
    debug_printf("%s, %s", argv[2], "not exit\r\n");
    std::fclose(in);
    return -1;
  }
  char block[1024];
  int rc = 0;
  for (;;) {
    // A short block ends the loop after it is written, and ferror below tells a read error from
    // end of file.
    size_t n = std::fread(block, 1, sizeof block, in);
    if (n > 0 && std::fwrite(block, 1, n, out) != n) rc = -1;
    if (n < sizeof block || rc != 0) break;
  }
  if (std::ferror(in)) rc = -1;
  std::fclose(in);
  // fclose flushes buffered output, so its failure also marks the copy incomplete.
  if (std::fclose(out) != 0) rc = -1;
  return rc;
}
