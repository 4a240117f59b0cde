// The door and card family and the lift family on the manual tick: datagrams of indoor units,
// guard devices and the management centre written from the byte tables go through the
// receive filter and the dispatch; what the station sends is read from the command ring.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "doorcmd/door_support.h"
#include "net/file_transfer.h"
#include "net/floor_bitmap.h"
#include "runtime/addr_code.h"

namespace {

using namespace doortest;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The lift call as the controller reads it: control, start floor, start device, floors,
// destination device.
Bytes lift_call(int control, int start_floor, const Bytes& floors, const Bytes& dest) {
  Bytes d = B({control, start_floor});
  d.insert(d.end(), kOwnAddr, kOwnAddr + 6);
  d = cat(d, floors);
  return cat(d, dest);
}
const Bytes kNoFloor(9, 0);
const Bytes kAllFloors(9, 0xFF);
const Bytes kZero6(6, 0);
Bytes floor_bits(int byte, int bit) {
  Bytes b(9, 0);
  b[byte] = static_cast<uint8_t>(1 << bit);
  return b;
}

using DoorCmd = DoorStation;

// ---- remote unlock ---------------------------------------------------------------------------

TEST_F(DoorCmd, UnitUnlockWhileRingingCutsTheRingReportsAndAsksTheFloorThenCallsTheLift) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0, 0, 2, 0x20, 0x6F, 30, 1}));
  step_live(3, {1});
  ASSERT_EQ(state(), STA_WAITCALLREPLY);
  {
    auto l = call_state_lock();
    ASSERT_GT(call_timer_left(Talk_RingTimer), 20);
  }
  take();
  clear_events();
  int64_t t0 = tick_;
  unlock_from(1);
  auto replies = sent_cmd(COM_REMOTE_UNLOCK_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].data, station_dgram(unit_addr(1), 0x489, B({1})));
  EXPECT_EQ(replies[0].ip, unit_ip(1));
  {
    auto l = call_state_lock();
    EXPECT_EQ(call_timer_left(Talk_RingTimer), 5);
  }
  EXPECT_EQ(ConnectStat.Door_Opened.load(), 1);
  EXPECT_EQ(events("Door_Open").size(), 1u);
  ASSERT_EQ(events("box").size(), 1u);
  EXPECT_EQ(events("box")[0].what, "box 12 7 20 -> 0");
  // Reason 29: opened (1) by an indoor unit (13), with its building, unit, floor and room.
  auto reports = sent_cmd(COM_UNLOCK_UPLOAD);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data,
            station_dgram(B6(kManageAddr), 0x401, B({0, 0, 29, 0x01, 0x02, 0x05, 0x03})));
  EXPECT_EQ(reports[0].ip, B4(kManageIp));
  EXPECT_EQ(door_cmd_seq.load(), 1);  // the report counts the sequence on
  step_live(16, {1});
  auto asks = sent_cmd(COM_FLOOR_ASK);
  ASSERT_EQ(asks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(asks[i].tick, t0 + 5 * i);
    EXPECT_EQ(asks[i].data, station_dgram(unit_addr(1), 0x80A, {}));
    EXPECT_EQ(asks[i].ip, unit_ip(1));
  }
  // Unanswered: the lift goes to the unit's floor (address byte 3, BCD 05).
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 1u);
  EXPECT_EQ(lifts[0].tick, t0 + 15);
  EXPECT_EQ(lifts[0].ip, kLiftIp);
  EXPECT_EQ(lifts[0].data, station_dgram(kLift, 0x801, lift_call(0, 1, floor_bits(1, 4), unit_addr(1))));
  ASSERT_EQ(lifts[0].payload().size(), 23u);
}

TEST_F(DoorCmd, FloorAnswerCallsTheLiftAtOnceAndEndsTheAsks) {
  LocalCfg.Floor = -2;
  int64_t t0 = tick_;
  unlock_from(1);
  step(3);
  from_peer(unit_addr(1), unit_ip(1), COM_FLOOR_REPLY, B({0xFE}));  // floor -2
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 1u);
  EXPECT_EQ(lifts[0].tick, t0 + 3);
  // Floor -2 is byte 0 bit 1; the station at floor -2 starts from 0x82.
  EXPECT_EQ(lifts[0].data, station_dgram(kLift, 0x801, lift_call(0, 0x82, floor_bits(0, 1), unit_addr(1))));
  step(20);
  EXPECT_EQ(sent_cmd(COM_FLOOR_ASK).size(), 1u);
  EXPECT_EQ(sent_cmd(COM_ELEVATOR_CALL).size(), 1u);
  // A later answer is ignored.
  from_peer(unit_addr(1), unit_ip(1), COM_FLOOR_REPLY, B({3}));
  EXPECT_EQ(sent_cmd(COM_ELEVATOR_CALL).size(), 1u);
  // An idle unlock does not mark the next call's record.
  EXPECT_EQ(ConnectStat.Door_Opened.load(), 0);
}

TEST_F(DoorCmd, SecondFloorAskReplacesTheFirst) {
  unlock_from(1);
  step(10);  // past the unlock delay
  unlock_from(2);
  step(20);
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 1u);  // one lift call, for the unit that opened last
  EXPECT_EQ(lifts[0].payload(), lift_call(0, 1, floor_bits(1, 4), unit_addr(2)));
}

TEST_F(DoorCmd, UnlocksHalfASecondApartAnswerOnlyTheFirst) {
  unlock_from(1);
  step(5);
  unlock_from(1);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), 1u);
  EXPECT_EQ(events("Door_Open").size(), 1u);
  step(5);  // 10 ticks after the first
  EXPECT_EQ(unlock_delay_flag.load(), 0u);
  unlock_from(1);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), 2u);
  EXPECT_EQ(events("Door_Open").size(), 2u);
}

TEST_F(DoorCmd, UnlockWhileWaitingForHangUpAnswersIsIgnored) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0, 0, 2, 0x20, 0x6F, 30, 1}));
  handup();
  ASSERT_EQ(state(), STA_WAITHANDUPREPLY);
  take();
  unlock_from(1);
  EXPECT_TRUE(sent_cmd(COM_REMOTE_UNLOCK_REPLY).empty());
  EXPECT_TRUE(sent_cmd(COM_UNLOCK_UPLOAD).empty());
  EXPECT_TRUE(events("Door_Open").empty());
  EXPECT_EQ(unlock_delay_flag.load(), 0u);
}

TEST_F(DoorCmd, GuardUnlockReportsReason28AndCallsEveryFloor) {
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode);
  auto replies = sent_cmd(COM_REMOTE_UNLOCK_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].data, station_dgram(B6(kGuard), 0x489, B({1})));
  auto reports = sent_cmd(COM_UNLOCK_UPLOAD);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].payload(), B({0, 0, 28, 0, 0, 0x00, 0x02}));
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 1u);
  EXPECT_EQ(lifts[0].payload(), lift_call(0, 1, kAllFloors, kZero6));
  EXPECT_TRUE(sent_cmd(COM_FLOOR_ASK).empty());
}

TEST_F(DoorCmd, BroadcastUnlockHoldsTheDoorAnHourAndARepeatIsOnlyAnswered) {
  const Bytes every = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode, every);
  ASSERT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), 1u);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY)[0].payload(), B({1}));
  ASSERT_EQ(events("Door_Open").size(), 1u);
  EXPECT_EQ(events("held_open").size(), 1u);
  ASSERT_EQ(events("unlock_time").size(), 1u);
  EXPECT_EQ(events("unlock_time")[0].what, "unlock_time 36000");
  EXPECT_EQ(events("box").size(), 1u);
  EXPECT_TRUE(sent_cmd(COM_UNLOCK_UPLOAD).empty());
  step(49);
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode, every);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), 2u);
  EXPECT_EQ(events("Door_Open").size(), 1u);
  step(1);
  EXPECT_EQ(broadcast_unlock_flag.load(), 0);
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode, every);
  EXPECT_EQ(events("Door_Open").size(), 2u);
  // A wrong code is refused.
  Bytes wrong = kCode;
  wrong[7] ^= 1;
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, wrong, every);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).back().payload(), B({0}));
}

// With every timer slot taken, an unlock cannot start the timers that clear its guards:
// the guards are given up at once instead of holding off every later unlock until a restart,
// and the lift goes at once where an unanswered floor ask would send it.
TEST_F(DoorCmd, WithNoFreeTimerUnlocksAreStillAnsweredAndTheLiftStillComes) {
  FullTimerPool full;
  ASSERT_GT(full.taken(), 0u);
  const Bytes every = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* what;
    std::function<void()> unlock;
    int lifts;  // lift calls per unlock
  };
  const Case cases[] = {
      {"unit unlock", [&] { unlock_from(1); }, 1},
      {"broadcast unlock",
       [&] { from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode, every); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    take();
    clear_events();
    for (int round = 1; round <= 2; ++round) {
      c.unlock();
      step(60);  // past the one-second and the five-second guard
      EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), size_t(round));
      EXPECT_EQ(events("Door_Open").size(), size_t(round));
    }
    EXPECT_EQ(unlock_delay_flag.load(), 0u);
    EXPECT_EQ(broadcast_unlock_flag.load(), 0);
    const auto lifts = sent_cmd(COM_ELEVATOR_CALL);
    ASSERT_EQ(lifts.size(), size_t(2 * c.lifts));
    // The unit's floor (address byte 3, BCD 05) right after its one ask.
    for (const Sent& l : lifts)
      EXPECT_EQ(l.payload(), lift_call(0, 1, floor_bits(1, 4), unit_addr(1)));
  }
  full.release();
  // Once slots are free again the one-second guard works as before.
  take();
  unlock_from(1);
  unlock_from(1);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).size(), 1u);
}

struct Refused {
  const char* name;
  Bytes addr;
  Bytes ip;
  Bytes code;
  int answer;  // -1: no answer at all
};
void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class DoorRefusal : public DoorStation, public ::testing::WithParamInterface<Refused> {
};

Bytes addr_ip(const Bytes& a) {
  uint8_t ip[4];
  AddrToIP(a.data(), ip);
  return B4(ip);
}
const Bytes kUnitOtherUnit = {'a', 0x01, 0x03, 0x05, 0x03, 0x01};
const Bytes kUnitBOtherUnit = {'b', 0x01, 0x03, 0x05, 0x03, 0x01};
const Bytes kOtherStation = {'2', 0x01, 0x02, 0x00, 0x03, 0x00};
Bytes wrong_code() {
  Bytes c = kCode;
  c[0] ^= 0x80;
  return c;
}

TEST_P(DoorRefusal, DoorStaysShut) {
  const Refused& r = GetParam();
  from_peer(r.addr, r.ip, COM_REMOTE_UNLOCK, r.code);
  auto replies = sent_cmd(COM_REMOTE_UNLOCK_REPLY);
  if (r.answer < 0) {
    EXPECT_TRUE(replies.empty());
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].data, station_dgram(r.addr, 0x489, B({r.answer})));
  }
  EXPECT_TRUE(events("Door_Open").empty());
  EXPECT_TRUE(sent_cmd(COM_UNLOCK_UPLOAD).empty());
  EXPECT_EQ(unlock_delay_flag.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, DoorRefusal,
    ::testing::Values(
        Refused{"wrong_code", unit_addr(1), unit_ip(1), wrong_code(), 0},
        Refused{"unit_of_another_unit", kUnitOtherUnit, addr_ip(kUnitOtherUnit), kCode, 0},
        Refused{"b_unit_of_another_unit", kUnitBOtherUnit, addr_ip(kUnitBOtherUnit), kCode, 0},
        Refused{"another_door_station", kOtherStation, addr_ip(kOtherStation), kCode, -1},
        Refused{"stranger_with_a_unit_code", unit_addr(1), B({10, 9, 9, 9}), kCode, -1},
        Refused{"short_code", unit_addr(1), unit_ip(1), B({0x8E, 0x3A, 0x5C}), -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorCmd, RemoteUnlockCodeComesFromTheSettingsFile) {
  std::ofstream(root_.working() + "/Resources/Customization/settings.dat")
      << "[settings]\nremote_unlock_code=0011223344556677\n";
  unlock_from(1);
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).back().payload(), B({0}));
  unlock_from(1, B({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  EXPECT_EQ(sent_cmd(COM_REMOTE_UNLOCK_REPLY).back().payload(), B({1}));
}

// ---- card commands ---------------------------------------------------------------------------

TEST_F(DoorCmd, DeleteOfThreeCardsGivesTheWorkerSeventeenBytes) {
  Bytes nums = B({0, 0, 0, 1, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78});
  from_centre(COM_CARD_DELETE, cat(cat(B({0x34, 0x12, 1, 3}), nums), B({0x77})));
  from_centre(COM_CARD_DELETE, cat(B({0x35, 0x12, 1, 3}), nums));  // the extra byte absent
  std::lock_guard<std::mutex> l(g_card_mu);
  ASSERT_EQ(g_card_reqs.size(), 2u);
  EXPECT_EQ(g_card_reqs[0].cmd, 5);
  EXPECT_EQ(g_card_data[0], cat(cat(B({0x34, 0x12, 1, 3}), nums), B({0x77})));
  EXPECT_EQ(g_card_data[1], cat(cat(B({0x35, 0x12, 1, 3}), nums), B({0})));
  EXPECT_EQ(B6(g_card_reqs[0].sender_addr), B6(kManageAddr));
  EXPECT_EQ(door_cmd_seq.load(), 0x1235);
  EXPECT_EQ(B4(LocalCfg.CardCmd_IP.data()), B4(kManageIp));
}

struct CardCase {
  const char* name;
  uint16_t cmd;
  Bytes data;
  int worker_cmd;      // -1: nothing posted
  Bytes worker_data;   // data handed over (commands 3 and 5)
  int type;
  Bytes card;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }
class CardCommand : public DoorStation, public ::testing::WithParamInterface<CardCase> {
};

TEST_P(CardCommand, ReachesTheWorkerOrIsDropped) {
  const CardCase& c = GetParam();
  from_centre(c.cmd, c.data);
  std::lock_guard<std::mutex> l(g_card_mu);
  if (c.worker_cmd < 0) {
    EXPECT_TRUE(g_card_reqs.empty());
    EXPECT_EQ(B4(LocalCfg.CardCmd_IP.data()), B({0, 0, 0, 0}));
    return;
  }
  ASSERT_EQ(g_card_reqs.size(), 1u);
  EXPECT_EQ(g_card_reqs[0].cmd, c.worker_cmd);
  EXPECT_EQ(g_card_data[0], c.worker_data);
  if (c.worker_cmd == 7 || c.worker_cmd == 9) {
    EXPECT_EQ(g_card_reqs[0].type, c.type);
  }
  if (c.worker_cmd == 13) {
    EXPECT_EQ(Bytes(g_card_reqs[0].card_number, g_card_reqs[0].card_number + 4), c.card);
  }
  EXPECT_EQ(B4(LocalCfg.CardCmd_IP.data()), B4(kManageIp));
}

const Bytes kRec13 = B({0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
INSTANTIATE_TEST_SUITE_P(
    Commands, CardCommand,
    ::testing::Values(
        CardCase{"register_lift", 0x402, cat(B({1, 0, 1, 1, 1}), kRec13), 3,
                 cat(B({1, 0, 1, 1, 1}), kRec13), 0, {}},
        CardCase{"register_numbers", 0x402, B({1, 0, 3, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6}), 3,
                 B({1, 0, 3, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6}), 0, {}},
        // Only the records the count names are handed over.
        CardCase{"register_trailing_bytes", 0x402, B({1, 0, 3, 0, 1, 0, 0, 0, 5, 9, 9}), 3,
                 B({1, 0, 3, 0, 1, 0, 0, 0, 5}), 0, {}},
        CardCase{"register_count_beyond_data", 0x402, cat(B({1, 0, 1, 1, 2}), kRec13), -1, {}, 0, {}},
        CardCase{"register_numbers_beyond_data", 0x402, B({1, 0, 3, 0, 3, 0, 0, 0, 5}), -1, {}, 0, {}},
        CardCase{"register_head_cut", 0x402, B({1, 0, 3, 0}), -1, {}, 0, {}},
        CardCase{"delete_count_beyond_data", 0x403, B({1, 0, 1, 5, 0, 0, 0, 1}), -1, {}, 0, {}},
        CardCase{"delete_all", 0x404, B({9, 0, 3}), 7, {}, 3, {}},
        CardCase{"delete_all_cut", 0x404, B({9, 0}), -1, {}, 0, {}},
        CardCase{"count_all", 0x405, B({9, 0, 4}), 9, {}, 4, {}},
        CardCase{"check", 0x407, B({0x12, 0x34, 0x56, 0x78}), 13, {}, 0, B({0x12, 0x34, 0x56, 0x78})},
        CardCase{"check_cut", 0x407, B({0x12, 0x34, 0x56}), -1, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorCmd, CountAnswerGoesOutAs405WithFiveDataBytes) {
  from_centre(COM_CARD_COUNT, B({0x21, 0x43, 4}));
  const uint8_t count[2] = {0x2C, 0x01};
  Send_CheckCard_Count(kManageAddr, kManageIp, kUdpCmdPort, 4, count);
  drain();
  auto s = sent_cmd(0x405);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, station_dgram(B6(kManageAddr), 0x405, B({0x21, 0x43, 4, 0x2C, 0x01})));
  EXPECT_TRUE(sent_cmd(0x485).empty());
}

TEST_F(DoorCmd, CardAnswersAndNoticesCarryTheSequence) {
  from_centre(COM_CARD_DELETE_ALL, B({0x02, 0x01, 1}));
  const uint8_t res[3] = {1, 2, 0xF2};
  Send_RegistraCardReply(kManageAddr, kManageIp, kUdpCmdPort, 1, 3, res);
  Send_DeleteCardReply(kManageAddr, kManageIp, kUdpCmdPort, 1, 2, res);
  Send_DeleteAllCardReply(kManageAddr, kManageIp, kUdpCmdPort, 1, 1);
  const uint8_t nums[8] = {0, 0, 0, 7, 0, 0, 0, 8};
  Send_DeleteCard(kManageAddr, kManageIp, kUdpCmdPort, 2, 2, nums);
  Send_DeleteAllCard(kManageAddr, kManageIp, kUdpCmdPort, 2);
  Send_RegistraCard(kManageAddr, kManageIp, kUdpCmdPort, 2, 0, 1, nums, 4);
  const uint8_t rec14[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  Send_CheckCard_Info(kManageAddr, kManageIp, kUdpCmdPort, rec14);
  drain();
  Bytes m = B6(kManageAddr);
  EXPECT_EQ(sent_cmd(0x482)[0].data, station_dgram(m, 0x482, B({2, 1, 1, 3, 1, 2, 0xF2})));
  EXPECT_EQ(sent_cmd(0x483)[0].data, station_dgram(m, 0x483, B({2, 1, 1, 2, 1, 2})));
  EXPECT_EQ(sent_cmd(0x484)[0].data, station_dgram(m, 0x484, B({2, 1, 1, 1})));
  EXPECT_EQ(sent_cmd(0x403)[0].data, station_dgram(m, 0x403, B({2, 1, 2, 2, 0, 0, 0, 7, 0, 0, 0, 8})));
  EXPECT_EQ(sent_cmd(0x404)[0].data, station_dgram(m, 0x404, B({2, 1, 2})));
  EXPECT_EQ(sent_cmd(0x402)[0].data, station_dgram(m, 0x402, B({2, 1, 2, 0, 1, 0, 0, 0, 7})));
  EXPECT_EQ(sent_cmd(0x487)[0].data,
            station_dgram(m, 0x487, B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})));
  EXPECT_EQ(door_cmd_seq.load(), 0x0102);  // none of these counts it on
}

// The count ask with three data bytes, the read ask and the read result: senders no path of
// the station uses, byte for byte as their tables give them.
TEST_F(DoorCmd, CountAndReadSendersFollowTheirTables) {
  from_centre(COM_CARD_DELETE_ALL, B({0x34, 0x12, 1}));  // sequence 0x1234
  drain();
  take();
  Send_CardCount_Ask(kManageAddr, kManageIp, kUdpCmdPort, 4);
  Send_ReadCard(kManageAddr, kManageIp, kUdpCmdPort, 2);
  // Two records: card number most significant byte first, then the nine floor bytes.
  const uint8_t recs[26] = {0x00, 0x01, 0xE2, 0x40, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01,
                            0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF};
  Send_ReadCardReply(kManageAddr, kManageIp, kUdpCmdPort, 1, 1, 2, recs);
  Send_ReadCardReply(kManageAddr, kManageIp, kUdpCmdPort, 2, 0, 0, nullptr);
  drain();
  const Bytes m = B6(kManageAddr);
  auto ask = sent_cmd(0x405);
  ASSERT_EQ(ask.size(), 1u);
  EXPECT_EQ(ask[0].data, station_dgram(m, 0x405, B({0x34, 0x12, 4})));
  auto read = sent_cmd(0x406);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].data, station_dgram(m, 0x406, B({0x34, 0x12, 2})));
  auto result = sent_cmd(0x486);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].data,
            station_dgram(m, 0x486, B({0x34, 0x12, 1, 1, 2, 0x00, 0x01, 0xE2, 0x40, 0x80, 0, 0, 0,
                                       0, 0, 0, 0, 0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
  EXPECT_EQ(result[1].data, station_dgram(m, 0x486, B({0x34, 0x12, 2, 0, 0})));
  EXPECT_EQ(door_cmd_seq.load(), 0x1234);  // none of them counts it on
  // More records than a datagram carries: nothing is sent.
  take();
  std::vector<uint8_t> many(151 * 13, 0);
  Send_ReadCardReply(kManageAddr, kManageIp, kUdpCmdPort, 1, 1, 151, many.data());
  drain();
  EXPECT_TRUE(sent_cmd(0x486).empty());
}

TEST_F(DoorCmd, CardCommandsOnlyFromTheCentreOrTheCardCommandEndpoint) {
  from(2, COM_CARD_DELETE_ALL, B({1, 0, 1}));
  {
    std::lock_guard<std::mutex> l(g_card_mu);
    EXPECT_TRUE(g_card_reqs.empty());
  }
  LocalCfg.CardCmd_IP = {unit_ip(2)[0], unit_ip(2)[1], unit_ip(2)[2], unit_ip(2)[3]};
  std::memcpy(LocalCfg.CardCmd_Addr.data(), unit_addr(2).data(), 6);
  from(2, COM_CARD_DELETE_ALL, B({1, 0, 1}));
  std::lock_guard<std::mutex> l(g_card_mu);
  EXPECT_EQ(g_card_reqs.size(), 1u);
}

TEST_F(DoorCmd, CardFileAskAnswersAndQueuesTheUpload) {
  g_export_size = 2500;
  from_centre(COM_CARD_FILE_ASK, B({1}));
  auto s = sent_cmd(COM_CARD_FILE_REPLY);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].data, station_dgram(B6(kManageAddr), 0x490, B({1})));
  ASSERT_EQ(events("export").size(), 1u);
  auto up = events("file_transfer");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].what, "file_transfer 7 0a000001 110000000000 card_id_auth.bin 1 2500 3");
  // No card of the type: no file, nothing to upload.
  g_export_size = 0;
  std::filesystem::remove(root_.working() + "/Resources/database/card_id_auth.bin");
  from_centre(COM_CARD_FILE_ASK, B({2}));
  EXPECT_EQ(events("file_transfer").size(), 1u);
}

// The card file goes out through the file transfer: its start notice to the asker, resource
// type 7, file id 1, the file's size.
TEST_F(DoorCmd, CardFileUploadStartsWithTheFileTransfer) {
  file_transfer_reset();
  file_transfer_list_init();
  CALL_EXT_OPS_T ext = kExtOps;
  ext.file_transfer_list_add = file_transfer_list_add_call;
  call_ext_ops_set(&ext);
  g_export_size = 2500;
  from_centre(COM_CARD_FILE_ASK, B({1}));
  auto starts = sent_cmd(0x2002);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].data,
            station_dgram(B6(kManageAddr), 0x2002, B({7, 1, 0, 0, 0, 0xC4, 0x09, 0, 0})));
  EXPECT_EQ(starts[0].ip, B4(kManageIp));
  EXPECT_EQ(file_transfer_view().tasks, 1u);
  call_ext_ops_set(&kExtOps);
  file_transfer_reset();
}

// Two card-file requests close together: the second writes the card file again (another
// type) before the first upload has started, yet each upload sends the file it was asked for.
TEST_F(DoorCmd, EachCardFileUploadCarriesTheFileItWasAskedFor) {
  file_transfer_reset();
  file_transfer_list_init();
  ASSERT_EQ(file_transfer_register(), 0);
  udp_ring_reset(file_send_ring);
  CALL_EXT_OPS_T ext = kExtOps;
  ext.file_transfer_list_add = file_transfer_list_add_call;
  call_ext_ops_set(&ext);
  g_export_size = 1500;
  from_centre(COM_CARD_FILE_ASK, B({1}));
  from_centre(COM_CARD_FILE_ASK, B({2}));
  EXPECT_EQ(file_transfer_view().tasks, 2u);
  auto first_packet = [&](uint8_t type) {
    // The centre answers the start notice; the station's first stream packet follows.
    from_centre(COM_FILE_STREAM_START_REPLY, B({7, 1, 0, 0, 0}));
    std::lock_guard<std::mutex> l(file_send_ring.mutex);
    EXPECT_NE(file_send_ring.read_idx, file_send_ring.write_idx) << "no packet for type " << +type;
    const SEND_RING_ENTRY_T& e = file_send_ring.entry[file_send_ring.read_idx];
    Bytes data(e.data + 35, e.data + 35 + 1500);
    file_send_ring.read_idx = (file_send_ring.read_idx + 1) % SEND_RING_SIZE;
    Bytes want(1500);
    for (int i = 0; i < 1500; ++i) want[i] = static_cast<uint8_t>(i * 7 + type);
    want.resize(1024);
    data.resize(1024);
    return data == want;
  };
  EXPECT_TRUE(first_packet(1)) << "the first upload sent another type's file";
  // The first upload is given up unanswered; the second starts and sends its own file.
  step(15);
  udp_ring_reset(file_send_ring);
  EXPECT_EQ(file_transfer_view().tasks, 1u);
  EXPECT_TRUE(first_packet(2));
  call_ext_ops_set(&kExtOps);
  file_transfer_unregister();
  file_transfer_reset();
}

// ---- answers to the station's reports --------------------------------------------------------

class FeePrompt : public DoorStation {
 protected:
  // A card shown at the reader: the card worker's unlock report (card 0A0B0C0D, type 1,
  // opened), queued to call control, which sends it to the centre and waits for the answer.
  void card_shown() {
    Bytes r(42, 0);
    r[0] = MSG_CARD_UNLOCK;
    r[1] = 42;
    const uint8_t info[] = {0x0A, 0x0B, 0x0C, 0x0D, 1, 0, 0, 0};
    std::memcpy(r.data() + 2, info, sizeof info);
    r[2 + 36] = 1;  // result flag: opened
    request(TALKBACK_QUEUED, r);
    ASSERT_EQ(talkback_msg_stat.load(), 1) << "the report does not wait for its answer";
  }
  // Slots of the timer pool that are free now.
  static size_t free_timers() { return FullTimerPool().taken(); }
  static std::vector<Sent> to_group(const std::vector<Sent>& v) {
    std::vector<Sent> out;
    for (const Sent& s : v)
      if (s.ip == B4(kFlatGroup)) out.push_back(s);
    return out;
  }
};

TEST_F(FeePrompt, AnswerToAWaitingReportStartsTheFeePromptAfterTwoSeconds) {
  struct Case {
    int notice;        // data byte 3 of the answer
    const char* sound; // the prompt 20 ticks later, "" for none
  };
  const Case cases[] = {{0x10, "fee_indicate"}, {0x21, "fee_overdue"}, {0x01, ""}, {0x00, ""},
                        {-1, ""}};  // -1: an answer of two data bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    clear_events();
    card_shown();
    from_centre(COM_UNLOCK_UPLOAD_REPLY, c.notice < 0 ? B({0, 0}) : B({0, 0, 0, c.notice}));
    EXPECT_EQ(talkback_msg_stat.load(), 0) << "the answer did not end the report";
    step(19);
    EXPECT_TRUE(events("fee_").empty());
    step(1);
    if (*c.sound == '\0') {
      step(10);
      EXPECT_TRUE(events("fee_").empty());
      continue;
    }
    ASSERT_EQ(events("fee_").size(), 1u);
    EXPECT_EQ(events("fee_")[0].what, c.sound);
    step(40);
    EXPECT_EQ(events("fee_").size(), 1u);
  }
}

// Fee notices that no waiting report asked for (a repeated or late answer, or a flood of
// them from the centre's address) take no timer and play nothing: forty every half second
// would otherwise hold every slot, and the calls and monitorings would find none.
TEST_F(FeePrompt, NoticesWithoutAWaitingReportTakeNoTimerAndPlayNothing) {
  const size_t free_before = free_timers();
  ASSERT_GT(free_before, 5u);
  // The report is answered and given up; its answer repeated afterwards is the same as one
  // that came out of nowhere.
  card_shown();
  from_centre(COM_UNLOCK_UPLOAD_REPLY, B({0, 0, 0, 0}));
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 40; ++i)
      from_centre(COM_UNLOCK_UPLOAD_REPLY, B({0, 0, 0, i % 2 ? 0x10 : 0x21}));
    EXPECT_EQ(free_timers(), free_before) << "round " << round;
    step(5);
  }
  step(40);
  EXPECT_TRUE(events("fee_").empty());
  // Meanwhile a visitor's call is asked three times, as always.
  for (int i = 0; i < 40; ++i) from_centre(COM_UNLOCK_UPLOAD_REPLY, B({0, 0, 0, 0x10}));
  dial_flat();
  step(35);
  EXPECT_EQ(to_group(sent_cmd(COM_CALLASK)).size(), 3u);
}

// One prompt at most is pending: a second answer within the two seconds replaces the first
// one's prompt, which then never plays.
TEST_F(FeePrompt, ALaterNoticeReplacesThePendingPrompt) {
  const size_t free_before = free_timers();
  card_shown();
  from_centre(COM_UNLOCK_UPLOAD_REPLY, B({0, 0, 0, 0x10}));
  step(10);
  card_shown();
  from_centre(COM_UNLOCK_UPLOAD_REPLY, B({0, 0, 0, 0x20}));
  EXPECT_EQ(free_timers(), free_before - 1) << "more than one prompt holds a timer";
  step(19);
  EXPECT_TRUE(events("fee_").empty()) << "the replaced prompt played";
  step(1);
  ASSERT_EQ(events("fee_").size(), 1u);
  EXPECT_EQ(events("fee_")[0].what, "fee_overdue");
  step(30);
  EXPECT_EQ(events("fee_").size(), 1u);
  EXPECT_EQ(free_timers(), free_before);
}

TEST_F(DoorCmd, ResidentPasswordAnswerOpensAndReports) {
  // A visitor's resident password for flat 503.
  Bytes req = B({MSG_PASSWD_UNLOCK, 14});
  req.insert(req.end(), kFlat, kFlat + 6);
  req = cat(req, B({1, 2, 3, 4, 5, 6}));
  request(TALKBACK_NOW, req);
  ASSERT_EQ(passwd_unlock_pending.load(), 1u);
  // An indoor unit of another flat cannot answer for it.
  from_peer(B6(kOtherUnit), B4(kOtherUnitIp), COM_USERPASSUNLOCKREPLY, B({1}));
  EXPECT_TRUE(events("Door_Open").empty());
  from(2, COM_USERPASSUNLOCKREPLY, B({1}));
  EXPECT_EQ(events("Door_Open").size(), 1u);
  EXPECT_EQ(passwd_unlock_pending.load(), 0u);
  ASSERT_EQ(events("box").size(), 1u);
  EXPECT_EQ(events("box")[0].what, "box 12 7 20 -> 1");
  auto reports = sent_cmd(COM_UNLOCK_UPLOAD);
  ASSERT_EQ(reports.size(), 1u);
  // Reason 0x1A: opened (1) by the resident password (10), with the flat's bytes.
  EXPECT_EQ(reports[0].payload(), B({0, 0, 0x1A, 0x01, 0x02, 0x05, 0x03}));
  EXPECT_EQ(sent_cmd(COM_FLOOR_ASK).size(), 1u);
  EXPECT_EQ(sent_cmd(COM_FLOOR_ASK)[0].ip, unit_ip(2));
  // With nothing pending an answer is ignored.
  from(2, COM_USERPASSUNLOCKREPLY, B({1}));
  EXPECT_EQ(events("Door_Open").size(), 1u);
  EXPECT_EQ(sent_cmd(COM_UNLOCK_UPLOAD).size(), 1u);
}

// The ask as the indoor units of the flat receive it, with the station's own sender and
// cipher: the flat's building, unit, floor and room, then the digits 1-6 and two zero bytes
// encrypted under the password key.
TEST_F(DoorCmd, ResidentPasswordAskGoesToTheFlatGroupEncrypted) {
  CALL_EXT_OPS_T ext = kExtOps;
  ext.Send__UserPassUnlockAsk = Send__UserPassUnlockAsk;
  ext.tea_encrypt_block = tea_encrypt_block;
  call_ext_ops_set(&ext);
  Bytes req = B({MSG_PASSWD_UNLOCK, 14});
  req.insert(req.end(), kFlat, kFlat + 6);
  req = cat(req, B({1, 2, 3, 4, 5, 6}));
  request(TALKBACK_NOW, req);
  auto asks = sent_cmd(COM_USERPASSUNLOCKASK);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].ip, B4(kFlatGroup));
  const Bytes block = reference_tea_block(B({1, 2, 3, 4, 5, 6, 0, 0}), kPasswdKey);
  EXPECT_EQ(asks[0].data, station_dgram(B6(kFlat), 0x408, cat(B({0x01, 0x02, 0x05, 0x03}), block)));
  EXPECT_EQ(door_cmd_seq.load(), 1);
  call_ext_ops_set(&kExtOps);
}

TEST_F(DoorCmd, ResidentPasswordWrongOrUnsupported) {
  Bytes req = B({MSG_PASSWD_UNLOCK, 14});
  req.insert(req.end(), kFlat, kFlat + 6);
  req = cat(req, B({1, 2, 3, 4, 5, 6}));
  request(TALKBACK_NOW, req);
  from(1, COM_USERPASSUNLOCKREPLY, B({0}));
  EXPECT_EQ(events("msg 64: 6 3 3").size(), 1u);
  request(TALKBACK_NOW, req);
  from(1, COM_USERPASSUNLOCKREPLY, B({2}));
  EXPECT_EQ(events("box 12 80 20 -> 1").size(), 1u);
  EXPECT_TRUE(events("Door_Open").empty());
  auto reports = sent_cmd(COM_UNLOCK_UPLOAD);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].payload()[2], 0x0A);
  EXPECT_EQ(reports[1].payload()[2], 0x2A);
}

// ---- lift ------------------------------------------------------------------------------------

TEST_F(DoorCmd, LiftCallFloorsAndSwitches) {
  const uint8_t dev[6] = {'a', 1, 2, 5, 3, 1};
  qv_elevator_ctrl(kFloorNone, 0, 2, dev, nullptr);  // a patrol card: no floor, not floor 15
  qv_elevator_ctrl(-1, 0, 2, dev, nullptr);
  qv_elevator_ctrl(64, 0, 0, dev, nullptr);
  const uint8_t auth[9] = {0, 0, 8, 0, 0, 0, 0, 0, 0};
  qv_elevator_ctrl(3, 0, 2, dev, auth);  // the card's bitmap wins
  drain();
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 4u);
  EXPECT_EQ(lifts[0].payload(), lift_call(2, 1, kNoFloor, B6(dev)));
  EXPECT_EQ(lifts[1].payload(), lift_call(2, 1, floor_bits(0, 0), B6(dev)));
  EXPECT_EQ(lifts[2].payload(), lift_call(0, 1, floor_bits(8, 7), B6(dev)));
  EXPECT_EQ(lifts[3].payload(), lift_call(2, 1, floor_bits(2, 3), B6(dev)));
  take();
  LocalCfg.LiftCtrl_Off = 1;
  EXPECT_EQ(qv_elevator_ctrl(1, 0, 0, dev, nullptr), 0);
  LocalCfg.LiftCtrl_Off = 0;
  LocalCfg.device_tpye = DEV_PERIMETERGATE;
  EXPECT_EQ(qv_elevator_ctrl(1, 0, 0, dev, nullptr), 0);
  drain();
  EXPECT_TRUE(sent_cmd(COM_ELEVATOR_CALL).empty());
}

// The second lift-call sender names the lift controller itself as destination device; the
// lift's start-up routine sends nothing.
TEST_F(DoorCmd, LiftCallToTheControllerItself) {
  EXPECT_EQ(qv_elevator_init(), 0);
  const uint8_t lift[6] = {'5', 0x01, 0x02, 0x00, 0x01, 0x00};
  const uint8_t lift_ip[4] = {10, 3, 0, 1};
  const uint8_t floors[9] = {0, 0x04, 0, 0, 0, 0, 0, 0, 0};  // floor 3
  LocalCfg.Floor = -2;
  EXPECT_EQ(Send_Elevator_Call_ToLift(lift, lift_ip, kUdpCmdPort, 0, floors), 0);
  drain();
  auto lifts = sent_cmd(COM_ELEVATOR_CALL);
  ASSERT_EQ(lifts.size(), 1u);
  EXPECT_EQ(lifts[0].ip, kLiftIp);
  EXPECT_EQ(lifts[0].dest(), kLift);
  // control 0, start floor -2 as 0x82, own address, floor 3, the controller's own address.
  EXPECT_EQ(lifts[0].payload(),
            B({0, 0x82, 0x32, 0x01, 0x02, 0x00, 0x02, 0x00, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, '5', 0x01,
               0x02, 0x00, 0x01, 0x00}));
}

TEST_F(DoorCmd, FloorAnswerFromAnotherDeviceIsRefused) {
  unlock_from(1);
  from_peer(unit_addr(2), unit_ip(2), COM_FLOOR_REPLY, B({7}));
  EXPECT_TRUE(sent_cmd(COM_ELEVATOR_CALL).empty());
  from_peer(kLift, kLiftIp, COM_ELEVATOR_COME, {});  // logged only
  EXPECT_TRUE(sent_cmd(COM_ELEVATOR_CALL).empty());
}

}  // namespace
