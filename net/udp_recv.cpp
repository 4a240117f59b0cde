// Receive filter, family dispatch and the receive steps.
#include "net/udp_recv.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/udp.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// Device kind of a unit door station; only when the station's own kind equals it does
// udp_check_dest also compare building and unit.
constexpr uint8_t kKindUnitStation = '2';
constexpr uint8_t kFamilyFileTransfer = 0x20;

// A value-initialised entry (null policy, null handlers) means "not installed"; udp_cmd_deal keys
// on a null first handler to drop the family as invalid.
struct FAMILY_ENTRY_T {
  FAMILY_POLICY policy;
  FAMILY_HANDLER handler[kFamilyStages];
};

// Indexed by family byte; written by the start-up wiring, read by the receive thread.
std::mutex g_family_mutex;
// Indexing by a uint8_t family keeps every lookup in range. Registration only fills listed
// families, so the others stay empty.
FAMILY_ENTRY_T g_family[256];

// These are atomic so the setters can swap handlers while a receive thread runs. Each receive step
// loads the pointer once and calls that copy, so a reset to null after the check does not reach
// the call.
std::atomic<FAMILY_HANDLER> g_file_ack_handler{nullptr};
std::atomic<FAMILY_HANDLER> g_prodcfg_handler{nullptr};

// Families that carry commands to the station; 2 and 16 exist on the wire but are meant for
// other devices and are ignored silently.
bool family_listed(uint8_t family) {
  // Eight families in all: 1, 3 through 8, and 0x20.
  return family == 1 || (family >= 3 && family <= 8) || family == kFamilyFileTransfer;
}
bool family_silent(uint8_t family) { return family == 2 || family == 16; }

// Receive buffers, each written only by its own receive thread.
uint8_t g_cmd_buf[kUdpDatagramMax];
uint8_t g_file_buf[kUdpDatagramMax];
uint8_t g_prodcfg_buf[kUdpDatagramMax];
uint8_t g_video_buf[kUdpDatagramMax];

// One receive into buf; the byte count, or -1 (errno set).
ssize_t recv_one(int sock_index, uint8_t* buf, uint8_t src_ip[4]) {
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n = recvfrom(udp_socket[sock_index], buf, kUdpDatagramMax, 0,
                       reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n >= 0) std::memcpy(src_ip, &from.sin_addr.s_addr, 4);
  return n;
}

}  // namespace

// head->src_addr[0] is the first byte of the sender's address code, logged as its device kind.
int udp_policy_verdict(bool ok, const _ComonDataHead* head, const uint8_t src_ip[4]) {
  if (ok) return 0;
  char text[16];
  ip_to_str(src_ip, text);
  syslog_printf("command %x from %s (kind %02x) refused: not a sender of it\r\n",
                udp_cmd(head->family, head->code), text, head->src_addr[0]);
  return -1;
}

// The length field is little-endian: bytes 0x10,0x01 give 0x0110 = 272. No bounds are checked
// here, so the view relies on udp_cmd_deal having already cut the field to the bytes that arrived.
UDP_CMD_VIEW udp_cmd_view(const uint8_t* pack, const uint8_t* src_ip) {
  return UDP_CMD_VIEW{pack,
                      src_ip,
                      pack + HEAD_OFF_DEST,
                      pack + HEAD_OFF_SRC,
                      pack + HEAD_LEN,
                      udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]),
                      pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8};
}

// For example, with data_len 4 and n 6, the command is logged with its sender and false is
// returned.
bool udp_cmd_need(const UDP_CMD_VIEW& p, int n) {
  if (p.data_len >= n) return true;
  char ip[16];
  ip_to_str(p.src_ip, ip);
  syslog_printf("command %x from %s: %d data bytes, %d needed, dropped\r\n", p.cmd, ip,
                p.data_len, n);
  return false;
}

bool ip_matches_addr(const uint8_t addr[kAddrLen], const uint8_t ip[4]) {
  uint8_t expect[4];
  // The unicast mapping is tried first. The configuration lock is taken only when that mapping
  // fails or does not match.
  if (AddrToIP(addr, expect) == 1 && std::memcmp(expect, ip, 4) == 0) return true;
  auto cfg = localcfg_lock();
  switch (addr[0]) {
    case DEV_GUARDUNIT: return std::memcmp(ip, LocalCfg.GuardUnit_IP.data(), 4) == 0;
    case DEV_GUARD: return std::memcmp(ip, LocalCfg.Guard_IP.data(), 4) == 0;
    case DEV_MANAGE: return std::memcmp(ip, LocalCfg.Manage_IP.data(), 4) == 0;
    default: return false;
  }
}

int udp_family_register(uint8_t family, FAMILY_POLICY policy, FAMILY_HANDLER first,
                        FAMILY_HANDLER second, FAMILY_HANDLER third) {
  // Refusing unlisted families keeps the table limited to the ones dispatch reads. The second and
  // third handlers may be null; dispatch skips them.
  if (!family_listed(family) || policy == nullptr || first == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_family_mutex);
  // The whole entry is replaced under the mutex, so the receive thread's copy is never half old
  // and half new.
  g_family[family] = FAMILY_ENTRY_T{policy, {first, second, third}};
  return 0;
}

void udp_family_unregister(uint8_t family) {
  std::lock_guard<std::mutex> lock(g_family_mutex);
  g_family[family] = FAMILY_ENTRY_T{};
}

void udp_set_file_ack_handler(FAMILY_HANDLER handler) { g_file_ack_handler = handler; }
void udp_set_prodcfg_handler(FAMILY_HANDLER handler) { g_prodcfg_handler = handler; }

int udp_check_dest(const uint8_t dest[kAddrLen], uint8_t own_kind,
                   const uint8_t own_addr[kAddrLen]) {
  // The every-device address is accepted before the kind check, so it reaches stations of any
  // kind.
  if (std::memcmp(dest, kAddrEveryDevice, kAddrLen) == 0) return 0;
  if (dest[0] != own_kind) return -1;
  if (own_kind == kKindUnitStation) {
    // A unit door station serves one building and unit; the station number (bytes 3-5) is
    // not compared, so every station of the unit hears commands for the unit.
    bool own_unit = dest[1] == own_addr[1] && dest[2] == own_addr[2];
    bool any_unit = dest[1] == 0xFF && dest[2] == 0xFF;
    // Own address {'2',3,1,...} with dest {'2',3,2,...} gives -2. Dest {'2',0xFF,0xFF,...} gives
    // 0.
    if (!own_unit && !any_unit) return -2;
  }
  return 0;
}

int Check_DestAddr(const uint8_t dest[kAddrLen]) {
  UDP_OWN_VIEW v = udp_own_view();
  return udp_check_dest(dest, v.device_kind, v.self_addr);
}

UDP_OWN_VIEW udp_own_view() {
  UDP_OWN_VIEW v{};
  // The prefix is copied outside the configuration lock; only kind and address are read under it.
  std::memcpy(v.public_head, PublicHead, kPublicHeadLen);
  // Kind and address change together when the installer adopts a new address.
  auto cfg = localcfg_lock();
  v.device_kind = LocalCfg.device_tpye;
  std::memcpy(v.self_addr, LocalCfg.Self_Addr.data(), kAddrLen);
  return v;
}

namespace {

// Copying under the lock keeps a concurrent configuration change from tearing the four bytes.
void own_ip(uint8_t ip[4]) {
  auto cfg = localcfg_lock();
  std::memcpy(ip, LocalCfg.IP_Addr.data(), 4);
}

}  // namespace

UDP_FILTER_T udp_cmd_filter(std::span<const uint8_t> dgram, const UDP_OWN_VIEW& own) {
  UDP_FILTER_T r{};
  // The prefix is compared before decoding, so traffic from other systems is dropped silently.
  // Only a matching prefix with a bad head is reported as short.
  if (dgram.size() < kPublicHeadLen ||
      std::memcmp(dgram.data(), own.public_head, kPublicHeadLen) != 0) {
    r.verdict = UDP_DROP_FOREIGN;
    return r;
  }
  if (ComonHead_Decode(dgram, &r.head) != 0) {
    r.verdict = UDP_DROP_SHORT;
    return r;
  }
  // If the field says 40 but only HEAD_LEN + 25 bytes arrived, data_len becomes 25.
  r.data_len = static_cast<uint16_t>(
      std::min<size_t>(r.head.data_len, dgram.size() - HEAD_LEN));
  r.dest_result = udp_check_dest(r.head.dest_addr, own.device_kind, own.self_addr);
  // dest_result is kept so the caller can log "wrong device kind" (-1) apart from "other building
  // or unit" (-2).
  r.verdict = r.dest_result == 0 ? UDP_PASS : UDP_DROP_DEST;
  return r;
}

UDP_VERDICT udp_cmd_deal(uint8_t* dgram, size_t len, const uint8_t src_ip[4],
                         const uint8_t own_ip[4], uint16_t port, const UDP_OWN_VIEW& own) {
  char ip_str[16];
  UDP_FILTER_T f = udp_cmd_filter(std::span<const uint8_t>(dgram, len), own);
  switch (f.verdict) {
    case UDP_DROP_FOREIGN:
      return f.verdict;
    case UDP_DROP_SHORT:
      ip_to_str(src_ip, ip_str);
      debug_printf("MultiUdp_Deal: %zu bytes from %s, shorter than the head, dropped\n", len,
                   ip_str);
      return f.verdict;
    case UDP_DROP_DEST:
      if (f.head.family == 4)
        debug_printf("Check_DestAddr %s: family %d, code 0x%02x\n",
                     f.dest_result == -1 ? "wrong device kind" : "other building or unit",
                     f.head.family, f.head.code);
      else
        debug_printf("Check_DestAddr %s: family %d\n",
                     f.dest_result == -1 ? "wrong device kind" : "other building or unit",
                     f.head.family);
      return f.verdict;
    case UDP_PASS:
      break;
  }

  // A length field that promises more than arrived is not trusted: handlers read it from
  // the datagram, so it is cut to what is there. A shorter field stays as sent (some peers
  // send more bytes than their field names).
  if (f.data_len != f.head.data_len) {
    // The cut length is written back little-endian into the buffer itself, because handlers read
    // the raw field: 25 becomes 0x19,0x00.
    dgram[HEAD_OFF_LEN] = static_cast<uint8_t>(f.data_len & 0xFF);
    dgram[HEAD_OFF_LEN + 1] = static_cast<uint8_t>(f.data_len >> 8);
    f.head.data_len = f.data_len;
  }

  uint8_t family = f.head.family;
  // Silent families return before the table is read and before any log line.
  if (family_silent(family)) return UDP_PASS;
  FAMILY_ENTRY_T entry{};
  if (family_listed(family)) {
    // The entry is copied under the lock and the handlers are called after it is released, so a
    // handler may register or unregister families without deadlocking on this mutex.
    std::lock_guard<std::mutex> lock(g_family_mutex);
    entry = g_family[family];
  }
  // A null first handler covers both an unlisted family (entry stays empty) and a listed family
  // with nothing registered. When it is set, registration guarantees the policy is set too.
  if (entry.handler[0] == nullptr) {
    debug_printf("UDP command invalid\n");
    return UDP_PASS;
  }
  if (entry.policy(&f.head, src_ip) != 0) {
    ip_to_str(src_ip, ip_str);
    debug_printf("command 0x%02x%02x from %s refused: sender not allowed\n", family,
                 f.head.code, ip_str);
    return UDP_PASS;
  }
  if (family == kFamilyFileTransfer) debug_printf("File_Transfer_Deal\r\n");
  // Handlers run in table order, and each gets the whole datagram and the received byte count, not
  // the cut data length.
  for (FAMILY_HANDLER h : entry.handler)
    if (h != nullptr) h(dgram, src_ip, own_ip, port, static_cast<int>(len));
  return UDP_PASS;
}

void MultiUdp_Deal() {
  uint8_t src_ip[4];
  ssize_t n = recv_one(UDP_SOCK_CMD, g_cmd_buf, src_ip);
  if (n < 0) {
    // errno is saved first, because the stop checks and logging that follow may change it.
    const int err = errno;
    if (!udp_stopping() && !udp_recv_dead(err, "MultiUdp_Deal"))
      syslog_printf("MultiUdp_Deal recv_from Error:%s\r\n", std::strerror(err));
    return;
  }
  // A shutdown during UDP_Stop makes recvfrom return 0. Checking here keeps that empty datagram
  // away from the filter.
  if (udp_stopping()) return;
  uint8_t ip[4];
  own_ip(ip);
  udp_cmd_deal(g_cmd_buf, static_cast<size_t>(n), src_ip, ip, kUdpCmdPort, udp_own_view());
}

bool udp_file_ack_filter(std::span<const uint8_t> dgram) {
  // The size test keeps the index HEAD_OFF_CHALLENGE in range. Only the first 6 bytes of the
  // prefix are compared.
  return dgram.size() > HEAD_OFF_CHALLENGE && std::memcmp(dgram.data(), PublicHead, 6) == 0 &&
         dgram[HEAD_OFF_CHALLENGE] == 0x81;
}

void FileUdp_Recv() {
  uint8_t src_ip[4];
  ssize_t n = recv_one(UDP_SOCK_FILE, g_file_buf, src_ip);
  if (n < 0) {
    const int err = errno;
    if (!udp_stopping() && !udp_recv_dead(err, "FileUdp_Recv"))
      std::fprintf(stderr, "FileUdp recv_from Erro\n: %s\n", std::strerror(err));
    return;
  }
  if (udp_stopping()) return;
  if (!udp_file_ack_filter(std::span<const uint8_t>(g_file_buf, static_cast<size_t>(n))))
    return;
  // The atomic is loaded once, and the same pointer is both tested and called.
  FAMILY_HANDLER h = g_file_ack_handler;
  if (h == nullptr) return;
  uint8_t ip[4];
  own_ip(ip);
  h(g_file_buf, src_ip, ip, udp_port_table[UDP_SOCK_FILE], static_cast<int>(n));
}

void VideoUdp_Recv() {
  uint8_t src_ip[4];
  // Video is only sent by the station, never shown: whatever arrives is drained.
  if (recv_one(UDP_SOCK_VIDEO, g_video_buf, src_ip) < 0 && !udp_stopping()) {
    const int err = errno;
    if (!udp_recv_dead(err, "VideoUdp_Recv"))
      std::fprintf(stderr, "VideoUdp recv_from Erro\n: %s\n", std::strerror(err));
  }
}

void ProductConfigUdpDeal() {
  uint8_t src_ip[4];
  ssize_t n = recv_one(UDP_SOCK_PRODCFG, g_prodcfg_buf, src_ip);
  if (n < 0) {
    const int err = errno;
    if (!udp_stopping() && !udp_recv_dead(err, "ProductConfigUdpDeal"))
      syslog_printf("ProductConfigUdpDeal_recv_from Error:%s\r\n", std::strerror(err));
    return;
  }
  if (udp_stopping()) return;
  // No prefix or destination filter runs on this socket: any datagram, of whatever length, goes to
  // the installed handler.
  FAMILY_HANDLER h = g_prodcfg_handler;
  if (h == nullptr) return;
  uint8_t ip[4];
  own_ip(ip);
  h(g_prodcfg_buf, src_ip, ip, udp_port_table[UDP_SOCK_PRODCFG], static_cast<int>(n));
}
