// Who may send which command of the management, alarm, information and test-and-config
// families: each family's sender policy on its own, case by case.
#include <gtest/gtest.h>

#include "net/manage.h"
#include "support/sender_policy.h"

namespace {

using namespace policytest;

// ManagePolicy adds nothing to SenderPolicy; it gives the parameterised cases below a suite of
// their own, so each appears as Senders/ManagePolicy.<case name>.
class ManagePolicy : public SenderPolicy {};

// Each case names a policy function, a command code, the sender kind and the datagram's source
// IPv4, and the verdict from passes() must equal the case's allowed flag.
TEST_P(ManagePolicy, Decides) {
  const Sender& c = GetParam();
  EXPECT_EQ(passes(c), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ManagePolicy,
    ::testing::Values(
        // Family 7.
        Sender{"ping_ask_from_nowhere", manage_policy, 0x701, kStation, {0, 0, 0, 0}, true},
        Sender{"ping_ask_from_a_stranger", manage_policy, 0x701, kUnit, {10, 9, 9, 9}, true},
        Sender{"ping_reply_genuine", manage_policy, 0x781, kStation, {10, 3, 0, 16}, true},
        Sender{"ping_reply_forged", manage_policy, 0x781, kStation, {10, 3, 0, 17}, false},
        Sender{"version_ask_unit", manage_policy, 0x702, kUnit, kUnitIp, true},
        Sender{"version_ask_forged", manage_policy, 0x702, kUnit, {10, 3, 5, 3}, false},
        Sender{"time_ask_unit", manage_policy, 0x703, kUnit, kUnitIp, true},
        Sender{"time_reply_centre", manage_policy, 0x704, kManage, kCentreIp, true},
        Sender{"time_reply_centre_code_other_ip", manage_policy, 0x704, kManage, kUnitIp, false},
        Sender{"time_reply_unit", manage_policy, 0x704, kUnit, kUnitIp, false},
        Sender{"time_reply_guard", manage_policy, 0x704, kGuardUnit, {10, 0, 1, 1}, false},
        Sender{"pc_ping_centre", manage_policy, 0x706, kManage, kCentreIp, true},
        Sender{"read_mac_guard_by_config", manage_policy, 0x707, kGuard, {10, 0, 1, 9}, true},
        Sender{"dial_mode_centre", manage_policy, 0x70B, kManage, kCentreIp, true},
        Sender{"dial_mode_unit", manage_policy, 0x70B, kUnit, kUnitIp, false},
        // Family 5.
        Sender{"alarm_ack_centre", alarm_policy, 0x581, kManage, kCentreIp, true},
        Sender{"alarm_ack_guard_unit", alarm_policy, 0x581, kGuardUnit, {10, 0, 1, 1}, true},
        Sender{"alarm_ack_guard_unit_config", alarm_policy, 0x581, kGuardUnit, {238, 0, 0, 2},
               true},
        Sender{"alarm_ack_guard", alarm_policy, 0x581, kGuard, {10, 0, 1, 2}, true},
        Sender{"alarm_ack_unit", alarm_policy, 0x581, kUnit, kUnitIp, false},
        Sender{"alarm_ack_station", alarm_policy, 0x581, kStation, {10, 3, 0, 16}, false},
        Sender{"alarm_ack_forged_centre", alarm_policy, 0x581, kManage, {10, 0, 0, 2}, false},
        Sender{"alarm_other_genuine", alarm_policy, 0x501, kStation, {10, 3, 0, 16}, true},
        // Family 6.
        Sender{"info_centre", info_policy, 0x601, kManage, kCentreIp, true},
        Sender{"info_guard", info_policy, 0x601, kGuard, {10, 0, 1, 2}, false},
        Sender{"info_unit", info_policy, 0x601, kUnit, kUnitIp, false},
        Sender{"info_other_genuine", info_policy, 0x681, kUnit, kUnitIp, true},
        // Family 1.
        Sender{"restart_centre", test_config_policy, 0x106, kManage, kCentreIp, true},
        Sender{"restart_station", test_config_policy, 0x106, kStation, {10, 3, 0, 16}, false},
        Sender{"restart_forged", test_config_policy, 0x106, kManage, {10, 3, 0, 16}, false},
        Sender{"test_model_genuine", test_config_policy, 0x101, kStation, {10, 3, 0, 16}, true},
        Sender{"test_model_forged", test_config_policy, 0x101, kStation, {10, 3, 0, 99}, false},
        Sender{"mac_set_genuine", test_config_policy, 0x105, kStation, {10, 3, 0, 16}, true},
        Sender{"mac_set_from_nowhere", test_config_policy, 0x105, kStation, {0, 0, 0, 0},
               false}),
    sender_name);

}  // namespace
