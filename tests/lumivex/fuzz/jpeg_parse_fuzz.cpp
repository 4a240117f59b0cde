// The bitstream helpers of the video service on any bytes: the marker parser and the
// trailing-zero trim must stay inside the data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumivex/jpeg_enc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);
  int w = 0, h = 0;
  ParsingJPEG(buf.data(), buf.size(), &w, &h);
  uint32_t len = static_cast<uint32_t>(buf.size());
  trim_trailing_zeros(buf.data(), &len);
  return 0;
}
