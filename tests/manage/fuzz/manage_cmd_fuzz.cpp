// Arbitrary datagrams of the management, alarm, information and test-and-config families
// through the receive filter, the sender policies and the four handlers.
//
// Input: [0] call state (0 test model, 1 idle, 7 talking: by value mod 3), [1] where it comes
// from (0 the management centre, 1 a unit of flat 503, 2 the guard unit, 3 nowhere 0.0.0.0),
// then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "net/manage.h"
#include "runtime/file_helper.h"
#include "runtime/startup.h"
#include "support/cmd_fuzz.h"

namespace {

using namespace cmdfuzz;

const uint16_t kStates[3] = {STA_TESTMODEL, STA_NORMALSTANDBY, STA_CALLING};

uint8_t g_mcu_mac[6];
int mcu_write(const uint8_t mac[6]) {
  std::memcpy(g_mcu_mac, mac, 6);
  return 0;
}
int mcu_read(uint8_t mac[6]) {
  std::memcpy(mac, g_mcu_mac, 6);
  return 0;
}
void no_reboot() {}

std::string g_root;

bool set_up() {
  g_root = sandbox("manage-fuzz", "Customization");
  std::ofstream("Vorn").put('\x7f');
  station_set_up();
  LocalCfg.Mac_Addr = {0x00, 0x0E, 0xED, 0x03, 0x00, 0x08};
  LocalCfg.GuardUnit_IP = {10, 0, 1, 1};
  LocalCfg.Broadcast_IP = {255, 255, 255, 255};
  struct timeval tv{1600000000, 0};
  board_sim_clock_freeze(&tv);
  StartupHooks h{};
  h.mcu_read_mac = mcu_read;
  h.mcu_write_mac = mcu_write;
  startup_set_hooks(h);
  sys_reboot_set_hook(no_reboot);
  manage_family_register();
  end_with(manage_reset);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!begin(set_up, data, size, &in)) return 0;
  set_status(kStates[in.state % 3]);
  deal(in.dgram, in.size, kSources[in.from % 4]);
  timer_run_pending();
  manage_reset();
  set_status(STA_NORMALSTANDBY);
  clear_sent();
  return 0;
}
