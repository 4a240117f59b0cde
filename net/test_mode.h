// The factory test-mode server on UDP port 8400 and the hello broadcast on port 7777.
//
// A rig sends short texts "<at=WORD:name=value,...>". The entry command ("start" with the one
// pair cmd=<entry phrase>) opens the test window; from then on each recognised command
// becomes a sub-command posted to the window queue as MSG_TEST_MODE, and the window answers
// through reply_pc to the rig. The session belongs to the address that sent the entry
// command: datagrams from anyone else are dropped until "end".
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kTestModePort = 8400;
constexpr uint16_t kHelloPort = 7777;
constexpr size_t kTestModeRecvSize = 512;
constexpr int kTestModeMaxPairs = 5;
constexpr size_t kTestModeSubMax = 50;  // "m", a MAC text of at most 47 characters, a zero

// A parsed command; every pointer points into the text that was parsed (cut with zeros).
struct TEST_MODE_CMD_T {
  const char* at;
  int n_cmd;
  const char* cmd[kTestModeMaxPairs];
  const char* val[kTestModeMaxPairs];
};

// Parses text (NUL-terminated, changed in place). 0, or -1 after printing the reason.
int test_mode_parse(char* text, TEST_MODE_CMD_T* up);

// The sub-command of a parsed command in test mode: its bytes into out (kTestModeSubMax),
// its length; 0 when the command posts nothing. "end" is recognised by the caller.
size_t test_mode_subcommand(const TEST_MODE_CMD_T& up, uint8_t out[kTestModeSubMax]);

// 1 when the command is the entry command with the configured phrase.
int test_mode_is_entry(const TEST_MODE_CMD_T& up);

// What the server needs from the screens: the entry box whose next window is the test window.
struct TEST_MODE_HOOKS_T {
  void (*show_entry_box)();
};
void test_mode_set_hooks(const TEST_MODE_HOOKS_T& hooks);

// One datagram of the server (text of n bytes) from the rig's IPv4 and port.
void test_mode_deal(const uint8_t* data, size_t n, const uint8_t ip[4], uint16_t port);

int test_mode_post(const void* data, int length);
// Sends length bytes of text to the rig of the session. The bytes sent, or -1.
int reply_pc(const char* text, int length);
int udp_hello_broadcast();
void* udp_server(void*);

// Tests: out of test mode, no rig; and the server socket to send replies from.
void test_mode_reset(int socket_fd);
int test_mode_state_get();
