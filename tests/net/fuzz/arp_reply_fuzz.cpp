// Arbitrary frames read from the link against the answer test of a conflict check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/arp.h"

volatile int g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The check reads at most one frame's worth; copy so a read past it shows.
  const size_t n = size < kArpFrameLen ? size : kArpFrameLen;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(frame.get(), data, n);
  const uint8_t target[4] = {10, 0, 0, 50};
  uint8_t mac[6];
  g_sink = arp_frame_is_answer(frame.get(), n, target, mac);
  return 0;
}
