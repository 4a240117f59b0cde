// The sandbox listener on any packets: IPv4/UDP unwrapping and the reassembly of chunks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "video_reassembly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VideoReassembly re;
  std::vector<uint8_t> pkt(data, data + size);
  uint32_t ip = 0;
  const uint8_t* payload = nullptr;
  size_t len = 0;
  VideoPicture pic;
  if (video_tap_udp(pkt.data(), pkt.size(), &ip, &payload, &len)) re.take(ip, payload, len, &pic);
  // The same bytes as a bare datagram.
  re.take(1, pkt.data(), pkt.size(), &pic);
  return 0;
}
