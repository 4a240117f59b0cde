// Monitoring by indoor units, the heartbeat, interception by the guard devices, hold,
// resume, turn, transfers and the call record's answer.
#include "call_test_support.h"

namespace {

using namespace calltest;

// ---- monitoring -----------------------------------------------------------------------------

TEST_F(CallStation, MonitoringShowsTheCameraForThirtySeconds) {
  from(1, COM_MONITORASK, B({2}));
  EXPECT_EQ(state(), STA_MONITORSTAT);
  auto r = sent_cmd(COM_MONITORREPLY);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ip, unit_ip(1));
  EXPECT_EQ(r[0].data, station_dgram(unit_addr(1), 0x384, B({30, 1, 1})));
  EXPECT_EQ(Local.Videonum.load(), 1);
  EXPECT_EQ(Local.VideoType.load(), 2);
  EXPECT_EQ(events("Start_VideoEncode").size(), 1u);
  EXPECT_EQ(events("Start_RecAudio 2 8000").size(), 1u);
  EXPECT_TRUE(events("Start_PlayAudioStream").empty());

  // A second unit finds the station busy; the watching unit asking again is answered again.
  from(2, COM_MONITORASK, B({2}));
  from(1, COM_MONITORASK, B({2}));
  ASSERT_EQ(sent_cmd(COM_BUSY).size(), 1u);
  EXPECT_EQ(sent_cmd(COM_BUSY)[0].ip, unit_ip(2));
  EXPECT_EQ(sent_cmd(COM_MONITORREPLY).size(), 2u);

  step_live(299, {1});
  EXPECT_EQ(state(), STA_MONITORSTAT);
  step_live(1, {1});
  // Monitoring runs out without a box, and it is no call for the record.
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  EXPECT_TRUE(events("box").empty());
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  step(20);
  EXPECT_TRUE(sent_cmd(COM_CALLRECORD_UPLOAD).empty());
}

TEST_F(CallStation, MonitoringUnitTalksBackAndHangsUp) {
  from(1, COM_MONITORASK, B({4}));
  step_live(100, {1});
  from(1, COM_PICK, {});
  EXPECT_EQ(state(), STA_MONITORCALL);
  EXPECT_EQ(events("goto 2").size(), 1u);
  EXPECT_EQ(events("Start_PlayAudioStream 2 8000").size(), 1u);
  EXPECT_EQ(call_timer_left(Talk_CountDownTimer), 120);
  from(1, COM_TIMECOUNTASK, {});
  EXPECT_EQ(sent_cmd(COM_TIMECOUNTREPLY).back().payload(), B({120}));
  take();
  from(1, COM_HANDUPASK, B({0}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x382, {}));
  EXPECT_EQ(events("box").size(), 1u);  // hung up after talking back: box 82
}

TEST_F(CallStation, MonitorAskRefusedWhileTheStationIsInUseOrFromAStranger) {
  Local.Busy = 1;
  from(1, COM_MONITORASK, B({2}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(sent_cmd(COM_BUSY).size(), 1u);
  Local.Busy = 0;
  take();
  // A guard device may not monitor; nor may a unit whose datagram comes from another IPv4.
  inject(peer_dgram(B6(kGuardUnit), COM_MONITORASK, B({2})), B4(kGuardUnitIp));
  inject(peer_dgram(unit_addr(1), COM_MONITORASK, B({2})), unit_ip(2));
  // No video type byte: dropped.
  from(1, COM_MONITORASK, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_TRUE(sent_.empty());
}

// Monitoring that could not have its countdown would keep the camera and the microphone for
// as long as the unit answers the heartbeat, and every other unit would find the station
// busy: with no free timer the ask is answered busy and nothing starts.
TEST_F(CallStation, MonitorAskWithNoFreeTimerIsAnsweredBusy) {
  {
    FullTimerPool full;
    ASSERT_GT(full.taken(), 0u);
    from(1, COM_MONITORASK, B({2}));
    EXPECT_EQ(state(), STA_NORMALSTANDBY);
    EXPECT_TRUE(sent_cmd(COM_MONITORREPLY).empty());
    auto busy = sent_cmd(COM_BUSY);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].ip, unit_ip(1));
    EXPECT_EQ(busy[0].data, station_dgram(unit_addr(1), 0x350, {}));
    EXPECT_EQ(Local.Videonum.load(), 0);
    EXPECT_EQ(Local.Remotenum.load(), 0);
    EXPECT_TRUE(events("Start_VideoEncode").empty());
    EXPECT_TRUE(events("Start_RecAudio").empty());
    step_live(40, {1});
    EXPECT_TRUE(sent_cmd(COM_HANDASK).empty()) << "a heartbeat for a monitoring refused";
  }
  // With a free slot the unit's next ask is served and ends at its thirty seconds.
  take();
  from(1, COM_MONITORASK, B({2}));
  EXPECT_EQ(state(), STA_MONITORSTAT);
  EXPECT_EQ(sent_cmd(COM_MONITORREPLY).size(), 1u);
  step_live(300, {1});
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
}

// ---- heartbeat ------------------------------------------------------------------------------

TEST_F(CallStation, ThreeMissedHeartbeatsDropTheCall) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  int64_t t0 = tick_;
  take();
  clear_events();
  step(100);
  // Asks every 30 ticks; 10 ticks without an answer is a miss; the third miss ends it.
  std::vector<int64_t> asks;
  for (const Sent& s : sent_cmd(COM_HANDASK)) {
    asks.push_back(s.tick - t0);
    EXPECT_EQ(s.data, station_dgram(unit_addr(1), 0x351, {}));
    EXPECT_EQ(s.ip, unit_ip(1));
  }
  EXPECT_EQ(asks, (std::vector<int64_t>{30, 60, 90}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 83 10 -> 1");
  EXPECT_EQ(boxes[0].tick - t0, 100);
  EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty());  // dropped without a hang-up ask
  EXPECT_EQ(Local.Remotenum.load(), 0);
  step(400);
  EXPECT_EQ(sent_cmd(COM_HANDASK).size(), 3u);  // nothing after the end
}

TEST_F(CallStation, HeartbeatKeptAliveByAnswersAudioAndAsks) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  // Answers for a while, then audio only (Hand_Reset), then the unit's own asks.
  step_live(200, {1});
  for (int i = 0; i < 200; ++i) {
    step(1);
    Hand_Reset();
  }
  take();
  for (int i = 0; i < 20; ++i) {
    step(10);
    from(1, COM_HANDASK, {});
  }
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(events("box").empty());
  // Each ask of the unit is answered.
  EXPECT_EQ(sent_cmd(COM_HANDREPLY).size(), 20u);
  EXPECT_TRUE(sent_cmd(COM_HANDASK).empty());
}

// ---- interception ---------------------------------------------------------------------------

struct Intercept {
  const char* name;
  int guard;       // -1 silent, 0 "not set", 1 "set"
  int guard_unit;  // the same for the guard unit
  Bytes callee;    // where the call goes at 15 ticks
  uint16_t cmd;    // COM_INTERCEPT_CALL_ASK or COM_CALLASK
  Bytes to_ip;
};
inline void PrintTo(const Intercept& c, std::ostream* os) { *os << c.name; }

class InterceptQuery : public CallStation, public ::testing::WithParamInterface<Intercept> {};

TEST_P(InterceptQuery, DecidesWhomToCall) {
  const Intercept& c = GetParam();
  callout(kFlat);
  step(3);
  if (c.guard >= 0)
    inject(peer_dgram(B6(kGuard), COM_INTERCEPT_STAT_REPLY, B({c.guard})), B4(kGuardIp));
  if (c.guard_unit >= 0)
    inject(peer_dgram(B6(kGuardUnit), COM_INTERCEPT_STAT_REPLY, B({c.guard_unit})),
           B4(kGuardUnitIp));
  take();
  step(12);
  ASSERT_FALSE(sent_.empty());
  const Sent& ask = sent_.back().ip == B4(kCloud) ? sent_[sent_.size() - 2] : sent_.back();
  EXPECT_EQ(ask.tick, 15);
  EXPECT_EQ(ask.cmd(), c.cmd);
  EXPECT_EQ(ask.ip, c.to_ip);
  EXPECT_EQ(ask.dest(), c.callee);
  if (c.cmd == COM_INTERCEPT_CALL_ASK) {
    // Laid out as the call ask, with 0, 0, kind 2 and the dialled flat.
    EXPECT_EQ(ask.data, station_dgram(c.callee, 0x35A, call_ask_data(0, 0, 2, B6(kFlat))));
    EXPECT_EQ(ConnectStat.Intercept_Flag.load(), 1);
    ASSERT_FALSE(rec().bg2ui.empty());
    Bytes ev = B({2, 9, 2});
    ev.insert(ev.end(), c.callee.begin(), c.callee.end());
    EXPECT_EQ(rec().bg2ui.back(), ev);
  }
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
}

INSTANTIATE_TEST_SUITE_P(
    Guards, InterceptQuery,
    ::testing::Values(
        Intercept{"nobody", -1, -1, B6(kFlat), COM_CALLASK, B4(kFlatGroup)},
        Intercept{"unit_only_set", -1, 1, B6(kGuardUnitCfg), COM_INTERCEPT_CALL_ASK, B4(kGuardUnitCfgIp)},
        Intercept{"unit_only_not_set", -1, 0, B6(kFlat), COM_CALLASK, B4(kFlatGroup)},
        Intercept{"station_set_unit_silent", 1, -1, B6(kGuardCfg), COM_INTERCEPT_CALL_ASK, B4(kGuardCfgIp)},
        Intercept{"station_set_unit_not_set", 1, 0, B6(kGuardUnitCfg), COM_INTERCEPT_CALL_ASK, B4(kGuardUnitCfgIp)},
        Intercept{"station_not_set_unit_silent", 0, -1, B6(kFlat), COM_CALLASK, B4(kFlatGroup)},
        Intercept{"station_not_set_unit_set", 0, 1, B6(kGuardUnitCfg), COM_INTERCEPT_CALL_ASK, B4(kGuardUnitCfgIp)},
        Intercept{"both_not_set", 0, 0, B6(kFlat), COM_CALLASK, B4(kFlatGroup)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, InterceptReplyFromAnIndoorUnitIsRefused) {
  callout(kFlat);
  inject(peer_dgram(unit_addr(1), COM_INTERCEPT_STAT_REPLY, B({1})), unit_ip(1));
  EXPECT_EQ(Local.Guard_Intercept.load(), 0);
  EXPECT_EQ(Local.GuardUnit_Intercept.load(), 0);
}

TEST_F(CallStation, InterceptCallToTheGuardUnitMovesToTheStationAfterTwentyFiveSeconds) {
  callout(kFlat);
  inject(peer_dgram(B6(kGuard), COM_INTERCEPT_STAT_REPLY, B({1})), B4(kGuardIp));
  inject(peer_dgram(B6(kGuardUnit), COM_INTERCEPT_STAT_REPLY, B({0})), B4(kGuardUnitIp));
  step(15);  // the intercept call to the guard unit
  inject(peer_dgram(B6(kGuardUnit), COM_CALLREPLY, B({0})), B4(kGuardUnitIp));
  int64_t t0 = tick_;
  take();
  clear_events();
  for (int i = 0; i < 250; ++i) {
    step(1);
    for (const Sent& s : sent_)
      if (s.tick == tick_ && s.cmd() == COM_HANDASK)
        inject(peer_dgram(B6(kGuardUnit), COM_HANDREPLY, {}), B4(kGuardUnitIp));
  }
  EXPECT_EQ(tick_ - t0, 250);
  // The guard unit is told to stop (resend table, no answer wanted) and the guard station
  // is called instead.
  std::vector<Sent> ic;
  for (const Sent& s : sent_cmd(COM_INTERCEPT_CALL_ASK))
    if (s.ip == B4(kGuardCfgIp)) ic.push_back(s);
  ASSERT_EQ(ic.size(), 1u);
  EXPECT_EQ(ic[0].tick - t0, 250);
  EXPECT_EQ(ic[0].ip, B4(kGuardCfgIp));
  EXPECT_EQ(ic[0].dest(), B6(kGuardCfg));
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  EXPECT_EQ(events("Stop_Ring").size(), 1u);
  step(1);
  auto hu = sent_cmd(COM_HANDUPASK);
  ASSERT_EQ(hu.size(), 1u);
  EXPECT_EQ(hu[0].ip, B4(kGuardUnitCfgIp));
  EXPECT_EQ(hu[0].payload(), B({1}));
}

// ---- hold, resume, turn, transfer ---------------------------------------------------------

class TalkingCall : public CallStation {
 protected:
  void SetUp() override {
    CallStation::SetUp();
    dial_flat();
    from(1, COM_CALLREPLY, B({1, 0, 2}));
    from(1, COM_PICK, {});
    step_live(100, {1});
    take();
    clear_events();
  }
};

TEST_F(TalkingCall, HoldAndResume) {
  from(1, COM_CALLSUSPENDASK, {});
  EXPECT_EQ(state(), STA_SUSPEND);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x35D, {}));
  EXPECT_EQ(Local.Videonum.load(), 0);
  EXPECT_EQ(events("Stop_VideoEncode").size(), 1u);
  EXPECT_EQ(events("Stop_RecAudio").size(), 1u);
  EXPECT_EQ(events("Stop_PlayAudioStream").size(), 1u);
  EXPECT_EQ(call_timer_left(Talk_CountDownTimer), 180);
  REMOTE_T r{};
  ASSERT_TRUE(Remote_Get(Remote_Find(unit_ip(1).data()), &r));
  EXPECT_EQ(r.audioflag, 0);
  EXPECT_EQ(r.videoflag, 0);
  // On hold nothing asks for the heartbeat.
  step(100);
  EXPECT_TRUE(sent_cmd(COM_HANDASK).empty());
  EXPECT_EQ(state(), STA_SUSPEND);
  take();
  from(1, COM_CALLREMOVEASK, {});
  EXPECT_EQ(state(), STA_CALLING);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x35F, {}));
  EXPECT_EQ(Local.Videonum.load(), 1);
  EXPECT_EQ(events("Start_VideoEncode").size(), 1u);
  EXPECT_EQ(events("Start_RecAudio 2 8000").size(), 1u);
  EXPECT_EQ(call_timer_left(Talk_CountDownTimer), 120);
  ASSERT_TRUE(Remote_Get(Remote_Find(unit_ip(1).data()), &r));
  EXPECT_EQ(r.audioflag, 1);
  EXPECT_EQ(r.videoflag, 1);
  step(30);
  EXPECT_EQ(sent_cmd(COM_HANDASK).size(), 1u);
}

TEST_F(TalkingCall, HoldRunsOutAfterThreeMinutes) {
  from(1, COM_CALLSUSPENDASK, {});
  step(1799);
  EXPECT_EQ(state(), STA_SUSPEND);
  step(1);
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  EXPECT_EQ(events("box 12 82").size(), 1u);
}

TEST_F(TalkingCall, AnotherUnitOfTheFlatMayWatchWhileOnHold) {
  from(1, COM_CALLSUSPENDASK, {});
  from(3, COM_VIDEOASK, B({1, 0, 4}));
  EXPECT_GE(Remote_Find(unit_ip(3).data()), 0);
  EXPECT_EQ(Local.Videonum.load(), 1);
  EXPECT_EQ(Local.VideoType.load(), 4);
  // Unit 8 (kind 'b') belongs to the dialled flat as well.
  from(8, COM_VIDEOASK, B({1, 0, 2}));
  EXPECT_GE(Remote_Find(unit_ip(8).data()), 0);
  EXPECT_EQ(Local.Videonum.load(), 2);
  // A unit of another flat may not.
  inject(peer_dgram(B6(kOtherUnit), COM_VIDEOASK, B({1, 0, 4})), B4(kOtherUnitIp));
  EXPECT_LT(Remote_Find(kOtherUnitIp), 0);
}

TEST_F(TalkingCall, HoldFromAStrangerIsIgnored) {
  from(2, COM_CALLSUSPENDASK, {});
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TalkingCall, CloudSpeaksForThePeer) {
  inject(peer_dgram(B({0x15, 0, 3, 0, 0, 0}), COM_CALLSUSPENDASK, {}), B4(kCloud));
  EXPECT_EQ(state(), STA_SUSPEND);
}

TEST_F(TalkingCall, TurnCallsTheDialledFlatAgain) {
  from(1, COM_CALLTURNASK, {});
  ASSERT_GE(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x361, {}));
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  EXPECT_EQ(Local.Remotenum.load(), 0);
  auto asks = sent_cmd(COM_CALLASK);
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[0].ip, B4(kFlatGroup));
  // The old call's countdown is gone: the new call is decided by its own asks only.
  step(30);
  EXPECT_EQ(events("box 12 297").size(), 1u);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

struct Transfer {
  const char* name;
  uint16_t cmd;
  Bytes data;
  Bytes event;  // the call event of the new call
};
inline void PrintTo(const Transfer& c, std::ostream* os) { *os << c.name; }

class TransferCall : public CallStation, public ::testing::WithParamInterface<Transfer> {};

TEST_P(TransferCall, RingingCallMovesToTheNewCallee) {
  const Transfer& c = GetParam();
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(2, COM_CALLREPLY, B({0}));
  step_live(40, {1, 2});
  take();
  clear_events();
  from(1, c.cmd, c.data);
  // Answer, the ringing units told to stop, the pause, then the new call with type 1 and
  // the requester as origin.
  ASSERT_GE(sent_.size(), 5u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x388, {}));
  EXPECT_EQ(sent_[1].data, station_dgram(B6(kFlat), 0x302, B({1})));
  EXPECT_EQ(sent_[1].ip, B4(kFlatGroup));
  EXPECT_EQ(sent_[2].ip, B4(kCloud));
  auto asks = sent_cmd(COM_CALLASK);
  ASSERT_EQ(asks.size(), 1u);  // a transferred call sends no cloud copy
  Bytes to(c.data.begin(), c.data.begin() + 6);
  EXPECT_EQ(asks[0].dest(), to);
  EXPECT_EQ(asks[0].payload(), call_ask_data(0, 1, 0, unit_addr(1)));
  EXPECT_EQ(asks[0].ip, B({238, 0, 113, 36}));  // flat 504's group
  ASSERT_EQ(events("wait 1000").size(), 1u);
  EXPECT_EQ(rec().bg2ui.back(), c.event);
  EXPECT_EQ(ConnectStat.Call_Type.load(), 1);
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  EXPECT_EQ(Local.Remotenum.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TransferCall,
    ::testing::Values(
        Transfer{"by_address", COM_CALLTRANSFER, B({'a', 1, 2, 5, 4, 0}),
                 B({2, 10, 0, 'a', 1, 2, 5, 4, 0, 1})},
        Transfer{"by_short_code", COM_CALLTRANSFER_SHORTCODE,
                 B({'a', 1, 2, 5, 4, 0, 'a', 9, 9, 9, 9, 0}),
                 B({2, 10, 0, 'a', 9, 9, 9, 9, 0, 2})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, TransferToAnAddressWithoutAGroupEndsTheCall) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(40, {1});
  clear_events();
  from(1, COM_CALLTRANSFER, B({'a', 1, 2, 0x99, 0x99, 0}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(events("box 12 297").size(), 1u);
}

TEST_F(CallStation, DirectTransferOnlyFromARingingPeer) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  step_live(40, {1});
  const uint8_t to[6] = {'a', 1, 2, 5, 4, 0};
  Call_Transfer_Direct(unit_addr(2).data(), to, unit_ip(2).data(), 8300);  // not listed
  EXPECT_EQ(state(), STA_WAITPICKASK);
  Call_Transfer_Direct(unit_addr(1).data(), to, unit_ip(1).data(), 8300);
  settle();
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  auto asks = sent_cmd(COM_CALLASK);
  EXPECT_EQ(asks.back().ip, B4(kCloud));  // a direct transfer is a plain new call
  EXPECT_EQ(asks.back().payload(), call_ask_data(0, 1, 0, unit_addr(1)));
}

// ---- call record and its answer -------------------------------------------------------------

TEST_F(CallStation, RecordAnswerStartsTheSnapshotUploadAndEndsTheRequest) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  ConnectStat.Snap_Flag = 1;  // the video sender stored the picture
  ConnectStat.Snap_Size = 2049;
  take();
  handup();
  auto r = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(r.size(), 1u);
  Bytes p = r[0].payload();
  ASSERT_EQ(p.size(), 29u);
  EXPECT_EQ(Bytes(p.begin() + 13, p.end()),
            B({0x10, 0, 1, 4, 3, 2, 1, 0x01, 0x08, 0, 0, 0xE0, 0x01, 0x80, 0x02, 3}));
  EXPECT_EQ(talkback_msg_stat.load(), 3);
  // An answer for another call, and one from a stranger, change nothing.
  inject(peer_dgram(B6(kManageAddr), COM_CALLRECORD_UPLOAD_REPLY, B({7})), B4(kManageIp));
  inject(peer_dgram(B6(kManageAddr), COM_CALLRECORD_UPLOAD_REPLY, B({1})), unit_ip(1));
  EXPECT_EQ(talkback_msg_stat.load(), 3);
  inject(peer_dgram(B6(kManageAddr), COM_CALLRECORD_UPLOAD_REPLY, B({1})), B4(kManageIp));
  EXPECT_EQ(talkback_msg_stat.load(), 0);
  auto up = events("file_transfer");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].what, "file_transfer 6 0a000001 110000000000 1.jpg 16909060 2049 3");
  step(20);
  EXPECT_EQ(sent_cmd(COM_CALLRECORD_UPLOAD).size(), 1u);  // no repeat after the answer
}

TEST(CallRecord, PacketCountRoundsUp) {
  for (auto [size, packets] : {std::pair{2049u, 3}, {2048u, 2}, {1u, 1}}) {
    talkback_reset();
    ConnectStat.Snap_Flag = 1;
    ConnectStat.Snap_Size = size;
    uint8_t record[29];
    call_record_build(record);
    EXPECT_EQ(record[28], packets) << size;
  }
  talkback_reset();
}

}  // namespace
