// Every call ends: local hang-ups in each state that has a call (intercept query, hold,
// monitoring, two ringing units), intercept decisions and guard hand-overs that cannot go on,
// and the video switched off by the peer.
#include "call_test_support.h"

namespace {

using namespace calltest;

// Commands sent to anyone but the cloud copy.
std::vector<Sent> to_peers(const std::vector<Sent>& v) {
  std::vector<Sent> out;
  for (const Sent& s : v)
    if (s.ip != B4(kCloud)) out.push_back(s);
  return out;
}

// ---- local hang-up --------------------------------------------------------------------------

TEST_F(CallStation, StarDuringTheInterceptQueryAsksNobodyAndGoesIdle) {
  // A call before leaves its peer behind: the hang-up must not reach it either.
  from(1, COM_MONITORASK, B({2}));
  from(1, COM_HANDUPASK, B({0}));
  ASSERT_EQ(state(), STA_NORMALSTANDBY);
  take();
  clear_events();

  callout(kFlat);
  step(7);
  ASSERT_EQ(state(), STA_CHECK_INTERCEPT);
  take();
  handup();
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  step(40);
  EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty());
  EXPECT_TRUE(sent_cmd(COM_INTERCEPT_STAT_ASK).empty()) << "the query goes on";
  EXPECT_TRUE(sent_cmd(COM_CALLASK).empty()) << "the flat is called after all";
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(events("box").empty());
  EXPECT_TRUE(events("Stop_PlayAudioStream").empty()) << "nothing played, nothing to stop";
  // The station takes the next call.
  callout(kFlat);
  EXPECT_EQ(state(), STA_CHECK_INTERCEPT);
}

TEST_F(CallStation, HangUpOnHoldTellsTheWholeFlatAndWaitsForThePeer) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  step_live(20, {1});
  from(1, COM_CALLSUSPENDASK, {});
  ASSERT_EQ(state(), STA_SUSPEND);
  take();
  handup();
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  EXPECT_EQ(call_timer_left(Talk_CountDownTimer), 0);
  // COM_HANDUPASK {0} to the held unit (and the cloud copy) at once; {1} to the flat's group
  // through the resend table, three times 5 ticks apart.
  auto now = sent_cmd(COM_HANDUPASK);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].ip, unit_ip(1));
  EXPECT_EQ(now[0].data, station_dgram(unit_addr(1), 0x302, B({0})));
  EXPECT_EQ(now[1].ip, B4(kCloud));
  take();
  step(11);
  std::vector<Sent> group;
  for (const Sent& s : sent_cmd(COM_HANDUPASK))
    if (s.ip == B4(kFlatGroup)) group.push_back(s);
  ASSERT_EQ(group.size(), 3u);
  for (const Sent& s : group) EXPECT_EQ(s.data, station_dgram(B6(kFlat), 0x302, B({1})));
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

TEST_F(CallStation, HangUpDuringMonitoringEndsAtTheUnitsAnswerWithoutARecord) {
  from(1, COM_MONITORASK, B({2}));
  step_live(50, {1});
  take();
  clear_events();
  handup();
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  EXPECT_EQ(events("Stop_RecAudio").size(), 1u);
  EXPECT_EQ(events("Stop_VideoEncode").size(), 1u);
  auto hu = to_peers(sent_cmd(COM_HANDUPASK));
  ASSERT_EQ(hu.size(), 1u);
  EXPECT_EQ(hu[0].ip, unit_ip(1));
  EXPECT_EQ(hu[0].data, station_dgram(unit_addr(1), 0x302, B({0})));
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  take();
  step(40);
  EXPECT_TRUE(sent_.empty()) << "asks after the answer, a heartbeat or a record";
  EXPECT_TRUE(events("box").empty());
}

TEST_F(CallStation, HangUpWaitWithTwoRingingUnitsEndsAtTheSecondAnswer) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(2, COM_CALLREPLY, B({0}));
  step_live(20, {1, 2});
  take();
  handup();
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  auto hu = to_peers(sent_cmd(COM_HANDUPASK));
  ASSERT_EQ(hu.size(), 1u);
  EXPECT_EQ(hu[0].ip, B4(kFlatGroup));
  EXPECT_EQ(hu[0].payload(), B({0}));
  step(5);  // the second ask
  EXPECT_EQ(to_peers(sent_cmd(COM_HANDUPASK)).size(), 2u);
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY) << "unit 2 has not answered";
  EXPECT_EQ(Local.Remotenum.load(), 1);
  // A unit of another flat answering changes nothing.
  inject(peer_dgram(B6(kOtherUnit), COM_HANDUPREPLY, {}), B4(kOtherUnitIp));
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  from(2, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(Local.Remotenum.load(), 0);
  take();
  step(20);
  EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty()) << "the asks go on after the last answer";
}

// ---- no free timer ----------------------------------------------------------------------------

// A call step that cannot have its timer would stand for ever, and every later call would be
// refused in it: the call ends at once, and the next one is placed as usual.
enum class NoTimerStep { InterceptQuery, CallAsks, Ring, HangUpAnswers };
struct NoTimerCase {
  const char* name;
  NoTimerStep step;
  const char* box;  // the text of the box shown last, "" when none is looked at
};
inline void PrintTo(const NoTimerCase& c, std::ostream* os) { *os << c.name; }

class NoFreeTimer : public CallStation, public ::testing::WithParamInterface<NoTimerCase> {};

TEST_P(NoFreeTimer, TheCallEndsAndTheNextOneGoes) {
  const NoTimerCase& c = GetParam();
  {
    FullTimerPool full;
    if (c.step != NoTimerStep::InterceptQuery) full.release();
    switch (c.step) {
      case NoTimerStep::InterceptQuery:
        callout(kFlat);
        break;
      case NoTimerStep::CallAsks: {
        callout(kFlat);
        FullTimerPool rest;  // the query's slot is the one running at its end
        step(15);
        break;
      }
      case NoTimerStep::Ring: {
        dial_flat();
        FullTimerPool rest;
        from(1, COM_CALLREPLY, B({0}));
        break;
      }
      case NoTimerStep::HangUpAnswers: {
        dial_flat();
        from(1, COM_CALLREPLY, B({0}));
        step_live(100, {1});  // the asks are over, the unit rings
        ASSERT_EQ(state(), STA_WAITPICKASK);
        FullTimerPool rest;  // the ring's slot is the one running at its end
        step_live(250, {1});
        break;
      }
    }
  }
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  if (*c.box != '\0') {
    auto boxes = events("box");
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().what.find(c.box), std::string::npos) << boxes.back().what;
  }
  take();
  dial_flat();
  EXPECT_EQ(state(), STA_WAITCALLREPLY) << "the next call is refused";
  EXPECT_FALSE(sent_cmd(COM_CALLASK).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NoFreeTimer,
    ::testing::Values(NoTimerCase{"intercept_query", NoTimerStep::InterceptQuery, " 297 "},
                      NoTimerCase{"call_asks", NoTimerStep::CallAsks, " 297 "},
                      NoTimerCase{"ring", NoTimerStep::Ring, " 297 "},
                      NoTimerCase{"hang_up_answers", NoTimerStep::HangUpAnswers, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- interception and guard hand-over that cannot go on ---------------------------------------

struct Uncallable {
  const char* name;
  bool guard_station_set;  // the guard station answers "set" (else the guard unit does)
};
inline void PrintTo(const Uncallable& c, std::ostream* os) { *os << c.name; }

class UncallableGuard : public CallStation, public ::testing::WithParamInterface<Uncallable> {};

TEST_P(UncallableGuard, InterceptDecisionEndsWithTheUnansweredBox) {
  const Uncallable& c = GetParam();
  // The guard device chosen by the decision is configured with an indoor unit's address.
  const uint8_t wrong[6] = {'a', 0x01, 0x02, 0x05, 0x09, 0x01};
  const Bytes unit_not_set = B({0});
  if (c.guard_station_set) {
    std::memcpy(LocalCfg.Guard_Addr.data(), wrong, 6);
    // The guard unit is silent, so the decision calls the guard station.
    callout(kFlat);
    inject(peer_dgram(B6(kGuard), COM_INTERCEPT_STAT_REPLY, B({1})), B4(kGuardIp));
  } else {
    std::memcpy(LocalCfg.GuardUnit_Addr.data(), wrong, 6);
    callout(kFlat);
    inject(peer_dgram(B6(kGuardUnit), COM_INTERCEPT_STAT_REPLY, B({1})), B4(kGuardUnitIp));
  }
  step(15);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 297 10 -> 1");
  EXPECT_EQ(boxes[0].tick, 15);
  take();
  step(30);
  EXPECT_TRUE(sent_.empty());
  // Calls and monitoring are taken again.
  from(1, COM_MONITORASK, B({2}));
  EXPECT_EQ(state(), STA_MONITORSTAT);
}

INSTANTIATE_TEST_SUITE_P(Guards, UncallableGuard,
                         ::testing::Values(Uncallable{"guard_station", true},
                                           Uncallable{"guard_unit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, GuardStationConfiguredAsAGuardUnitIsHandedOverOnce) {
  // Guard_Addr of kind '1': the hand-over after the unanswered guard unit calls a guard unit.
  std::memcpy(LocalCfg.Guard_Addr.data(), kGuardUnitCfg, 6);
  std::memcpy(LocalCfg.Guard_IP.data(), kGuardUnitCfgIp, 4);
  callout(kGuardUnitCfg);
  ASSERT_EQ(state(), STA_WAITCALLREPLY);
  step(200);
  // Three asks to the guard unit, the hand-over's three, then the unanswered box.
  auto asks = to_peers(sent_cmd(COM_CALLASK));
  ASSERT_EQ(asks.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(asks[i].tick, 5 * i) << i;
    EXPECT_EQ(asks[i].payload()[3], i % 3) << i;
  }
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 398 10 -> 1");
  EXPECT_EQ(boxes[0].tick, 30);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

TEST_F(CallStation, InterceptCallHandOverToAGuardUnitAddressIsMadeOnce) {
  std::memcpy(LocalCfg.Guard_Addr.data(), kGuardUnitCfg, 6);
  callout(kFlat);
  // The guard station says it intercepts, the guard unit too: the guard unit is called, and
  // when it stays silent the call is handed over to "the guard station", a guard unit again.
  inject(peer_dgram(B6(kGuard), COM_INTERCEPT_STAT_REPLY, B({1})), B4(kGuardIp));
  inject(peer_dgram(B6(kGuardUnit), COM_INTERCEPT_STAT_REPLY, B({1})), B4(kGuardUnitIp));
  step(200);
  EXPECT_EQ(sent_cmd(COM_INTERCEPT_CALL_ASK).size(), 6u);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 297 10 -> 1");
  EXPECT_EQ(boxes[0].tick, 45);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

// ---- video switched by the peer ----------------------------------------------------------------

TEST_F(CallStation, VideoAskSwitchesThePeersVideoOffAndOnAgain) {
  dial_flat();
  from(1, COM_CALLREPLY, B({1, 0, 2}));
  from(1, COM_PICK, {});
  ASSERT_EQ(state(), STA_CALLING);
  ASSERT_EQ(Local.Videonum.load(), 1);
  clear_events();
  from(1, COM_VIDEOASK, B({0, 0, 2}));
  EXPECT_EQ(Local.Videonum.load(), 0);
  EXPECT_EQ(events("Stop_VideoEncode").size(), 1u);
  REMOTE_T r{};
  ASSERT_TRUE(Remote_Get(Remote_Find(unit_ip(1).data()), &r));
  EXPECT_EQ(r.videoflag, 0);
  // Off again: nothing to do.
  from(1, COM_VIDEOASK, B({0, 0, 2}));
  EXPECT_EQ(events("Stop_VideoEncode").size(), 1u);
  EXPECT_EQ(Local.Videonum.load(), 0);
  // Another unit (not the peer) may not switch it.
  from(2, COM_VIDEOASK, B({1, 0, 4}));
  EXPECT_TRUE(events("Start_VideoEncode").empty());
  // On with the reduced stream.
  from(1, COM_VIDEOASK, B({1, 0, 4}));
  EXPECT_EQ(Local.Videonum.load(), 1);
  EXPECT_EQ(Local.VideoType.load(), 4);
  EXPECT_EQ(events("Start_VideoEncode").size(), 1u);
  EXPECT_TRUE(sent_cmd(COM_VIDEOASK).empty());  // no answer
}

}  // namespace
