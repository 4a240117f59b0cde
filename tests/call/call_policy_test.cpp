// Who may send which call command: the family-3 sender policy on its own, case by case.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/talkback.h"
#include "support/sender_policy.h"

namespace {

using policytest::Bytes;
using policytest::kGuard;
using policytest::kGuardUnit;
using policytest::kManage;
using policytest::kStation;
using policytest::kUnit;
using policytest::kUnitB;

// Every case goes to the family-3 policy.
struct Sender {
  // Used as the test name by the name generator below, so each name must be a unique, valid gtest
  // identifier.
  const char* name;
  uint16_t cmd;
  Bytes addr;  // source address code in the head
  Bytes ip;    // source IPv4 of the datagram
  // The verdict that passes must return for this command, address code and source IPv4 together.
  bool allowed;
};
// gtest prints a failing parameter through PrintTo, so only the case name appears instead of the
// byte vectors.
void PrintTo(const Sender& c, std::ostream* os) { *os << c.name; }

class CallPolicy : public ::testing::TestWithParam<Sender> {
 protected:
  // Reconfigures the policy's peers before every case, so each case starts from the same peer set.
  void SetUp() override { policytest::set_policy_peers(); }
};

TEST_P(CallPolicy, Decides) {
  const Sender& c = GetParam();
  // The address code alone does not decide: unit_reply and unit_reply_forged_ip differ only in the
  // last IPv4 byte, yet one passes and one fails.
  EXPECT_EQ(policytest::passes(talkback_policy, c.cmd, c.addr, c.ip), c.allowed);
}

// Source IPv4 of the cases where the cloud speaks for a peer; from it, 0x302 passes while 0x304
// does not.
const Bytes kCloud = {10, 0, 0, 3};

// The lambda gives each case its name as the test suffix, for example
// Senders/CallPolicy.Decides/unit_reply.
INSTANTIATE_TEST_SUITE_P(
    Senders, CallPolicy,
    ::testing::Values(
        Sender{"unit_reply", 0x381, kUnit, {10, 3, 5, 2}, true},
        Sender{"unit_reply_forged_ip", 0x381, kUnit, {10, 3, 5, 3}, false},
        Sender{"unit_b_pick", 0x303, kUnitB, {10, 3, 5, 194}, true},
        Sender{"guard_unit_reply", 0x381, kGuardUnit, {10, 0, 1, 1}, true},
        Sender{"guard_station_by_config", 0x381, kGuard, {10, 0, 1, 9}, true},
        Sender{"door_station_pick", 0x303, kStation, {10, 3, 0, 16}, false},
        Sender{"cloud_speaks_for_the_peer", 0x302, kStation, kCloud, true},
        Sender{"unit_monitor", 0x304, kUnit, {10, 3, 5, 2}, true},
        Sender{"guard_monitor", 0x304, kGuardUnit, {10, 0, 1, 1}, false},
        Sender{"cloud_monitor", 0x304, kUnit, kCloud, false},
        Sender{"guard_intercept_answer", 0x359, kGuard, {10, 0, 1, 2}, true},
        Sender{"unit_intercept_answer", 0x359, kUnit, {10, 3, 5, 2}, false},
        Sender{"centre_record_answer", 0x390, kManage, {10, 0, 0, 1}, true},
        Sender{"unit_record_answer", 0x390, kUnit, {10, 3, 5, 2}, false},
        Sender{"centre_record_answer_forged_ip", 0x390, kManage, {10, 3, 5, 2}, false},
        Sender{"short_code_query", 0x364, kUnit, {10, 3, 5, 2}, true},
        Sender{"short_code_query_forged", 0x364, kUnit, {10, 3, 5, 66}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
