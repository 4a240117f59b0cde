// Calls asked by the automatic-test rig of port 10008, through call control itself: a call ask
// is decided and placed under the call-state mutex and only while the station is idle, and
// the random-call stress test hangs up a talk in progress instead of replacing it.
#include <gtest/gtest.h>

#include <thread>

#include "call_test_support.h"
#include "net/auto_test.h"
#include "net/prodtest.h"
#include "net/udp_ring.h"

namespace {

using namespace calltest;

const uint8_t kRigIp[4] = {10, 0, 0, 9};

// An ask of the rig: prefix, destination, source, fillers, function, code, length, data.
Bytes rig_ask(uint8_t function, uint8_t code, const Bytes& data) {
  Bytes d;
  d.reserve(42 + data.size());
  d.resize(10, 0x55);
  d.insert(d.end(), kOwnAddr, kOwnAddr + 6);
  for (uint8_t b : {0x7A, 0x09, 0x08, 0x07, 0x06, 0x05}) d.push_back(b);
  d.insert(d.end(), 16, 0xAA);
  d.push_back(function);
  d.push_back(code);
  d.push_back(static_cast<uint8_t>(data.size()));
  d.push_back(0);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

class RigCall : public CallStation {
 protected:
  void SetUp() override {
    CallStation::SetUp();
    prodtest_reset();
    auto_test_reset();
    udp_ring_reset(prodcfg_send_ring);
    // The rig's production-test session: keys, calls and stress tests are its own.
    const Bytes c = {1, 0, 0, 0, 0, 6, 0, 1, 'Q', '-', 'P', 'L', 'W'};
    test_common_deal(c.data(), kRigIp, kOwnIp, 10000, int(c.size()));
    ASSERT_EQ(test_manage_get().state, 1);
  }
  void TearDown() override {
    auto_test_reset();
    prodtest_reset();
    CallStation::TearDown();
  }
  void rig(uint8_t function, uint8_t code, const Bytes& data) {
    const Bytes d = rig_ask(function, code, data);
    auto_test_deal(d.data(), d.size(), kRigIp);
    settle();
  }
  // Ticks with unit 1 live and the rig answering its session's heartbeat.
  void step_rig(int n) {
    for (int i = 0; i < n; ++i) {
      step_live(1, {1});
      const Bytes hand = {1, 0, 0, 0, 16, 0, 0};
      test_common_deal(hand.data(), kRigIp, kOwnIp, 10000, int(hand.size()));
      udp_ring_reset(prodcfg_send_ring);
    }
  }
  // The rig's call to flat 503, picked up by unit 1.
  void talk_with_flat() {
    rig(1, 3, B6(kFlat));
    ASSERT_EQ(state(), STA_WAITCALLREPLY);
    auto asks = sent_cmd(COM_CALLASK);
    ASSERT_FALSE(asks.empty());
    EXPECT_EQ(asks[0].ip, B4(kFlatGroup));
    from(1, COM_CALLREPLY, B({0}));
    from(1, COM_PICK, {});
    ASSERT_EQ(state(), STA_CALLING);
    take();
  }
};

TEST_F(RigCall, ACallAskDuringATalkIsRefused) {
  talk_with_flat();
  step_rig(10);
  const int talk_left = call_timer_left(Talk_CountDownTimer);
  ASSERT_GT(talk_left, 0);
  uint8_t before[6], after[6];
  call_current_addr(before);
  EXPECT_EQ(B6(before), unit_addr(1));
  take();
  rig(1, 3, B6(kOtherUnit));
  EXPECT_EQ(state(), STA_CALLING);
  call_current_addr(after);
  EXPECT_EQ(B6(after), unit_addr(1)) << "the talk's peer was replaced";
  uint8_t peer[4];
  ConnectStat.Peer_IP.get(peer);
  EXPECT_EQ(B4(peer), unit_ip(1));
  EXPECT_TRUE(sent_cmd(COM_CALLASK).empty());
  EXPECT_EQ(call_timer_left(Talk_CountDownTimer), talk_left);
  // The talk goes on with its unit.
  step_rig(5);
  EXPECT_EQ(state(), STA_CALLING);
}

TEST_F(RigCall, TheStressCallHangsUpATalkInsteadOfReplacingIt) {
  rig(1, 0x23, B({1}));
  talk_with_flat();
  step_rig(29);  // the stress test's first turn comes 30 ticks after it was switched on
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty());
  EXPECT_TRUE(sent_cmd(COM_CALLASK).empty());
  step_rig(1);
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  auto hang = sent_cmd(COM_HANDUPASK);
  ASSERT_FALSE(hang.empty());
  EXPECT_EQ(hang[0].ip, unit_ip(1));
  EXPECT_TRUE(sent_cmd(COM_CALLASK).empty()) << "a new call over the old one";
  from(1, COM_HANDUPREPLY, {});
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  // Switched off, the stress test asks nothing more.
  rig(1, 0x23, B({0}));
  take();
  step_rig(120);
  EXPECT_TRUE(sent_cmd(COM_CALLASK).empty());
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

// A stress turn the tick had already posted when the rig switched the test off (it waits
// for the call-state mutex, here held as by a datagram being handled) sends no call and no
// hang-up once the switch-off has been answered.
TEST_F(RigCall, AStressTurnUnderWayWhenSwitchedOffSendsNothing) {
  for (bool talking : {false, true}) {
    SCOPED_TRACE(talking ? "during a talk" : "idle");
    rig(1, 0x23, B({1}));
    if (talking) talk_with_flat();
    const uint16_t before = state();
    take();
    {
      auto lock = call_state_lock();
      std::thread turn(T_Auto_Call);
      const Bytes off = rig_ask(1, 0x23, B({0}));
      auto_test_deal(off.data(), off.size(), kRigIp);
      lock.unlock();
      turn.join();
    }
    settle();
    EXPECT_TRUE(sent_cmd(COM_CALLASK).empty());
    EXPECT_TRUE(sent_cmd(COM_HANDUPASK).empty());
    EXPECT_EQ(state(), before);
    if (talking) {
      handup();
      from(1, COM_HANDUPREPLY, {});
      ASSERT_EQ(state(), STA_NORMALSTANDBY);
    }
  }
}

}  // namespace
