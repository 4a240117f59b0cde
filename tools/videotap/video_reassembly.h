// Puts the station's video datagrams (UDP port 8303) back together into whole JPEG pictures,
// per receiving unit and stream, as an indoor unit does. Used by the sandbox's listener on
// the building network and by stationctl.
//
// Video datagram: a 38-byte media head, then one chunk (little-endian fields):
//   22 kind (3)  23 stream type (2 main, 4 reduced)  24 frame sequence  26 frame length
//   30 chunk count  32 chunk number (1..count)  34 chunk length  36 chunk size  38.. bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

constexpr uint32_t kReassemblyMaxFrame = 65536;

struct VideoPicture {
  uint32_t unit_ip;  // network byte order
  uint8_t stream;    // 2 or 4
  uint16_t sequence;
  std::vector<uint8_t> jpeg;
};

class VideoReassembly {
 public:
  // One datagram sent to unit_ip. True when it completed a picture (in *done).
  bool take(uint32_t unit_ip, const uint8_t* data, size_t len, VideoPicture* done);

 private:
  struct Partial {
    uint16_t sequence = 0;
    uint32_t length = 0;
    uint16_t count = 0;
    std::vector<bool> have;
    uint16_t got = 0;
    std::vector<uint8_t> bytes;
  };
  std::map<std::tuple<uint32_t, uint8_t>, Partial> partial_;
};

// A packet of the link (starting with its IPv4 header): the UDP payload when it is a
// datagram to port 8303, with the destination address. False otherwise.
bool video_tap_udp(const uint8_t* pkt, size_t len, uint32_t* dst_ip, const uint8_t** payload,
                   size_t* payload_len);
