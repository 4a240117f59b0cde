// The board layer: the only code of the station that touches hardware or the host system.
//
// Every device file, every command the board runs on itself (network set-up, remount,
// reboot, cache drop), the wall clock and every absolute path go through here. Two back
// ends exist: "linux" does the real calls on the station's board; "sim" simulates each
// device under $STATION_ROOT/sim so that the station runs on a PC without touching it.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- set-up --------------------------------------------------------------------------

// Reads $STATION_ROOT (sim: required, the sandbox root; linux: unset or "/").
// Returns 0, or -1 with a message on stderr when the sim has no root to live in.
int board_init();

// Tests: use this root instead of $STATION_ROOT (creates <root>/sim).
void board_set_root(const std::string& root);

// The sandbox root ("" on the real board): a copy, since tests set a new root while the
// station's threads map paths.
std::string board_root();

// "sim" or "linux".
const char* board_backend_name();

// ---- paths -----------------------------------------------------------------------------

// Maps an absolute board path ("/mnt/nand1-2/update") to where it lives here
// ("$STATION_ROOT/mnt/nand1-2/update"). Relative paths are returned unchanged: they are
// relative to the working directory, which is already inside the sandbox.
std::string board_path(std::string_view path);

// Where the simulated board keeps its state: "<root>/sim/<name>".
std::string board_sim_path(std::string_view name);

// ---- device files ------------------------------------------------------------------------
// Each returns what the matching system call returns and sets errno the same way. The
// descriptors are real descriptors (poll() and select() work on them); only what the
// device does behind them is simulated.

int board_open(const char* path, int flags, mode_t mode = 0);
int board_close(int fd);
ssize_t board_read(int fd, void* buf, size_t len);
ssize_t board_write(int fd, const void* buf, size_t len);
int board_ioctl(int fd, unsigned long request, void* arg);
void* board_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
int board_munmap(void* addr, size_t len);

// A read another thread can end, for a thread that must be stoppable while a device keeps it
// waiting (a codec that stopped delivering samples): as board_read, except that
// board_read_interrupt(fd) ends it with -1 and EINTR. An interrupt that finds no such read
// waiting on fd ends the next one instead, so a thread that checks its stop flag and then
// reads cannot miss it.
ssize_t board_read_interruptible(int fd, void* buf, size_t len);
void board_read_interrupt(int fd);

// ---- named board operations ----------------------------------------------------------------

// "ifconfig IF down; ifconfig IF ADDR netmask MASK; route add default gw GW; ifconfig IF up".
// The sim records it and applies it only inside the station's own network namespace.
// 0, or -1 with the first step that failed ("socket", "down", "address", "netmask", "up" or
// "gateway") in *step when step is given, and errno as that step left it.
int board_net_configure(const char* ifname, const char* address, const char* netmask,
                        const char* gateway, const char** step = nullptr);

// Takes an interface down ("ifconfig IF down"); board_net_configure brings it up again.
// The sim records it and applies it only inside the station's own network namespace.
int board_net_down(const char* ifname);

// Brings an interface up again without changing its addresses ("ifconfig IF up").
// The sim records it and applies it only inside the station's own network namespace.
int board_net_up(const char* ifname);

// A network report appended to the service log: what one of these shows, as text into out.
//   "ifconfig -a"      every interface with its flags, addresses and counters
//   "ethtool IF"       the link of interface IF (speed, duplex, link detected)
//   "/proc/net/dev", "/proc/net/netstat", "/proc/net/sockstat", "/proc/net/softnet_stat",
//   "/proc/net/tcp", "/proc/net/udp", "/proc/mounts"   the kernel's table as it stands
// Nothing is run: the reports are read from the kernel. The sim records each report and reads
// the tables of the station's own namespaces. 0; -1 for a name not above or a table that
// cannot be read (out then says why).
int board_net_report(const char* what, std::string* out);

// Sets the hardware address of an interface ("ifconfig IF hw ether ...").
int board_net_set_mac(const char* ifname, const uint8_t mac[6]);

// A link-level packet socket that sends and receives whole Ethernet frames of the ARP
// protocol on ifname only (bound to it, close-on-exec). The descriptor is an ordinary socket:
// send, recv, poll and setsockopt work on it; the caller closes it. -1 with errno on failure.
// The sim opens it only inside the station's own network namespace (STATION_NETNS=1) and
// otherwise refuses (errno EPERM) with an event line: never a frame on the PC's own links.
int board_arp_socket_open(const char* ifname);

// "mount -o remount,rw MOUNTPOINT". 0, or -1 with errno when the partition stays read-only.
int board_remount_rw(const char* mountpoint);

// 1 when files under path (a board path, or relative to the working directory) can be
// written, 0 when the partition holding it is mounted read-only. A write to such a partition
// fails with EROFS. The sim reads the marker "<root>/sim/readonly/<partition>" (partition =
// the folder under /mnt, e.g. "nand1-2", else "rootfs"); board_remount_rw removes the marker
// unless "<root>/sim/readonly/<partition>.stuck" exists, in which case the remount fails.
int board_fs_writable(const char* path);

// Reboots the board. The sim records the request in its event log and ends the program
// with status 0, so that the launcher starts it again; the PC is never rebooted.
[[noreturn]] void board_reboot(const char* why);

// "echo 3 > /proc/sys/vm/drop_caches".
int board_drop_caches();

// Flushes the file systems (sync). The sim records each flush ("sync") in its event log and
// writes out only the sandbox's files and folders that this program's flushes have not yet
// covered (changed since the latest flush ended, or since the program started), never the
// PC's other files. It opens them in a child process, so that no close in the station's own
// process ends the record locks (SQLite's) its other descriptors of those files hold.
// Leaves errno as it was.
void board_sync();

// ---- figures of the running system (the service screen) -------------------------------------

// What the kernel reports about itself (sysinfo): seconds since boot, memory in bytes, the
// number of processes and the one-minute load (fixed point, 65536 = 1.0). The sim answers with
// the simulated board's own figures, never the PC's: seconds since the program started (a
// simulated reboot starts it again), the board's memory, the tasks of the sandbox's processes
// (see board_sim_tasks) and their load.
struct BOARD_SYSINFO_T {
  long uptime;
  unsigned long totalram;
  unsigned long freeram;
  unsigned long bufferram;
  unsigned procs;
  unsigned long load1;
};
// 0, or -1 with errno.
int board_sysinfo(BOARD_SYSINFO_T* out);

// The IPv4 address interface ifname reports (interface address request on a datagram socket),
// dotted, into out. 0; -1 with the failing step ("socket" or "ioctl") in *step.
int board_if_ipv4(const char* ifname, char* out, size_t size, const char** step);

// A kernel figure file ("/proc/stat", "/proc/version") read whole into out (NUL-terminated,
// cut to size - 1 bytes): the number of bytes stored, or -1 with errno. The sim answers with
// the simulated board's own: "/proc/version" the board kernel's version line, "/proc/stat" a
// "cpu" line of the sandbox's tasks' times; other files do not exist there (ENOENT). Tests set
// the text with board_sim_proc_set.
long board_proc_read(const char* path, char* out, size_t size);
// The running program's file as the board names it ("/mnt/nand1-2/working/Vorn"; the link
// "/proc/self/exe", in the sim with the sandbox root taken off); "" when it cannot be read.
std::string board_program_path();
// Tests: what board_proc_read returns for path (nullptr: the kernel's own file again).
void board_sim_proc_set(const char* path, const char* text);

// What an interface reports of itself (read requests on a datagram socket, harmless on the
// board and the PC): its index, its IPv4 address (when ip is given) and its hardware
// address. 0; -1 with the failing request's name ("socket", "SIOCGIFINDEX", "SIOCGIFADDR",
// "SIOCGIFHWADDR") in *step and errno set.
int board_if_read(const char* ifname, int* index, uint8_t ip[4], uint8_t mac[6],
                  const char** step);
// The IPv4 netmask of ifname. 0, or -1 with errno.
int board_if_netmask(const char* ifname, uint8_t mask[4]);
// The default gateway of the main IPv4 routing table (a netlink route dump): the gateway of
// the last route whose destination, as dotted text, contains "0.0.0.0". 0; 1 when no such
// route exists (out zero); -1 with errno when the table cannot be read.
int board_default_gateway(uint8_t gw[4]);

// ---- wall clock ------------------------------------------------------------------------------

// The station's wall clock. The sim keeps the station's clock as an offset to the PC's
// clock (persisted under sim/, so a restarted station keeps it); it never sets the PC's.
int board_clock_get(struct timeval* tv);
int board_clock_set(const struct timeval* tv);
time_t board_time();

// Milliseconds of the monotonic clock: never set, so it does not jump when the wall clock is
// set (start-up default, time synchronisation). For measuring intervals. In the sim, while
// the wall clock is frozen, it is frozen too and moves only with board_sim_clock_advance_ms.
int64_t board_monotonic_ms();

// ---- simulation hooks ------------------------------------------------------------------------
// Only meaningful with the sim back end; tests and the station tools use them.

// One line appended to "<root>/sim/events.log": "<ms since start of the epoch> <what>".
void board_sim_event(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Tests: called on the syncing thread at the start of every board_sync in the sim, so that a
// test can look at the station while a flush is under way (nullptr: none).
void board_sim_set_sync_fn(void (*fn)());

// Freezes the station's clock at *tv (tests); later reads return it until it is advanced.
void board_sim_clock_freeze(const struct timeval* tv);
void board_sim_clock_advance_ms(int64_t ms);
void board_sim_clock_thaw();

// Marks a partition ("/mnt/nand1-2") read-only or writable again; stuck makes the next
// remounts fail until the partition is marked writable.
// The service screen's figures as a test sets them (nullptr: what the kernel and the network
// namespace report). In-process; both back ends honour them.
void board_sim_sysinfo_set(const BOARD_SYSINFO_T* info);
void board_sim_if_ipv4_set(const char* dotted);
// The sim's processes of the sandbox: every process its /proc lists when the sandbox gives the
// station a PID namespace of its own (environment STATION_PIDNS=1, as tools/station-sandbox
// does), else this process alone (a test: the PC's other processes are none of the board's).
// Their task (thread) count, as the board's kernel counts processes.
unsigned board_sim_tasks();

void board_sim_fs_set_readonly(const char* mountpoint, bool readonly, bool stuck = false);

// The driver's watchdog time-out in the sim: a keep-alive later than this after the previous
// one is recorded as a missed deadline.
constexpr int kSimWatchdogTimeoutMs = 15000;
