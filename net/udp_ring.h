// The three send rings of the intercom transport and their pumps.
//
// A sender copies its whole datagram into the next entry of a ring and returns at once; the
// ring's own thread (the pump) sends the entries in order from the ring's socket, so no
// protocol thread ever waits for the network. Each ring holds 50 entries; the write index is
// advanced by the pushers, the read index by the pump, both wrap from 49 to 0, and the ring
// is empty when they are equal, so at most 49 datagrams can wait.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

constexpr int SEND_RING_SIZE = 50;
constexpr int kSendRingDataMax = 2048;

// A send that fails is tried this many times in all, kSendRetryWaitMs apart, before the
// datagram is given up: a route that is gone or a socket that is broken must not stop
// every later datagram of the ring.
constexpr int kSendTries = 3;
constexpr int kSendRetryWaitMs = 10;

struct SEND_RING_ENTRY_T {
  uint8_t ip[4];  // destination IPv4, network order
  uint16_t port;  // host order; converted when sent
  uint8_t data[kSendRingDataMax];
  uint16_t len;   // valid bytes in data
};

struct SEND_RING_T {
  const char* name;      // for log lines
  int sock_index;        // which of udp_socket[] the pump sends from
  const char* send_err;  // label of a failed send on the error output
  bool print_dest;       // the command pump names every destination on the debug console
  std::array<SEND_RING_ENTRY_T, SEND_RING_SIZE> entry{};
  std::mutex mutex;
  std::condition_variable cond;
  int write_idx = 0;  // guarded by mutex
  int read_idx = 0;   // guarded by mutex
  bool stop = false;  // guarded by mutex; ends the pump (program end, tests)
  uint32_t dropped_full = 0;    // pushes refused because 49 were waiting
  uint32_t dropped_failed = 0;  // datagrams given up after kSendTries failed sends
  uint32_t pushed = 0;          // datagrams accepted by a push
  uint32_t sent = 0;            // datagrams sent
};

extern SEND_RING_T cmd_send_ring;      // port 8300
extern SEND_RING_T file_send_ring;     // port 8304
extern SEND_RING_T prodcfg_send_ring;  // port 10000

// Copy one datagram (at most 2048 bytes) into the ring and wake its pump. Never waits for
// the network. 0; -1 (logged) when the length is out of range or the ring is full, in which
// case the new datagram is dropped and the waiting ones keep their order.
int ComSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data, uint16_t length);
int FileStreamSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data,
                        uint16_t length);
int ProductConfigSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data,
                           uint16_t length);
int udp_ring_push(SEND_RING_T& ring, const uint8_t ipv4[4], uint16_t port, const void* data,
                  uint16_t length);

// One pass of a pump: waits while the ring is empty, then sends every waiting entry. The
// ring lock is held only to look at and advance the indices, never while sending or while
// waiting to try a failed send again.
void ComSend_Deal();
void FileStreamSend_Deal();
void ProductConfigSend_Deal();
void udp_ring_deal(SEND_RING_T& ring);

// Empties the ring (indices to 0, counters cleared) and lets its pump run again.
void udp_ring_reset(SEND_RING_T& ring);
// Wakes the pump for good: udp_ring_deal returns at once from now on.
void udp_ring_stop(SEND_RING_T& ring);
bool udp_ring_stopped(SEND_RING_T& ring);
// Datagrams waiting to be sent.
int udp_ring_pending(SEND_RING_T& ring);
