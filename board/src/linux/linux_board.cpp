// The real board: device files, the board's own commands and the clock, done for real.
// Built for the station's ARM board; on a PC it is compiled only (never run).
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "board/board.h"
#include "board/sim_reboot.h"
#include "net_if.h"
#include "read_interrupt.h"

// The simulation hooks below do nothing on the real board, so callers shared with the sim link
// unchanged.
const char* board_backend_name() { return "linux"; }

void board_sim_event(const char*, ...) {}
void board_sim_set_sync_fn(void (*)()) {}
void board_sim_clock_freeze(const struct timeval*) {}
void board_sim_clock_advance_ms(int64_t) {}
void board_sim_clock_thaw() {}
void board_sim_fs_set_readonly(const char*, bool, bool) {}
void board_sim_reboot_fails_program(bool) {}

// Absolute paths get the sandbox root in front; on the board the root is "", so the path is opened
// as given.
int board_open(const char* path, int flags, mode_t mode) {
  return ::open(board_path(path).c_str(), flags, mode);
}
// The pending interrupt of fd is dropped before closing, since the next open may get the same
// number.
int board_close(int fd) {
  read_interrupt_forget(fd);
  return ::close(fd);
}
ssize_t board_read(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t board_read_interruptible(int fd, void* buf, size_t len) {
  return read_interruptible_plain(fd, buf, len);
}
void board_read_interrupt(int fd) { read_interrupt_plain(fd); }
ssize_t board_write(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int board_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* board_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, len, prot, flags, fd, offset);
}
int board_munmap(void* addr, size_t len) { return ::munmap(addr, len); }

// One socket serves every step. errno is kept across close, so the caller sees what the failed
// step left.
int board_net_configure(const char* ifname, const char* address, const char* netmask,
                        const char* gateway, const char** step) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (step != nullptr) *step = "socket";
    return -1;
  }
  int rc = net_if_configure(s, ifname, address, netmask, gateway, nullptr, step);
  const int e = errno;
  ::close(s);
  errno = e;
  return rc;
}

// Clears IFF_UP through a socket of its own; 0 or -1.
int board_net_down(const char* ifname) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int rc = net_if_set_up(s, ifname, false);
  ::close(s);
  return rc;
}

int board_net_up(const char* ifname) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int rc = net_if_set_up(s, ifname, true);
  ::close(s);
  return rc;
}

int board_net_report(const char* what, std::string* out) { return net_if_report(what, out); }

int board_net_set_mac(const char* ifname, const uint8_t mac[6]) {
  return net_if_set_mac(ifname, mac);
}

int board_arp_socket_open(const char* ifname) { return net_if_arp_socket(ifname); }

// MS_REMOUNT without MS_RDONLY remounts the mount point writable, on the same device.
int board_remount_rw(const char* mountpoint) {
  return ::mount(nullptr, mountpoint, nullptr, MS_REMOUNT, nullptr);
}

// 1 for writable, 0 for read-only. A missing "/data/new/f" is tried as "/data/new", then "/data";
// the first that exists decides. Any error but ENOENT, or reaching "." or "/", answers 1.
int board_fs_writable(const char* path) {
  // A file that does not exist yet is judged by the folder that would hold it.
  std::string p = board_path(path);
  struct statvfs vfs;
  while (::statvfs(p.c_str(), &vfs) != 0) {
    if (errno != ENOENT || p == "." || p == "/") return 1;
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) {
      p = ".";
    } else if (slash == 0) {
      p = "/";
    } else {
      p.resize(slash);
    }
  }
  return (vfs.f_flag & ST_RDONLY) ? 0 : 1;
}

// Data is synced to disk before the reboot; _exit ends the program only if reboot returns.
void board_reboot(const char* why) {
  ::sync();
  ::reboot(RB_AUTOBOOT);
  ::_exit(1);
}

// Writing "3" drops the page cache and the dentries and inodes; 0 only when both bytes were
// written.
int board_drop_caches() {
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::write(fd, "3\n", 2);
  ::close(fd);
  return n == 2 ? 0 : -1;
}

// sync never fails; errno is kept all the same, as the sim's flush keeps it.
void board_sync() {
  const int kept = errno;
  ::sync();
  errno = kept;
}

int board_clock_get(struct timeval* tv) { return gettimeofday(tv, nullptr); }
int board_clock_set(const struct timeval* tv) { return settimeofday(tv, nullptr); }
time_t board_time() { return ::time(nullptr); }
// Milliseconds of the monotonic clock: 12 s and 345678901 ns give 12345.
int64_t board_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
