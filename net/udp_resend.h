// The resend table: commands the station sends a fixed number of times, a fixed number of
// ticks apart, without waiting for an answer (for example a report to the management
// centre that must survive a lost datagram).
//
// Ten slots. A command is sent first on the tick after it was put in, then every `interval`
// ticks until it went out `max tries` times in all; then its slot is free again.
#pragma once

#include <cstdint>

#include "net/udp_head.h"

constexpr int kResendSlots = 10;
constexpr int kResendDataMax = 20;

struct RESEND_UDP_T {
  uint8_t in_use;     // 0 free, 1 used
  uint8_t max_tries;  // sends in all
  uint8_t tries;      // sends so far
  uint16_t interval;  // ticks between sends
  uint16_t age;       // ticks since the last send
  uint16_t code;      // the command, family in the high byte
  uint16_t port;
  uint8_t ip[4];
  uint8_t dest_addr[kAddrLen];
  uint8_t data[kResendDataMax];
  uint16_t data_len;
};

// Puts a command into the lowest free slot; its index 0..9, or -1 when all ten are used
// ("Resend udp buff is full\n") or the data is longer than 20 bytes. NULL data stores no
// data. Safe against creators on several threads at once.
int Creat_Resend_Udp_Pack(const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4],
                          uint16_t port, uint16_t code, uint8_t max_tries, uint16_t interval,
                          const void* data, uint8_t data_len);
// Frees all ten slots.
void Resend_Udp_Clear();
// Frees the used slot with this IPv4 address and command.
void Resend_Udp_Ack(const uint8_t ipv4[4], uint16_t code);
// Timer callback, every tick: ages the used slots and sends the due ones.
void T_Resend_Udp();
// Sends the used slots whose age reached their interval (part of T_Resend_Udp).
void Send_Resend_Udp();

// A copy of slot i (tests, service screens).
RESEND_UDP_T udp_resend_slot(int i);
// Number of used slots.
int udp_resend_used();
