// The automatic-test service on UDP port 10008: a factory rig presses keys, places calls,
// runs two stress timers (a random key every 8 ticks; random calls, each hung up after 100
// ticks, the next 50 ticks later) and asks for the call state. Answers leave through a
// 20-entry ring drained by their own thread, to port 10008 of the asker.
//
// Keys, calls and the stress tests are obeyed only from the address of an open
// production-test session, and the stress tests end with that session; the state ask is
// answered to anyone. A call is decided and placed under the call-state mutex, and only
// while the station is idle: a rig never breaks into a call in progress.
#pragma once

#include <cstddef>
#include <cstdint>

// Datagram, the command head's layout; numbers little-endian.
//   off size field
//    0  10   prefix (55 x 10 in an answer)
//   10   6   destination address code (answer: the asker's source)
//   16   6   source address code (answer: the asker's destination)
//   22   8   first filler (AA x 8)
//   30   8   second filler (AA x 8)
//   38   1   function
//   39   1   code
//   40   2   data length (1 in an answer)
//   42   1   data: result
constexpr uint16_t kAutoTestPort = 10008;
constexpr size_t kAutoTestHeadLen = 42;
constexpr size_t kAutoTestAnswerLen = 43;
constexpr size_t kAutoTestRecvSize = 512;
constexpr int AUTO_TEST_RING_SIZE = 20;
constexpr uint32_t kAutoKeyTicks = 8;
constexpr uint32_t kAutoCallFirstTicks = 30;
constexpr uint32_t kAutoCallTalkTicks = 100;
constexpr uint32_t kAutoCallPauseTicks = 50;

// What the service drives beyond the network.
struct AUTO_TEST_HOOKS_T {
  void (*keypad_simulate_key)(char key);  // key tone and MSG_KEY
};
void auto_test_set_hooks(const AUTO_TEST_HOOKS_T& hooks);

// One datagram of n bytes (as received; a short one reads as zeros) from src_ip.
void auto_test_deal(const uint8_t* buf, size_t n, const uint8_t src_ip[4]);

int key_recv_udp_init();
void key_recv_udp_deal();
// One drain of the answer ring: waits while it is empty, then sends every waiting answer.
void check_auto_test_buff();
// 0, or -1 (logged) when 19 answers already wait: the new one is dropped.
int auto_test_buff_push(const uint8_t ipv4[4], const void* data, uint16_t length);
// The answers, pushed to the asker's IPv4: the head back to the asker (destination := its
// source, source := its destination), function, code, data length 1, then the result byte
// (Send_Auto_Test_Reply) or the call-state code (Send_Auto_Test_State: 0 idle, 4 asking or
// ringing, 3 watched, 2 talking, 5 anything else).
void Send_Auto_Test_Reply(const uint8_t dest[6], const uint8_t src[6], const uint8_t ipv4[4],
                          uint8_t function, uint8_t code, uint8_t result);
void Send_Auto_Test_State(const uint8_t dest[6], const uint8_t src[6], const uint8_t ipv4[4],
                          uint8_t function, uint8_t code);
void* KeyRecThread_Fun(void*);
void* auto_test_send_fun(void*);
void T_Auto_Key();
void T_Auto_Call();
int rand_below(int n);
// Both stress tests off (the production-test session has ended).
void auto_test_stop();
// A call of the rig to callee: placed (1) only in STA_NORMALSTANDBY, else refused (0).
int auto_test_call(const uint8_t callee[6]);

// Tests: stress timers off, ring empty; and a copy of the ring's waiting answers (taken off).
void auto_test_reset();
int auto_test_take(uint8_t out[kAutoTestAnswerLen], uint8_t ip[4]);
