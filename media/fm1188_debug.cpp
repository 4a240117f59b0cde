// The voice processor's tuning port on UDP 1188.
#include "media/fm1188_debug.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "board/board.h"
#include "media/fm1188.h"
#include "media/mcu_link.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// Ten bytes: the nine tag characters and the zero byte after them. A request is checked on its
// first nine bytes only, so its tenth byte may hold anything.
constexpr char kTag[kFmDebugTagLen] = "FM_DEBUG*";
constexpr size_t kAddrTextMax = 6;  // the address code is 6 bytes; a text of them has no more

std::mutex g_reply_mu;
// One reply buffer shared by every reply builder. g_reply_mu is held from the first byte written
// until ComSend_Push takes it, so two replies never mix.
FM_DEBUG_PKT_T g_reply;

// -1 while no socket is open. The thread reads it again on every pass, so fm1188_debug_shutdown
// can withdraw it under the thread.
std::atomic<int> g_sock{-1};
std::atomic<bool> g_stop{false};
std::atomic<unsigned long> g_refused{0};
std::thread* g_thread = nullptr;  // lives for the program; tests end it

void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Requests carry register and value big-endian. Replies and the load's entries are little-endian
// (get_le16, put_le16).
uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Head of a reply in the reply buffer; the caller holds g_reply_mu.
void head_locked(uint8_t code, uint16_t length) {
  std::memcpy(g_reply.tag, kTag, kFmDebugTagLen);
  g_reply.code = code;
  put_le16(g_reply.len, length);
}

void push_locked(const uint8_t ip[4], uint16_t length) {
  ComSend_Push(ip, kFmDebugPort, &g_reply, length);
}

std::string ip_text(const uint8_t ip[4]) {
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return t;
}

// Who may use the port: the tool sits on the building network; reboot, write and load must
// be addressed to this station alone.
bool sender_ok(uint8_t code, const uint8_t src[4], const uint8_t dst[4]) {
  if (src[0] != 10) {
    syslog_printf("fm1188 debug: code %u from %s refused (not on the building network)\r\n",
                  code, ip_text(src).c_str());
    return false;
  }
  // Identify, read and dump are answered for any building-network sender, broadcasts included.
  if (code == FMD_REBOOT || code == FMD_WRITE_REG || code == FMD_LOAD_REGS) {
    uint8_t own[4];
    {
      auto cfg = localcfg_lock();
      std::memcpy(own, LocalCfg.IP_Addr.data(), 4);
    }
    // dst is the address the datagram was sent to. A broadcast address never equals the station's
    // own, and neither does the all-zero dst the thread leaves when no packet info came with the
    // datagram.
    if (std::memcmp(dst, own, 4) != 0) {
      syslog_printf("fm1188 debug: code %u from %s to %s refused (not sent to this station)\r\n",
                    code, ip_text(src).c_str(), ip_text(dst).c_str());
      return false;
    }
  }
  return true;
}

// Logs and answers false when fewer than want bytes are usable. have is already cut to the smaller
// of the bytes received and the length field.
bool need(size_t have, size_t want, const char* what, const uint8_t src[4]) {
  if (have >= want) return true;
  syslog_printf("fm1188 debug: %s from %s too short (%zu of %zu bytes), dropped\r\n", what,
                ip_text(src).c_str(), have, want);
  return false;
}

void do_reboot() {
  // The board is synced twice, 200 ms apart, before System_Reboot.
  board_sync();
  fm1188_sleep_ms(200);
  board_sync();
  System_Reboot();
}

void do_load(const uint8_t* d, size_t avail, const uint8_t src[4]) {
  const size_t count = d[FMD_OFF_DATA];
  // Whole 4-byte entries after the count byte at 13. For example, avail 26 gives (26 - 14) / 4 = 3
  // entries.
  const size_t arrived = (avail - (FMD_OFF_DATA + 1)) / 4;
  // The count named, the cache size and what arrived, whichever is least. With count 5 and 3
  // arrived, 3 are loaded.
  const size_t n = std::min({count, static_cast<size_t>(kFm1188CacheMax), arrived});
  // Logged only when arrival, not the cache size, cut the count short.
  if (n < std::min(count, static_cast<size_t>(kFm1188CacheMax)))
    syslog_printf("fm1188 debug: load from %s names %zu registers, %zu arrived\r\n",
                  ip_text(src).c_str(), count, arrived);
  FM1188_REG_T entries[kFm1188CacheMax];
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = d + FMD_OFF_DATA + 1 + 4 * i;
    entries[i] = {get_le16(e), get_le16(e + 2)};
  }
  // The status reply is queued first and always says 1. The cache is then replaced with the n
  // entries and the processor reloaded and repowered.
  fm1188_debug_reply_status(src);
  fm1188_cache_clear();
  fm1188_cache_load(entries, n);
  fm1188_set_reload_pending(1);
  fm1188_repower();
}

}  // namespace

// ---- replies --------------------------------------------------------------------------------

void fm1188_debug_reply_id(const uint8_t ip[4]) {
  std::lock_guard lk(g_reply_mu);
  uint8_t code[kAddrTextMax];
  {
    auto cfg = localcfg_lock();
    std::memcpy(code, LocalCfg.Self_Addr.data(), kAddrTextMax);
  }
  size_t n = 0;
  while (n < kAddrTextMax && code[n] != 0) ++n;
  std::memcpy(g_reply.data, code, n);
  g_reply.data[n] = 0;
  // 13 header bytes, n text bytes, one zero byte. A full 6-byte code gives length 20.
  const auto length = static_cast<uint16_t>(14 + n);
  head_locked(FMD_IDENTIFY_REPLY, length);
  push_locked(ip, length);
}

void fm1188_debug_reply_ack(const uint8_t ip[4]) {
  std::lock_guard lk(g_reply_mu);
  head_locked(FMD_REBOOT_REPLY, kFmDebugHeadLen);
  push_locked(ip, kFmDebugHeadLen);
}

void fm1188_debug_reply_read(const uint8_t ip[4], uint16_t reg, uint16_t value, uint8_t tag) {
  std::lock_guard lk(g_reply_mu);
  // 18 = 13 header + register 2 + value 2 + tag 1.
  head_locked(FMD_READ_REG_REPLY, 18);
  put_le16(g_reply.data, reg);
  put_le16(g_reply.data + 2, value);
  g_reply.data[4] = tag;
  push_locked(ip, 18);
}

void fm1188_debug_reply_write(const uint8_t ip[4], uint16_t reg, uint16_t value, uint8_t same) {
  std::lock_guard lk(g_reply_mu);
  head_locked(FMD_WRITE_REG_REPLY, 18);
  put_le16(g_reply.data, reg);
  put_le16(g_reply.data + 2, value);
  // 1 when the value read back after the write equals the one written, else 0.
  g_reply.data[4] = same;
  push_locked(ip, 18);
}

void fm1188_debug_reply_status(const uint8_t ip[4]) {
  std::lock_guard lk(g_reply_mu);
  head_locked(FMD_LOAD_REGS_REPLY, 14);
  g_reply.data[0] = 1;
  push_locked(ip, 14);
}

void fm1188_debug_send_regs(const uint8_t ip[4]) {
  // The cache is copied before the reply mutex is taken, so the cache is never read with
  // g_reply_mu held.
  const FM1188_CACHE_T c = fm1188_cache();
  debug_printf("num:%d\r\n", c.count);
  std::lock_guard lk(g_reply_mu);
  // 534 = 13 header + 1 count byte + 130 entries of 4 bytes.
  head_locked(FMD_DUMP_REGS_REPLY, kFmDebugDumpLen);
  g_reply.data[0] = c.count;
  for (int i = 0; i < kFm1188CacheMax; ++i) {
    // Entries beyond the count are sent as zero.
    const FM1188_REG_T e = i < c.count ? c.entry[i] : FM1188_REG_T{0, 0};
    put_le16(g_reply.data + 1 + 4 * i, e.reg);
    put_le16(g_reply.data + 3 + 4 * i, e.val);
  }
  push_locked(ip, kFmDebugDumpLen);
}

// ---- dispatch -------------------------------------------------------------------------------

void FM1188_Debug_Port_Deal(const uint8_t* d, size_t len, const uint8_t src[4],
                            const uint8_t dst[4]) {
  // Datagrams shorter than the header or without the tag are dropped unlogged and not counted as
  // refused.
  if (len < kFmDebugHeadLen || std::memcmp(d, kTag, kFmDebugTagCheck) != 0) return;
  FM_DEBUG_PKT_T head;
  std::memcpy(&head, d, kFmDebugHeadLen);
  const uint8_t code = head.code;
  debug_printf("FM1188_Debug_Port_Deal:%x\n", code);
  // The length field is believed only as far as bytes arrived.
  const size_t avail = std::min<size_t>(len, get_le16(head.len));
  // Unknown codes leave here, before the sender rules, so they never add to the refused count.
  switch (code) {
    case FMD_IDENTIFY:
    case FMD_REBOOT:
    case FMD_READ_REG:
    case FMD_WRITE_REG:
    case FMD_LOAD_REGS:
    case FMD_DUMP_REGS:
      break;
    default:
      return;
  }
  if (!sender_ok(code, src, dst)) {
    g_refused.fetch_add(1);
    return;
  }
  switch (code) {
    case FMD_IDENTIFY:
      fm1188_debug_reply_id(src);
      break;
    case FMD_REBOOT:
      fm1188_debug_reply_ack(src);
      do_reboot();
      break;
    case FMD_READ_REG: {
      // Register at 13-14 and tag byte at 15: 16 bytes.
      if (!need(avail, 16, "read", src)) return;
      const uint16_t reg = get_be16(d + 13);
      fm1188_debug_reply_read(src, reg, fm1188_read(reg), d[15]);
      break;
    }
    case FMD_WRITE_REG: {
      // Register at 13-14 and value at 15-16: 17 bytes.
      if (!need(avail, 17, "write", src)) return;
      const uint16_t reg = get_be16(d + 13), value = get_be16(d + 15);
      fm1188_write(reg, value);
      const uint16_t back = fm1188_read(reg);
      fm1188_debug_reply_write(src, reg, value, back == value ? 1 : 0);
      break;
    }
    case FMD_LOAD_REGS:
      // Only the count byte at 13 is required; do_load takes as many entries as actually arrived.
      if (!need(avail, 14, "load", src)) return;
      do_load(d, avail, src);
      break;
    case FMD_DUMP_REGS:
      fm1188_debug_send_regs(src);
      break;
  }
}

// ---- socket and thread ---------------------------------------------------------------------

int creat_udp_socket(uint16_t port) {
  debug_printf("creat fm1188 debug socket...\r");
  // Without a socket the port stays closed: the thread sees -1 and returns at once.
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    debug_printf("UDP_Init error socket:%d\r\n", errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  // The address each datagram was sent to tells a broadcast from one meant for this station.
  ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Bound to every local address, so broadcasts to port 1188 arrive as well.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    debug_printf("UDP_Init error bind:%d\r\n", errno);
    ::close(s);
    return -1;
  }
  return s;
}

void* FM1188_Debug_Thread(void*) {
  debug_printf("FM1188_Debug_Thread run...\r");
  uint8_t buf[kFmDebugRecvMax];
  if (g_sock.load() < 0) {
    debug_printf("FM1188_Debug_Thread: no socket, tuning port closed\r\n");
    return nullptr;
  }
  bool failing = false;
  while (!g_stop.load()) {
    const int s = g_sock.load();
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) uint8_t ctl[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof ctl;
    // After fm1188_debug_shutdown, g_sock is -1 and no receive is attempted.
    ssize_t n = s >= 0 ? ::recvmsg(s, &m, 0) : -1;
    // Checked after the receive too: the wake-up from shutdown must not be handled as a datagram.
    if (g_stop.load()) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A socket that keeps failing is reported once per spell and retried calmly.
      if (!failing) debug_printf("FM1188_Debug_Thread recv_from Erro\n");
      failing = true;
      fm1188_sleep_ms(100);
      continue;
    }
    failing = false;
    uint8_t src[4], dst[4] = {0, 0, 0, 0};
    std::memcpy(src, &from.sin_addr.s_addr, 4);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo pi{};
        std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
        std::memcpy(dst, &pi.ipi_addr.s_addr, 4);
      }
    }
    // A datagram longer than the 1500-byte buffer is handed on cut to the buffer.
    FM1188_Debug_Port_Deal(buf, static_cast<size_t>(n), src, dst);
  }
  return nullptr;
}

int fm1188_debug_init() {
  fm1188_cache_clear();
  int s = creat_udp_socket(kFmDebugPort);
  g_sock.store(s);
  // Cleared on every start, so the thread can run again after a shutdown.
  g_stop.store(false);
  // Only one thread is ever started. A later call only swaps in the new socket for the running
  // thread.
  if (g_thread != nullptr) return 0;
  try {
    g_thread = new std::thread(FM1188_Debug_Thread, nullptr);
  } catch (const std::system_error& e) {
    syslog_printf("fm1188 debug thread failed: %d\r\n", e.code().value());
    return -1;
  }
  return 0;
}

void fm1188_debug_shutdown() {
  g_stop.store(true);
  // Taken out first, so the thread finds no socket after shutdown wakes its receive.
  int s = g_sock.exchange(-1);
  if (s >= 0) ::shutdown(s, SHUT_RDWR);  // wakes the blocked receive
  if (g_thread != nullptr) {
    g_thread->join();
    delete g_thread;
    g_thread = nullptr;
  }
  // Closed only after the join, so the descriptor cannot be reused while the thread may still
  // receive on it.
  if (s >= 0) ::close(s);
}

unsigned long fm1188_debug_refused() { return g_refused.load(); }
