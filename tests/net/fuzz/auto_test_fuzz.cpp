// Arbitrary datagrams of port 10008 through the automatic-test handler, from an address
// with a session and from one without; the stress timers are never switched on here.
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/auto_test.h"
#include "net/prodtest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The stress tests need the timer thread: their asks are skipped.
  if (size > 39 && data[38] == 1 && (data[39] == 0x22 || data[39] == 0x23)) return 0;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  const uint8_t from[4] = {10, 0, 0, static_cast<uint8_t>(size & 1 ? 9 : 7)};
  auto_test_deal(buf.get(), size, from);
  auto_test_reset();
  return 0;
}
