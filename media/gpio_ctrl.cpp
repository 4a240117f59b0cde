// The GPIO device, the lock object and its tick, the door-open alarm cycle.
#include "media/gpio_ctrl.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <new>

#include "board/board.h"
#include "board/door_dev.h"
#include "media/audio_player.h"
#include "net/call_ops.h"
#include "net/manage.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/system_state.h"

std::atomic<LOCKER_T*> locker{nullptr};
std::atomic<bool> gpio_test_mode_hold{false};

void day_night_reset();  // day_night.cpp
void day_night_counter_clear();
void sensor_params_init();

namespace {

constexpr int kAlarmPort = 8300;
constexpr uint8_t kExitUnlockReason = 30;
constexpr int kClosedDebounce = 10;  // 1 s of closed readings before the door counts as shut
constexpr int kOpenDebounce = 3;     // 300 ms of open readings before it counts as open
constexpr int kBeepEvery = 3;

std::atomic<int> g_fd{-1};
std::atomic<door_sound_fn> g_sound{nullptr};

std::mutex g_hooks_mu;
GPIO_HOOKS_T g_hooks{};

// Timer-thread state of the door contact and the alarm cycle (atomics: tests read them).
std::atomic<int> g_debounce{0};
std::atomic<bool> g_seen_closed{false};
std::atomic<int> g_raised{0};
std::atomic<int> g_beep{0};
std::atomic<int32_t> g_rearm{0};
std::atomic<int32_t> g_repeats{0};
std::atomic<int32_t> g_repeat_cd{0};

// The last input reading (closed, released until the first one), and whether reads fail now.
std::atomic<int> g_last_closed{1};
std::atomic<int> g_last_exit_level{1};
std::atomic<bool> g_read_failing{false};

int unlock_time_ticks() {
  auto lk = localcfg_lock();
  return LocalCfg.Unlock_Time * 10;
}

int relay_off_locked(LOCKER_T* me) {
  DoorAlarm_Acked.store(1);
  gpio_ctrl_write(GPIO_OUT_RELAY, 0);
  me->unlocked.store(0);
  me->unlock_ticks.store(0);
  return 0;
}

void door_open() {
  if (auto fn = gpio_hooks().Door_Open) {
    fn();
    return;
  }
  LOCKER_T* me = locker.load();
  if (me == nullptr) return;
  me->locker_unlock(me);
  me->held_open.store(0);
}

void exit_button_pressed() {
  door_open();
  std::array<uint8_t, 6> addr;
  std::array<uint8_t, 4> ip;
  std::array<uint8_t, 4> self;
  {
    auto lk = localcfg_lock();
    addr = LocalCfg.Manage_Addr;
    ip = LocalCfg.Manage_IP;
    std::memcpy(self.data(), LocalCfg.Self_Addr.data() + 1, 4);
  }
  if (const CALL_EXT_OPS_T* ops = call_ext_ops(); ops && ops->Send_UnlockUpLoad)
    ops->Send_UnlockUpLoad(addr.data(), ip.data(), kAlarmPort, kExitUnlockReason, self.data());
  if (auto box = gpio_hooks().messagebox_popup_info) box(12, 7, 20);
}

// The door is open this tick: count towards the alarm, raise it once the door has been open
// for the limit (only for a door seen closed since start), then beep and run the cycle.
void door_open_tick(LOCKER_T* me) {
  if (me->open_ticks.load() < me->alarm_limit.load()) me->open_ticks.fetch_add(1);
  if (me->open_ticks.load() < me->alarm_limit.load() || !g_seen_closed.load()) return;
  if (me->alarm.load() == 0) {
    me->alarm.store(1);
    g_raised.store(1);
    g_beep.store(0);
    door_alarm_arm();
    // The cycle's countdowns start with the next tick: repeats 51 and 102 ticks after the
    // first report, a new report every 1200 ticks.
    door_alarm_beep();
    return;
  }
  door_alarm_beep();
  door_alarm_tick();
}

}  // namespace

// ---- the device --------------------------------------------------------------------------------

int gpio_ctrl_open() {
  const int fd = board_open(kGpioCtrlDev, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    syslog_printf(" %s open failed!,errno=%d\r\n", kGpioCtrlDev, errno);
    return -1;
  }
  syslog_printf(" %s is now opened\r\n", kGpioCtrlDev);
  g_fd.store(fd);
  LOCKER_T* me = locker_new(kDoorAlarmLimit, unlock_time_ticks());
  if (LOCKER_T* old = locker.exchange(me)) locker_delete(old);
  return 0;
}

int gpio_ctrl_init() {
  syslog_printf(">gpio_ctrl_init...\r\n");
  if (gpio_ctrl_open() != 0) system_exit(1);
  keypad_light_set(0);
  set_night_mode(0);
  day_night_counter_clear();
  sensor_params_init();
  return 0;
}

int gpio_ctrl_write(int output, int on) {
  unsigned long req;
  std::atomic<uint32_t>* mirror;
  on = on == 1 ? 1 : 0;
  switch (output) {
    case GPIO_OUT_KEYPAD_LIGHT:
      req = on ? kGpioKeypadLightOn : kGpioKeypadLightOff, mirror = &Local.Keypad_Light;
      break;
    case GPIO_OUT_CAMERA_LIGHT:
      req = on ? kGpioCameraLightOn : kGpioCameraLightOff, mirror = &Local.Camera_Light;
      break;
    case GPIO_OUT_RELAY:
      req = on ? kGpioRelayOn : kGpioRelayOff, mirror = &Local.Relay_State;
      break;
    default:
      return 0;
  }
  const int fd = g_fd.load();
  if (fd < 0) return fd;
  const int rc = board_ioctl(fd, req, nullptr);
  // The mirror shows what the device did: a refused switch leaves the output as it was.
  if (rc == 0) mirror->store(static_cast<uint32_t>(on));
  else syslog_printf(">gpio_ctrl_write(%d,%d) failed, errno=%d\r\n", output, on, errno);
  return rc;
}

int gpio_ctrl_read_inputs(int* exit_level) {
  if (const int fd = g_fd.load(); fd < 0) {
    syslog_printf(">error:fd_gpio_ctrl=%d\r\n", fd);
    return 0;
  }
  const int closed = gpio_ctrl_read_inputs_checked(exit_level);
  if (closed >= 0) return closed;
  // A failed read says nothing about the door: the last reading stands (taken for an open
  // door, it would raise a false door-open alarm two minutes later).
  if (exit_level) *exit_level = g_last_exit_level.load();
  return g_last_closed.load();
}

int gpio_ctrl_read_inputs_checked(int* exit_level) {
  const int fd = g_fd.load();
  if (fd < 0) {
    syslog_printf(">error:fd_gpio_ctrl=%d\r\n", fd);
    return -1;
  }
  uint32_t word = 0;
  ssize_t n;
  do {
    n = board_read(fd, &word, sizeof word);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof word)) {
    // Logged once until the inputs read again.
    if (!g_read_failing.exchange(true))
      syslog_printf(">error:gpio_ctrl read %zd, errno=%d\r\n", n, errno);
    return -1;
  }
  if (g_read_failing.exchange(false)) syslog_printf(">gpio_ctrl inputs read again\r\n");
  const int closed = (word & kGpioInDoorOpen) ? 0 : 1;
  const int level = (word & kGpioInExitReleased) ? 1 : 0;
  g_last_closed.store(closed);
  g_last_exit_level.store(level);
  Local.Door_Closed.store(static_cast<uint32_t>(closed));
  Local.Exit_Button.store(static_cast<uint32_t>(level));
  if (exit_level) *exit_level = level;
  return closed;
}

// ---- the lock ----------------------------------------------------------------------------------

LOCKER_T* locker_new(int alarm_limit, int unlock_time) {
  syslog_printf("locker_new\r\n");
  void* mem = mem_new("locker", sizeof(LOCKER_T));
  if (mem == nullptr) return nullptr;
  auto* me = new (mem) LOCKER_T{};
  syslog_printf("locker_init,me=%p\r\n", static_cast<void*>(me));
  me->locker_set_alarm_limit = locker_set_alarm_limit;
  me->locker_set_unlock_time = locker_set_unlock_time;
  me->locker_unlock = locker_unlock;
  me->locker_lock = locker_lock;
  me->locker_tick = locker_tick;
  me->locker_set_alarm_limit(me, alarm_limit);
  me->locker_set_unlock_time(me, unlock_time);
  int level = 1;
  me->door_closed.store(gpio_ctrl_read_inputs(&level));
  me->exit_level.store(level);
  me->locker_lock(me);
  return me;
}

void locker_delete(LOCKER_T* me) {
  if (me == nullptr) return;
  me->~LOCKER_T();
  mem_free(me);
}

int locker_set_alarm_limit(LOCKER_T* me, int ticks) {
  me->alarm_limit.store(ticks);
  return 0;
}

int locker_set_unlock_time(LOCKER_T* me, int ticks) {
  me->unlock_time.store(ticks < 1 ? 1 : ticks);
  return 0;
}

int locker_unlock(LOCKER_T* me) {
  const int ticks = unlock_time_ticks();
  std::lock_guard lk(me->mutex);
  me->locker_set_unlock_time(me, ticks);
  gpio_ctrl_write(GPIO_OUT_RELAY, 1);
  me->unlocked.store(1);
  me->unlock_ticks.store(0);
  return 0;
}

int locker_lock(LOCKER_T* me) {
  std::lock_guard lk(me->mutex);
  return relay_off_locked(me);
}

void locker_tick() {
  LOCKER_T* me = locker.load();
  if (me == nullptr || gpio_test_mode_hold.load()) return;
  int exit_in = 1;
  const int closed_in = gpio_ctrl_read_inputs(&exit_in);

  // 1. The exit button opens on its falling edge only: held down, it opens once.
  if (me->exit_level.load() == 1 && exit_in == 0) {
    me->exit_level.store(0);
    exit_button_pressed();
  } else if (me->exit_level.load() == 0 && exit_in == 1) {
    me->exit_level.store(1);
  }

  // 2. The door contact, debounced with one counter.
  if (me->door_closed.load() == 0) {
    if (closed_in) {
      if (g_debounce.fetch_add(1) + 1 >= kClosedDebounce) {
        g_debounce.store(0);
        me->door_closed.store(1);
        me->open_ticks.store(0);
        me->locker_lock(me);  // released as soon as the door is shut
      } else {
        door_open_tick(me);
      }
    } else {
      g_debounce.store(0);
      door_open_tick(me);
    }
  } else {
    g_seen_closed.store(true);
    if (!closed_in) {
      if (g_debounce.fetch_add(1) + 1 >= kOpenDebounce) {
        g_debounce.store(0);
        me->door_closed.store(0);
        me->open_ticks.store(0);
        door_open_tick(me);
      }
    } else {
      g_debounce.store(0);
    }
  }

  // 3.
  if (me->door_closed.load() == 1 && me->alarm.load() == 1) {
    me->alarm.store(0);
    g_raised.store(0);
    g_beep.store(0);
  }

  // 4. The count and the re-lock under the mutex, so an unlock that comes in between is
  // never re-locked by a count that belonged to the previous one. Door_Open is never called
  // with the mutex held (it takes it itself).
  std::lock_guard lk(me->mutex);
  if (me->unlocked.load() == 1) {
    if (me->unlock_ticks.load() < me->unlock_time.load()) me->unlock_ticks.fetch_add(1);
    if (me->unlock_ticks.load() >= me->unlock_time.load()) relay_off_locked(me);
  }
}

void gpio_outputs_restore() {
  if (LOCKER_T* me = locker.load()) {
    std::lock_guard lk(me->mutex);
    gpio_ctrl_write(GPIO_OUT_RELAY, 0);
    me->unlocked.store(0);
    me->unlock_ticks.store(0);
  } else {
    gpio_ctrl_write(GPIO_OUT_RELAY, 0);
  }
  day_night_lights_restore();
}

// ---- the door-open alarm -----------------------------------------------------------------------

void Send_DoorOpenAlarm() {
  uint8_t type, off;
  std::array<uint8_t, 6> m_addr, gu_addr, g_addr;
  std::array<uint8_t, 4> m_ip, gu_ip, g_ip;
  {
    auto lk = localcfg_lock();
    off = LocalCfg.DoorAlarm_Off;
    type = LocalCfg.device_tpye;
    m_addr = LocalCfg.Manage_Addr, gu_addr = LocalCfg.GuardUnit_Addr, g_addr = LocalCfg.Guard_Addr;
    m_ip = LocalCfg.Manage_IP, gu_ip = LocalCfg.GuardUnit_IP, g_ip = LocalCfg.Guard_IP;
  }
  if (off != 0) return;
  syslog_printf("Send:DOOR_OPEN_ALARM...\r\n");
  ALARM_DOOR_OPEN.fetch_add(1);
  auto send = gpio_hooks().Send_ALARM;
  if (!send) return;
  send(m_addr.data(), m_ip.data(), kAlarmPort);
  if (type == '2') send(gu_addr.data(), gu_ip.data(), kAlarmPort);
  send(g_addr.data(), g_ip.data(), kAlarmPort);
}

void door_alarm_arm() {
  LOCKER_T* me = locker.load();
  if (me == nullptr || me->held_open.load() == 1) return;
  g_rearm.store(kDoorAlarmRearm);
  DoorAlarm_Acked.store(0);
  g_repeats.store(kDoorAlarmRepeats);
  g_repeat_cd.store(kDoorAlarmRepeatGap);
  Send_DoorOpenAlarm();
}

void door_alarm_tick() {
  LOCKER_T* me = locker.load();
  if (me == nullptr) return;
  if (g_rearm.load() > 0 && g_rearm.fetch_sub(1) == 1) {
    door_alarm_arm();
    return;
  }
  // The alarm was raised while the door was held open, so the cycle was never armed. The
  // hold ends with the next opening (a card, a code, the exit button): a door that is still
  // open then is reported at once and from then on as any other.
  if (g_rearm.load() == 0 && me->held_open.load() == 0) {
    door_alarm_arm();
    return;
  }
  // A door held open by the broadcast remote unlock reports nothing, repeats included.
  if (DoorAlarm_Acked.load() != 0 || g_repeats.load() <= 0 || me->held_open.load() == 1) return;
  if (g_repeat_cd.load() == 0) {
    g_repeat_cd.store(kDoorAlarmRepeatGap);
    Send_DoorOpenAlarm();
    g_repeats.fetch_sub(1);
  } else {
    g_repeat_cd.fetch_sub(1);
  }
}

void door_alarm_beep() {
  LOCKER_T* me = locker.load();
  if (me == nullptr || me->held_open.load() == 1) return;
  uint8_t tone_off, alarm_off;
  {
    auto lk = localcfg_lock();
    tone_off = LocalCfg.AlarmTone_Off;
    alarm_off = LocalCfg.DoorAlarm_Off;
  }
  if (tone_off != 0 || alarm_off != 0 || Audio_StreamFlag.load() != 0) return;
  if (g_beep.fetch_add(1) + 1 >= kBeepEvery) {
    g_beep.store(0);
    door_play_once(kDoorAlarmBeepFile);
  }
}

int door_alarm_raised() { return g_raised.load(); }

// ---- hooks and tests ---------------------------------------------------------------------------

void gpio_set_hooks(const GPIO_HOOKS_T& hooks) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = hooks;
}

GPIO_HOOKS_T gpio_hooks() {
  std::lock_guard lk(g_hooks_mu);
  return g_hooks;
}

void door_set_sound_player(door_sound_fn play) { g_sound.store(play); }

void door_play_once(const char* path) {
  if (door_sound_fn fn = g_sound.load()) {
    fn(path);
    return;
  }
  Start_PlayAudioFile(path, 0, 2, 8000);
}

void gpio_ctrl_reset() {
  locker_delete(locker.exchange(nullptr));
  if (int fd = g_fd.exchange(-1); fd >= 0) board_close(fd);
  gpio_test_mode_hold.store(false);
  g_debounce.store(0);
  g_seen_closed.store(false);
  g_raised.store(0);
  g_beep.store(0);
  g_rearm.store(0);
  g_repeats.store(0);
  g_repeat_cd.store(0);
  g_last_closed.store(1);
  g_last_exit_level.store(1);
  g_read_failing.store(false);
  day_night_reset();
}
