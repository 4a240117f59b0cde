// Arbitrary datagrams of port 10000 through the production-test handler, from the tool's
// address and from another, with every device slot filled by a silent fake.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "net/prodtest.h"
#include "net/udp_ring.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/startup.h"
#include "support/test_root.h"

namespace {

bool set_up() {
  // Saves of the version and MAC commands go to a throw-away board tree of their own.
  static TestRoot root;  // removed at exit
  std::ofstream("./Vorn") << "x";
  PRODTEST_HOOKS_T h{};
  h.gpio_ctrl_write = [](int, int) { return 0; };
  h.gpio_ctrl_read_inputs = [](int* e) {
    *e = 1;
    return 1;
  };
  h.end_program = [](int) {};
  h.pause_ms = [](int) {};
  prodtest_set_hooks(h);
  StartupHooks sh{};
  sh.mcu_write_mac = [](const uint8_t*) { return 0; };
  sh.mcu_read_mac = [](uint8_t m[6]) {
    std::memset(m, 2, 6);
    return 0;
  };
  startup_set_hooks(sh);
  sys_reboot_set_hook([] {});
  LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  // The factory reset and the reboot timer need neither: commands 10 and 12 are skipped.
  if (size > 4 && (data[4] == 10 || data[4] == 12)) return 0;
  std::unique_ptr<uint8_t[]> pack(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(pack.get(), data, size);
  const uint8_t tool[4] = {10, 0, 0, 9};
  const uint8_t own[4] = {10, 0, 0, 50};
  const uint8_t* from = (size & 1) ? tool : own;
  test_common_deal(pack.get(), from, own, 10000, static_cast<int>(size));
  udp_ring_reset(prodcfg_send_ring);
  return 0;
}
