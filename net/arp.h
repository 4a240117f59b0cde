// ARP on the station's link: the start-up announcement of the own address, the periodic
// address-conflict check that keeps ip_conflict_flag, the time-master election among the
// door stations of a unit, and setting the interface's hardware address.
//
// Every operation opens its own packet socket through the board (board_arp_socket_open) and
// closes it before returning; nothing is shared between concurrent operations.
// IPv4 addresses pass as the four bytes of IP_Addr in their stored (network) order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ARP frame, one whole Ethernet frame; multi-byte fields big-endian.
//   off size field
//    0   6   Ethernet destination (FF x 6 in a request)
//    6   6   Ethernet source
//   12   2   EtherType 0x0806
//   14   2   hardware type 1
//   16   2   protocol type 0x0800
//   18   1   hardware address length 6
//   19   1   protocol address length 4
//   20   2   operation: 1 request, 2 reply
//   22   6   sender hardware address
//   28   4   sender IPv4
//   32   6   target hardware address (zero in a request)
//   38   4   target IPv4
//   42  18   padding (zero)
constexpr size_t kArpFrameLen = 60;
constexpr size_t kArpMinAnswerLen = 42;  // everything up to the target IPv4
constexpr int kArpWindowMs = 2000;       // how long a check listens for an answer
constexpr unsigned kArppingPauseS = 10;  // pause between two checks of thread_arpping

// Fills frame (60 bytes) with a request for target from sender/mac.
void arp_build_request(uint8_t frame[kArpFrameLen], const uint8_t target[4],
                       const uint8_t sender[4], const uint8_t mac[6]);

// 1 when frame (len bytes as read) is an ARP reply whose sender IPv4 is target, and then
// copies the answering hardware address into sender_mac (when given); else 0.
int arp_frame_is_answer(const uint8_t* frame, size_t len, const uint8_t target[4],
                        uint8_t sender_mac[6]);

// One request, no wait. 0, or -1 when the packet socket cannot be created.
int Arp_Send_Probe(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
                   const char* ifname);

// One request, then up to 2000 ms of listening. 0: another device answered for target;
// 1: no answer, the answer came from own_mac (when given), or a failure after the socket
// was made; -1: no socket.
int Arp_Conflict_Check(const uint8_t target[4], const uint8_t* own_mac, const uint8_t sender[4],
                       const uint8_t mac[6], const char* ifname);

// The same check without an own-MAC exception (every answer is a conflict), which prints the
// target before and the outcome after: for trying an address by hand.
int Arp_Conflict_Check(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
                       const char* ifname);

// 1 while the last check of the own address got an answer from another device.
extern std::atomic<int> ip_conflict_flag;
int arp_ip_conflict_flag();  // reader for the screens' hook table

// One check of the own address (IP_Addr, Mac_Addr, "eth0"); sets ip_conflict_flag.
void arpping_check_once();
// Thread entry: checks the own address for ever, 10 s apart.
void* thread_arpping(void*);

// 1 when no lower-numbered device of the station's own kind answered (this station must
// broadcast the time), 0 when one answered; a kind other than '2' and 0x13 comes back as is.
int Check_Time_Master(int kind);

// Sets the hardware address of ifname. 0, or -1 (missing argument or refused request).
int set_mac_addr(const char* ifname, const uint8_t* mac);

// The clock seam of the checks: the 2000 ms window and the pause between checks.
struct ARP_CLOCK_T {
  int64_t (*now_us)();                         // a monotonic microsecond clock
  int (*wait_readable)(int fd, int timeout_ms);  // poll() for POLLIN: >0, 0 time-out, -1 errno
  void (*pause_s)(unsigned seconds);
};
// nullptr restores the real clock (monotonic clock, poll, sleep).
void arp_set_clock(const ARP_CLOCK_T* clock);
// The clock in use, for the other probes of the link.
const ARP_CLOCK_T& arp_clock();
