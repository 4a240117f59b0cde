// A visitor's call through call control on the manual tick: the intercept query, the call
// asks, replies, ringing, pick-up, hang-up from either side, the talk countdown, and the
// races the timers invite. Peers' datagrams are written from the byte tables and go through
// the receive filter and the family dispatch; the station's datagrams are taken from the
// command send ring.
#include "call_test_support.h"

namespace {

using namespace calltest;

// ---- an unanswered flat call, step by step --------------------------------------------------

TEST_F(CallStation, UnansweredFlatCallAsksThreeTimesThenShowsTheBox) {
  callout(kFlat);
  EXPECT_EQ(state(), STA_CHECK_INTERCEPT);
  step(45);

  // Intercept queries to the guard unit, then the guard station, at 0, 5 and 10 ticks.
  auto q = sent_cmd(COM_INTERCEPT_STAT_ASK);
  ASSERT_EQ(q.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q[2 * i].tick, 5 * i);
    EXPECT_EQ(q[2 * i].ip, B4(kGuardUnitCfgIp));
    EXPECT_EQ(q[2 * i].data, station_dgram(B6(kGuardUnitCfg), 0x358, B6(kFlat)));
    EXPECT_EQ(q[2 * i + 1].ip, B4(kGuardCfgIp));
    EXPECT_EQ(q[2 * i + 1].data, station_dgram(B6(kGuardCfg), 0x358, B6(kFlat)));
  }

  // Call asks to the flat's group and a copy to the cloud address, 1 s apart, byte 3
  // counting the earlier sends.
  auto asks = sent_cmd(COM_CALLASK);
  ASSERT_EQ(asks.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    Bytes want = station_dgram(B6(kFlat), 0x301, call_ask_data(i, 0, 0, Bytes(6, 0)));
    EXPECT_EQ(asks[2 * i].tick, 15 + 10 * i);
    EXPECT_EQ(asks[2 * i].ip, B4(kFlatGroup));
    EXPECT_EQ(asks[2 * i].port, 8300);
    EXPECT_EQ(asks[2 * i].data, want);
    EXPECT_EQ(asks[2 * i + 1].ip, B4(kCloud));
    EXPECT_EQ(asks[2 * i + 1].data, want);
  }
  EXPECT_EQ(sent_.size(), 12u);

  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 297 10 -> 1");
  EXPECT_EQ(boxes[0].tick, 45);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);

  // The screens heard of the call at 15 ticks: {2, 10, kind 0, the flat, new call}.
  auto ev = events("msg 64");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].what, "msg 64: 2 10 0 97 1 2 5 3 0 0");
  EXPECT_EQ(ev[0].tick, 15);
  // Nothing rang, nothing was recorded.
  EXPECT_TRUE(events("Start_Ring").empty());
  step(20);
  EXPECT_TRUE(sent_cmd(COM_CALLRECORD_UPLOAD).empty());
}

// ---- unanswered calls that differ only in data ----------------------------------------------

struct Unanswered {
  const char* name;
  Bytes callee;
  bool unit_busy;          // a unit of the flat answers COM_BUSY
  std::vector<int> asks;   // ticks of the asks to the callee (cloud copies not counted)
  std::vector<Bytes> ask_to;  // destination IPv4 of each
  int box_tick;
  int box;
};
inline void PrintTo(const Unanswered& c, std::ostream* os) { *os << c.name; }

class UnansweredCall : public CallStation, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredCall, EndsWithItsBox) {
  const Unanswered& c = GetParam();
  callout(c.callee.data());
  if (c.callee[0] == 'a') step(15);  // the intercept query comes first
  if (c.unit_busy) from(2, COM_BUSY, {});
  step(60);
  std::vector<Sent> asks;
  for (const Sent& s : sent_)
    if ((s.cmd() == COM_CALLASK) && s.ip != B4(kCloud)) asks.push_back(s);
  ASSERT_EQ(asks.size(), c.asks.size());
  for (size_t i = 0; i < asks.size(); ++i) {
    EXPECT_EQ(asks[i].tick, c.asks[i]) << i;
    EXPECT_EQ(asks[i].ip, c.ask_to[i]) << i;
    EXPECT_EQ(asks[i].payload()[3], i % 3) << i;
    EXPECT_EQ(asks[i].payload()[7], c.callee[0] == 'a' ? 0 : 2) << i;
  }
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].tick, c.box_tick);
  EXPECT_EQ(boxes[0].what, "box 12 " + std::to_string(c.box) + " 10 -> 1");
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, UnansweredCall,
    ::testing::Values(
        Unanswered{"flat", B6(kFlat), false, {15, 25, 35}, {B4(kFlatGroup), B4(kFlatGroup), B4(kFlatGroup)}, 45, 297},
        Unanswered{"flat_busy", B6(kFlat), true, {15, 25, 35}, {B4(kFlatGroup), B4(kFlatGroup), B4(kFlatGroup)}, 45, 164},
        Unanswered{"guard_station", B6(kGuardCfg), false, {0, 5, 10}, {B4(kGuardCfgIp), B4(kGuardCfgIp), B4(kGuardCfgIp)}, 15, 398},
        // The guard unit that does not answer hands the call on to the guard station.
        Unanswered{"guard_unit_then_station", B6(kGuardUnitCfg), false, {0, 5, 10, 15, 20, 25},
                   {B4(kGuardUnitCfgIp), B4(kGuardUnitCfgIp), B4(kGuardUnitCfgIp), B4(kGuardCfgIp), B4(kGuardCfgIp), B4(kGuardCfgIp)},
                   30, 398}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- replies and ringing ----------------------------------------------------------------

TEST_F(CallStation, ReplyStartsTheRingAndTheCountdownReachesTheScreens) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0, 0, 2, 0x20, 0x6F, 30, 1}));
  EXPECT_EQ(Local.Remotenum.load(), 1);
  ASSERT_EQ(events("Start_Ring").size(), 1u);
  EXPECT_EQ(events("Start_Ring")[0].tick, 15);
  EXPECT_TRUE(events("Start_VideoEncode").empty());  // no video asked
  step_live(30, {1});
  EXPECT_EQ(state(), STA_WAITPICKASK);  // decided 30 ticks after the first ask
  // Each ring second reaches the screens as {3, 3, runs left}.
  auto ev = events("msg 64: 3 3");
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].what, "msg 64: 3 3 29");
  EXPECT_EQ(ev[0].tick, 25);
  EXPECT_EQ(ev[2].what, "msg 64: 3 3 27");
  // Three seconds after the first reply the call counts for the record; the snapshot is taken.
  ASSERT_EQ(events("video_request_snapshot").size(), 1u);
  EXPECT_EQ(events("video_request_snapshot")[0].tick, 45);
}

TEST_F(CallStation, TimeCountTwelveSecondsIntoRingingIsEighteen) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(120, {1});
  take();
  from(1, COM_TIMECOUNTASK, {});
  auto r = sent_cmd(COM_TIMECOUNTREPLY);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ip, unit_ip(1));
  EXPECT_EQ(r[0].data, station_dgram(unit_addr(1), 0x357, B({18})));
}

TEST_F(CallStation, FifthReplyingUnitIsAnsweredBusy) {
  dial_flat();
  for (int u = 1; u <= 5; ++u) from(u, COM_CALLREPLY, B({0}));
  EXPECT_EQ(Local.Remotenum.load(), 4);
  auto busy = sent_cmd(COM_BUSY);
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].ip, unit_ip(5));
  EXPECT_EQ(busy[0].data, station_dgram(unit_addr(5), 0x350, {}));
  // A unit already listed is not added again and gets nothing.
  take();
  from(2, COM_CALLREPLY, B({0}));
  EXPECT_EQ(Local.Remotenum.load(), 4);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(events("Start_Ring").size(), 1u);
}

TEST_F(CallStation, TwoVideoRepliesStartTheEncoderOnce) {
  dial_flat();
  from(1, COM_CALLREPLY, B({1, 0, 2}));
  from(2, COM_CALLREPLY, B({1, 0, 4}));
  EXPECT_EQ(Local.Videonum.load(), 2);
  EXPECT_EQ(Local.VideoType.load(), 2);
  EXPECT_EQ(events("Start_VideoEncode").size(), 1u);
  REMOTE_T r{};
  ASSERT_TRUE(Remote_Get(1, &r));
  EXPECT_EQ(r.videoflag, 1);
  EXPECT_EQ(r.videotype, 4);
}

TEST_F(CallStation, ReplyFromAnotherFlatOrAForgedSourceChangesNothing) {
  dial_flat();
  take();
  // A unit of flat 504: the callee check refuses it.
  inject(peer_dgram(B6(kOtherUnit), COM_CALLREPLY, B({0})), B4(kOtherUnitIp));
  // The right address from an IPv4 that is not its own: the sender policy refuses it.
  inject(peer_dgram(unit_addr(1), COM_CALLREPLY, B({0})), B4(kOtherUnitIp));
  // A reply without its data byte.
  inject(peer_dgram(unit_addr(1), COM_CALLREPLY, {}), unit_ip(1));
  EXPECT_EQ(Local.Remotenum.load(), 0);
  EXPECT_TRUE(events("Start_Ring").empty());
  EXPECT_TRUE(sent_.empty());
}

// ---- pick-up ----------------------------------------------------------------------------

TEST_F(CallStation, PickUpByOneOfThreeHangsUpTheOthers) {
  dial_flat();
  from(1, COM_CALLREPLY, B({1, 0, 2}));
  from(2, COM_CALLREPLY, B({0}));
  from(3, COM_CALLREPLY, B({0}));
  step_live(40, {1, 2, 3});
  clear_events();
  take();
  from(2, COM_PICK, {});  // the picker has no video
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_EQ(Local.Remotenum.load(), 1);
  EXPECT_EQ(Local.Videonum.load(), 0);
  EXPECT_EQ(events("Stop_VideoEncode").size(), 1u);
  EXPECT_EQ(events("goto 2").size(), 1u);
  EXPECT_EQ(events("Stop_Ring").size(), 1u);
  EXPECT_EQ(events("Start_RecAudio 2 8000").size(), 1u);
  EXPECT_EQ(events("Start_PlayAudioStream 2 8000").size(), 1u);
  uint8_t peer[4];
  ConnectStat.Peer_IP.get(peer);
  EXPECT_EQ(B4(peer), unit_ip(2));
  auto pr = sent_cmd(COM_PICKREPLY);
  ASSERT_EQ(pr.size(), 1u);
  EXPECT_EQ(pr[0].data, station_dgram(unit_addr(2), 0x383, B({0, 0x20, 0x6F, 0, 0x20, 0x6E, 30})));
  // The two others get COM_HANDUPASK {1} three times each, 5 ticks apart (resend table).
  step_live(15, {2});
  for (int u : {1, 3}) {
    std::vector<int64_t> ticks;
    for (const Sent& s : sent_cmd(COM_HANDUPASK))
      if (s.ip == unit_ip(u)) {
        ticks.push_back(s.tick);
        EXPECT_EQ(s.data, station_dgram(unit_addr(u), 0x302, B({1})));
      }
    ASSERT_EQ(ticks.size(), 3u) << u;
    EXPECT_EQ(ticks[1] - ticks[0], 5);
    EXPECT_EQ(ticks[2] - ticks[1], 5);
  }
}

// Units 7 and 8 of the called flat (kind 'b', the call went to kind 'a') ring like the other
// units and may answer: one of them picks up and talks.
TEST_F(CallStation, UnitsSevenAndEightOfTheFlatRingAndPickUp) {
  dial_flat();
  from(7, COM_CALLREPLY, B({0}));
  from(8, COM_CALLREPLY, B({1, 0, 2}));
  EXPECT_EQ(Local.Remotenum.load(), 2);
  EXPECT_EQ(events("Start_Ring").size(), 1u);
  step_live(40, {7, 8});
  EXPECT_EQ(state(), STA_WAITPICKASK);
  from(8, COM_TIMECOUNTASK, {});
  EXPECT_EQ(sent_cmd(COM_TIMECOUNTREPLY).size(), 1u);
  take();
  from(8, COM_PICK, {});
  EXPECT_EQ(state(), STA_CALLING);
  uint8_t peer[4];
  ConnectStat.Peer_IP.get(peer);
  EXPECT_EQ(B4(peer), unit_ip(8));
  EXPECT_EQ(Bytes(ConnectStat.Currentalk_Addr.begin(), ConnectStat.Currentalk_Addr.end()),
            unit_addr(8));
  auto pr = sent_cmd(COM_PICKREPLY);
  ASSERT_EQ(pr.size(), 1u);
  EXPECT_EQ(pr[0].data, station_dgram(unit_addr(8), 0x383, B({0, 0x20, 0x6F, 0, 0x20, 0x6E, 30})));
  EXPECT_TRUE(events("box").empty()) << "the visitor was told nobody answered";
  // The talk goes on with unit 8 answering the heartbeat.
  step_live(100, {8});
  EXPECT_EQ(state(), STA_CALLING);
}

TEST_F(CallStation, PickUpWhileTheAsksStillRunGoesStraightToTalk) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  EXPECT_EQ(state(), STA_CALLING);
  step(40);  // no further call ask, no ask-timer decision
  EXPECT_EQ(sent_cmd(COM_CALLASK).size(), 2u);
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(events("box").empty());
}

TEST_F(CallStation, PickUpByAUnitThatNeverRepliedTalksToThatUnit) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(40, {1});
  take();
  from(4, COM_PICK, {});
  EXPECT_EQ(state(), STA_CALLING);
  uint8_t peer[4];
  ConnectStat.Peer_IP.get(peer);
  EXPECT_EQ(B4(peer), unit_ip(4));
  EXPECT_EQ(Local.Remotenum.load(), 1);
  EXPECT_GE(Remote_Find(unit_ip(4).data()), 0);
  EXPECT_LT(Remote_Find(unit_ip(1).data()), 0);
  step_live(2, {4});
  EXPECT_EQ(sent_cmd(COM_HANDUPASK).size(), 1u);  // unit 1 told to stop (resend table)
}

// ---- hang-up from either side -----------------------------------------------------------

enum class Who { Unit0, Unit1, Station };

struct HangUp {
  const char* name;
  bool talking;
  Who who;
  std::vector<std::pair<uint16_t, Bytes>> at_once;  // (command, destination IPv4) in order
  std::vector<uint8_t> handup_data;                 // data byte of each COM_HANDUPASK sent
  int box;                                          // 0: none
  uint16_t state_after;
};
inline void PrintTo(const HangUp& c, std::ostream* os) { *os << c.name; }

class HangUpCall : public CallStation, public ::testing::WithParamInterface<HangUp> {};

TEST_P(HangUpCall, EndsTheCall) {
  const HangUp& c = GetParam();
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(35, {1});
  if (c.talking) {
    from(1, COM_PICK, {});
    step_live(20, {1});
  }
  take();
  clear_events();
  switch (c.who) {
    case Who::Unit0: from(1, COM_HANDUPASK, B({0})); break;
    case Who::Unit1: from(1, COM_HANDUPASK, B({1})); break;
    case Who::Station: handup(); break;
  }
  ASSERT_EQ(sent_.size(), c.at_once.size());
  for (size_t i = 0; i < sent_.size(); ++i) {
    EXPECT_EQ(sent_[i].cmd(), c.at_once[i].first) << i;
    EXPECT_EQ(sent_[i].ip, c.at_once[i].second) << i;
  }
  std::vector<uint8_t> flags;
  for (const Sent& s : sent_cmd(COM_HANDUPASK)) flags.push_back(s.payload().at(0));
  EXPECT_EQ(flags, c.handup_data);
  auto boxes = events("box");
  if (c.box == 0) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].what, "box 12 " + std::to_string(c.box) + " 10 -> 1");
  }
  EXPECT_EQ(state(), c.state_after);
  EXPECT_EQ(events("Stop_RecAudio").size(), 1u);   // HandUp stopped the media
  EXPECT_EQ(events("Stop_Ring").size(), c.talking ? 0u : 1u);
  // A call that rang 3 s counts: its record goes to the management centre.
  auto rec_sent = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(rec_sent.size(), 1u);
  EXPECT_EQ(rec_sent[0].ip, B4(kManageIp));
  EXPECT_EQ(rec_sent[0].payload()[13], c.talking ? 0x10 : 0x00);
}

const Bytes kGroup = B4(kFlatGroup);
const Bytes kUnit1 = unit_ip(1);
const Bytes kCloudB = B4(kCloud);
const Bytes kMgmt = B4(kManageIp);

INSTANTIATE_TEST_SUITE_P(
    Calls, HangUpCall,
    ::testing::Values(
        // While ringing the other units of the flat are told to stop ({1} to the group).
        HangUp{"ringing_unit_wants_answer", false, Who::Unit0,
               {{0x302, kGroup}, {0x302, kCloudB}, {0x382, kUnit1}, {0x310, kMgmt}}, {1, 1}, 82, STA_NORMALSTANDBY},
        HangUp{"ringing_unit_no_answer", false, Who::Unit1,
               {{0x302, kGroup}, {0x302, kCloudB}, {0x310, kMgmt}}, {1, 1}, 82, STA_NORMALSTANDBY},
        HangUp{"talking_unit", true, Who::Unit0, {{0x382, kUnit1}, {0x310, kMgmt}}, {}, 82, STA_NORMALSTANDBY},
        HangUp{"ringing_station", false, Who::Station,
               {{0x302, kGroup}, {0x302, kCloudB}, {0x310, kMgmt}}, {0, 0}, 0, STA_WAITHANDUPREPLY},
        HangUp{"talking_station", true, Who::Station,
               {{0x302, kUnit1}, {0x302, kCloudB}, {0x310, kMgmt}}, {0, 0}, 0, STA_WAITHANDUPREPLY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, StationHangUpEndsAtTheAnswerOrFifteenTicksLater) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    talkback_reset();
    dial_flat();
    from(1, COM_CALLREPLY, B({0}));
    from(1, COM_PICK, {});
    take();
    int64_t t0 = tick_;
    handup();
    EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
    if (answered) {
      step(3);
      from(1, COM_HANDUPREPLY, {});
      EXPECT_EQ(state(), STA_NORMALSTANDBY);
      step(20);
      EXPECT_EQ(sent_cmd(COM_HANDUPASK).size(), 2u);  // the first ask and its cloud copy
    } else {
      step(14);
      EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
      step(1);
      EXPECT_EQ(state(), STA_NORMALSTANDBY);
      std::vector<int64_t> ticks;
      for (const Sent& s : sent_cmd(COM_HANDUPASK))
        if (s.ip == kUnit1) ticks.push_back(s.tick - t0);
      EXPECT_EQ(ticks, (std::vector<int64_t>{0, 5, 10}));
    }
    EXPECT_EQ(Local.Remotenum.load(), 0);
  }
}

// ---- talk countdown -----------------------------------------------------------------------

TEST_F(CallStation, TalkCountdownRunsOutAfterTwoMinutes) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  int64_t t0 = tick_;
  take();
  step_live(1199, {1});
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(events("box").empty());
  step_live(1, {1});
  EXPECT_EQ(tick_ - t0, 1200);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 82 10 -> 1");
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  auto last = events("msg 64: 3 3");
  ASSERT_EQ(last.size(), 120u);
  EXPECT_EQ(last.back().what, "msg 64: 3 3 0");
  // The record: call 1, own address, the talking unit, picked up, 120 s, no snapshot; the
  // length field says 29 while 16 bytes travel.
  auto rec_sent = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(rec_sent.size(), 1u);
  Bytes record = B({1});
  record.insert(record.end(), kOwnAddr, kOwnAddr + 6);
  Bytes u1 = unit_addr(1);
  record.insert(record.end(), u1.begin(), u1.end());
  Bytes tail = B({0x10, 120, 0});
  record.insert(record.end(), tail.begin(), tail.end());
  EXPECT_EQ(rec_sent[0].data, station_dgram(B6(kManageAddr), 0x310, record, 29));
  step(15);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  // Unanswered, the record goes out three times 5 ticks apart and is given up.
  rec_sent = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(rec_sent.size(), 3u);
  EXPECT_EQ(rec_sent[2].tick - rec_sent[0].tick, 10);
  EXPECT_EQ(talkback_msg_stat.load(), 0);
}

// ---- races ----------------------------------------------------------------------------------

TEST_F(CallStation, PickUpThatBeatsTheRingTimeOutTalks) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(299, {1});
  // The last ring second is due: its expiry is queued, but the pick-up is handled first.
  tick_step(1);
  ++tick_;
  inject(peer_dgram(unit_addr(1), COM_PICK, {}), unit_ip(1));
  settle();
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(events("box").empty());
  step_live(20, {1});
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(events("box").empty());
  EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty());
}

TEST_F(CallStation, PickUpJustAfterTheRingTimeOutIsIgnored) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(300, {1});
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  ASSERT_EQ(events("box 12 81").size(), 1u);
  take();
  from(1, COM_PICK, {});
  EXPECT_TRUE(sent_cmd(COM_PICKREPLY).empty());
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_TRUE(events("Start_RecAudio").empty());
}

TEST_F(CallStation, AnswerJustAfterTheGiveUpChangesNothing) {
  dial_flat();
  step(30);
  ASSERT_EQ(state(), STA_NORMALSTANDBY);
  take();
  clear_events();
  from(1, COM_CALLREPLY, B({1, 0, 2}));
  from(1, COM_PICK, {});
  from(1, COM_HANDUPASK, B({0}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(Local.Remotenum.load(), 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(rec().events.empty());
}

TEST_F(CallStation, HangUpTheTickTheAskDecisionIsDueLeavesNoTimerBehind) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(29, {1});
  tick_step(1);  // the third ask run is queued
  ++tick_;
  inject(peer_dgram(unit_addr(1), COM_HANDUPASK, B({1})), unit_ip(1));
  settle();
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  step(400);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(events("box").size(), 1u);  // the 82 of the hang-up only
  EXPECT_TRUE(sent_cmd(COM_HANDASK).empty());
}

TEST_F(CallStation, SecondCallOutWhileACallRunsIsRefused) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  take();
  clear_events();
  callout(kFlat);
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  EXPECT_TRUE(sent_cmd(COM_INTERCEPT_STAT_ASK).empty());
  EXPECT_TRUE(events("box").empty()) << "the running call stays on the screen";
}

// A call ask refused outside a call (the station in the test model, an indoor unit watching
// the camera) sends nothing: the screens are told with the refusal box and go home.
TEST_F(CallStation, CallOutRefusedOutsideACallShowsTheRefusalAndGoesHome) {
  for (const uint16_t st : {uint16_t{STA_TESTMODEL}, uint16_t{STA_MONITORSTAT}}) {
    SCOPED_TRACE(st);
    clear_events();
    take();
    Local.Status = st;
    callout(kFlat);
    step(40);
    EXPECT_EQ(state(), st);
    EXPECT_TRUE(sent_.empty()) << "nothing was sent";
    const auto boxes = events("box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].what.rfind("box 12 297 ", 0), 0u) << boxes[0].what;
    EXPECT_EQ(boxes[0].what.substr(boxes[0].what.size() - 4), "-> 1") << boxes[0].what;
  }
  Local.Status = STA_NORMALSTANDBY;
}

TEST(CallIds, WrapFromFortyNineToZero) {
  talkback_reset();
  auto lock = call_state_lock();
  for (int i = 1; i <= 49; ++i) ASSERT_EQ(New_CallId(), i);
  EXPECT_EQ(New_CallId(), 0);
  EXPECT_EQ(New_CallId(), 1);
}

}  // namespace
