// Arbitrary datagrams of the door and card family and the lift family through the receive
// filter, the sender policies and the real handlers, idle and during a call.
//
// Input: [0] call state (1 idle, 3 ringing, 6 waiting for hang-up answers, 7 talking: by
// value mod 4), [1] where it comes from (0 the management centre, 1 a unit of flat 503,
// 2 the guard unit, 3 nowhere 0.0.0.0), then the datagram.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "net/door_cmd.h"
#include "support/cmd_fuzz.h"

namespace {

using namespace cmdfuzz;

const uint16_t kStates[4] = {STA_NORMALSTANDBY, STA_WAITPICKASK, STA_WAITHANDUPREPLY,
                             STA_CALLING};

void nop() {}
void nop_int(int) {}
// The card worker takes its own copy: the fuzzer checks that the data handed over lies
// inside the datagram.
int card(const DOOR_CARD_REQ_T* r) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; r->data && i < r->data_len; ++i) sum = static_cast<uint8_t>(sum + r->data[i]);
  (void)sum;
  return 0;
}
int export_file(int) {
  std::ofstream("./Resources/database/card_id_auth.bin", std::ios::binary).put('x');
  return 0;
}
const DOOR_OPS_T kOps = {nop, nop, nop_int, card, export_file, nop, nop};

bool set_up() {
  sandbox("door-fuzz", "database");
  station_set_up();
  LocalCfg.GuardUnit_IP = {10, 0, 1, 1};
  LocalCfg.Broadcast_IP = {255, 255, 255, 255};
  door_ops_set(&kOps);
  door_family_register();
  end_with(door_reset);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!begin(set_up, data, size, &in)) return 0;
  set_status(kStates[in.state % 4]);
  deal(in.dgram, in.size, kSources[in.from % 4]);
  for (int i = 0; i < 20; ++i) {
    tick_step(1);
    timer_run_pending();
  }
  door_reset();
  set_status(STA_NORMALSTANDBY);
  clear_sent();
  return 0;
}
