// The management family (7): address probe, versions, time synchronisation, the centre's
// presence query, the MAC query and the dialing mode; the sender policies of the four small
// families and their registration.
#include "net/manage.h"

#include <cstdio>
#include <cstring>

#include "runtime/addr_code.h"
#include "net/arp.h"
#include "net/call_ops.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/version_text.h"

namespace {

// Each of these four helpers holds the configuration lock only for one comparison or copy against
// the station's own settings.
bool is_self_addr(const uint8_t addr[6]) {
  auto cfg = localcfg_lock();
  return std::memcmp(addr, LocalCfg.Self_Addr.data(), 6) == 0;
}

bool is_own_mac(const uint8_t mac[6]) {
  auto cfg = localcfg_lock();
  return std::memcmp(mac, LocalCfg.Mac_Addr.data(), 6) == 0;
}

bool is_own_ip(const uint8_t ip[4]) {
  auto cfg = localcfg_lock();
  return std::memcmp(ip, LocalCfg.IP_Addr.data(), 4) == 0;
}

void own_mac(uint8_t mac[6]) {
  auto cfg = localcfg_lock();
  std::memcpy(mac, LocalCfg.Mac_Addr.data(), 6);
}

// A probe's data is the asker's 6-byte MAC, as Send_Ping_Ask sends it; shorter data is dropped.
void ping_ask_deal(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 6)) return;
  dump_hex("FromIP:", p.src_ip, 1, 4);
  dump_hex("FromMac:", p.data, 0, 6);
  // A probe carrying our own MAC is the station's own Send_Ping_Self heard back on the broadcast,
  // and it gets no answer.
  if (is_own_mac(p.data)) {
    debug_printf("self send ping ...\n");
    return;
  }
  // Only probes naming the station's own address code are answered.
  if (!is_self_addr(p.dest)) return;
  // An asker without an address of its own yet, or one that holds ours (and so our IPv4),
  // cannot be reached at its source address.
  if (p.src_ip[0] == 0 || is_own_ip(p.src_ip)) {
    uint8_t bcast[4];
    {
      auto cfg = localcfg_lock();
      std::memcpy(bcast, LocalCfg.Broadcast_IP.data(), 4);
    }
    Send_Ping_Reply(p.src, bcast, kUdpCmdPort);
    debug_printf("send ping reply1...\n");
  } else {
    Send_Ping_Reply(p.src, p.src_ip, kUdpCmdPort);
    debug_printf("send ping reply2...\n");
  }
}

// Replies carry the replier's MAC too. A reply from another device at our own IPv4 means two
// devices share the address, and the popup reports it on the home window.
void ping_reply_deal(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 6)) return;
  if (is_own_mac(p.data)) {
    debug_printf("self send ping reply...\n");
    return;
  }
  if (!is_self_addr(p.dest)) return;
  if (is_own_ip(p.src_ip)) {
    debug_printf("IP confile...\n");
    const CALL_UI_OPS_T* ui = call_ui_ops();
    if (ui && ui->messagebox_popup_info)
      ui->messagebox_popup_info(kIpConflictTitle, kIpConflictText, kIpConflictTicks,
                                CALL_WIN_HOME);
  }
  // A reply from the address held in new_room_ip sets ping_answered to 1.
  if (new_room_ip.equals(p.src_ip)) {
    ping_answered = 1;
    debug_printf("ping success...\n");
  }
}

bool current_window_is_home() {
  const CALL_UI_OPS_T* ui = call_ui_ops();
  return ui && ui->current_is_home && ui->current_is_home();
}

void time_reply_deal(const UDP_CMD_VIEW& p) {
  // The data is the 7-byte BCD block that manage_time_block writes. The clock changes only if both
  // decoding and systime_set succeed.
  if (!udp_cmd_need(p, kTimeBlockLen)) return;
  debug_printf("BCDToInt(buff[42]) = %d", BCDToInt(p.data[0]));
  SYSTIME_T t{};
  if (manage_time_block_decode(p.data, &t) != 0) {
    dump_hex("time sync: not a valid date and time, the clock stays:", p.data, 0,
             kTimeBlockLen);
    return;
  }
  debug_printf("time_buff[0] = %d\r\n", t.year);
  if (systime_set(t.year, t.month, t.day, t.hour, t.minute, t.second) != 0) return;
  // The home window is re-entered only when it is already showing, so a station on another window
  // is not pulled away from it.
  if (current_window_is_home()) callui_goto(CALL_WIN_HOME);
}

void pc_ping_deal(const UDP_CMD_VIEW& p) {
  uint8_t kind;
  uint8_t self[6];
  {
    auto cfg = localcfg_lock();
    kind = LocalCfg.device_tpye;
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
  }
  // A unit door station answers for its own building and unit only.
  bool mine = kind == DEV_DOORSTATION ? std::memcmp(p.dest, self, 3) == 0 : p.dest[0] == self[0];
  if (!mine) return;
  Send_UdpCommon(COM_PC_PING_REPLY, p.src, p.src_ip, kUdpCmdPort);
  debug_printf("PC ping Reply...\n");
}

void shortcode_config_deal(const UDP_CMD_VIEW& p) {
  if (!udp_cmd_need(p, 2)) return;
  // data[1] of 1 sets Dial_Mode 10 and 0 sets 11. Any other value leaves the mode as it was but is
  // still saved and answered, and the reply byte is 1 only when the save succeeded.
  debug_printf("on_off = %d\r\n", p.data[1]);
  {
    auto cfg = localcfg_lock();
    if (p.data[1] == 1) LocalCfg.Dial_Mode = 10;
    if (p.data[1] == 0) LocalCfg.Dial_Mode = 11;
  }
  // Saved in every case; a failed save keeps the change in memory and says so.
  int rc = Save_CfgFile();
  send_shortcode_config_reply(p.src, p.src_ip, kUdpCmdPort, rc == 0 ? 1 : 0);
}

}  // namespace

// Dispatches a management command by its family and code. Handlers that read data first check its
// length through udp_cmd_need.
void Manage_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                        int) {
  UDP_CMD_VIEW p = udp_cmd_view(pack, src_ip);
  debug_printf("Manage Common = %x...\n", p.cmd);
  switch (p.cmd) {
    case COM_PING_ASK: ping_ask_deal(p); break;
    case COM_PING_REPLY: ping_reply_deal(p); break;
    case COM_VERSION_ASK: Send_VERSION_REPLY(p.src, p.src_ip, kUdpCmdPort); break;
    // A time query is answered with the station's own clock as a time block.
    case COM_TIMESYNC_ASK: Send_TimeSyncReply_Ask(p.src, p.src_ip, kUdpCmdPort); break;
    case COM_TIMESYNC_REPLY: time_reply_deal(p); break;
    case COM_PC_PING_ASK: pc_ping_deal(p); break;
    case COM_READ_MAC_ASK: {
      debug_printf("COM_READ_MAC_ASK.....\n");
      // The query's 2-byte value is echoed back, little-endian, ahead of the MAC.
      if (!udp_cmd_need(p, 2)) break;
      uint8_t mac[6];
      own_mac(mac);
      Send_ReadMac_Reply(p.src, p.src_ip, kUdpCmdPort, mac,
                         static_cast<uint16_t>(p.data[0] | p.data[1] << 8));
      break;
    }
    case COM_SHORTCODE_CONFIG_ASK: shortcode_config_deal(p); break;
    case COM_VERSION_REPLY: break;
    default: debug_printf("unknow common\n"); break;
  }
}

// ---- time -----------------------------------------------------------------------------------

void manage_time_block(const SYSTIME_T& t, uint8_t out[kTimeBlockLen]) {
  // The year byte keeps the last two digits for 2000..2099, since 2048 is a multiple of 256. For
  // example, 2024 + 48 = 2072, and 2072 & 0xFF = 24, sent as BCD 0x24, which
  // manage_time_block_decode reads back as 2024.
  out[0] = IntToBCD((t.year + 48) & 0xFF);
  out[1] = IntToBCD(t.month);
  out[2] = IntToBCD(t.day);
  out[3] = IntToBCD(t.weekday);
  out[4] = IntToBCD(t.hour);
  out[5] = IntToBCD(t.minute);
  out[6] = IntToBCD(t.second);
}

namespace {

// A byte is valid BCD when each nibble is 0..9, so 0x59 passes and 0x5A does not.
bool bcd_ok(uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; }

// month must be 1..12, which manage_time_block_decode checks before calling. 2000 is a leap year
// by the 400 rule, so February 2000 has 29 days.
int days_in_month(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int manage_time_block_decode(const uint8_t in[kTimeBlockLen], SYSTIME_T* out) {
  for (int i = 0; i < kTimeBlockLen; ++i) {
    if (i == 3) continue;  // the weekday follows from the date
    if (!bcd_ok(in[i])) return -1;
  }
  SYSTIME_T t{};
  t.year = BCDToInt(in[0]) + 2000;
  t.month = BCDToInt(in[1]);
  t.day = BCDToInt(in[2]);
  t.hour = BCDToInt(in[4]);
  t.minute = BCDToInt(in[5]);
  t.second = BCDToInt(in[6]);
  // Each field is range-checked after the BCD test: 0x31 in byte 2 passes that test but is refused
  // for April. *out is written only when every check passes.
  if (t.month < 1 || t.month > 12) return -1;
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return -1;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return -1;
  *out = t;
  return 0;
}

// Asks the configured management centre for its time with the value 1. The answer comes back as
// COM_TIMESYNC_REPLY and is applied by time_reply_deal.
void time_sync_request() {
  uint8_t addr[6], ip[4];
  {
    auto cfg = localcfg_lock();
    std::memcpy(addr, LocalCfg.Manage_Addr.data(), 6);
    std::memcpy(ip, LocalCfg.Manage_IP.data(), 4);
  }
  Send_TimeSync_Ask(addr, ip, kUdpCmdPort, 1);
}

int Time_Master_Broadcast() {
  uint8_t kind;
  uint8_t self[6];
  {
    auto cfg = localcfg_lock();
    kind = LocalCfg.device_tpye;
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
  }
  // dest has byte 0 'a', bytes 1 and 2 zero and bytes 3..5 0xFF. A '2' station copies its own
  // bytes 1 and 2 in, and a 0x13 station keeps them zero.
  uint8_t dest[6] = {'a', 0, 0, 0xFF, 0xFF, 0xFF};
  if (kind == '2') {
    // Nothing is sent and 0 is returned unless Check_Time_Master answers 1 for the station's kind.
    // Stations of any other kind never send.
    if (Check_Time_Master('2') != 1) return 0;
    dest[1] = self[1];
    dest[2] = self[2];
  } else if (kind == 0x13) {
    if (Check_Time_Master(0x13) != 1) return 0;
  } else {
    return 0;
  }
  const uint8_t everyone[4] = {255, 255, 255, 255};
  // The time block goes to the limited broadcast address, so the whole local segment hears it. The
  // 1 returned means the send was made, whatever udp_send_cmd gave.
  Send_TimeSyncReply_Ask(dest, everyone, kUdpCmdPort);
  return 1;
}

void Send_Ping_Self() {
  uint8_t self[6];
  uint8_t bcast[4];
  {
    auto cfg = localcfg_lock();
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
    std::memcpy(bcast, LocalCfg.Broadcast_IP.data(), 4);
  }
  // Probes the station's own address on the subnet broadcast. ping_ask_deal here drops the echo by
  // its MAC, and a reply from a device holding our IPv4 raises the conflict popup in
  // ping_reply_deal.
  Send_Ping_Ask(self, bcast, kUdpCmdPort);
}

// ---- senders --------------------------------------------------------------------------------

void Send_Ping_Ask(const uint8_t addr[6], const uint8_t ip[4], int port) {
  debug_printf("Send_Ping_Ask......\r\n");
  uint8_t mac[6];
  own_mac(mac);
  // The payload is the station's MAC, by which ping_ask_deal and ping_reply_deal tell the
  // station's own packets apart.
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_PING_ASK, mac, 6);
}

int Send_Ping_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_Ping_Reply......\r\n");
  uint8_t mac[6];
  own_mac(mac);
  return udp_send_cmd(addr, ip, port, COM_PING_REPLY, mac, 6);
}

int Send_VERSION_REPLY(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_VERSION_REPLY......\r\n");
  char app[kVersionTextLen] = {};
  char mcu[kVersionTextLen] = {};
  get_version_strings(app, sizeof app, mcu, sizeof mcu);
  // Two fixed fields of kVersionTextLen bytes each, application first, zero-padded because both
  // buffers start zeroed.
  uint8_t d[2 * kVersionTextLen] = {};
  std::memcpy(d, app, kVersionTextLen);
  std::memcpy(d + kVersionTextLen, mcu, kVersionTextLen);
  return udp_send_cmd(addr, ip, port, COM_VERSION_REPLY, d, sizeof d);
}

int Send_TimeSync_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                      uint16_t value) {
  debug_printf("Send_TimeSync_Ask......\r\n");
  uint8_t d[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  return udp_send_cmd(addr, ip, port, COM_TIMESYNC_ASK, d, sizeof d);
}

int Send_TimeSyncReply_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_TimeSyncReply_Ask......\r\n");
  SYSTIME_T t = systime_read();
  debug_printf("Date:%d:%d:%d-week:%d-Time:%d:%d:%d\r\n", t.year, t.month, t.day, t.weekday,
               t.hour, t.minute, t.second);
  uint8_t d[kTimeBlockLen];
  manage_time_block(t, d);
  return udp_send_cmd(addr, ip, port, COM_TIMESYNC_REPLY, d, sizeof d);
}

int Send_ReadMac_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                       const uint8_t mac[6], uint16_t echo) {
  debug_printf("Send_ReadMac_Reply......\r\n");
  // 8 bytes: the echoed value little-endian, then the MAC.
  uint8_t d[8] = {static_cast<uint8_t>(echo & 0xFF), static_cast<uint8_t>(echo >> 8)};
  std::memcpy(d + 2, mac, 6);
  return udp_send_cmd(addr, ip, port, COM_READ_MAC_REPLY, d, sizeof d);
}

int send_shortcode_config_reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                uint8_t result) {
  debug_printf("send_shortcode_config_reply......\r\n");
  return udp_send_cmd(addr, ip, port, COM_SHORTCODE_CONFIG_REPLY, &result, 1);
}

// ---- sender policies -----------------------------------------------------------------------

namespace {

// The source IPv4 belongs to the device the head names: the unicast address of its code, or
// the configured endpoint of the management centre and the guard devices.
bool genuine(const uint8_t addr[6], const uint8_t ip[4]) {
  // A head naming the management centre, the guard unit or the guard also passes when the source
  // matches that kind's configured IPv4, even if its code maps to no unicast address or to another
  // one. Any other kind must match the address its code maps to.
  uint8_t expect[4];
  if (AddrToIP(addr, expect) == 1 && std::memcmp(expect, ip, 4) == 0) return true;
  auto cfg = localcfg_lock();
  switch (addr[0]) {
    case DEV_MANAGE: return std::memcmp(ip, LocalCfg.Manage_IP.data(), 4) == 0;
    case DEV_GUARDUNIT: return std::memcmp(ip, LocalCfg.GuardUnit_IP.data(), 4) == 0;
    case DEV_GUARD: return std::memcmp(ip, LocalCfg.Guard_IP.data(), 4) == 0;
    default: return false;
  }
}

bool from_centre(const _ComonDataHead* h, const uint8_t ip[4]) {
  return h->src_addr[0] == DEV_MANAGE && genuine(h->src_addr, ip);
}

}  // namespace

int manage_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  switch (udp_cmd(h->family, h->code)) {
    // A device probing for a free address may have no address of its own yet.
    case COM_PING_ASK: return 0;
    // The clock and the dialing mode are the management centre's to set.
    case COM_TIMESYNC_REPLY:
    case COM_SHORTCODE_CONFIG_ASK: return udp_policy_verdict(from_centre(h, ip), h, ip);
    default: return udp_policy_verdict(genuine(h->src_addr, ip), h, ip);
  }
}

int alarm_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  if (udp_cmd(h->family, h->code) == COM_ALARM_REPLY) {
    uint8_t k = h->src_addr[0];
    // Alarm replies are taken only from the management centre, the guard unit or the guard, each
    // at a genuine address.
    bool kind = k == DEV_MANAGE || k == DEV_GUARDUNIT || k == DEV_GUARD;
    return udp_policy_verdict(kind && genuine(h->src_addr, ip), h, ip);
  }
  return udp_policy_verdict(genuine(h->src_addr, ip), h, ip);
}

int info_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  // COM_INFO is taken only from the management centre; the rest of family 6 needs a genuine sender
  // of any kind.
  if (udp_cmd(h->family, h->code) == COM_INFO) return udp_policy_verdict(from_centre(h, ip), h, ip);
  return udp_policy_verdict(genuine(h->src_addr, ip), h, ip);
}

int test_config_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  // COM_RESTART is taken only from the management centre; other family 1 commands need a genuine
  // sender.
  if (udp_cmd(h->family, h->code) == COM_RESTART) return udp_policy_verdict(from_centre(h, ip), h, ip);
  return udp_policy_verdict(genuine(h->src_addr, ip), h, ip);
}

int manage_family_register() {
  int rc = 0;
  // All four families are registered even after a failure. OR-ing the results turns any nonzero
  // one into -1, without saying which family failed.
  rc |= udp_family_register(7, manage_policy, Manage_Common_Deal);
  rc |= udp_family_register(5, alarm_policy, Alarm_Common_Deal);
  rc |= udp_family_register(6, info_policy, InfosysDeal);
  rc |= udp_family_register(1, test_config_policy, test_config_family_deal);
  return rc == 0 ? 0 : -1;
}

void manage_family_unregister() {
  // Unregisters all four, including any whose registration failed.
  for (uint8_t f : {1, 5, 6, 7}) udp_family_unregister(f);
}
