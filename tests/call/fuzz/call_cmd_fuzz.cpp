// Arbitrary family-3 datagrams in every call state, through the sender policy, the state
// handler, `TalkBack_Common_Deal` and whatever requests they post to the talkback queue.
//
// Input: [0] call state (mod 12), [1] where it comes from (0 unit 1 of the called flat,
// 1 the cloud relay, 2 the management centre, 3 the guard unit), then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "board/tick.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"

namespace {

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kFlat[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x00};
const uint8_t kSources[4][4] = {{10, 3, 5, 2}, {10, 0, 0, 3}, {10, 0, 0, 1}, {10, 0, 1, 1}};

void no_wait(unsigned) {}

bool set_up() {
  mem_list_init();
  tick_use_manual();
  Timer_Init();
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  talkback_set_transfer_wait(no_wait);
  TimerTab_Init();
  talkback_msg_queue_init();
  // The tick thread and the kernel queues end before the program's globals go.
  std::atexit([] {
    talkback_msg_queue_shutdown();
    Timer_Shutdown();
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < 2) return 0;
  uint16_t state = data[0] % STA_NUM;
  const uint8_t* src_ip = kSources[data[1] % 4];
  data += 2;
  size -= 2;
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);

  {
    // A call to flat 503 whose unit 1 talks, in the state the input names.
    auto lock = call_state_lock();
    ConnectStat.Call_Out = 1;
    ConnectStat.Callee_Kind = 0;
    std::memcpy(ConnectStat.Currentalk_Addr.data(), kFlat, 6);
    std::memcpy(ConnectStat.Dial_Addr.data(), kFlat, 6);
    ConnectStat.Peer_IP.set(kSources[0]);
    Local.Status = state;
  }
  udp_cmd_deal(buf.get(), size, src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
  talkback_msg_run_pending();
  talkback_reset();
  talkback_msg_queue_shutdown();
  talkback_msg_queue_init();
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
  return 0;
}
