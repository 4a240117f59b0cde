// Arbitrary datagrams of the management, alarm, information and test-and-config families
// through the receive filter, the sender policies and the four handlers.
//
// Input: [0] call state (0 test model, 1 idle, 7 talking: by value mod 3), [1] where it comes
// from (0 the management centre, 1 a unit of flat 503, 2 the guard unit, 3 nowhere 0.0.0.0),
// then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "board/board.h"
#include "board/tick.h"
#include "net/manage.h"
#include "net/talkback.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "runtime/timer.h"

namespace {

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kSources[4][4] = {{10, 0, 0, 1}, {10, 3, 5, 2}, {10, 0, 1, 1}, {0, 0, 0, 0}};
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
  namespace fs = std::filesystem;
  g_root = (fs::temp_directory_path() / "manage-fuzz").string();
  fs::create_directories(g_root + "/mnt/nand1-2/working/Resources/Customization");
  fs::create_directories(g_root + "/sim");
  board_set_root(g_root);
  fs::current_path(g_root + "/mnt/nand1-2/working");
  std::ofstream("Vorn").put('\x7f');
  mem_list_init();
  tick_use_manual();
  Timer_Init();
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Mac_Addr = {0x00, 0x0E, 0xED, 0x03, 0x00, 0x08};
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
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
  std::atexit([] {
    manage_reset();
    Timer_Shutdown();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < 2) return 0;
  uint16_t state = kStates[data[0] % 3];
  const uint8_t* src_ip = kSources[data[1] % 4];
  data += 2;
  size -= 2;
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  {
    auto lock = call_state_lock();
    Local.Status = state;
  }
  udp_cmd_deal(buf.get(), size, src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
  timer_run_pending();
  manage_reset();
  {
    auto lock = call_state_lock();
    Local.Status = STA_NORMALSTANDBY;
  }
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
  return 0;
}
