// Arbitrary bytes from the MCU, cut into reads of varying length (the first byte picks the
// cut), through record assembly and the reader's dispatch: every whole record is handled
// once and in order, the rest waits for the next read.
#include <cstdint>
#include <cstring>

#include "media/mcu_link.h"

namespace {
size_t g_records = 0;
void count_and_dispatch(const uint8_t record[kMcuEventSize]) {
  ++g_records;
  mcu_event_dispatch(record);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % 13 + 1;
  ++data, --size;
  mcu_rx_T rx;
  mcu_rx_reset(&rx);
  g_records = 0;
  for (size_t off = 0; off < size; off += cut) {
    const size_t n = size - off < cut ? size - off : cut;
    mcu_rx_feed(&rx, data + off, n, count_and_dispatch);
  }
  if (g_records != size / kMcuEventSize || rx.have != size % kMcuEventSize) __builtin_trap();
  return 0;
}
