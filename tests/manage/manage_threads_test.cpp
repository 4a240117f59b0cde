// The test model and the alarm acknowledgements under every thread that meets them: the
// command receive path entering and leaving the test model and acknowledging alarms, a
// screen placing and ending calls through the talkback thread, the timer thread on a
// running tick ending the test model and the tamper hold, and the lock and tamper switch
// raising new alarm rounds. Run under the thread sanitizer; the station must end idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "net/manage.h"
#include "runtime/file_helper.h"
#include "runtime/mem.h"
#include "support/cmd_threads.h"
#include "support/test_root.h"

namespace {

using namespace cmdthreads;

const uint8_t kTool[6] = {0x32, 0x01, 0x02, 0x00, 0x03, 0x00};  // 10.3.0.16
const uint8_t kToolIp[4] = {10, 3, 0, 16};
const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kCentreIp[4] = {10, 0, 0, 1};

CALL_EXT_OPS_T make_ext() {
  CALL_EXT_OPS_T e{};
  e.Send_Ping_Ask = Send_Ping_Ask;
  e.Test_And_Config_Deal = Test_And_Config_Deal;
  return e;
}
const CALL_EXT_OPS_T kExt = make_ext();
void no_reboot() {}

TEST(ManageThreads, TestModelAndAlarmsAgainstCallsAndTimers) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  own_station();
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  call_side_set_up(&kQuietMedia, &kQuietUi, &kExt);
  sys_reboot_set_hook(no_reboot);
  manage_reset();
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  TimerTab_Init();
  ASSERT_EQ(manage_family_register(), 0);

  CallThreads threads;
  PumpAndTick pump;
  // A screen that dials the flat and hangs up.
  std::thread screen([&] {
    const uint8_t call[8] = {MSG_CALLOUT, 8, 'a', 0x01, 0x02, 0x05, 0x03, 0x00};
    const uint8_t hang[2] = {MSG_HANDUP, 2};
    for (int i = 0; i < 300 && !pump.stopping(); ++i) {
      while (talkback_snd_msg(TALKBACK_NOW, (i % 2) ? hang : call) != 0 && !pump.stopping())
        std::this_thread::yield();
      std::this_thread::yield();
    }
  });
  // The lock and the tamper switch: new alarm rounds, reports while not acknowledged, and
  // the switch restored.
  std::thread alarms([&] {
    for (int i = 0; i < 3000 && !pump.stopping(); ++i) {
      if (i % 100 == 0) {
        ++ALARM_DOOR_OPEN;
        DoorAlarm_Acked = 0;
      }
      if (i % 150 == 0) ++ALARM_COUNT_DESTROY;
      if (DoorAlarm_Acked.load() == 0) Send_ALARM(kCentre, kCentreIp, kUdpCmdPort);
      if (TamperAlarm_Acked.load() == 0) Send_Destroy_ALARM(kCentre, kCentreIp, kUdpCmdPort);
      if (i % 700 == 699) {
        int id = Reset_Destroy_alarm_timer_id.load();
        if (id >= 0) Destroy_Timer(id);
        Reset_Destroy_alarm();
      }
      std::this_thread::yield();
    }
  });

  // The command receive thread.
  for (int i = 0; i < 4000; ++i) {
    switch (i % 4) {
      case 0: deal(dgram(kTool, 0x0101, {0, 'T', 'E', 'L', 'V', 'O', '*'}), kToolIp); break;
      case 1: {
        uint16_t s = static_cast<uint16_t>(i % 8 ? ALARM_COUNT_DESTROY.load()
                                                 : ALARM_DOOR_OPEN.load());
        deal(dgram(kCentre, 0x0581, {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)}),
             kCentreIp);
        break;
      }
      case 2: {
        const uint8_t unit[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
        const uint8_t ip[4] = {10, 3, 5, 2};
        deal(dgram(unit, i % 3 ? 0x0381 : 0x0303, {0, 0, 2, 0x20, 0x6F, 0x1E, 0x01}), ip);
        break;
      }
      default:
        if (i % 12 == 3) deal(dgram(kTool, 0x0101, {1, 'T', 'E', 'L', 'V', 'O', '*'}), kToolIp);
        break;
    }
  }
  screen.join();
  alarms.join();

  // Wind down: leave the test model, hang up, and let whatever runs end in its time.
  deal(dgram(kTool, 0x0101, {1, 'T', 'E', 'L', 'V', 'O', '*'}), kToolIp);
  const uint8_t hang[2] = {MSG_HANDUP, 2};
  ASSERT_EQ(talkback_snd_msg(TALKBACK_NOW, hang), 0);
  for (int round = 0; round < 50000000 && Local.Status.load() != STA_NORMALSTANDBY; ++round)
    std::this_thread::yield();
  for (int round = 0; round < 50000000 && TamperAck_Pending.load() != 0; ++round)
    std::this_thread::yield();
  pump.stop();
  EXPECT_EQ(Local.Status.load(), STA_NORMALSTANDBY);
  EXPECT_EQ(TamperAck_Pending.load(), 0);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);

  threads.stop();
  manage_family_unregister();
  udp_family_unregister(3);
  manage_reset();
  sys_reboot_set_hook(nullptr);
  call_side_tear_down();
}

}  // namespace
