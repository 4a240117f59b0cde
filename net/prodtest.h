// The production-test service on UDP port 10000: a test tool connects with the station's
// test code, then drives device tests and settings (lights, ring tone, exit button, door
// sensor, relay, audio loop, camera preview, MAC, version texts, factory reset, reboot).
// While a tool is connected the station asks it for a heartbeat every 20 ticks and forgets
// it on the fourth ask without an answer.
//
// The session is bound to the tool that opened it: only its connection id from its address
// is obeyed, and only while it is connected.
#pragma once

#include <cstddef>
#include <cstdint>

// Head of every datagram in both directions; numbers little-endian.
//   off size field
//    0   4   connection id
//    4   1   command
//    5   2   length of the data behind the head
//    7   n   data
constexpr size_t kTestHeadLen = 7;

// The head as the station reads and writes it.
struct test_common_t {
  uint32_t connection_id;
  uint8_t command;
  uint16_t length;  // data bytes behind the head (not trusted on receipt)
};
// The head at pack (kTestHeadLen bytes at least).
test_common_t test_common_get(const uint8_t* pack);
// The head into out (kTestHeadLen bytes).
void test_common_put(const test_common_t& head, uint8_t* out);
constexpr uint16_t kProdTestPort = 10000;
constexpr size_t kTestCodeSize = 10;  // at most 9 characters and a zero
constexpr uint32_t kTestHandTicks = 20;
constexpr int kTestHandMaxMiss = 3;
constexpr uint32_t kTestRebootTicks = 20;

enum : uint8_t {
  TEST_CONNECT = 0,
  TEST_CONNECT_REPLY = 1,
  TEST_SET_VERSION = 2,
  TEST_SET_VERSION_REPLY = 3,
  TEST_SET_MAC = 4,
  TEST_SET_MAC_REPLY = 5,
  TEST_GET_MAC = 6,
  TEST_GET_MAC_REPLY = 7,
  TEST_GET_VERSION = 8,
  TEST_GET_VERSION_REPLY = 9,
  TEST_FACTORY_RESET = 10,
  TEST_FACTORY_RESET_REPLY = 11,
  TEST_REBOOT = 12,
  TEST_REBOOT_REPLY = 13,
  TEST_SETUP = 14,
  TEST_SETUP_REPLY = 15,
  TEST_HAND = 16,
  TEST_DEV_SEARCH = 19,
  TEST_DEV_SEARCH_REPLY = 20,
};
// Two answers no command of the tool asks for: 22 {1, the fixed text}, 24 {a byte, a text}.
constexpr uint8_t kTestFixedTextReply = 22;
constexpr uint8_t kTestByteTextReply = 24;
// The module's fixed text, which the comparison below and answer 22 use.
constexpr const char* kTestFixedText = "Production Test";

// The connection record. state: 0 no tool, 1 connected and idle, 2 a test item runs.
struct TEST_MANAGE_T {
  uint8_t state;
  uint32_t connection_id;
  uint8_t peer[4];
  uint8_t miss;
  uint8_t item;
  uint8_t parameter;
};
// A copy of the record (taken under its lock).
TEST_MANAGE_T test_manage_get();

// What the service drives beyond the network: screens, GPIO, audio, camera, cards, program
// end. An empty slot is skipped (the item then fails or is not answered, as noted).
struct PRODTEST_HOOKS_T {
  void (*goto_product)();                          // goto_window(win_product)
  void (*goto_home)();                             // goto_window(win_home)
  int (*gpio_ctrl_write)(int output, int on);
  // 1 door closed, 0 open, -1 the inputs could not be read; *exit_level 1 released.
  int (*gpio_ctrl_read_inputs)(int* exit_level);
  void (*play_file_once)(const char* file);        // Start_PlayAudioFile
  void (*set_video_preview)(int on);
  // Item 20: records 40000 bytes from the capture device and plays them back; 0 when done,
  // -1 when it could not run (answered as failed). Empty: item 20 is not answered.
  int (*audio_loop)();
  void (*settings_doc_close)();                    // the settings menu's open document
  // The session's end: the relay off and the lights back to what day and night want (items
  // 6 and 19 switch them by hand).
  void (*outputs_restore)();
  int (*reset_boot_counter)();
  int (*delete_all_card)();
  void (*Send_DeleteAllCard)(const uint8_t addr[6], const uint8_t ip[4], int port,
                             uint8_t card_type);
  void (*end_program)(int status);                 // orderly exit, launcher restarts it
  void (*pause_ms)(int ms);                        // the MCU's settle time after a MAC write
};
void prodtest_set_hooks(const PRODTEST_HOOKS_T& hooks);
PRODTEST_HOOKS_T prodtest_hooks();

// FAMILY_HANDLER of port 10000: one call per datagram on the production-test receive thread.
void test_common_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                      uint16_t port, int len);
// Runs one test item and answers; state 1 on every way out.
void test_setup_deal(uint8_t item, uint8_t parameter);
// Heartbeat timer callback (timer thread). Asks that fall while an item runs are not
// counted as missed. A tool dropped here leaves the session as a disconnect does, and the
// screen goes back to the idle window.
void T_Test_Hand();
// Destroys the heartbeat timer and forgets the tool (state 0); the session's end: the
// relay off, the lights restored, the tool's stress tests of port 10008 stopped.
void test_disconnect();
// The factory reset; ends the program through end_program(0).
void test_factory_reset();
// The answer builders. Each builds its datagram in the module's one send buffer under the
// send mutex and queues it on the production-test send ring to ip, port.
// 1: flag (1 still connected, 0 disconnected), then the test code's characters.
void send_test_connect_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t flag);
// 16, the heartbeat ask: the own address code up to and including its first zero byte.
void senf_hand_cmd(const uint8_t ip[4], uint16_t port, uint32_t id);
// 3, 5, 11, 13: the result byte, then n bytes of data.
void send_test_common_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command,
                            uint8_t result, const uint8_t* data, size_t n);
// 7: Mac_Addr.
void send_test_mac_reply(const uint8_t ip[4], uint16_t port, uint32_t id);
// 9: the application version text, ";", the Version text, a zero.
void send_test_version_reply(const uint8_t ip[4], uint16_t port, uint32_t id);
// 15: item, parameter, result, extra; a text (with its zero) behind them when one is given.
void send_test_setup_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t item,
                           uint8_t parameter, uint8_t result, const char* text, uint8_t extra);
// 20: "OS b-u-n" for a unit door station, "GS u" for a perimeter gate, with a zero.
void send_test_search_reply(const uint8_t ip[4], uint16_t port, uint32_t id);
// A head of this command with no data.
void send_test_bare(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t command);
// 1 when the n bytes of text are the fixed text (n its length), else 0.
int test_fixed_text_matches(const char* text, size_t n);
// 22 {1, the fixed text with its zero}.
void send_test_fixed_text_reply(const uint8_t ip[4], uint16_t port, uint32_t id);
// 24 {byte, text with its zero}.
void send_test_byte_text_reply(const uint8_t ip[4], uint16_t port, uint32_t id, uint8_t byte,
                               const char* text);

// Start-up: reads the test code and sets the state to 0.
void test_code_load();
// Reads the test code anew into buf (at least 10 bytes).
void test_code_get(char* buf);

// Posts a "#" key (MSG_KEY) to the window queue, as if it was pressed on the keypad, once the
// screens take keys (word ui of the system state). 0; -1 while they do not yet (nothing is
// posted: the caller tries again later).
int prodtest_post_hash_key();

// Tests: back to the state before the first connection.
void prodtest_reset();
