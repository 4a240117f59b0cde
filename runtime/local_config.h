// The station's configuration record `LocalCfg` (saved whole to "./config.ini") and its
// runtime state record `Local` (never saved).
//
// "./config.ini" is exactly the 1264 bytes below, no header, no checksum; numbers are
// little-endian, texts NUL-terminated GB2312 inside their field. Stations in the field carry
// this format, so it never changes. The record is decoded into the native struct field by
// field at start-up and encoded the same way on every save.
//
//   offset width field               offset width field
//   0x000   1   device_tpye          0x07B   1   KeyTone_Off
//   0x001   6   Self_Addr            0x07C   1   Language
//   0x007   1   Floor (signed)       0x07D   1   PublicPwd_Off
//   0x008   6   Mac_Addr             0x07E   1   PrivatePwd_Off
//   0x00E   4   IP_Addr              0x07F   1   PatrolCard_Off
//   0x012   4   NetMask              0x080   1   LiftCtrl_Off
//   0x016   4   GateWay              0x081   1   Mcu_SpkVolume
//   0x01A   4   GuardUnit_IP         0x082   1   Dial_BuildingDigits
//   0x01E   6   GuardUnit_Addr       0x083   1   Dial_RoomDigits
//   0x024   4   Guard_IP             0x084   1   DoorAlarm_Off
//   0x028   6   Guard_Addr           0x085   1   Option_085
//   0x02E   4   Broadcast_IP         0x086   1   TamperAlarm_Off
//   0x032   4   Reserved_032         0x087   5   Reserved_087
//   0x036   4   Manage_IP            0x08C 1000  Welcome_Text
//   0x03A   6   Manage_Addr          0x474   1   Option_474
//   0x040  10   Reserved_040         0x475   4   CardCmd_IP
//   0x04A   2   Spk_RingVolume       0x479   6   CardCmd_Addr
//   0x04C   2   Spk_TalkVolume       0x47F   1   Camera_Set
//   0x04E   2   Rec_Volume           0x480   4   Boot_Count
//   0x050  20   Public_Pwd           0x484   4   Log_Switch
//   0x064  20   Project_Pwd          0x488   4   Dbg_Switch
//   0x078   1   Unlock_Time          0x48C  26   Version
//   0x079   1   Dial_Mode            0x4A6  74   Reserved_4A6
//   0x07A   1   AlarmTone_Off        0x4F0       (end: 1264 bytes)
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>

constexpr size_t kLocalCfgSize = 1264;
constexpr const char* kLocalCfgFile = "./config.ini";
constexpr const char* kLocalCfgBadFile = "./config.ini.bad";

struct LocalCfg_T {
  uint8_t device_tpye;                    // '2' unit door station, 0x13 perimeter-gate station
  std::array<uint8_t, 6> Self_Addr;       // own device address code
  int8_t Floor;                           // floor of the station for lift calls
  std::array<uint8_t, 6> Mac_Addr;
  std::array<uint8_t, 4> IP_Addr;
  std::array<uint8_t, 4> NetMask;
  std::array<uint8_t, 4> GateWay;
  std::array<uint8_t, 4> GuardUnit_IP;
  std::array<uint8_t, 6> GuardUnit_Addr;
  std::array<uint8_t, 4> Guard_IP;
  std::array<uint8_t, 6> Guard_Addr;
  std::array<uint8_t, 4> Broadcast_IP;    // forced to 255.255.255.255 at every load
  std::array<uint8_t, 4> Reserved_032;
  std::array<uint8_t, 4> Manage_IP;
  std::array<uint8_t, 6> Manage_Addr;
  std::array<uint8_t, 10> Reserved_040;
  uint16_t Spk_RingVolume;                // mixer volume: left low byte, right high byte
  uint16_t Spk_TalkVolume;
  uint16_t Rec_Volume;
  std::array<char, 20> Public_Pwd;        // public door password (secret: never printed)
  std::array<char, 20> Project_Pwd;       // installer password (secret: never printed)
  uint8_t Unlock_Time;                    // lock release time, seconds
  uint8_t Dial_Mode;                      // 10 by short code, 11 by room number
  uint8_t AlarmTone_Off;
  uint8_t KeyTone_Off;
  uint8_t Language;                       // 0 English, 6 Chinese, 8 Persian, ...
  uint8_t PublicPwd_Off;
  uint8_t PrivatePwd_Off;
  uint8_t PatrolCard_Off;
  uint8_t LiftCtrl_Off;
  uint8_t Mcu_SpkVolume;                  // 4, 5 or 6
  uint8_t Dial_BuildingDigits;            // 1 to 3
  uint8_t Dial_RoomDigits;                // 3 or 4
  uint8_t DoorAlarm_Off;
  uint8_t Option_085;                     // set by settings 32 and 33, read by nothing
  uint8_t TamperAlarm_Off;
  std::array<uint8_t, 5> Reserved_087;
  std::array<char, 1000> Welcome_Text;    // GB2312
  uint8_t Option_474;                     // set by settings 39 and 40, read by nothing
  std::array<uint8_t, 4> CardCmd_IP;      // last sender of a card command
  std::array<uint8_t, 6> CardCmd_Addr;
  uint8_t Camera_Set;
  uint32_t Boot_Count;
  uint32_t Log_Switch;                    // 4185 enables syslog_printf
  uint32_t Dbg_Switch;                    // 56153 enables debug_printf
  std::array<char, 26> Version;
  std::array<uint8_t, 74> Reserved_4A6;
};

extern LocalCfg_T LocalCfg;

// Fields are plain values, each written by the screen or handler that owns it. Code that
// changes a text or address field while other threads may save holds this lock for the
// change (and lets go of it before saving); Save_CfgFile takes it while it encodes the record.
std::unique_lock<std::recursive_mutex> localcfg_lock();

// Called under the record lock right after a writer other than a factory test changed the
// one-byte setting `field` in memory (the console's and the menu's settings, a screen): when
// a test holds that setting at its own value, the value now in memory becomes the installer's
// value that saves write and that the test's end keeps. localcfg_set does it by itself.
void localcfg_setting_written(uint8_t LocalCfg_T::*field);

// One field of the record, read as a copy or written, under the record lock: for code on one
// thread (the window thread) touching a field that another thread changes or saves meanwhile.
// A change is saved by the caller afterwards, as ever.
template <class T>
T localcfg_get(T LocalCfg_T::*field) {
  auto lk = localcfg_lock();
  return LocalCfg.*field;
}
// A one-byte setting written this way is the installer's value even while a factory test
// holds the setting at its own value (localcfg_test_set): it is what saves write and what
// the test's end leaves in memory.
template <class T>
void localcfg_set(T LocalCfg_T::*field, const std::type_identity_t<T>& value) {
  auto lk = localcfg_lock();
  LocalCfg.*field = value;
  if constexpr (std::is_same_v<T, uint8_t>) localcfg_setting_written(field);
}

// Encodes the record into its 1264-byte file image.
void localcfg_encode(const LocalCfg_T& cfg, std::span<uint8_t, kLocalCfgSize> out);
// Decodes a 1264-byte image; the texts are NUL-terminated in their last byte.
void localcfg_decode(std::span<const uint8_t, kLocalCfgSize> in, LocalCfg_T& cfg);

// Start-up: loads "./config.ini", or builds and saves the defaults when it is missing or not
// exactly 1264 bytes long (such a file is kept aside under the first free name of
// "./config.ini.bad", "./config.ini.bad.1", ...; a kept file is never overwritten). A file
// that cannot be read is read once more; when that fails too it is left in place and the
// defaults stay in memory (the fallback, below); the first save keeps it aside before
// writing. Then repairs Broadcast_IP, sets the runtime record and reads the
// voice-processor settings.
void local_config_init();

// True while the record holds defaults only in memory because the config.ini in place could
// not be used (read, or kept aside): nothing saves on its own then, so a station whose flash
// returns its settings at the next start still has them. An explicit save ends it.
bool local_config_on_fallback();

// Writes every factory default (leaving Welcome_Text, the card-command sender, the log
// switches and the reserved bytes as they are), sets the MAC and the network, and saves.
void Rest_CfgFile();

// Saves the whole record to "./config.ini" (mode 0600, replaced atomically). 0, or -1 with
// "Save config erro!\n"; the record in memory keeps its values either way. Saves run one at
// a time; the record lock is held only while the record is encoded, never over the write.
// Never call it with the record lock held.
int Save_CfgFile();

// A factory test's own value of a one-byte setting (key tones off, the test's speaker step):
// memory holds the test's value from now on, while every save writes the value the setting had
// before (the installer's), until localcfg_test_end. A second set of the same field keeps the
// installer's value it already holds. Anyone else who writes the setting meanwhile
// (localcfg_set, localcfg_setting_written) sets the installer's value: the written value
// holds in memory and in saves from then on, and the test's end keeps it.
void localcfg_test_set(uint8_t LocalCfg_T::*field, uint8_t test_value);
// Puts the installer's value back into memory and saves it as before; nothing when the field
// holds no test value.
void localcfg_test_end(uint8_t LocalCfg_T::*field);

// 00:0E:ED followed by the last three bytes of IP_Addr.
void Get_DefaultMac(uint8_t mac[6]);

// Applies numbered setting n (1-43) of the console and the XML settings menu, then saves.
void set_device_para(int n);

// What the configuration needs from the subsystems above the runtime. Filled once by the
// main program before its threads start; an empty slot is skipped.
struct LocalCfgHooks {
  void (*mcu_set_spk_volume)(int step);   // MCU link
  void (*set_local_mac)();                // start-up: MAC from the MCU, else Get_DefaultMac
  void (*set_local_net)(const char* ifname, const char* address, const char* netmask,
                        const char* gateway);
  int (*load_fm1188_config)();            // voice-processor settings file
  // set_device_para's dialogs and actions: a message box run modally, as the window
  // manager's messagebox_run (title, text, ticks 0 = the box's own time-out, style 1 yes/no
  // or 3 one button; result 0 yes/OK, -1 no, -2 time-out); the return to the idle window
  // (MSG_TIMEUP_30S); the card deletions; the end of the program after a factory reset (the
  // launcher starts it again).
  int (*messagebox_run)(int title_id, int text_id, int ticks, int style);
  void (*back_to_idle)();
  int (*delete_all_type_card)(int type);
  int (*send_delete_all_card)(const uint8_t addr[6], const uint8_t ip[4], int port, int type);
  void (*end_program)(int status);
};
void local_config_set_hooks(const LocalCfgHooks& hooks);
LocalCfgHooks local_config_hooks();

// Call states (the full set lives with the call state machine).
constexpr uint16_t STA_NORMALSTANDBY = 1;

// The runtime state record, cleared at program start. Fields shared between threads are
// atomics; each has the one writer its comment names.
struct Local_T {
  std::atomic<uint16_t> Status;           // call state, STA_ (call control, under its mutex)
  std::atomic<uint8_t> Mcu_Version;       // MCU link
  std::atomic<uint8_t> Card_ReaderType;   // MCU link
  std::array<uint8_t, 3> Mcu_Date;        // MCU link, before the screens start
  std::atomic<uint8_t> Video_Support;     // 1 after local_config_init
  std::atomic<uint8_t> Remotenum;         // number of call peers (call control)
  std::atomic<uint8_t> Videonum;          // number of video peers (call control)
  std::atomic<uint8_t> Guard_Intercept;   // guard answers to the intercept query
  std::atomic<uint8_t> GuardUnit_Intercept;
  std::atomic<uint8_t> VideoType;         // call control
  std::atomic<uint8_t> Video_Quality1;    // 8 after local_config_init
  std::atomic<uint8_t> Video_Quality2;
  std::atomic<uint8_t> Busy;              // 1 while a window other than idle shows (window manager)
  std::atomic<uint8_t> startup_window_flag;  // 1 for 300 ticks after the start-up clock set
  std::atomic<uint32_t> Door_Closed;      // GPIO part: 1 door closed, 0 open; status screen
  std::atomic<uint32_t> Exit_Button;
  std::atomic<uint32_t> Relay_State;
  std::atomic<uint32_t> Keypad_Light;
  std::atomic<uint32_t> Camera_Light;
  std::atomic<int32_t> Main_Pid;          // start-up
  std::atomic<int32_t> Main_PPid;
  std::array<uint8_t, 8> Boot_Challenge;  // drawn once by UDP_Init, before the threads
  std::array<uint8_t, 8> Boot_Response;
};

extern Local_T Local;

// Clears every field of Local (program start; tests).
void local_reset();
