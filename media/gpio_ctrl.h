// The door hardware on the GPIO lines ("/dev/gpio_ctrl"): three outputs (keypad light,
// camera light, lock relay) and two inputs (door contact, exit button); the lock object
// `locker` that drives the relay, watches the inputs every 100 ms tick and raises the
// door-open alarm; day/night from the camera's brightness; the keypad light.
#pragma once

#include <cstdio>

#include <atomic>
#include <cstdint>
#include <mutex>

// ---- outputs and inputs ------------------------------------------------------------------------
constexpr int GPIO_OUT_KEYPAD_LIGHT = 0;
constexpr int GPIO_OUT_CAMERA_LIGHT = 1;
constexpr int GPIO_OUT_RELAY = 2;

// Start-up, before the input threads: opens the device (ends the program with status 1
// without it), creates the locker (alarm limit 1200 ticks, unlock time Unlock_Time x 10),
// keypad light off, day mode, the sensor parameters. 0.
int gpio_ctrl_init();

// Switches one output (on = 1, anything else off); the Local mirror follows a switch the
// driver accepted. The request's result; the (negative) descriptor while not open; 0 and
// nothing done for another output number.
int gpio_ctrl_write(int output, int on);
// Reads the input word: 1 when the door is closed, else 0; *exit_level := the button level
// (1 released, 0 pressed). Not open: logged, 0.
int gpio_ctrl_read_inputs(int* exit_level);
// The same reading, but a failed read (or a device not open) answers -1 and leaves
// *exit_level alone, where gpio_ctrl_read_inputs answers the last reading (the lock's tick
// must not take a read error for an open door; a test must not take it for a pass).
int gpio_ctrl_read_inputs_checked(int* exit_level);

// ---- the lock ----------------------------------------------------------------------------------
constexpr int32_t kDoorAlarmLimit = 1200;      // 120 s open before the alarm
constexpr int32_t kHeldOpenUnlockTime = 36000; // the broadcast remote unlock's hold

struct LOCKER_T {
  // Covers the relay switch and the unlocked / unlock_ticks pair.
  std::mutex mutex;
  std::atomic<int32_t> door_closed{0};   // debounced: 1 closed, 0 open
  std::atomic<int32_t> unlocked{0};      // 1 while the relay is on
  std::atomic<int32_t> exit_level{1};    // last exit-button level (1 released)
  std::atomic<int32_t> alarm_limit{0};   // ticks open before the door-open alarm
  std::atomic<int32_t> unlock_time{1};   // ticks the relay stays on, at least 1
  std::atomic<int32_t> open_ticks{0};    // since the door opened, up to alarm_limit
  std::atomic<int32_t> unlock_ticks{0};  // since the relay went on
  std::atomic<int32_t> alarm{0};         // 1 while the door-open alarm is raised
  std::atomic<uint8_t> held_open{0};     // broadcast remote unlock: no door-open alarm
  int (*locker_set_alarm_limit)(LOCKER_T* me, int ticks);
  int (*locker_set_unlock_time)(LOCKER_T* me, int ticks);
  int (*locker_unlock)(LOCKER_T* me);
  int (*locker_lock)(LOCKER_T* me);
  void (*locker_tick)();
};

// The station's one lock (nullptr before gpio_ctrl_init).
extern std::atomic<LOCKER_T*> locker;

LOCKER_T* locker_new(int alarm_limit, int unlock_time);
void locker_delete(LOCKER_T* me);
int locker_set_alarm_limit(LOCKER_T* me, int ticks);
int locker_set_unlock_time(LOCKER_T* me, int ticks);  // below 1 becomes 1
// Relay on for Unlock_Time seconds (called through Door_Open). 0.
int locker_unlock(LOCKER_T* me);
// Relay off; also stops the door-open alarm's repeats. 0.
int locker_lock(LOCKER_T* me);
// Every tick on the timer thread: exit button, door contact, alarm, unlock time.
void locker_tick();

// While set, the test-mode window drives the outputs itself and locker_tick does nothing.
extern std::atomic<bool> gpio_test_mode_hold;

// The end of a factory test that switched the outputs by hand (test mode, production test):
// relay off with the lock's unlock forgotten, keypad and camera light back to what day and
// night last set. A door left unlocked by a test rig is the one thing this must never do.
void gpio_outputs_restore();

// ---- the door-open alarm -----------------------------------------------------------------------
constexpr int32_t kDoorAlarmRearm = 1200;    // a new report every 120 s while open
constexpr int32_t kDoorAlarmRepeats = 2;
constexpr int32_t kDoorAlarmRepeatGap = 50;
constexpr const char* kDoorAlarmBeepFile = "./Resources/audio/1-4.pcm.alaw";

void Send_DoorOpenAlarm();
void door_alarm_arm();
void door_alarm_tick();
void door_alarm_beep();
// 1 while the alarm is raised (the raised mark).
int door_alarm_raised();

// ---- day and night, lights ---------------------------------------------------------------------
// One day/night step on the camera's brightness (every MSG_TICK); the state, 1 day 0 night.
int ambient_light_detection();
int get_day_night();
// 1 night: night registers and camera light on; 0 day (also clears the night latch).
void set_night_mode(int on);
void night_mode_update();
void keypad_light_set(int on);
void keypad_light_update();
void keypad_light_hold(int seconds);
// Both lights switched to what the day/night logic last set (its own record of them).
void day_night_lights_restore();
int motion_detected();
// Sensor parameters by name ("sensor_thres_hi", ...): 0, or -1 for a name longer than 28
// characters or (get) one not set.
int sensor_param_set(const char* name, int32_t value);
int sensor_param_get(const char* name, int32_t* value);
// The camera's day register pairs.
void write_byd_reg();

// ---- what the door needs from above ------------------------------------------------------------
// Filled at start-up; an empty slot is skipped unless noted.
struct GPIO_HOOKS_T {
  // The station's door opening (unlock, held-open cleared, accept prompt). Empty: the lock
  // is released directly and the held-open flag cleared.
  void (*Door_Open)();
  // The door-open alarm report to one destination (alarm family, port 8300).
  void (*Send_ALARM)(const uint8_t addr[6], const uint8_t ip[4], int port);
  // A one-button message box over the current window (title text, text, ticks).
  void (*messagebox_popup_info)(int title_id, int text_id, int ticks);
  // The video service's brightness and motion bytes (empty: 0xFF, so day; and 0) and the
  // camera sensor's register writes (n register/value pairs in one request).
  int (*video_get_light_level)();
  int (*video_get_motion_level)();
  int (*video_set_sensor_regs)(int n, const uint8_t* pairs);
};
void gpio_set_hooks(const GPIO_HOOKS_T& hooks);
GPIO_HOOKS_T gpio_hooks();

// ---- sensor register console --------------------------------------------------------------------
// A console loop for trying camera sensor registers: reads two words ("%s %s"), a register
// and a value, each decimal or "0X" with upper-case hexadecimal digits (at most 255), and
// writes the pair through video_set_sensor_regs; a malformed word logs "input error...\r\n".
// One pair from in: 1 written, 0 malformed or refused, -1 at the end of the input.
int thread_stdin_step(FILE* in);
// Thread entry: thread_stdin_step on standard input until its end. Nothing of the station
// starts it.
void* thread_stdin(void*);

// ---- tests -------------------------------------------------------------------------------------
// Closes the device, frees the locker and resets every state (alarm cycle, day/night,
// keypad light, debounce) to what the program starts with.
void gpio_ctrl_reset();
// The door's sounds (tamper tone, alarm beep) play once through the audio player; tests put
// their own player in front (nullptr: the station's player).
using door_sound_fn = void (*)(const char* path);
void door_set_sound_player(door_sound_fn play);
void door_play_once(const char* path);
// Opens the device and creates the locker without the rest of gpio_ctrl_init; -1 without
// the device (tests of the missing device).
int gpio_ctrl_open();
