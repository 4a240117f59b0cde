// Arbitrary datagrams on the tuning port, with no processor on the line (reads time out at
// once): the first byte picks the address the datagram was sent to (the station's own or a
// broadcast), the rest is the datagram. Every queued reply is a whole reply of the table and
// the register cache never exceeds its 130 entries.
#include <cstdint>
#include <cstring>

#include "media/fm1188.h"
#include "media/fm1188_debug.h"
#include "media/mcu_link.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"

namespace {

void no_sleep(unsigned) {}
void no_reboot(const char*) {}

bool set_up() {
  fm1188_set_sleep(no_sleep);
  fm1188_set_read_timeout_ms(0);
  mcu_set_sleep(no_sleep);
  mcu_set_board_reboot(no_reboot);
  const uint8_t own[4] = {10, 3, 0, 8};
  std::memcpy(LocalCfg.IP_Addr.data(), own, 4);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t src[4] = {10, 3, 0, 77};
  const uint8_t own[4] = {10, 3, 0, 8};
  const uint8_t bcast[4] = {10, 255, 255, 255};
  const uint8_t* dst = (data[0] & 1) ? bcast : own;
  udp_ring_reset(cmd_send_ring);
  FM1188_Debug_Port_Deal(data + 1, size - 1, src, dst);
  if (fm1188_cache().count > kFm1188CacheMax) __builtin_trap();
  for (int i = cmd_send_ring.read_idx; i != cmd_send_ring.write_idx; i = (i + 1) % SEND_RING_SIZE) {
    const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[i];
    if (e.len < kFmDebugHeadLen || std::memcmp(e.data, "FM_DEBUG*", 10) != 0) __builtin_trap();
    if ((e.data[11] | e.data[12] << 8) != e.len || e.port != kFmDebugPort) __builtin_trap();
    if (std::memcmp(e.ip, src, 4) != 0) __builtin_trap();
  }
  return 0;
}
