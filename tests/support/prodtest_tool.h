// The production-test tool's side of port 10000, for the tests of the service: its datagrams
// and the answers it would get, read off the port's send ring.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "net/udp_ring.h"

namespace prodtest_tool {

using Bytes = std::vector<uint8_t>;

// A datagram of the tool: id (little-endian), command, length, data.
inline Bytes dgram(uint32_t id, uint8_t cmd, const Bytes& data) {
  Bytes d = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), cmd,
             uint8_t(data.size()), uint8_t(data.size() >> 8)};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

struct Sent {
  uint8_t ip[4];
  uint16_t port;
  Bytes data;
};

// Every answer queued since the last call, in order.
inline std::vector<Sent> take_sent() {
  std::vector<Sent> out;
  std::lock_guard lk(prodcfg_send_ring.mutex);
  while (prodcfg_send_ring.read_idx != prodcfg_send_ring.write_idx) {
    const auto& e = prodcfg_send_ring.entry[prodcfg_send_ring.read_idx];
    Sent s{{e.ip[0], e.ip[1], e.ip[2], e.ip[3]}, e.port, Bytes(e.data, e.data + e.len)};
    out.push_back(s);
    prodcfg_send_ring.read_idx = (prodcfg_send_ring.read_idx + 1) % SEND_RING_SIZE;
  }
  return out;
}

// The answers' bytes only.
inline std::vector<Bytes> take_sent_data() {
  std::vector<Bytes> out;
  for (Sent& s : take_sent()) out.push_back(std::move(s.data));
  return out;
}

}  // namespace prodtest_tool
