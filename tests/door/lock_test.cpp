// The door lock on the manual tick, against a fake GPIO driver whose inputs the test sets
// before each tick: debouncing of the door contact, the unlock time and the re-lock by the
// door, the exit button, and the door-open alarm with its repeats, re-arm, beep and the
// things that silence it.
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>

#include "board/tick.h"
#include "door_fixture.h"
#include "media/audio_player.h"
#include "media/gpio_ctrl.h"
#include "net/call_ops.h"
#include "net/manage.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "support/test_root.h"

namespace {

std::mutex g_mu;
std::atomic<int> g_tick{0};                   // ticks handled by locker_tick
std::vector<std::pair<int, std::string>> g_alarms;  // (tick, destination)
std::vector<int> g_beeps;                     // ticks
std::vector<std::string> g_boxes;
std::vector<std::string> g_unlock_reports;

std::string dest(const uint8_t a[6], const uint8_t ip[4], int port) {
  char b[64];
  std::snprintf(b, sizeof b, "%c@%u.%u.%u.%u:%d", a[0], ip[0], ip[1], ip[2], ip[3], port);
  return b;
}
void record_alarm(const uint8_t a[6], const uint8_t ip[4], int port) {
  std::lock_guard lk(g_mu);
  g_alarms.emplace_back(g_tick.load(), dest(a, ip, port));
}
void record_sound(const char* path) {
  std::lock_guard lk(g_mu);
  EXPECT_STREQ(path, "./Resources/audio/1-4.pcm.alaw");
  g_beeps.push_back(g_tick.load());
}
void record_box(int title, int text, int ticks) {
  std::lock_guard lk(g_mu);
  g_boxes.push_back(std::to_string(title) + "/" + std::to_string(text) + "/" +
                    std::to_string(ticks));
}
void record_unlock_report(const uint8_t a[6], const uint8_t ip[4], int port, uint8_t reason,
                          const uint8_t extra[4]) {
  std::lock_guard lk(g_mu);
  char b[96];
  std::snprintf(b, sizeof b, "%s reason %u %02X%02X%02X%02X", dest(a, ip, port).c_str(), reason,
                extra[0], extra[1], extra[2], extra[3]);
  g_unlock_reports.push_back(b);
}

const CALL_EXT_OPS_T kExtOps = [] {
  CALL_EXT_OPS_T ops{};
  ops.Send_UnlockUpLoad = record_unlock_report;
  return ops;
}();

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_list_init();
    gpio_ctrl_reset();
    {
      std::lock_guard lk(g_mu);
      g_alarms.clear();
      g_beeps.clear();
      g_boxes.clear();
      g_unlock_reports.clear();
    }
    g_tick = 0;
    DoorAlarm_Acked = 0;
    ALARM_DOOR_OPEN = 0;
    Audio_StreamFlag = 0;
    {
      auto lk = localcfg_lock();
      LocalCfg.Unlock_Time = 30;
      LocalCfg.DoorAlarm_Off = 0;
      LocalCfg.AlarmTone_Off = 0;
      LocalCfg.device_tpye = '2';
      LocalCfg.Self_Addr = {'m', 0x01, 0x02, 0x00, 0x01, 0x00};
      LocalCfg.Manage_Addr = {'z', 0, 0, 0, 0, 1};
      LocalCfg.Manage_IP = {10, 0, 0, 1};
      LocalCfg.GuardUnit_Addr = {'w', 1, 2, 0, 0, 1};
      LocalCfg.GuardUnit_IP = {10, 0, 0, 2};
      LocalCfg.Guard_Addr = {'v', 0, 0, 0, 0, 9};
      LocalCfg.Guard_IP = {10, 0, 0, 3};
    }
    GPIO_HOOKS_T h{};
    h.Send_ALARM = record_alarm;
    h.messagebox_popup_info = record_box;
    gpio_set_hooks(h);
    call_ext_ops_set(&kExtOps);
    door_set_sound_player(record_sound);
    sim_device_override("/dev/gpio_ctrl", &gpio_);
    ASSERT_EQ(gpio_ctrl_open(), 0);
    ASSERT_NE(locker.load(), nullptr);
    gpio_.take_requests();
    tick_use_manual();
    tick_reset();
    timer_ = std::thread([] {
      while (tick_wait() >= 0) {
        ++g_tick;
        locker_tick();
      }
    });
  }
  void TearDown() override {
    tick_shutdown();
    timer_.join();
    tick_reset();
    tick_use_real();
    gpio_ctrl_reset();
    gpio_set_hooks({});
    call_ext_ops_set(nullptr);
    door_set_sound_player(nullptr);
    sim_device_override("/dev/gpio_ctrl", nullptr);
    Audio_StreamFlag = 0;
  }
  // n ticks with these inputs.
  void ticks(unsigned n, bool door_open, bool exit_pressed = false) {
    gpio_.set_inputs(door_open, exit_pressed);
    tick_step(n);
  }
  void unlock() { locker.load()->locker_unlock(locker.load()); }
  LOCKER_T& lk() { return *locker.load(); }
  std::vector<std::pair<int, std::string>> alarms() {
    std::lock_guard l(g_mu);
    return g_alarms;
  }
  std::vector<int> beeps() {
    std::lock_guard l(g_mu);
    return g_beeps;
  }
  // The door has been seen closed, then stays open until the alarm is raised; returns the
  // tick of the first report.
  int open_until_alarm() {
    ticks(1, false);
    ticks(3, true);  // seen open at the third reading; open_ticks 1
    ticks(kDoorAlarmLimit - 1, true);
    EXPECT_EQ(lk().alarm.load(), 1);
    return g_tick.load();
  }

  TestRoot root_;
  FakeGpio gpio_;
  std::thread timer_;
};

const std::string kManage = "z@10.0.0.1:8300";
const std::string kGuardUnit = "w@10.0.0.2:8300";
const std::string kGuard = "v@10.0.0.3:8300";

}  // namespace

TEST_F(LockTest, TheDoorCountsAsOpenAfterThreeReadingsAndAsClosedAfterTen) {
  ticks(1, false);
  ticks(2, true);  // 200 ms open: a bounce
  ticks(1, false);
  EXPECT_EQ(lk().door_closed.load(), 1);
  ticks(2, true);
  EXPECT_EQ(lk().door_closed.load(), 1);
  ticks(1, true);
  EXPECT_EQ(lk().door_closed.load(), 0);
  ticks(9, false);
  ticks(1, true);  // an open reading starts the count again
  ticks(9, false);
  EXPECT_EQ(lk().door_closed.load(), 0);
  ticks(1, false);
  EXPECT_EQ(lk().door_closed.load(), 1);
  EXPECT_EQ(Local.Door_Closed.load(), 1u);
}

// A failed input read is not an open door: the last reading stands, so no false door-open
// alarm follows, and the failure is logged once, not on every tick.
TEST_F(LockTest, AFailedInputReadKeepsTheLastReadingAndIsLoggedOnce) {
  log_set_log_switch(kLogSwitchOn);
  ticks(1, false);  // closed, button released
  gpio_.set_read_fail(true);
  tick_step(kDoorAlarmLimit + 60);
  EXPECT_EQ(lk().door_closed.load(), 1);
  EXPECT_EQ(lk().alarm.load(), 0);
  EXPECT_TRUE(alarms().empty());
  {
    std::lock_guard l(g_mu);
    EXPECT_TRUE(g_unlock_reports.empty());  // nor an exit-button press
  }
  gpio_.set_read_fail(false);
  ticks(3, true);  // readings again: the door opens as usual
  EXPECT_EQ(lk().door_closed.load(), 0);
  log_set_log_switch(0);
  std::ifstream in(root_.working() + "/syslog_1.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t n = 0;
  for (size_t at = log.find(">error:gpio_ctrl read"); at != std::string::npos;
       at = log.find(">error:gpio_ctrl read", at + 1))
    ++n;
  EXPECT_EQ(n, 1u);
}

TEST_F(LockTest, TheRelayStaysOnForTheUnlockTimeUnlessTheDoorOpensAndCloses) {
  struct Case {
    const char* what;
    uint8_t unlock_time;
    bool use_door;
    unsigned on_ticks;  // ticks after the unlock with the relay still on
  };
  const Case cases[] = {
      // 3 s: off at the 30th tick.
      {"door untouched", 3, false, 29},
      // 30 s: opened after 1 s (3 readings), 5 s open, closed: off at the 10th closed reading.
      {"door opened and closed", 30, true, 10 + 3 + 50 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto l = localcfg_lock();
      LocalCfg.Unlock_Time = c.unlock_time;
    }
    ticks(1, false);
    gpio_.take_requests();
    unlock();
    EXPECT_EQ(gpio_.take_requests(), (std::vector<unsigned long>{0x40046705}));
    EXPECT_EQ(Local.Relay_State.load(), 1u);
    if (c.use_door) {
      ticks(10, false);
      ticks(3 + 50, true);
      ticks(9, false);
    } else {
      ticks(c.on_ticks, false);
    }
    EXPECT_EQ(gpio_.relay(), 1);
    EXPECT_EQ(lk().unlocked.load(), 1);
    ticks(1, false);
    EXPECT_EQ(gpio_.relay(), 0);
    EXPECT_EQ(lk().unlocked.load(), 0);
    EXPECT_EQ(Local.Relay_State.load(), 0u);
    EXPECT_EQ(gpio_.take_requests().back(), 0x40046706u);
  }
}

TEST_F(LockTest, TheExitButtonOpensOnceWhileHeldAndAgainOnlyAfterRelease) {
  {
    auto l = localcfg_lock();
    LocalCfg.Unlock_Time = 1;
  }
  ticks(1, false, true);
  EXPECT_EQ(gpio_.relay(), 1);
  ticks(20, false, true);  // held: the relay times out and is not opened again
  EXPECT_EQ(gpio_.relay(), 0);
  ticks(1, false, false);
  ticks(1, false, true);
  EXPECT_EQ(gpio_.relay(), 1);
  std::lock_guard l(g_mu);
  // Reported to the centre with reason 30 and the four bytes after the kind byte of Self_Addr.
  EXPECT_EQ(g_unlock_reports, (std::vector<std::string>(2, kManage + " reason 30 01020001")));
  EXPECT_EQ(g_boxes, (std::vector<std::string>(2, "12/7/20")));
}

TEST_F(LockTest, ADoorLeftOpenReportsRepeatsTwiceBeepsAndReportsAgainEvery1200Ticks) {
  for (uint8_t kind : {uint8_t('2'), uint8_t(0x13)}) {
    SCOPED_TRACE(int(kind));
    {
      auto l = localcfg_lock();
      LocalCfg.device_tpye = kind;
    }
    {
      std::lock_guard l(g_mu);
      g_alarms.clear();
      g_beeps.clear();
    }
    ALARM_DOOR_OPEN = 0;
    const int t0 = open_until_alarm();
    ticks(1200, true);
    const std::vector<std::string> round =
        kind == '2' ? std::vector<std::string>{kManage, kGuardUnit, kGuard}
                    : std::vector<std::string>{kManage, kGuard};
    std::vector<std::pair<int, std::string>> want;
    for (int at : {t0, t0 + 51, t0 + 102, t0 + 1200})
      for (const auto& d : round) want.emplace_back(at, d);
    EXPECT_EQ(alarms(), want);
    EXPECT_EQ(ALARM_DOOR_OPEN.load(), 4);
    // A beep every third tick from the tick the alarm was raised.
    const std::vector<int> b = beeps();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.front(), t0 + 2);
    for (size_t i = 1; i < b.size(); ++i) ASSERT_EQ(b[i] - b[i - 1], 3) << i;
    // Closed: the alarm ends and stays quiet.
    ticks(10, false);
    EXPECT_EQ(lk().alarm.load(), 0);
    EXPECT_EQ(door_alarm_raised(), 0);
    const size_t n = alarms().size(), nb = beeps().size();
    ticks(200, false);
    EXPECT_EQ(alarms().size(), n);
    EXPECT_EQ(beeps().size(), nb);
  }
}

TEST_F(LockTest, TheRepeatsStopOnAcknowledgementOrReLock) {
  struct Case {
    const char* what;
    std::function<void(LockTest&)> stop;
  };
  const Case cases[] = {
      {"centre's acknowledgement", [](LockTest&) { DoorAlarm_Acked = 1; }},
      {"re-lock", [](LockTest&) { locker.load()->locker_lock(locker.load()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard l(g_mu);
      g_alarms.clear();
    }
    const int t0 = open_until_alarm();
    c.stop(*this);
    ticks(1199, true);
    EXPECT_EQ(alarms().size(), 3u) << "only the first report";
    ticks(1, true);  // the re-arm reports again and clears the acknowledgement
    EXPECT_EQ(alarms().size(), 6u);
    EXPECT_EQ(alarms().back().first, t0 + 1200);
    ticks(10, false);
  }
}

TEST_F(LockTest, NothingIsReportedOrBeepedWhenSilencedButTheAlarmIsStillKept) {
  struct Case {
    const char* what;
    uint8_t door_alarm_off, tone_off;
    int streaming;
    uint8_t held_open;
    bool reports, beeps;
  };
  const Case cases[] = {
      {"DoorAlarm_Off", 1, 0, 0, 0, false, false},
      {"AlarmTone_Off", 0, 1, 0, 0, true, false},
      {"call audio streaming", 0, 0, 1, 0, true, false},
      {"held open by a broadcast unlock", 0, 0, 0, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto l = localcfg_lock();
      LocalCfg.DoorAlarm_Off = c.door_alarm_off;
      LocalCfg.AlarmTone_Off = c.tone_off;
    }
    Audio_StreamFlag = c.streaming;
    lk().held_open = c.held_open;
    {
      std::lock_guard l(g_mu);
      g_alarms.clear();
      g_beeps.clear();
    }
    open_until_alarm();
    ticks(300, true);
    EXPECT_EQ(door_alarm_raised(), 1);
    EXPECT_EQ(!alarms().empty(), c.reports);
    EXPECT_EQ(!beeps().empty(), c.beeps);
    ticks(10, false);
    lk().held_open = 0;
  }
}

// A broadcast unlock holds the door open without alarms only until the next opening: a door
// still open then is reported at once, repeated and re-armed as any other.
TEST_F(LockTest, ADoorStillOpenWhenTheHoldEndsIsReportedAgain) {
  lk().held_open = 1;
  open_until_alarm();
  ticks(300, true);
  ASSERT_TRUE(alarms().empty());
  ticks(1, true, true);  // the exit button opens the door: the hold ends
  ticks(1, true, false);
  EXPECT_EQ(lk().held_open.load(), 0);
  const auto first = alarms();
  ASSERT_EQ(first.size(), 3u);
  const int t1 = first.front().first;
  EXPECT_LE(t1, g_tick.load());
  EXPECT_GE(t1, g_tick.load() - 1);
  ticks(1200, true);
  std::vector<int> at;
  for (const auto& a : alarms())
    if (a.second == kManage) at.push_back(a.first);
  EXPECT_EQ(at, (std::vector<int>{t1, t1 + 51, t1 + 102, t1 + 1200}));
  EXPECT_FALSE(beeps().empty());
  ticks(10, false);
  EXPECT_EQ(lk().alarm.load(), 0);
}

TEST_F(LockTest, ADoorOpenSinceStartRaisesNoAlarmUntilSeenClosed) {
  gpio_ctrl_reset();
  gpio_.set_inputs(true, false);
  ASSERT_EQ(gpio_ctrl_open(), 0);  // the locker reads the open door at creation
  ticks(2 * kDoorAlarmLimit, true);
  EXPECT_EQ(lk().alarm.load(), 0);
  EXPECT_TRUE(alarms().empty());
  ticks(10, false);
  ticks(3 + kDoorAlarmLimit, true);
  EXPECT_EQ(lk().alarm.load(), 1);
  EXPECT_EQ(alarms().size(), 3u);
}

TEST_F(LockTest, TheTestModeHoldStopsTheTick) {
  gpio_test_mode_hold = true;
  ticks(1, false, true);
  EXPECT_EQ(gpio_.relay(), 0);
  gpio_test_mode_hold = false;
  ticks(1, false, true);
  EXPECT_EQ(gpio_.relay(), 1);
}

TEST_F(LockTest, TheMirrorFollowsOnlyASwitchTheDriverAccepted) {
  gpio_.set_fail(true);
  EXPECT_EQ(gpio_ctrl_write(GPIO_OUT_RELAY, 1), -1);
  EXPECT_EQ(Local.Relay_State.load(), 0u);
  gpio_.set_fail(false);
  EXPECT_EQ(gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 1), 0);
  EXPECT_EQ(Local.Camera_Light.load(), 1u);
  EXPECT_EQ(gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 2), 0);  // anything but 1 is off
  EXPECT_EQ(Local.Keypad_Light.load(), 0u);
  gpio_.take_requests();
  EXPECT_EQ(gpio_ctrl_write(7, 1), 0);
  EXPECT_TRUE(gpio_.take_requests().empty());
}

// Door_Open (cards on the window thread, remote unlocks on the command thread, the exit
// button) from three threads while the tick runs: each unlock gets its full time.
TEST_F(LockTest, UnlocksFromThreeThreadsBesideTheTick) {
  {
    auto l = localcfg_lock();
    LocalCfg.Unlock_Time = 2;
  }
  std::atomic<bool> go{true};
  std::vector<std::thread> openers;
  for (int t = 0; t < 3; ++t) {
    openers.emplace_back([&] {
      while (go.load()) {
        LOCKER_T* me = locker.load();
        me->locker_unlock(me);
        me->held_open = 0;
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 200; ++i) ticks(1, i % 40 < 5);
  go = false;
  for (auto& t : openers) t.join();
  ticks(10, false);
  unlock();
  ticks(19, false);
  EXPECT_EQ(gpio_.relay(), 1) << "a fresh unlock keeps its whole time";
  ticks(1, false);
  EXPECT_EQ(gpio_.relay(), 0);
}
