// Arbitrary family-3 datagrams in every call state, through the sender policy, the state
// handler, `TalkBack_Common_Deal` and whatever requests they post to the talkback queue.
//
// Input: [0] call state (mod 12), [1] where it comes from (0 unit 1 of the called flat,
// 1 the cloud relay, 2 the management centre, 3 the guard unit), then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/talkback_msg.h"
#include "support/cmd_fuzz.h"

namespace {

using namespace cmdfuzz;

const uint8_t kFlat[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x00};
// Unit 1 of the called flat, the cloud relay, the management centre, the guard unit.
const uint8_t kCallSources[4][4] = {{10, 3, 5, 2}, {10, 0, 0, 3}, {10, 0, 0, 1}, {10, 0, 1, 1}};

void no_wait(unsigned) {}

bool set_up() {
  station_set_up();
  talkback_set_transfer_wait(no_wait);
  TimerTab_Init();
  talkback_msg_queue_init();
  // The tick thread and the kernel queues end before the program's globals go.
  end_with(talkback_msg_queue_shutdown);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!begin(set_up, data, size, &in)) return 0;
  {
    // A call to flat 503 whose unit 1 talks, in the state the input names.
    auto lock = call_state_lock();
    ConnectStat.Call_Out = 1;
    ConnectStat.Callee_Kind = 0;
    std::memcpy(ConnectStat.Currentalk_Addr.data(), kFlat, 6);
    std::memcpy(ConnectStat.Dial_Addr.data(), kFlat, 6);
    ConnectStat.Peer_IP.set(kCallSources[0]);
    Local.Status = in.state % STA_NUM;
  }
  deal(in.dgram, in.size, kCallSources[in.from % 4]);
  talkback_msg_run_pending();
  talkback_reset();
  talkback_msg_queue_shutdown();
  talkback_msg_queue_init();
  clear_sent();
  return 0;
}
