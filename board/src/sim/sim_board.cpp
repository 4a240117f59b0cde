// Simulated board: device dispatch, board operations, the clock and the event log.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "board/board.h"
#include "board/sim_reboot.h"
#include "net_if.h"
#include "read_interrupt.h"
#include "sim/sim_device.h"

namespace {

// Guards g_fds. board_open adds an entry only after the device's open succeeds, and board_close
// erases it before the device closes the descriptor, so a number the kernel reuses for a later
// plain open is never routed to the old device.
std::mutex g_fd_mu;
std::map<int, SimDevice*> g_fds;  // descriptors handed out by simulated devices

// Returns nullptr for a plain descriptor, so the caller falls through to the system call. The
// pointer is still used after the lock is released: registry devices live for the whole process,
// and a test keeps its override alive while it is in place.
SimDevice* device_of(int fd) {
  std::lock_guard lk(g_fd_mu);
  auto it = g_fds.find(fd);
  return it == g_fds.end() ? nullptr : it->second;
}

// Guards the clock fields below. While not frozen, the station clock is the PC clock plus
// g_offset_us. While frozen, both the wall and the monotonic readings stand still and move only
// through board_sim_clock_advance_ms.
std::mutex g_clock_mu;
bool g_clock_loaded = false;
int64_t g_offset_us = 0;  // station clock minus PC clock
bool g_frozen = false;
int64_t g_frozen_us = 0;
int64_t g_frozen_mono_ms = 0;  // the monotonic clock while frozen

std::atomic<bool> g_reboot_fails{false};  // board_sim_reboot_fails_program

int64_t real_monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t pc_now_us() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The loaded flag is set before the read, so a missing or unreadable file leaves the offset at 0
// and is not tried again.
void load_offset_locked() {
  if (g_clock_loaded) return;
  g_clock_loaded = true;
  std::ifstream in(board_sim_path("clock"));
  long long v = 0;
  if (in >> v) g_offset_us = v;
}

// Written to a .tmp file and then renamed, so a reader sees either the old value or the new one,
// whole. If the open fails, the offset lives only in memory.
void save_offset_locked() {
  std::string path = board_sim_path("clock");
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "%lld\n", static_cast<long long>(g_offset_us));
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

// True when this process runs in a network namespace of its own (never the PC's).
bool in_own_netns() {
  // Only the exact value "1" counts; an unset variable or any other value means the PC's
  // namespace.
  const char* flag = std::getenv("STATION_NETNS");
  return flag && std::strcmp(flag, "1") == 0;
}

}  // namespace

const char* board_backend_name() { return "sim"; }

// The message is cut to 511 characters. Each line starts with the PC clock in milliseconds, not
// the station clock, so a clock-set does not shift the log's times. The file is opened and closed
// on every call.
void board_sim_event(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char line[600];
  int n = std::snprintf(line, sizeof line, "%lld %s\n",
                        static_cast<long long>(pc_now_us() / 1000), text);
  if (n <= 0) return;
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  std::string path = board_sim_path("events.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: lines of concurrent writers never mix.
  ssize_t w = ::write(fd, line, n);
  (void)w;
  ::close(fd);
}

// Dispatch runs in this order: a simulated device (a test override first, then the registry); then
// any other "/dev/" path, which fails with ENOENT; then everything else, opened at the path given
// by board_path.
int board_open(const char* path, int flags, mode_t mode) {
  if (SimDevice* dev = sim_device_for(path)) {
    int fd = dev->open(flags);
    if (fd >= 0) {
      std::lock_guard lk(g_fd_mu);
      g_fds[fd] = dev;
    }
    return fd;
  }
  if (std::strncmp(path, "/dev/", 5) == 0) {
    errno = ENOENT;  // the simulated board has no such device
    return -1;
  }
  return ::open(board_path(path).c_str(), flags, mode);
}

// For a device descriptor, the device's close runs and the result is 0 whatever it does. A plain
// descriptor passes through read_interrupt_forget while its number still names this file, and only
// then is closed.
int board_close(int fd) {
  SimDevice* dev = nullptr;
  {
    std::lock_guard lk(g_fd_mu);
    auto it = g_fds.find(fd);
    if (it != g_fds.end()) {
      dev = it->second;
      g_fds.erase(it);
    }
  }
  if (dev) {
    dev->close(fd);
    return 0;
  }
  read_interrupt_forget(fd);
  return ::close(fd);
}

// This and the routines below follow one pattern: a descriptor from a simulated device goes to
// that device, and any other goes to the plain call.
ssize_t board_read(int fd, void* buf, size_t len) {
  if (SimDevice* dev = device_of(fd)) return dev->read(fd, buf, len);
  return ::read(fd, buf, len);
}

// A simulated device ends its own waits (SimDevice::interrupt_reads).
ssize_t board_read_interruptible(int fd, void* buf, size_t len) {
  if (SimDevice* dev = device_of(fd)) return dev->read(fd, buf, len);
  return read_interruptible_plain(fd, buf, len);
}

void board_read_interrupt(int fd) {
  if (SimDevice* dev = device_of(fd)) {
    dev->interrupt_reads(fd);
    return;
  }
  read_interrupt_plain(fd);
}

ssize_t board_write(int fd, const void* buf, size_t len) {
  if (SimDevice* dev = device_of(fd)) return dev->write(fd, buf, len);
  return ::write(fd, buf, len);
}

int board_ioctl(int fd, unsigned long request, void* arg) {
  if (SimDevice* dev = device_of(fd)) return dev->ioctl(fd, request, arg);
  return ::ioctl(fd, request, arg);
}

// Not routed: devices hand out real descriptors, so the kernel's mmap works on them directly.
void* board_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  return ::mmap(addr, len, prot, flags, fd, offset);
}

int board_munmap(void* addr, size_t len) { return ::munmap(addr, len); }

// The request is always logged. Outside the station's namespace it succeeds without doing
// anything. Inside, every step runs even after one fails; note keeps the first failure's name and
// errno. For example, if netmask fails with EINVAL and gateway fails too, step is "netmask" and
// errno is EINVAL.
int board_net_configure(const char* ifname, const char* address, const char* netmask,
                        const char* gateway, const char** step) {
  board_sim_event("net %s address=%s netmask=%s gateway=%s", ifname, address, netmask, gateway);
  if (!in_own_netns()) return 0;  // recorded only: never touch the PC's interfaces
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (step != nullptr) *step = "socket";
    return -1;
  }
  const char* failed = nullptr;
  int failed_errno = 0;
  auto note = [&](int r, const char* name) {
    if (r < 0 && failed == nullptr) {
      failed = name;
      failed_errno = errno;
    }
  };
  note(net_if_set_addr(s, ifname, SIOCSIFADDR, address), "address");
  note(net_if_set_addr(s, ifname, SIOCSIFNETMASK, netmask), "netmask");
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  // If the flags cannot be read, the "up" step is skipped without counting as a failure.
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP;
    note(::ioctl(s, SIOCSIFFLAGS, &ifr), "up");
  }
  // As on the board: the default route through the gateway. Changing the address flushed the
  // old one, and without it multicast and broadcast sends have no way out.
  note(net_if_add_default_route(s, gateway), "gateway");
  ::close(s);
  if (failed == nullptr) return 0;
  if (step != nullptr) *step = failed;
  errno = failed_errno;
  return -1;
}

// Returns -1 with the socket's errno, or net_if_set_up's result.
int board_net_down(const char* ifname) {
  board_sim_event("net %s down", ifname);
  if (!in_own_netns()) return 0;  // recorded only: never touch the PC's interfaces
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int rc = net_if_set_up(s, ifname, false);
  ::close(s);
  return rc;
}

int board_net_up(const char* ifname) {
  board_sim_event("net %s up", ifname);
  if (!in_own_netns()) return 0;  // recorded only: never touch the PC's interfaces
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int rc = net_if_set_up(s, ifname, true);
  ::close(s);
  return rc;
}

// Not limited by namespace: it is called in either namespace, after being logged.
int board_net_report(const char* what, std::string* out) {
  board_sim_event("net-report %s", what ? what : "(null)");
  return net_if_report(what, out);
}

int board_net_set_mac(const char* ifname, const uint8_t mac[6]) {
  board_sim_event("mac %s %02x:%02x:%02x:%02x:%02x:%02x", ifname, mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
  if (!in_own_netns()) return 0;  // recorded only: never touch the PC's interfaces
  return net_if_set_mac(ifname, mac);
}

// Unlike the other network calls, this one fails outside the namespace (EPERM) rather than
// pretending to succeed.
int board_arp_socket_open(const char* ifname) {
  if (!in_own_netns()) {
    board_sim_event("arp-refused %s: not in the station's network namespace", ifname);
    errno = EPERM;
    return -1;
  }
  return net_if_arp_socket(ifname);
}

void board_sim_reboot_fails_program(bool fails) { g_reboot_fails.store(fails); }

// A program that set reboot_fails aborts, so the test fails loudly. Otherwise stdio is flushed and
// _Exit ends the process with status 0, skipping destructors and atexit handlers.
void board_reboot(const char* why) {
  board_sim_event("reboot %s", why ? why : "");
  if (g_reboot_fails.load()) {
    std::fprintf(stderr, "simulated reboot (%s) in a test or fuzz program that did not expect "
                 "one: it would end the program before its checks\n", why ? why : "");
    std::fflush(nullptr);
    std::abort();
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

int board_drop_caches() {
  board_sim_event("drop-caches");
  return 0;
}

// With an offset of -3600000000 the station runs one hour behind the PC.
int board_clock_get(struct timeval* tv) {
  std::lock_guard lk(g_clock_mu);
  load_offset_locked();
  int64_t us = g_frozen ? g_frozen_us : pc_now_us() + g_offset_us;
  tv->tv_sec = us / 1000000;
  tv->tv_usec = us % 1000000;
  return 0;
}

// While frozen, only the frozen value changes; the saved offset is left alone. Otherwise the
// offset is recomputed: with the PC at 1000 s and a wanted 4600 s, it becomes 3600000000 µs and is
// saved.
int board_clock_set(const struct timeval* tv) {
  std::lock_guard lk(g_clock_mu);
  load_offset_locked();
  int64_t want = int64_t(tv->tv_sec) * 1000000 + tv->tv_usec;
  if (g_frozen) {
    g_frozen_us = want;
  } else {
    g_offset_us = want - pc_now_us();
    save_offset_locked();
  }
  board_sim_event("clock-set %lld", static_cast<long long>(tv->tv_sec));
  return 0;
}

time_t board_time() {
  timeval tv;
  board_clock_get(&tv);
  return tv.tv_sec;
}

// Independent of board_clock_set: only freezing affects it.
int64_t board_monotonic_ms() {
  std::lock_guard lk(g_clock_mu);
  return g_frozen ? g_frozen_mono_ms : real_monotonic_ms();
}

// The monotonic reading is captured only at the first freeze; a second freeze moves the wall clock
// only. Marking the offset as loaded stops a later read from loading the saved file, so after a
// thaw the offset stays as it was, 0 if it was never loaded.
void board_sim_clock_freeze(const struct timeval* tv) {
  std::lock_guard lk(g_clock_mu);
  g_clock_loaded = true;
  if (!g_frozen) g_frozen_mono_ms = real_monotonic_ms();
  g_frozen = true;
  g_frozen_us = int64_t(tv->tv_sec) * 1000000 + tv->tv_usec;
}

// No effect unless frozen. Advancing by 1500 moves the wall clock by 1500000 µs and the monotonic
// reading by 1500 ms.
void board_sim_clock_advance_ms(int64_t ms) {
  std::lock_guard lk(g_clock_mu);
  if (g_frozen) {
    g_frozen_us += ms * 1000;
    g_frozen_mono_ms += ms;
  }
}

// Both readings return to PC-derived values. Time advanced while frozen is not carried over, so
// the monotonic reading can jump either way.
void board_sim_clock_thaw() {
  std::lock_guard lk(g_clock_mu);
  g_frozen = false;
}
