// Arbitrary datagrams of the door and card family and the lift family through the receive
// filter, the sender policies and the real handlers, idle and during a call.
//
// Input: [0] call state (1 idle, 3 ringing, 6 waiting for hang-up answers, 7 talking: by
// value mod 4), [1] where it comes from (0 the management centre, 1 a unit of flat 503,
// 2 the guard unit, 3 nowhere 0.0.0.0), then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "board/board.h"
#include "board/tick.h"
#include "net/door_cmd.h"
#include "net/talkback.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"

namespace {

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kSources[4][4] = {{10, 0, 0, 1}, {10, 3, 5, 2}, {10, 0, 1, 1}, {0, 0, 0, 0}};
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
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "door-fuzz").string();
  fs::create_directories(root + "/mnt/nand1-2/working/Resources/database");
  fs::create_directories(root + "/sim");
  board_set_root(root);
  fs::current_path(root + "/mnt/nand1-2/working");
  mem_list_init();
  tick_use_manual();
  Timer_Init();
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  LocalCfg.GuardUnit_IP = {10, 0, 1, 1};
  LocalCfg.Broadcast_IP = {255, 255, 255, 255};
  door_ops_set(&kOps);
  door_family_register();
  std::atexit([] {
    door_reset();
    Timer_Shutdown();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < 2) return 0;
  uint16_t state = kStates[data[0] % 4];
  const uint8_t* src_ip = kSources[data[1] % 4];
  data += 2;
  size -= 2;
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  // Exactly the bytes that arrived, so a read past them is caught.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  {
    auto lock = call_state_lock();
    Local.Status = state;
  }
  udp_cmd_deal(buf.get(), size, src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
  for (int i = 0; i < 20; ++i) {
    tick_step(1);
    timer_run_pending();
  }
  door_reset();
  {
    auto lock = call_state_lock();
    Local.Status = STA_NORMALSTANDBY;
  }
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
  return 0;
}
