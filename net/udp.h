// The UDP sockets of the main program, their start-up and the seven transport threads.
//
// Port table (each socket bound to the wildcard address):
//   index port  use                                          option
//   0     8300  intercom commands, receive and send          SO_BROADCAST
//   1     8303  video: sent by the video sender, received datagrams drained  SO_SNDBUF 32768
//   2     8302  call audio, send and receive                 SO_RCVBUF 1024
//   3     8304  file stream: packets out, acknowledgements in SO_BROADCAST
//   4     10000 production-test protocol                     SO_BROADCAST
#pragma once

#include <cstdint>

enum {
  UDP_SOCK_CMD = 0,
  UDP_SOCK_VIDEO = 1,
  UDP_SOCK_AUDIO = 2,
  UDP_SOCK_FILE = 3,
  UDP_SOCK_PRODCFG = 4,
  UDP_SOCK_NUM = 5,
};

extern const uint16_t udp_port_table[UDP_SOCK_NUM];

// Descriptors of the five sockets; -1 while not open (or when start-up failed for one).
extern int udp_socket[UDP_SOCK_NUM];

constexpr const char* kCustomisationFile = "./Resources/Customization/customization.dat";

// Start-up: `PublicHead`, the five sockets and their options, the boot challenge and
// response, empty rings and resend table. Socket failures are printed and start-up goes
// on. Returns 0.
int UDP_Init();

// Boot challenge: eight values 0..199 from a generator seeded with `seed`.
void udp_boot_challenge(uint32_t seed, uint8_t challenge[8]);
// Response byte i = ((challenge byte i * 2) mod 256) xor constant byte 7 - i.
void udp_boot_response(const uint8_t challenge[8], const uint8_t constant[8],
                       uint8_t response[8]);

// Thread entries (created by Thread_Init); each runs its step until UDP_Stop.
void* ComSendThread_Fun(void*);
void* ComRecThread_Fun(void*);
void* File_Stream_SendThread_Fun(void*);
void* File_Stream_RecThread_Fun(void*);
void* VideoRecThread_Fun(void*);
void* ProductConfigRecThread_Fun(void*);
void* ProductConfigSendThread_Fun(void*);

// Orderly end (program end, tests): stops the pumps, wakes the receive threads blocked on
// their sockets; the threads return and can be joined. udp_close_sockets then closes the
// five sockets (call it only after the threads are joined).
void UDP_Stop();
bool udp_stopping();
// For a receive thread whose receive failed with err: when the socket is not open (it failed
// at start-up), logs that once for `who` and blocks until UDP_Stop, then true. Any other
// error: false at once.
bool udp_recv_dead(int err, const char* who);
void udp_close_sockets();
