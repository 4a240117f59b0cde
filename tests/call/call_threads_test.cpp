// Call control under every thread that drives it at once: the command receive path, the
// timer thread on a running tick, the talkback thread fed by a screen, and the media side
// that keeps the heartbeat alive and reads the peers. Run under the thread sanitizer; the
// station must end idle with nothing left running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/talk_supervise.h"
#include "runtime/mem.h"
#include "support/cmd_threads.h"
#include "support/test_root.h"

namespace {

using namespace cmdthreads;

// Unit `unit` of flat 503 to the station.
Bytes unit_dgram(int unit, uint16_t cmd, const Bytes& data) {
  const uint8_t addr[6] = {'a', 0x01, 0x02, 0x05, 0x03, static_cast<uint8_t>(unit)};
  return dgram(addr, cmd, data);
}

std::atomic<int> g_switches{0};
void sw() { g_switches.fetch_add(1, std::memory_order_relaxed); }
void sw2(int, int) { sw(); }
const CALL_MEDIA_OPS_T kMedia = {sw, sw, sw2, sw, sw2, sw, sw, sw, sw, sw};
void ui_msg(uint32_t, const void*, uint32_t) { sw(); }
void ui_box(int, int, int, CALL_WINDOW) { sw(); }
void ui_goto(CALL_WINDOW) { sw(); }
const CALL_UI_OPS_T kUi = {ui_msg, ui_box, ui_goto};
void ext_unlock(const uint8_t*, const uint8_t*, int, uint8_t, const uint8_t*) { sw(); }
// Carried out in arrival order with the screen's requests: once it is seen, every request
// posted before it has been carried out.
std::atomic<bool> g_marker{false};
void ext_marker(const uint8_t*, const uint8_t*, int, uint8_t, uint8_t, const uint8_t*) {
  g_marker = true;
}
CALL_EXT_OPS_T make_ext() {
  CALL_EXT_OPS_T e{};
  e.Send_UnlockUpLoad = ext_unlock;
  e.Send_RegistraCardReply = ext_marker;
  return e;
}
const CALL_EXT_OPS_T kExt = make_ext();

TEST(CallThreads, EveryDriverAtOnceEndsIdle) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  own_station();
  LocalCfg.GuardUnit_Addr = {'1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  LocalCfg.GuardUnit_IP = {238, 0, 0, 2};
  LocalCfg.Guard_Addr = {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  LocalCfg.Guard_IP = {238, 0, 0, 1};
  call_side_set_up(&kMedia, &kUi, &kExt);
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  TimerTab_Init();

  CallThreads threads;
  // The send pump's place: the ring is emptied as fast as it fills.
  PumpAndTick pump;
  // The audio receiver and the media senders.
  std::thread media([&] {
    uint8_t ip[4];
    while (!pump.stopping()) {
      Hand_Reset();
      auto list = Remote_Snapshot();
      ConnectStat.Peer_IP.get(ip);
      (void)list;
      (void)ConnectStat.Snap_Flag.load();
      std::this_thread::yield();
    }
  });
  // A screen that dials and hangs up, and a card worker that reports.
  std::thread screen([&] {
    const uint8_t call[8] = {MSG_CALLOUT, 8, 'a', 0x01, 0x02, 0x05, 0x03, 0x00};
    const uint8_t hang[2] = {MSG_HANDUP, 2};
    uint8_t card[42] = {MSG_CARD_UNLOCK, 42};
    for (int i = 0; i < 300 && !pump.stopping(); ++i) {
      while (talkback_snd_msg(TALKBACK_NOW, (i % 3 == 2) ? hang : call) != 0 && !pump.stopping())
        std::this_thread::yield();
      if (i % 10 == 0) talkback_snd_msg(TALKBACK_QUEUED, card);
      std::this_thread::yield();
    }
  });

  // The command receive thread: the flat's units answer whatever state the call is in.
  const uint16_t cmds[] = {0x381, 0x303, 0x302, 0x351, 0x352, 0x355, 0x304, 0x356, 0x35C,
                           0x35E, 0x382, 0x308};
  for (int i = 0; i < 6000; ++i) {
    int unit = 1 + i % 3;
    uint16_t cmd = cmds[(i * 7) % 12];
    Bytes data = {static_cast<uint8_t>(i % 2), 0, 2, 'a', 0x01, 0x02, 0x05, 0x04, 0x00};
    if (cmd != 0x355 && cmd != 0x381 && cmd != 0x308) data.resize(1);
    const uint8_t src[4] = {10, 3, 5, static_cast<uint8_t>(32 * (unit - 1) + 2)};
    deal(unit_dgram(unit, cmd, data), src);
  }
  screen.join();

  // Wind down: the screen hangs up after everything it asked for; whatever ran then ends
  // within its own time-outs.
  const uint8_t hang[2] = {MSG_HANDUP, 2};
  uint8_t marker[52] = {MSG_CARD_REGISTER_RESULT, 52};
  ASSERT_EQ(talkback_snd_msg(TALKBACK_NOW, hang), 0);
  ASSERT_EQ(talkback_snd_msg(TALKBACK_NOW, marker), 0);
  for (int round = 0; round < 50000000 && !g_marker.load(); ++round) std::this_thread::yield();
  EXPECT_TRUE(g_marker.load());
  for (int round = 0; round < 50000000 && Local.Status.load() != STA_NORMALSTANDBY; ++round)
    std::this_thread::yield();
  pump.stop();
  media.join();
  EXPECT_EQ(Local.Status.load(), STA_NORMALSTANDBY);
  EXPECT_GT(g_switches.load(), 0);

  threads.stop();
  udp_family_unregister(3);
  call_side_tear_down();
}

}  // namespace
