// Remote unlocks, card commands and their answers on the command receive thread, the card
// worker's thread executing the commands against the card store, call control's thread
// sending the worker's answers, the timer thread on a running tick clearing the unlock
// flags and running the floor asks, and the window thread's lift calls, all at once. Run
// under the thread sanitizer; the flags must end cleared and the worker's answers sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "access/card.h"
#include "access/card_msg.h"
#include "access/door_card.h"
#include "board/tick.h"
#include "net/call_ops.h"
#include "net/door_cmd.h"
#include "net/floor_bitmap.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kCentreIp[4] = {10, 0, 0, 1};
const uint8_t kUnit[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
const uint8_t kUnitIp[4] = {10, 3, 5, 2};
const uint8_t kGuard[6] = {'1', 0x00, 0x01, 0, 0, 0};
const uint8_t kGuardIp[4] = {10, 0, 1, 1};
const uint8_t kEvery[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

Bytes dgram(const uint8_t src[6], uint16_t cmd, const Bytes& data, const uint8_t* dest = kOwn) {
  Bytes d(42, 0);
  std::memcpy(&d[0], kPrefix, 10);
  std::memcpy(&d[10], dest, 6);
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

std::atomic<int> g_opened{0};
void open_door() { ++g_opened; }
void nop() {}
void nop_int(int) {}
int no_export(int) { return -1; }
const DOOR_OPS_T kDoor = {open_door, nop, nop_int, door_card_snd_msg, no_export, nop, nop};

void nop2(int, int) {}
const CALL_MEDIA_OPS_T kMedia = {nop, nop, nop2, nop, nop2, nop, nop, nop, nop};
void ui_msg(uint32_t, const void*, uint32_t) {}
void ui_box(int, int, int, CALL_WINDOW) {}
void ui_goto(CALL_WINDOW) {}
bool ui_home() { return true; }
const CALL_UI_OPS_T kUi = {ui_msg, ui_box, ui_goto, ui_home};
CALL_EXT_OPS_T make_ext() {
  CALL_EXT_OPS_T e{};
  e.Send_UnlockUpLoad = Send_UnlockUpLoad;
  e.Send_RegistraCardReply = Send_RegistraCardReply;
  e.Send_DeleteCardReply = Send_DeleteCardReply;
  e.Send_DeleteAllCardReply = Send_DeleteAllCardReply;
  e.Send_CheckCard_Info = Send_CheckCard_Info;
  e.Send_CheckCard_Count = Send_CheckCard_Count;
  return e;
}
const CALL_EXT_OPS_T kExt = make_ext();
void no_wait(unsigned) {}

TEST(DoorThreads, UnlocksCardCommandsAndTimersAtOnce) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  namespace fs = std::filesystem;
  std::ofstream(root.working() + "/Vorn") << "program";
  fs::create_directories("./Resources/database");
  fs::copy_file(std::string(PACK_DIR) + "/database/card.db", CARD_DB_PATH,
                fs::copy_options::overwrite_existing);
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  LocalCfg.GuardUnit_IP = {238, 0, 0, 2};
  LocalCfg.LiftCtrl_Off = 0;
  std::memcpy(PublicHead, kPrefix, 10);
  Local.Busy = 0;
  call_media_ops_set(&kMedia);
  call_ui_ops_set(&kUi);
  call_ext_ops_set(&kExt);
  door_ops_set(&kDoor);
  talkback_set_transfer_wait(no_wait);
  talkback_reset();
  door_reset();
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  TimerTab_Init();
  ASSERT_EQ(card_msg_init(), 0);
  ASSERT_EQ(door_family_register(), 0);

  std::thread timer_thread(Timer_Msg_Loop);
  std::thread talkback_thread(TalkbackMsg_Thread_Fun, nullptr);
  std::thread card_thread(Card_Msg_Thread_Fun, nullptr);
  // The talkback thread makes its queue: a hang-up at rest goes through once it is there.
  const uint8_t hang[2] = {MSG_HANDUP, 2};
  while (talkback_snd_msg(TALKBACK_NOW, hang) != 0) std::this_thread::yield();
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0}, worker_answers{0}, lift_calls{0};
  std::thread drain([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
        while (cmd_send_ring.read_idx != cmd_send_ring.write_idx) {
          const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[cmd_send_ring.read_idx];
          uint16_t cmd = static_cast<uint16_t>(e.data[38] << 8 | e.data[39]);
          if (cmd == COM_REMOTE_UNLOCK_REPLY) ++answers;
          if (cmd == COM_CARD_DELETE_ALL_REPLY || cmd == COM_CARD_COUNT) ++worker_answers;
          if (cmd == COM_ELEVATOR_CALL) ++lift_calls;
          cmd_send_ring.read_idx = (cmd_send_ring.read_idx + 1) % SEND_RING_SIZE;
        }
      }
      std::this_thread::yield();
    }
  });
  // The command ring holds 49 datagrams and drops a push beyond them by design. The
  // producers here stand for peers and screens that never burst that far: each waits for
  // room before it sends, so every answer the test counts has its place in the ring.
  auto wait_for_ring_room = [&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
        const int used =
            (cmd_send_ring.write_idx - cmd_send_ring.read_idx + SEND_RING_SIZE) % SEND_RING_SIZE;
        if (used < SEND_RING_SIZE - 16 || stop.load()) return;
      }
      std::this_thread::yield();
    }
  };
  std::thread ticker([&] {
    while (!stop.load()) tick_step(1);
  });
  // The window thread: card decisions that call the lift, and the delete-all notice.
  std::thread window([&] {
    const uint8_t dev[6] = {'a', 1, 2, 5, 3, 1};
    for (int i = 0; i < 2000 && !stop.load(); ++i) {
      wait_for_ring_room();
      qv_elevator_ctrl(i % 2 ? kFloorNone : 3, 0, 2, dev, nullptr);
      if (i % 50 == 0) Send_DeleteAllCard(kCentre, kCentreIp, kUdpCmdPort, 1);
      std::this_thread::yield();
    }
  });

  // The command receive thread.
  constexpr int kRounds = 3000;
  constexpr int kCardCommands = kRounds / 6;
  for (int i = 0; i < kRounds; ++i) {
    wait_for_ring_room();
    switch (i % 6) {
      case 0: deal(dgram(kUnit, COM_REMOTE_UNLOCK, kCode), kUnitIp); break;
      case 1: deal(dgram(kGuard, COM_REMOTE_UNLOCK, kCode, kEvery), kGuardIp); break;
      case 2: deal(dgram(kUnit, COM_FLOOR_REPLY, {4}), kUnitIp); break;
      case 3:
        // At most four card commands outstanding: the worker's queue and the send ring
        // are bounded, and a burst beyond them is dropped by design.
        {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (worker_answers.load() < i / 6 - 4 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        }
        deal(dgram(kCentre, i % 12 == 3 ? COM_CARD_COUNT : COM_CARD_DELETE_ALL,
                   {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 3}),
             kCentreIp);
        break;
      case 4: deal(dgram(kCentre, COM_UNLOCK_UPLOAD_REPLY, {0, 0, 0, 0}), kCentreIp); break;
      default: deal(dgram(kCentre, COM_CARD_DELETE_REPLY, {0, 0, 1, 0}), kCentreIp); break;
    }
    std::this_thread::yield();
  }
  window.join();
  // Let the worker finish and the flags run out on the running tick.
  // Every card command gets its answer (the deadline only ends a broken run).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((worker_answers.load() < kCardCommands || unlock_delay_flag.load() ||
          broadcast_unlock_flag.load()) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  stop = true;
  ticker.join();
  drain.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_GT(g_opened.load(), 0);
  EXPECT_EQ(worker_answers.load(), kCardCommands);
  EXPECT_GT(lift_calls.load(), 0);
  EXPECT_EQ(unlock_delay_flag.load(), 0u);
  EXPECT_EQ(broadcast_unlock_flag.load(), 0);
  EXPECT_EQ(cmd_send_ring.dropped_full, 0u);

  card_msg_stop();
  card_thread.join();
  card_msg_shutdown();
  talkback_msg_stop();
  talkback_thread.join();
  talkback_msg_queue_shutdown();
  Timer_Shutdown();
  timer_thread.join();
  door_family_unregister();
  door_reset();
  door_ops_set(nullptr);
  call_media_ops_set(nullptr);
  call_ui_ops_set(nullptr);
  call_ext_ops_set(nullptr);
  talkback_set_transfer_wait(nullptr);
  talkback_reset();
}

}  // namespace
