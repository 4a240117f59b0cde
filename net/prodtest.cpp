// The production-test service of port 10000.
#include "net/prodtest.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "board/board.h"
#include "net/arp.h"
#include "net/auto_test.h"
#include "net/udp_ring.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/startup.h"
#include "runtime/file_helper.h"
#include "runtime/timer.h"
#include "runtime/system_state.h"
#include "runtime/version_text.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kRingTone = "./Resources/audio/ringtone.pcm";
constexpr uint8_t kCentreAddr[6] = {0x11, 0, 0, 0, 0, 0};
constexpr uint8_t kCentreIp[4] = {10, 0, 0, 1};
constexpr int kCentrePort = 8300;
constexpr size_t kSendBufSize = 256;

// The record: the receive thread and the heartbeat timer both change it.
std::mutex g_manage_mu;
TEST_MANAGE_T test_manage{};
int g_hand_timer = -1;  // guarded by g_manage_mu

// Every answer is built in one buffer under the send mutex and copied onto the ring.
std::mutex g_send_mu;
uint8_t g_send_buf[kSendBufSize];

PRODTEST_HOOKS_T g_hooks{};
std::mutex g_hooks_mu;

// Returns a copy taken under the lock, so callers run hooks without holding g_hooks_mu, and a
// later prodtest_set_hooks does not change a set already in use.
PRODTEST_HOOKS_T hooks() {
  std::lock_guard lk(g_hooks_mu);
  return g_hooks;
}

// Little-endian: 0x12345678 becomes the bytes 78 56 34 12; get_u32 reverses it.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Head + data into the send buffer, then onto the ring to ip, port.
void send_answer(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command,
                 const uint8_t* data, size_t n) {
  std::lock_guard lk(g_send_mu);
  // Data longer than the buffer's room after the head is cut, and the head's length field carries
  // the cut size, so head and payload agree.
  if (n > kSendBufSize - kTestHeadLen) n = kSendBufSize - kTestHeadLen;
  test_common_put(test_common_t{id, command, static_cast<uint16_t>(n)}, g_send_buf);
  if (n) std::memcpy(g_send_buf + kTestHeadLen, data, n);
  // The send buffer is shared, so the push stays under g_send_mu until the bytes are handed to the
  // ring.
  ProductConfigSend_Push(ip, port, g_send_buf, static_cast<uint16_t>(kTestHeadLen + n));
}

// A byte, then a text with its zero (cut to what the buffer holds).
void send_byte_text(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command,
                    uint8_t byte, const char* text) {
  uint8_t data[kSendBufSize - kTestHeadLen];
  data[0] = byte;
  // The text is cut at two bytes short of the data area, leaving room for the leading byte and the
  // zero; a null text sends the byte and a lone zero.
  const size_t n = text ? strnlen(text, sizeof data - 2) : 0;
  if (n) std::memcpy(data + 1, text, n);
  data[1 + n] = 0;
  send_answer(ip, port, id, command, data, n + 2);
}

// The test code, read anew (never logged).
void load_code(char code[kTestCodeSize]) { station_secret_get("test_code", code, kTestCodeSize); }

// The presented code: the code's characters must all have arrived and match.
bool code_matches(const uint8_t* pack, int len, size_t from) {
  char code[kTestCodeSize];
  load_code(code);
  const size_t n = std::strlen(code);
  // The code must fit inside the datagram from offset from; for example, with from 8 and a
  // six-character code, len must be at least 14.
  if (len < 0 || static_cast<size_t>(len) < from + n) return false;
  return std::memcmp(pack + from, code, n) == 0;
}

// True only while a session is open (state nonzero) and both the connection id and the sender's
// IPv4 address equal the connected tool's.
bool same_peer(const TEST_MANAGE_T& m, uint32_t id, const uint8_t src[4]) {
  return m.state != 0 && m.connection_id == id && std::memcmp(m.peer, src, 4) == 0;
}

// The station's address now, as one copy taken under the record lock.
std::array<uint8_t, 6> own_mac() {
  auto lk = localcfg_lock();
  return LocalCfg.Mac_Addr;
}

// The reply always carries the MAC held in LocalCfg at that moment: the old one on early failures,
// the read-back one once it has been stored.
void mac_reply(const TEST_MANAGE_T& m, uint8_t result) {
  const std::array<uint8_t, 6> mac = own_mac();
  send_test_common_reply(m.peer, kProdTestPort, m.connection_id, TEST_SET_MAC_REPLY, result,
                         mac.data(), mac.size());
}

void reboot_now() { sys_reboot(); }

// The order matters: write to the MCU, wait, reapply the network settings, read the MAC back from
// the MCU, then store and apply what was read. The reply is 1 only when the read-back MAC equals
// the requested one.
void set_mac(const TEST_MANAGE_T& m, const uint8_t* want) {
  if (!mac_is_device_addr(want)) {  // a group or zero address is never an interface's own
    mac_reply(m, 0);
    return;
  }
  const PRODTEST_HOOKS_T h = hooks();
  const StartupHooks sh = startup_hooks();
  if (!sh.mcu_write_mac || !sh.mcu_read_mac) {
    debug_printf("TEST_SET_MAC: no MCU link\r\n");
    mac_reply(m, 0);
    return;
  }
  sh.mcu_write_mac(want);
  if (h.pause_ms) h.pause_ms(100);
  set_local_mac();
  const std::array<uint8_t, 4> own_ip = localcfg_get(&LocalCfg_T::IP_Addr);
  char ip[16];
  std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", own_ip[0], own_ip[1], own_ip[2], own_ip[3]);
  // The interface is brought up again with the station's own IP and a fixed mask and gateway
  // before the MAC is read back.
  set_local_net("eth0", ip, "255.0.0.0", "10.0.0.100");
  uint8_t mac[6];
  if (sh.mcu_read_mac(mac) != 0) {
    mac_reply(m, 0);
    return;
  }
  {
    auto lk = localcfg_lock();
    std::memcpy(LocalCfg.Mac_Addr.data(), mac, 6);
  }
  if (set_mac_addr("eth0", mac) != 0) {
    mac_reply(m, 0);
    return;
  }
  // The configuration is saved only once the interface has taken the read-back MAC.
  Save_CfgFile();
  mac_reply(m, std::memcmp(mac, want, 6) == 0 ? 1 : 0);
}

void set_version(const TEST_MANAGE_T& m, const uint8_t* pack, int len) {
  // The text as it arrived, up to its zero; Version keeps 25 characters of it.
  const char* text = reinterpret_cast<const char*>(pack + kTestHeadLen);
  // test_common_deal rejects datagrams shorter than the head before this runs, so this subtraction
  // cannot wrap.
  const size_t avail = static_cast<size_t>(len) - kTestHeadLen;
  const size_t n = strnlen(text, avail);
  {
    auto lk = localcfg_lock();
    const size_t keep = n < LocalCfg.Version.size() - 1 ? n : LocalCfg.Version.size() - 1;
    std::memcpy(LocalCfg.Version.data(), text, keep);
    LocalCfg.Version[keep] = '\0';
  }
  Save_CfgFile();
  // The reply echoes the whole text received, not the part Version kept.
  send_byte_text(m.peer, kProdTestPort, m.connection_id, TEST_SET_VERSION_REPLY, 1,
                 std::string(text, n).c_str());
}

// Item 18 switched the camera preview on during the session.
std::atomic<bool> g_preview_on{false};

// What ends with every session, whichever way it ends: nothing the tool switched on stays
// on, the camera preview included. Runs without the record's lock (it drives devices and the
// timer pool).
void session_end() {
  const PRODTEST_HOOKS_T h = hooks();
  if (h.outputs_restore) h.outputs_restore();
  // exchange makes sure the preview is switched off at most once per session, and only if item 18
  // switched it on.
  if (g_preview_on.exchange(false) && h.set_video_preview) h.set_video_preview(0);
  auto_test_stop();
}

// A new connection (state 0 only).
void connect_tool(uint32_t id, const uint8_t src[4]) {
  // A copy is taken under the lock so that the hand command and the hook run without it.
  TEST_MANAGE_T m;
  {
    std::lock_guard lk(g_manage_mu);
    std::printf("test_manage.state =%d\r\n", test_manage.state);
    // Any heartbeat timer left from before is replaced, so only one ever runs.
    if (g_hand_timer >= 0) Destroy_Timer(g_hand_timer);
    g_hand_timer = Create_Timer(kTestHandTicks, T_Test_Hand, 0);
    if (g_hand_timer < 0 || StartTimer(g_hand_timer) != 0) {
      // Without its heartbeat a session whose tool goes away would never end, and no other
      // tool could connect until a restart: the session is not opened (the tool asks again).
      if (g_hand_timer >= 0) Destroy_Timer(g_hand_timer);
      g_hand_timer = -1;
      syslog_printf("production test: no free timer, connection refused\r\n");
      return;
    }
    std::memcpy(test_manage.peer, src, 4);
    test_manage.connection_id = id;
    test_manage.state = 1;
    test_manage.miss = 0;
    m = test_manage;
  }
  // The first hand command goes out right away, not on the first timer tick.
  senf_hand_cmd(m.peer, kProdTestPort, m.connection_id);
  if (auto h = hooks(); h.goto_product) h.goto_product();
}

}  // namespace

TEST_MANAGE_T test_manage_get() {
  std::lock_guard lk(g_manage_mu);
  return test_manage;
}

// Byte 0 is the flag, followed by the code's characters with no terminating zero.
void send_test_connect_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t flag) {
  char code[kTestCodeSize];
  load_code(code);
  uint8_t data[kTestCodeSize];
  data[0] = flag;
  const size_t n = std::strlen(code);
  std::memcpy(data + 1, code, n);
  send_answer(ip, port, id, TEST_CONNECT_REPLY, data, 1 + n);
}

// Sends Self_Addr up to its first zero byte, with that zero; for {'2', 1, 2, 0, 5, 6} that is 4
// bytes, and all 6 are sent when none is zero.
void senf_hand_cmd(const uint8_t ip[4], uint16_t port, uint32_t id) {
  std::array<uint8_t, 6> a;
  {
    auto lk = localcfg_lock();
    a = LocalCfg.Self_Addr;
  }
  size_t n = 0;
  while (n < a.size() && a[n] != 0) ++n;
  if (n < a.size()) ++n;
  send_answer(ip, port, id, TEST_HAND, a.data(), n);
}

// Byte 0 is the result and the data follows, cut so that both fit the data area.
void send_test_common_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command,
                            uint8_t result, const uint8_t* data, size_t n) {
  uint8_t out[kSendBufSize - kTestHeadLen];
  out[0] = result;
  if (n > sizeof out - 1) n = sizeof out - 1;
  if (n) std::memcpy(out + 1, data, n);
  send_answer(ip, port, id, command, out, n + 1);
}

// Unlike TEST_SET_MAC_REPLY, this is the bare six MAC bytes with no result byte.
void send_test_mac_reply(const uint8_t ip[4], uint16_t port, uint32_t id) {
  const std::array<uint8_t, 6> mac = own_mac();
  send_answer(ip, port, id, TEST_GET_MAC_REPLY, mac.data(), mac.size());
}

void send_test_version_reply(const uint8_t ip[4], uint16_t port, uint32_t id) {
  char app[64];
  char mcu[32];
  get_version_strings(app, sizeof app, mcu, sizeof mcu);
  char text[128];
  {
    auto lk = localcfg_lock();
    // The text is "app;Version" and is sent with its zero.
    std::snprintf(text, sizeof text, "%s;%s", app, LocalCfg.Version.data());
  }
  send_answer(ip, port, id, TEST_GET_VERSION_REPLY, reinterpret_cast<uint8_t*>(text),
              std::strlen(text) + 1);
}

void send_test_setup_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t item,
                           uint8_t parameter, uint8_t result, const char* text, uint8_t extra) {
  // The four fixed bytes come first; a given text follows with its zero, cut to the room left.
  uint8_t data[kSendBufSize - kTestHeadLen] = {item, parameter, result, extra};
  size_t n = 4;
  if (text != nullptr) {
    const size_t t = strnlen(text, sizeof data - n - 1);
    std::memcpy(data + n, text, t);
    data[n + t] = 0;
    n += t + 1;
  }
  send_answer(ip, port, id, TEST_SETUP_REPLY, data, n);
}

void send_test_search_reply(const uint8_t ip[4], uint16_t port, uint32_t id) {
  std::array<uint8_t, 6> a;
  {
    auto lk = localcfg_lock();
    a = LocalCfg.Self_Addr;
  }
  char text[32];
  // Two address kinds are answered: '2' gives "OS" with bytes 1, 2 and 4 passed through BCDToInt,
  // and 0x13 gives "GS" with byte 2. Any other kind gets no answer at all.
  if (a[0] == '2') {
    std::snprintf(text, sizeof text, "OS %d-%d-%d", BCDToInt(a[1]), BCDToInt(a[2]),
                  BCDToInt(a[4]));
  } else if (a[0] == 0x13) {
    std::snprintf(text, sizeof text, "GS %d", BCDToInt(a[2]));
  } else {
    debug_printf("test_common_deal: no search answer for address kind %02x\r\n", a[0]);
    return;
  }
  send_answer(ip, port, id, TEST_DEV_SEARCH_REPLY, reinterpret_cast<uint8_t*>(text),
              std::strlen(text) + 1);
}

void send_test_bare(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command) {
  send_answer(ip, port, id, command, nullptr, 0);
}

int test_fixed_text_matches(const char* text, size_t n) {
  if (text == nullptr) return 0;
  // Exact match only: a prefix or a longer text gives 0.
  return n == std::strlen(kTestFixedText) && std::memcmp(text, kTestFixedText, n) == 0 ? 1 : 0;
}

void send_test_fixed_text_reply(const uint8_t ip[4], uint16_t port, uint32_t id) {
  send_byte_text(ip, port, id, kTestFixedTextReply, 1, kTestFixedText);
}

void send_test_byte_text_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t byte,
                               const char* text) {
  send_byte_text(ip, port, id, kTestByteTextReply, byte, text);
}

test_common_t test_common_get(const uint8_t* pack) {
  // Head layout: bytes 0-3 are the connection id (little-endian), byte 4 the command and bytes 5-6
  // the length (little-endian).
  return test_common_t{get_u32(pack), pack[4], static_cast<uint16_t>(pack[5] | pack[6] << 8)};
}

void test_common_put(const test_common_t& head, uint8_t* out) {
  put_u32(out, head.connection_id);
  out[4] = head.command;
  out[5] = static_cast<uint8_t>(head.length);
  out[6] = static_cast<uint8_t>(head.length >> 8);
}

void prodtest_set_hooks(const PRODTEST_HOOKS_T& h) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = h;
}

// Only marks the session closed. The code is read anew by load_code on each use, and a running
// heartbeat timer stays until its next tick finds state 0 and returns.
void test_code_load() {
  std::lock_guard lk(g_manage_mu);
  test_manage.state = 0;
}

void test_code_get(char* buf) { load_code(buf); }

// Clears the record and the preview flag without calling any hook or session_end; outputs and
// preview are left as they are.
void prodtest_reset() {
  std::lock_guard lk(g_manage_mu);
  if (g_hand_timer >= 0) Destroy_Timer(g_hand_timer);
  g_hand_timer = -1;
  test_manage = TEST_MANAGE_T{};
  g_preview_on.store(false);
}

PRODTEST_HOOKS_T prodtest_hooks() { return hooks(); }

void test_disconnect() {
  {
    std::lock_guard lk(g_manage_mu);
    if (g_hand_timer >= 0) Destroy_Timer(g_hand_timer);
    g_hand_timer = -1;
    test_manage.state = 0;
  }
  // session_end runs after the lock is released because it drives devices and the timer pool.
  session_end();
}

void T_Test_Hand() {
  TEST_MANAGE_T m{};
  {
    std::lock_guard lk(g_manage_mu);
    // A tick that finds the session already closed does nothing.
    if (test_manage.state == 0) return;
    // While an item runs (the audio loop blocks the receive thread for about 10 s) the
    // tool's answers wait in the socket behind it: they are not missing, and counting them
    // would drop every tool that runs the audio loop.
    if (test_manage.state != 2 && ++test_manage.miss > kTestHandMaxMiss) {
      // The session is closed under the lock, and the cleanup runs after it is released.
      if (g_hand_timer >= 0) Destroy_Timer(g_hand_timer);
      g_hand_timer = -1;
      test_manage.state = 0;
      m.state = 0;
    } else {
      m = test_manage;
    }
  }
  if (m.state == 0) {
    // A tool that went away without a word ends its session like one that says goodbye,
    // and the production-test screen does not stay behind it.
    session_end();
    if (auto h = hooks(); h.goto_home) h.goto_home();
    return;
  }
  // A live session gets one hand command per tick; the tool's TEST_HAND answer sets miss back to
  // 0.
  senf_hand_cmd(m.peer, kProdTestPort, m.connection_id);
}

// test_common_deal has already set state 2. Whatever the item does, and whether or not it answers,
// the end of this function puts state back to 1 so the next TEST_SETUP is accepted.
void test_setup_deal(uint8_t item, uint8_t parameter) {
  std::printf("test_setup_deal start...\r");
  const PRODTEST_HOOKS_T h = hooks();
  const TEST_MANAGE_T m = test_manage_get();
  auto reply = [&](uint8_t result) {
    send_test_setup_reply(m.peer, kProdTestPort, m.connection_id, item, parameter, result,
                          nullptr, 0);
  };
  int exit_level = 0;
  switch (item) {
    // Item 6 sends no reply.
    case 6:
      if (h.gpio_ctrl_write) {
        h.gpio_ctrl_write(1, 1);
        h.gpio_ctrl_write(0, 1);
      }
      break;
    case 13:
      std::printf("no = %d\r\n", 13);
      if (h.play_file_once) h.play_file_once(kRingTone);
      reply(1);
      break;
    case 14:
      // Inputs that could not be read tested nothing: failed.
      if (parameter == 0 && h.gpio_ctrl_read_inputs) {
        const bool read = h.gpio_ctrl_read_inputs(&exit_level) >= 0;
        reply(read && exit_level != 0 ? 1 : 0);
      }
      break;
    case 15:
      // Parameter 0 passes when the read returns 1 and parameter 1 when it returns 0; a negative
      // return fails both, and parameters above 1 get no reply.
      if (parameter <= 1 && h.gpio_ctrl_read_inputs) {
        const int closed = h.gpio_ctrl_read_inputs(&exit_level);
        const bool ok = closed >= 0 && (parameter == 0 ? closed == 1 : closed == 0);
        reply(ok ? 1 : 0);
      }
      break;
    case 18:
      reply(1);
      if (h.goto_home) h.goto_home();
      if (h.set_video_preview) {
        g_preview_on.store(true);
        h.set_video_preview(1);
      }
      break;
    case 19:
      if (h.gpio_ctrl_write && parameter <= 1) h.gpio_ctrl_write(2, parameter == 0 ? 1 : 0);
      reply(1);
      break;
    case 20:
      if (!h.audio_loop) {
        debug_printf("test_setup_deal: no audio loop in the station\r\n");
        break;
      }
      // Answered once the recording has been played back (about 10 s later); a loop that
      // could not run at all is not reported as passed.
      reply(h.audio_loop() == 0 ? 1 : 0);
      break;
    default:
      break;
  }
  std::lock_guard lk(g_manage_mu);
  if (test_manage.state == 2) test_manage.state = 1;
}

// The steps run in this order: close the settings document, reset the boot counter, restore the
// configuration, then remove the logo files, with their errors ignored. board_sync follows each
// group of file changes. The program ends last, so nothing runs after this returns.
void test_factory_reset() {
  const PRODTEST_HOOKS_T h = hooks();
  if (h.settings_doc_close) h.settings_doc_close();
  if (h.reset_boot_counter) h.reset_boot_counter();
  board_sync();
  Rest_CfgFile();
  board_sync();
  syslog_printf("system set to default\r\n");
  std::error_code ec;
  std::filesystem::remove("./Resources/img/logo.jpg", ec);
  std::filesystem::remove("./Resources/img/logo.bin", ec);
  board_sync();
  // Only when startup_window_flag is 1 are the cards deleted locally and the two delete commands,
  // 2 then 1, sent to the fixed destination.
  if (Local.startup_window_flag.load() == 1) {
    if (h.delete_all_card) h.delete_all_card();
    if (h.Send_DeleteAllCard) {
      h.Send_DeleteAllCard(kCentreAddr, kCentreIp, kCentrePort, 2);
      h.Send_DeleteAllCard(kCentreAddr, kCentreIp, kCentrePort, 1);
    }
  }
  board_sync();
  if (h.end_program) h.end_program(0);
}

void test_common_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                      uint16_t, int len) {
  // Shorter datagrams are dropped before any head byte is read.
  if (pack == nullptr || len < static_cast<int>(kTestHeadLen)) {
    debug_printf("test_common_deal: %d bytes, shorter than the head: dropped\r\n", len);
    return;
  }
  dump_hex_color("buff---->", pack, 0, 5);
  const test_common_t head = test_common_get(pack);
  const uint8_t command = head.command;
  std::printf("test_common_deal:%x\n", command);
  const uint32_t id = head.connection_id;
  TEST_MANAGE_T m = test_manage_get();

  switch (command) {
    case TEST_CONNECT: {
      // The flag in byte 7 and the code from byte 8 must both have arrived.
      if (len < 8 || !code_matches(pack, len, 8)) {
        syslog_printf("test security code error\r\n");
        return;
      }
      // Flag 0 closes the session, but only for the connected tool: it gets flag 0 before the
      // teardown.
      if (pack[7] == 0) {
        if (!same_peer(m, id, src_ip)) return;
        send_test_connect_reply(m.peer, kProdTestPort, m.connection_id, 0);
        test_disconnect();
        if (auto h = hooks(); h.goto_home) h.goto_home();
      } else if (m.state == 0) {
        connect_tool(id, src_ip);
      } else {
        std::printf("test_manage.state =%d\r\n", m.state);
        if (same_peer(m, id, src_ip))
          send_test_connect_reply(m.peer, kProdTestPort, m.connection_id, 1);
      }
      return;
    }
    case TEST_DEV_SEARCH:
      // Search needs only the code, not a session, and is answered to the sender with the
      // connection id held in the record, which is 0 while none has been set.
      if (code_matches(pack, len, kTestHeadLen))
        send_test_search_reply(src_ip, kProdTestPort, m.connection_id);
      return;
    // These commands are accepted and ignored without a log line.
    case 17:
    case 21:
    case 23:
      return;
    case TEST_SET_VERSION:
    case TEST_SET_MAC:
    case TEST_GET_MAC:
    case TEST_GET_VERSION:
    case TEST_FACTORY_RESET:
    case TEST_REBOOT:
    case TEST_SETUP:
    case TEST_HAND:
      break;
    default:
      std::printf("test_common_deal:unknow common...\n");
      return;
  }
  // Commands of a connected tool: its connection id, from its address, while connected.
  if (!same_peer(m, id, src_ip)) return;
  switch (command) {
    case TEST_SET_VERSION:
      set_version(m, pack, len);
      break;
    case TEST_SET_MAC:
      if (len < static_cast<int>(kTestHeadLen) + 6) {
        debug_printf("TEST_SET_MAC: %d bytes, no MAC: dropped\r\n", len);
        return;
      }
      set_mac(m, pack + kTestHeadLen);
      break;
    case TEST_GET_MAC:
      send_test_mac_reply(m.peer, kProdTestPort, m.connection_id);
      break;
    case TEST_GET_VERSION:
      send_test_version_reply(m.peer, kProdTestPort, m.connection_id);
      break;
    case TEST_FACTORY_RESET: {
      {
        std::lock_guard lk(g_manage_mu);
        test_manage.miss = 0;
      }
      // The reply and a hand command go out before the reset, because test_factory_reset ends the
      // program.
      send_test_common_reply(m.peer, kProdTestPort, m.connection_id, TEST_FACTORY_RESET_REPLY,
                             1, nullptr, 0);
      send_test_bare(m.peer, kProdTestPort, m.connection_id, TEST_HAND);
      test_factory_reset();
      break;
    }
    case TEST_REBOOT: {
      // 1 only when the reboot is on its way: without its timer none comes.
      const int t = Create_Timer(kTestRebootTicks, reboot_now, 1);
      const bool started = t >= 0 && StartTimer(t) == 0;
      if (t >= 0 && !started) Destroy_Timer(t);
      if (!started) syslog_printf("TEST_REBOOT: no reboot timer\r\n");
      send_test_common_reply(m.peer, kProdTestPort, m.connection_id, TEST_REBOOT_REPLY,
                             started ? 1 : 0, nullptr, 0);
      break;
    }
    case TEST_SETUP: {
      if (len < static_cast<int>(kTestHeadLen) + 2) {
        debug_printf("TEST_SETUP: %d bytes, no item: dropped\r\n", len);
        return;
      }
      {
        std::lock_guard lk(g_manage_mu);
        // A TEST_SETUP that arrives while an item is still running (state 2) is dropped
        // unanswered.
        if (test_manage.state != 1) return;
        test_manage.state = 2;
        test_manage.item = pack[7];
        test_manage.parameter = pack[8];
      }
      test_setup_deal(pack[7], pack[8]);
      break;
    }
    case TEST_HAND: {
      std::lock_guard lk(g_manage_mu);
      test_manage.miss = 0;
      break;
    }
    default:
      break;
  }
}

int prodtest_post_hash_key() {
  // The key message is posted only while system_state.ui is 1; otherwise nothing is sent and -1 is
  // returned.
  if (system_state.ui.load(std::memory_order_acquire) != 1) return -1;
  const char key = '#';
  win_send_msg(MSG_KEY, &key, 1);
  return 0;
}
