// Who may send which call command: the family-3 sender policy on its own, case by case.
#include <gtest/gtest.h>

#include "net/talkback.h"
#include "support/sender_policy.h"

namespace {

using namespace policytest;

class CallPolicy : public SenderPolicy {};

TEST_P(CallPolicy, Decides) {
  const Sender& c = GetParam();
  EXPECT_EQ(passes(c), c.allowed);
}

const Bytes kCloud = {10, 0, 0, 3};

INSTANTIATE_TEST_SUITE_P(
    Senders, CallPolicy,
    ::testing::Values(
        Sender{"unit_reply", talkback_policy, 0x381, kUnit, {10, 3, 5, 2}, true},
        Sender{"unit_reply_forged_ip", talkback_policy, 0x381, kUnit, {10, 3, 5, 3}, false},
        Sender{"unit_b_pick", talkback_policy, 0x303, kUnitB, {10, 3, 5, 194}, true},
        Sender{"guard_unit_reply", talkback_policy, 0x381, kGuardUnit, {10, 0, 1, 1}, true},
        Sender{"guard_station_by_config", talkback_policy, 0x381, kGuard, {10, 0, 1, 9}, true},
        Sender{"door_station_pick", talkback_policy, 0x303, kStation, {10, 3, 0, 16}, false},
        Sender{"cloud_speaks_for_the_peer", talkback_policy, 0x302, kStation, kCloud, true},
        Sender{"unit_monitor", talkback_policy, 0x304, kUnit, {10, 3, 5, 2}, true},
        Sender{"guard_monitor", talkback_policy, 0x304, kGuardUnit, {10, 0, 1, 1}, false},
        Sender{"cloud_monitor", talkback_policy, 0x304, kUnit, kCloud, false},
        Sender{"guard_intercept_answer", talkback_policy, 0x359, kGuard, {10, 0, 1, 2}, true},
        Sender{"unit_intercept_answer", talkback_policy, 0x359, kUnit, {10, 3, 5, 2}, false},
        Sender{"centre_record_answer", talkback_policy, 0x390, kManage, {10, 0, 0, 1}, true},
        Sender{"unit_record_answer", talkback_policy, 0x390, kUnit, {10, 3, 5, 2}, false},
        Sender{"centre_record_answer_forged_ip", talkback_policy, 0x390, kManage, {10, 3, 5, 2},
               false},
        Sender{"short_code_query", talkback_policy, 0x364, kUnit, {10, 3, 5, 2}, true},
        Sender{"short_code_query_forged", talkback_policy, 0x364, kUnit, {10, 3, 5, 66}, false}),
    sender_name);

}  // namespace
