// A remote unlock reaching the lock relay of the simulated board: the door family's door
// opening is the card decision's Door_Open, whose lock slot releases the station's locker.
#include <gtest/gtest.h>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "board/sim_door.h"
#include "doorcmd/door_support.h"
#include "media/gpio_ctrl.h"

namespace {

using namespace doortest;

void lock_release() {
  if (LOCKER_T* me = locker.load()) me->locker_unlock(me);
}
void lock_clear_held() {
  if (LOCKER_T* me = locker.load()) me->held_open.store(0);
}
void lock_hold() {
  if (LOCKER_T* me = locker.load()) me->held_open.store(1);
}
void lock_time(int ticks) {
  if (LOCKER_T* me = locker.load()) me->locker_set_unlock_time(me, ticks);
}
const ACCESS_OPS_T kAccess = {nullptr, nullptr, lock_release, lock_clear_held,
                              qv_elevator_ctrl, Send_DeleteAllCard, nullptr};
const DOOR_OPS_T kLockDoor = {Door_Open, lock_hold, lock_time, d_card, d_export, d_fee1, d_fee2};

class DoorRelay : public DoorStation {
 protected:
  void SetUp() override {
    DoorStation::SetUp();
    LocalCfg.Unlock_Time = 3;
    LocalCfg.KeyTone_Off = 1;
    ASSERT_EQ(gpio_ctrl_open(), 0);
    access_ops_set(&kAccess);
    door_ops_set(&kLockDoor);
  }
  void TearDown() override {
    access_ops_set(nullptr);
    gpio_ctrl_reset();
    DoorStation::TearDown();
  }
};

TEST_F(DoorRelay, UnitUnlockReleasesTheRelayForTheUnlockTime) {
  ASSERT_EQ(board_sim_gpio_state().relay, 0);
  unlock_from(1);
  EXPECT_EQ(board_sim_gpio_state().relay, 1);
  // The lock's own tick releases it again after Unlock_Time seconds.
  for (int i = 0; i < 40; ++i) locker_tick();
  EXPECT_EQ(board_sim_gpio_state().relay, 0);
}

TEST_F(DoorRelay, RefusedUnlockLeavesTheRelayOff) {
  Bytes wrong = kCode;
  wrong[3] ^= 0x10;
  unlock_from(1, wrong);
  from_peer(B6(kFlat), B4(kOtherUnitIp), COM_REMOTE_UNLOCK, kCode);  // a forged unit
  EXPECT_EQ(board_sim_gpio_state().relay, 0);
}

TEST_F(DoorRelay, BroadcastUnlockHoldsTheRelayAnHour) {
  const Bytes every = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  from_peer(B6(kGuard), B4(kGuardIp), COM_REMOTE_UNLOCK, kCode, every);
  EXPECT_EQ(board_sim_gpio_state().relay, 1);
  LOCKER_T* me = locker.load();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->held_open.load(), 1);
  EXPECT_EQ(me->unlock_time.load(), 36000);
  for (int i = 0; i < 600; ++i) locker_tick();  // a minute later
  EXPECT_EQ(board_sim_gpio_state().relay, 1);
}

}  // namespace
