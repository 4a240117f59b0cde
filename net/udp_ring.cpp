// Send rings and pumps.
#include "net/udp_ring.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/udp.h"
#include "runtime/convert.h"
#include "runtime/log.h"

SEND_RING_T cmd_send_ring{"cmd", UDP_SOCK_CMD, "udp.sendto", true};
SEND_RING_T file_send_ring{"file", UDP_SOCK_FILE, "sendto------>", false};
SEND_RING_T prodcfg_send_ring{"prodcfg", UDP_SOCK_PRODCFG, "udp.sendto", false};

int udp_ring_push(SEND_RING_T& ring, const uint8_t ipv4[4], uint16_t port, const void* data,
                  uint16_t length) {
  char ip_str[16];
  if (length > kSendRingDataMax || (length > 0 && data == nullptr)) {
    syslog_printf("send ring %s: datagram of %u bytes refused\r\n", ring.name, length);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(ring.mutex);
    int next = (ring.write_idx + 1) % SEND_RING_SIZE;
    if (next != ring.read_idx) {
      // The pump sleeps only on an empty ring; otherwise it finds the entry on its own.
      bool was_empty = ring.write_idx == ring.read_idx;
      SEND_RING_ENTRY_T& e = ring.entry[ring.write_idx];
      std::memcpy(e.ip, ipv4, 4);
      e.port = port;
      if (length > 0) std::memcpy(e.data, data, length);
      e.len = length;
      ring.write_idx = next;
      ++ring.pushed;
      if (was_empty) ring.cond.notify_one();
      return 0;
    }
    // 49 datagrams already wait: writing on would make the ring look empty and lose all
    // of them, so the newest one is the one given up.
    ++ring.dropped_full;
  }
  ip_to_str(ipv4, ip_str);
  syslog_printf("send ring %s full, datagram to %s:%u dropped\r\n", ring.name, ip_str, port);
  return -1;
}

int ComSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data, uint16_t length) {
  return udp_ring_push(cmd_send_ring, ipv4, port, data, length);
}

int FileStreamSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data,
                        uint16_t length) {
  return udp_ring_push(file_send_ring, ipv4, port, data, length);
}

int ProductConfigSend_Push(const uint8_t ipv4[4], uint16_t port, const void* data,
                           uint16_t length) {
  return udp_ring_push(prodcfg_send_ring, ipv4, port, data, length);
}

namespace {

// Sends one entry, trying again after a failure at most kSendTries times in all. The wait
// between tries releases the ring lock (the condition wait) and ends early on stop.
// Returns true when the datagram left.
bool send_entry(SEND_RING_T& ring, const SEND_RING_ENTRY_T& e) {
  char ip_str[16];
  ip_to_str(e.ip, ip_str);
  if (ring.print_dest && log_get_dbg_switch() == kDbgSwitchOn)
    debug_printf("send IP_str:%s\n", ip_str);

  int fd = udp_socket[ring.sock_index];
  if (fd < 0) {
    // The socket could not be opened at start-up: the station does not send on this port.
    debug_printf("send ring %s: no socket, datagram to %s dropped\n", ring.name, ip_str);
    return false;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(e.port);
  std::memcpy(&to.sin_addr.s_addr, e.ip, 4);

  for (int attempt = 1; attempt <= kSendTries; ++attempt) {
    ssize_t n = sendto(fd, e.data, e.len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0) return true;
    std::fprintf(stderr, "%s: %s\n", ring.send_err, std::strerror(errno));
    if (attempt == kSendTries) break;
    std::unique_lock<std::mutex> lock(ring.mutex);
    if (ring.cond.wait_for(lock, std::chrono::milliseconds(kSendRetryWaitMs),
                           [&] { return ring.stop; }))
      return false;
  }
  syslog_printf("send ring %s: datagram to %s:%u dropped after %d failed sends\r\n", ring.name,
                ip_str, e.port, kSendTries);
  return false;
}

}  // namespace

void udp_ring_deal(SEND_RING_T& ring) {
  std::unique_lock<std::mutex> lock(ring.mutex);
  ring.cond.wait(lock, [&] { return ring.read_idx != ring.write_idx || ring.stop; });
  while (ring.read_idx != ring.write_idx && !ring.stop) {
    // Pushers never write the entry under the read index while the ring is not empty (a
    // push that would reach it is refused), so it is read here without the lock.
    const SEND_RING_ENTRY_T& e = ring.entry[ring.read_idx];
    lock.unlock();
    bool ok = send_entry(ring, e);
    lock.lock();
    if (ok)
      ++ring.sent;
    else
      ++ring.dropped_failed;
    ring.read_idx = (ring.read_idx + 1) % SEND_RING_SIZE;
  }
}

void ComSend_Deal() { udp_ring_deal(cmd_send_ring); }
void FileStreamSend_Deal() { udp_ring_deal(file_send_ring); }
void ProductConfigSend_Deal() { udp_ring_deal(prodcfg_send_ring); }

void udp_ring_reset(SEND_RING_T& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.write_idx = 0;
  ring.read_idx = 0;
  ring.stop = false;
  ring.dropped_full = 0;
  ring.dropped_failed = 0;
  ring.pushed = 0;
  ring.sent = 0;
}

void udp_ring_stop(SEND_RING_T& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.stop = true;
  ring.cond.notify_all();
}

bool udp_ring_stopped(SEND_RING_T& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return ring.stop;
}

int udp_ring_pending(SEND_RING_T& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return (ring.write_idx - ring.read_idx + SEND_RING_SIZE) % SEND_RING_SIZE;
}
