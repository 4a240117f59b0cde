// The test model and the alarm acknowledgements under every thread that meets them: the
// command receive path entering and leaving the test model and acknowledging alarms, a
// screen placing and ending calls through the talkback thread, the timer thread on a
// running tick ending the test model and the tamper hold, and the lock and tamper switch
// raising new alarm rounds. Run under the thread sanitizer; the station must end idle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "board/tick.h"
#include "net/call_ops.h"
#include "net/manage.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
const uint8_t kTool[6] = {0x32, 0x01, 0x02, 0x00, 0x03, 0x00};  // 10.3.0.16
const uint8_t kToolIp[4] = {10, 3, 0, 16};
const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kCentreIp[4] = {10, 0, 0, 1};

Bytes dgram(const uint8_t src[6], uint16_t cmd, const Bytes& data) {
  Bytes d(42, 0);
  std::memcpy(&d[0], kPrefix, 10);
  std::memcpy(&d[10], kOwn, 6);
  std::memcpy(&d[16], src, 6);
  d[38] = static_cast<uint8_t>(cmd >> 8);
  d[39] = static_cast<uint8_t>(cmd & 0xFF);
  d[40] = static_cast<uint8_t>(data.size());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

void deal(const Bytes& d, const uint8_t src_ip[4]) {
  Bytes b = d;
  udp_cmd_deal(b.data(), b.size(), src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
}

void nop() {}
void nop2(int, int) {}
const CALL_MEDIA_OPS_T kMedia = {nop, nop, nop2, nop, nop2, nop, nop, nop, nop};
void ui_msg(uint32_t, const void*, uint32_t) {}
void ui_box(int, int, int, CALL_WINDOW) {}
void ui_goto(CALL_WINDOW) {}
bool ui_home() { return true; }
const CALL_UI_OPS_T kUi = {ui_msg, ui_box, ui_goto, ui_home};
CALL_EXT_OPS_T make_ext() {
  CALL_EXT_OPS_T e{};
  e.Send_Ping_Ask = Send_Ping_Ask;
  e.Test_And_Config_Deal = Test_And_Config_Deal;
  return e;
}
const CALL_EXT_OPS_T kExt = make_ext();
void no_wait(unsigned) {}
void no_reboot() {}

TEST(ManageThreads, TestModelAndAlarmsAgainstCallsAndTimers) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  std::memcpy(PublicHead, kPrefix, 10);
  Local.Busy = 0;
  call_media_ops_set(&kMedia);
  call_ui_ops_set(&kUi);
  call_ext_ops_set(&kExt);
  sys_reboot_set_hook(no_reboot);
  talkback_set_transfer_wait(no_wait);
  talkback_reset();
  manage_reset();
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  TimerTab_Init();
  ASSERT_EQ(manage_family_register(), 0);

  std::thread timer_thread(Timer_Msg_Loop);
  std::thread talkback_thread(TalkbackMsg_Thread_Fun, nullptr);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
        cmd_send_ring.read_idx = cmd_send_ring.write_idx;
      }
      std::this_thread::yield();
    }
  });
  std::thread ticker([&] {
    while (!stop.load()) tick_step(1);
  });
  // A screen that dials the flat and hangs up.
  std::thread screen([&] {
    const uint8_t call[8] = {MSG_CALLOUT, 8, 'a', 0x01, 0x02, 0x05, 0x03, 0x00};
    const uint8_t hang[2] = {MSG_HANDUP, 2};
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      while (talkback_snd_msg(TALKBACK_NOW, (i % 2) ? hang : call) != 0 && !stop.load())
        std::this_thread::yield();
      std::this_thread::yield();
    }
  });
  // The lock and the tamper switch: new alarm rounds, reports while not acknowledged, and
  // the switch restored.
  std::thread alarms([&] {
    for (int i = 0; i < 3000 && !stop.load(); ++i) {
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
  stop = true;
  ticker.join();
  drain.join();
  EXPECT_EQ(Local.Status.load(), STA_NORMALSTANDBY);
  EXPECT_EQ(TamperAck_Pending.load(), 0);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);

  talkback_msg_stop();
  talkback_thread.join();
  talkback_msg_queue_shutdown();
  Timer_Shutdown();
  timer_thread.join();
  manage_family_unregister();
  udp_family_unregister(3);
  manage_reset();
  sys_reboot_set_hook(nullptr);
  call_media_ops_set(nullptr);
  call_ui_ops_set(nullptr);
  call_ext_ops_set(nullptr);
  talkback_set_transfer_wait(nullptr);
  talkback_reset();
}

}  // namespace
