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
#include <mutex>
#include <thread>

#include "access/card.h"
#include "access/card_msg.h"
#include "access/door_card.h"
#include "net/door_cmd.h"
#include "net/floor_bitmap.h"
#include "runtime/mem.h"
#include "support/cmd_threads.h"
#include "support/test_root.h"

namespace {

using namespace cmdthreads;

const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kCentreIp[4] = {10, 0, 0, 1};
const uint8_t kUnit[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
const uint8_t kUnitIp[4] = {10, 3, 5, 2};
const uint8_t kGuard[6] = {'1', 0x00, 0x01, 0, 0, 0};
const uint8_t kGuardIp[4] = {10, 0, 1, 1};
const uint8_t kEvery[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

std::atomic<int> g_opened{0};
void open_door() { ++g_opened; }
void nop() {}
void nop_int(int) {}
int no_export(int) { return -1; }
const DOOR_OPS_T kDoor = {open_door, nop, nop_int, door_card_snd_msg, no_export, nop, nop};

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

TEST(DoorThreads, UnlocksCardCommandsAndTimersAtOnce) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  namespace fs = std::filesystem;
  std::ofstream(root.working() + "/Vorn") << "program";
  fs::create_directories("./Resources/database");
  fs::copy_file(std::string(PACK_DIR) + "/database/card.db", CARD_DB_PATH,
                fs::copy_options::overwrite_existing);
  own_station();
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
  LocalCfg.GuardUnit_IP = {238, 0, 0, 2};
  LocalCfg.LiftCtrl_Off = 0;
  call_side_set_up(&kQuietMedia, &kQuietUi, &kExt);
  door_ops_set(&kDoor);
  door_reset();
  tick_use_manual();
  ASSERT_EQ(Timer_Init(), 0);
  TimerTab_Init();
  ASSERT_EQ(card_msg_init(), 0);
  ASSERT_EQ(door_family_register(), 0);

  CallThreads threads;
  std::thread card_thread(Card_Msg_Thread_Fun, nullptr);
  // The talkback thread makes its queue: a hang-up at rest goes through once it is there.
  const uint8_t hang[2] = {MSG_HANDUP, 2};
  while (talkback_snd_msg(TALKBACK_NOW, hang) != 0) std::this_thread::yield();
  std::atomic<int> answers{0}, worker_answers{0}, lift_calls{0};
  PumpAndTick pump([&](uint16_t cmd) {
    if (cmd == COM_REMOTE_UNLOCK_REPLY) ++answers;
    if (cmd == COM_CARD_DELETE_ALL_REPLY || cmd == COM_CARD_COUNT) ++worker_answers;
    if (cmd == COM_ELEVATOR_CALL) ++lift_calls;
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
        if (used < SEND_RING_SIZE - 16 || pump.stopping()) return;
      }
      std::this_thread::yield();
    }
  };
  // The window thread: card decisions that call the lift, and the delete-all notice.
  std::thread window([&] {
    const uint8_t dev[6] = {'a', 1, 2, 5, 3, 1};
    for (int i = 0; i < 2000 && !pump.stopping(); ++i) {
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
  pump.stop();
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
  threads.stop();
  door_family_unregister();
  door_reset();
  door_ops_set(nullptr);
  call_side_tear_down();
}

}  // namespace
