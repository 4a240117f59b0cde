// Who may send which command of the door and card family and the lift family, case by case;
// and the password cipher against hand-written reference code and a published vector.
#include <gtest/gtest.h>

#include "doorcmd/door_support.h"
#include "net/door_cmd.h"
#include "net/talkback_msg.h"
#include "runtime/addr_code.h"
#include "runtime/local_config.h"
#include "support/sender_policy.h"

namespace {

using namespace policytest;

class DoorPolicy : public SenderPolicy {
 protected:
  void SetUp() override {
    SenderPolicy::SetUp();
    LocalCfg.CardCmd_IP = {10, 0, 0, 8};
    LocalCfg.CardCmd_Addr = {0x11, 0, 0, 0, 0, 8};
  }
};

TEST_P(DoorPolicy, Decides) {
  const Sender& c = GetParam();
  EXPECT_EQ(passes(c), c.allowed);
}

const Bytes kLift = {'5', 0x01, 0x02, 0x00, 0x01, 0x00};  // 10.3.0.1
Bytes unit_b_ip() {
  uint8_t ip[4];
  AddrToIP(kUnitB.data(), ip);
  return Bytes(ip, ip + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, DoorPolicy,
    ::testing::Values(
        // Remote unlock: indoor units, guard devices, the centre; each from its own address.
        Sender{"unlock_unit", door_policy, 0x409, kUnit, kUnitIp, true},
        Sender{"unlock_unit_b", door_policy, 0x409, kUnitB, unit_b_ip(), true},
        Sender{"unlock_unit_forged", door_policy, 0x409, kUnit, {10, 3, 5, 3}, false},
        Sender{"unlock_guard_unit", door_policy, 0x409, kGuardUnit, {10, 0, 1, 1}, true},
        Sender{"unlock_guard_by_config", door_policy, 0x409, kGuard, {10, 0, 1, 9}, true},
        Sender{"unlock_centre", door_policy, 0x409, kManage, kCentreIp, true},
        Sender{"unlock_centre_code_other_ip", door_policy, 0x409, kManage, kUnitIp, false},
        Sender{"unlock_door_station", door_policy, 0x409, kStation, {10, 3, 0, 16}, false},
        Sender{"unlock_lift", door_policy, 0x409, kLift, {10, 3, 0, 1}, false},
        // Card management: the centre or the card-command endpoint.
        Sender{"register_centre", door_policy, 0x402, kManage, kCentreIp, true},
        Sender{"register_endpoint", door_policy, 0x402, {0x11, 0, 0, 0, 0, 8}, {10, 0, 0, 8}, true},
        Sender{"register_endpoint_ip_other_code", door_policy, 0x402, kUnit, {10, 0, 0, 8}, false},
        Sender{"register_unit", door_policy, 0x402, kUnit, kUnitIp, false},
        Sender{"delete_guard", door_policy, 0x403, kGuardUnit, {10, 0, 1, 1}, false},
        Sender{"delete_all_centre", door_policy, 0x404, kManage, kCentreIp, true},
        Sender{"delete_all_station", door_policy, 0x404, kStation, {10, 3, 0, 16}, false},
        Sender{"count_unit", door_policy, 0x405, kUnit, kUnitIp, false},
        Sender{"check_centre", door_policy, 0x407, kManage, kCentreIp, true},
        Sender{"card_file_centre", door_policy, 0x410, kManage, kCentreIp, true},
        Sender{"card_file_unit", door_policy, 0x410, kUnit, kUnitIp, false},
        Sender{"report_answer_centre", door_policy, 0x481, kManage, kCentreIp, true},
        Sender{"report_answer_unit", door_policy, 0x481, kUnit, kUnitIp, false},
        Sender{"add_answer_forged", door_policy, 0x482, kManage, {10, 0, 0, 2}, false},
        Sender{"delete_answer_centre", door_policy, 0x483, kManage, kCentreIp, true},
        // No password ask pending: nobody answers one.
        Sender{"password_answer_unasked", door_policy, 0x488, kUnit, kUnitIp, false},
        Sender{"other_genuine", door_policy, 0x4FF, kStation, {10, 3, 0, 16}, true},
        Sender{"other_forged", door_policy, 0x4FF, kStation, {10, 3, 0, 17}, false},
        // Lift family: the floor answer only from the unit asked (none asked here).
        Sender{"floor_answer_unasked", elevator_policy, 0x88A, kUnit, kUnitIp, false},
        Sender{"lift_come", elevator_policy, 0x881, kLift, {10, 3, 0, 1}, true},
        Sender{"lift_come_forged", elevator_policy, 0x881, kLift, {10, 3, 0, 2}, false}),
    sender_name);

// ---- cipher ----------------------------------------------------------------------------------

TEST(DoorTea, PublishedVectorOfTheZeroKey) {
  uint8_t block[8] = {};
  const uint8_t key[16] = {};
  tea_encrypt(block, key);
  const uint8_t expect[8] = {0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40};
  EXPECT_EQ(Bytes(block, block + 8), Bytes(expect, expect + 8));
  tea_decrypt(block, key);
  EXPECT_EQ(Bytes(block, block + 8), Bytes(8, 0));
}

TEST(DoorTea, PasswordBlockIsBigEndianUnderThePasswordKey) {
  // The six digits 1 2 3 4 5 6 and two zero bytes, read as words 0x01020304 0x05060000.
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  tea_encrypt_block(block);
  EXPECT_EQ(Bytes(block, block + 8),
            doortest::reference_tea_block({1, 2, 3, 4, 5, 6, 0, 0}, doortest::kPasswdKey));
  // The reference itself on the published vector: zero key, zero block.
  const uint32_t zero[4] = {};
  EXPECT_EQ(doortest::reference_tea_block(Bytes(8, 0), zero),
            (Bytes{0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40}));
}

TEST(DoorTea, DecryptUndoesEncryptUnderAnyKey) {
  const uint8_t key[16] = {0x3c, 0x71, 0xe0, 0xa9, 0x5f, 0x28, 0xd4, 0xb6,
                           0x17, 0x0e, 0x9a, 0x3d, 0x62, 0xc8, 0x5f, 0x04};
  for (int i = 0; i < 64; ++i) {
    uint8_t block[8], copy[8];
    for (int j = 0; j < 8; ++j) block[j] = copy[j] = static_cast<uint8_t>(i * 37 + j * 11);
    tea_encrypt(block, key);
    EXPECT_NE(Bytes(block, block + 8), Bytes(copy, copy + 8));
    tea_decrypt(block, key);
    EXPECT_EQ(Bytes(block, block + 8), Bytes(copy, copy + 8));
  }
}

}  // namespace
