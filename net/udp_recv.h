// Receiving intercom datagrams: the filter that decides whether a command is meant for this
// station, the dispatch of an accepted command to its family, and the receive steps of the
// file-stream, video and production-test sockets.
//
// Dispatch table: each command family of the protocol has one entry holding its sender
// policy and up to three handlers, run in order. Families 2 and 16 are dropped without a
// word; an unlisted family, and a listed one whose handlers are not installed, gives
// "UDP command invalid\n" and is dropped. For family 3 the first handler is the handler of
// the current call state (it takes the call-state mutex itself), the second
// `TalkBack_Common_Deal`, the third `shortcode_udp_deal`.
//
// Sender policy: before any handler runs, the family's policy sees the decoded head and the
// datagram's source IPv4 and decides whether that sender may give this command; a refused
// command is logged with its source and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/udp_head.h"

// Every family handler and call-state handler: the whole datagram (head included), the
// source IPv4 taken from the sender's socket address, the station's own IPv4, the local
// port (8300 for commands) and the number of bytes that arrived. The head's data length
// field has already been cut to the data bytes that arrived, so a handler that trusts it
// never reads past the datagram.
using FAMILY_HANDLER = void (*)(const uint8_t* pack, const uint8_t src_ip[4],
                                const uint8_t own_ip[4], uint16_t port, int len);

// 0 lets the command through, anything else refuses it.
using FAMILY_POLICY = int (*)(const _ComonDataHead* head, const uint8_t src_ip[4]);

constexpr int kFamilyStages = 3;

// Installs the policy and handlers of a family listed by the protocol (1, 3-8, 0x20);
// replaces what was there. 0, or -1 for a family that carries no commands here, a missing
// policy or a missing first handler.
int udp_family_register(uint8_t family, FAMILY_POLICY policy, FAMILY_HANDLER first,
                        FAMILY_HANDLER second = nullptr, FAMILY_HANDLER third = nullptr);
// Removes them again: the family is then dropped as invalid.
void udp_family_unregister(uint8_t family);

// The 8304 acknowledgement handler (`File_Stream_Ack_Deal`) and the 10000 handler
// (`test_common_deal`); NULL removes them (their datagrams are then dropped).
void udp_set_file_ack_handler(FAMILY_HANDLER handler);
void udp_set_prodcfg_handler(FAMILY_HANDLER handler);

// The source IPv4 of a datagram belongs to the device its head names: the unicast address of
// that code, or the configured endpoint of the guard unit, the guard station or the
// management centre. Every family's sender policy starts from it.
bool ip_matches_addr(const uint8_t addr[kAddrLen], const uint8_t ip[4]);

// A sender policy's answer: 0 when ok, otherwise -1 with the refused command, its source and
// the sender's device kind logged.
int udp_policy_verdict(bool ok, const _ComonDataHead* head, const uint8_t src_ip[4]);

// A command's view of a received datagram; data_len is already cut to what arrived.
struct UDP_CMD_VIEW {
  const uint8_t* pack;
  const uint8_t* src_ip;
  const uint8_t* dest;
  const uint8_t* src;
  const uint8_t* data;
  uint16_t cmd;
  int data_len;
};
UDP_CMD_VIEW udp_cmd_view(const uint8_t* pack, const uint8_t* src_ip);
// True when the command carries at least n data bytes; otherwise it is logged with its
// sender and the handler drops it.
bool udp_cmd_need(const UDP_CMD_VIEW& p, int n);

// Destination check against an own device kind and own address code: 0 accept, -1 wrong
// device kind, -2 other building or unit (checked only on a unit door station '2').
int udp_check_dest(const uint8_t dest[kAddrLen], uint8_t own_kind,
                   const uint8_t own_addr[kAddrLen]);
// The same against the configuration record.
int Check_DestAddr(const uint8_t dest[kAddrLen]);

// What the receive filter needs to know about the station.
struct UDP_OWN_VIEW {
  uint8_t public_head[kPublicHeadLen];
  uint8_t device_kind;
  uint8_t self_addr[kAddrLen];
};

enum UDP_VERDICT {
  UDP_PASS = 0,      // for this station
  UDP_DROP_FOREIGN,  // not a command of this system (prefix), dropped without a word
  UDP_DROP_SHORT,    // the prefix matches but the head is cut off
  UDP_DROP_DEST,     // addressed to another device (dest_result says why)
};

struct UDP_FILTER_T {
  UDP_VERDICT verdict;
  int dest_result;       // Check_DestAddr result for UDP_DROP_DEST
  _ComonDataHead head;   // valid from UDP_DROP_DEST on
  uint16_t data_len;     // data bytes handlers may read: min(length field, bytes after head)
};

// The receive filter as a pure function of the datagram and the station's view.
UDP_FILTER_T udp_cmd_filter(std::span<const uint8_t> dgram, const UDP_OWN_VIEW& own);

// Filter and dispatch of one received command datagram (the body of MultiUdp_Deal after
// the receive). The buffer is the receive buffer: its length field is cut as said above.
// Returns the verdict; accepted commands are dispatched.
UDP_VERDICT udp_cmd_deal(uint8_t* dgram, size_t len, const uint8_t src_ip[4],
                         const uint8_t own_ip[4], uint16_t port, const UDP_OWN_VIEW& own);

// The station's view from the configuration record and `PublicHead`.
UDP_OWN_VIEW udp_own_view();

// Receive steps, one datagram per call; each runs for ever on its thread.
void MultiUdp_Deal();         // 8300
void FileUdp_Recv();          // 8304
void VideoUdp_Recv();         // 8303
void ProductConfigUdpDeal();  // 10000

// The 8304 filter: an acknowledgement of a stream packet (first 6 bytes of the prefix,
// byte 22 = 0x81). True when the datagram is one.
bool udp_file_ack_filter(std::span<const uint8_t> dgram);
