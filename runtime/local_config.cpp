// The configuration record: file image, loading, factory defaults and saving.
#include "runtime/local_config.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "board/board.h"
#include "runtime/addr_code.h"
#include "runtime/file_helper.h"
#include "runtime/log.h"
#include "runtime/settings.h"

LocalCfg_T LocalCfg{};
Local_T Local{};

namespace {

std::recursive_mutex g_cfg_mu;
// Serialises saves: each save encodes and writes as one step, so two saves never interleave
// and the later one always writes the later state. Taken before g_cfg_mu, never after.
std::mutex g_save_mu;
// Set when config.ini could not be read at start-up: the file was left in place, and the
// first save keeps it aside before it writes the record.
std::atomic<bool> g_keep_unread_file{false};
LocalCfgHooks g_hooks{};
std::mutex g_hooks_mu;

// The settings a factory test holds at its own value, with the installer's value that saves
// write instead (and that the test's end puts back); a write by anyone else replaces it.
// Guarded by g_cfg_mu.
struct TestValue {
  uint8_t LocalCfg_T::*field;
  uint8_t installer;
};
std::vector<TestValue> g_test_values;

// Every field at its file offset, in file order. One visitor encodes, one decodes, and one
// checks at compile time that the fields tile the 1264 bytes without gap or overlap.
template <class V, class Cfg>
constexpr void localcfg_fields(V& v, Cfg& c) {
  v(0x000, c.device_tpye);
  v(0x001, c.Self_Addr);
  v(0x007, c.Floor);
  v(0x008, c.Mac_Addr);
  v(0x00E, c.IP_Addr);
  v(0x012, c.NetMask);
  v(0x016, c.GateWay);
  v(0x01A, c.GuardUnit_IP);
  v(0x01E, c.GuardUnit_Addr);
  v(0x024, c.Guard_IP);
  v(0x028, c.Guard_Addr);
  v(0x02E, c.Broadcast_IP);
  v(0x032, c.Reserved_032);
  v(0x036, c.Manage_IP);
  v(0x03A, c.Manage_Addr);
  v(0x040, c.Reserved_040);
  v(0x04A, c.Spk_RingVolume);
  v(0x04C, c.Spk_TalkVolume);
  v(0x04E, c.Rec_Volume);
  v(0x050, c.Public_Pwd);
  v(0x064, c.Project_Pwd);
  v(0x078, c.Unlock_Time);
  v(0x079, c.Dial_Mode);
  v(0x07A, c.AlarmTone_Off);
  v(0x07B, c.KeyTone_Off);
  v(0x07C, c.Language);
  v(0x07D, c.PublicPwd_Off);
  v(0x07E, c.PrivatePwd_Off);
  v(0x07F, c.PatrolCard_Off);
  v(0x080, c.LiftCtrl_Off);
  v(0x081, c.Mcu_SpkVolume);
  v(0x082, c.Dial_BuildingDigits);
  v(0x083, c.Dial_RoomDigits);
  v(0x084, c.DoorAlarm_Off);
  v(0x085, c.Option_085);
  v(0x086, c.TamperAlarm_Off);
  v(0x087, c.Reserved_087);
  v(0x08C, c.Welcome_Text);
  v(0x474, c.Option_474);
  v(0x475, c.CardCmd_IP);
  v(0x479, c.CardCmd_Addr);
  v(0x47F, c.Camera_Set);
  v(0x480, c.Boot_Count);
  v(0x484, c.Log_Switch);
  v(0x488, c.Dbg_Switch);
  v(0x48C, c.Version);
  v(0x4A6, c.Reserved_4A6);
}

template <class T>
constexpr size_t field_width(const T&) {
  if constexpr (std::is_integral_v<T>) {
    return sizeof(T);
  } else {
    static_assert(sizeof(typename T::value_type) == 1, "arrays of bytes or characters only");
    return std::tuple_size_v<T>;
  }
}

struct LayoutCheck {
  size_t next = 0;
  bool ok = true;
  template <class T>
  constexpr void operator()(size_t offset, const T& field) {
    if (offset != next) ok = false;
    next = offset + field_width(field);
  }
};

constexpr bool layout_tiles_file() {
  LocalCfg_T c{};
  LayoutCheck check;
  localcfg_fields(check, c);
  return check.ok && check.next == kLocalCfgSize;
}
static_assert(layout_tiles_file(), "config.ini fields must tile its 1264 bytes in order");

struct Encoder {
  std::span<uint8_t, kLocalCfgSize> out;
  template <class T>
  void operator()(size_t offset, const T& field) {
    if constexpr (std::is_integral_v<T>) {
      auto v = static_cast<std::make_unsigned_t<T>>(field);
      for (size_t i = 0; i < sizeof(T); ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    } else {
      std::memcpy(out.data() + offset, field.data(), field.size());
    }
  }
};

struct Decoder {
  std::span<const uint8_t, kLocalCfgSize> in;
  template <class T>
  void operator()(size_t offset, T& field) {
    if constexpr (std::is_integral_v<T>) {
      std::make_unsigned_t<T> v = 0;
      for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<std::make_unsigned_t<T>>(v | (static_cast<std::make_unsigned_t<T>>(in[offset + i]) << (8 * i)));
      field = static_cast<T>(v);
    } else {
      std::memcpy(field.data(), in.data() + offset, field.size());
    }
  }
};

template <size_t N>
void terminate_text(std::array<char, N>& text) {
  text[N - 1] = '\0';
}

template <size_t N>
void set_text(std::array<char, N>& field, const char* text) {
  field.fill('\0');
  std::memcpy(field.data(), text, strnlen(text, N - 1));
}

void push_log_switches() {
  log_set_dbg_switch(LocalCfg.Dbg_Switch);
  log_set_log_switch(LocalCfg.Log_Switch);
}

// Names tried for a config.ini kept aside: "config.ini.bad", then "config.ini.bad.1" and on.
constexpr int kBadFileNames = 100;

// Keeps the current config.ini aside for inspection under the first free name: a file kept
// by an earlier start is never overwritten. True when it was kept (or is gone already).
bool keep_bad_file() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path from = board_path(kLocalCfgFile);
  if (!fs::exists(fs::symlink_status(from, ec))) return true;
  for (int i = 0; i < kBadFileNames; ++i) {
    std::string name = kLocalCfgBadFile;
    if (i > 0) name += "." + std::to_string(i);
    const fs::path to = board_path(name.c_str());
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    fs::rename(from, to, ec);
    if (ec) {
      syslog_printf("<note>config.ini could not be kept as %s: %s\r\n", name.c_str() + 2,
                    ec.message().c_str());
      return false;
    }
    syslog_printf("<note>config.ini kept as %s\r\n", name.c_str() + 2);
    return true;
  }
  syslog_printf("<note>config.ini could not be kept: no free config.ini.bad name\r\n");
  return false;
}

void rest_defaults(bool save);

}  // namespace

std::unique_lock<std::recursive_mutex> localcfg_lock() {
  return std::unique_lock<std::recursive_mutex>(g_cfg_mu);
}

void localcfg_encode(const LocalCfg_T& cfg, std::span<uint8_t, kLocalCfgSize> out) {
  Encoder e{out};
  localcfg_fields(e, cfg);
}

void localcfg_decode(std::span<const uint8_t, kLocalCfgSize> in, LocalCfg_T& cfg) {
  Decoder d{in};
  localcfg_fields(d, cfg);
  terminate_text(cfg.Public_Pwd);
  terminate_text(cfg.Project_Pwd);
  terminate_text(cfg.Welcome_Text);
  terminate_text(cfg.Version);
}

void local_config_set_hooks(const LocalCfgHooks& hooks) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = hooks;
}

LocalCfgHooks local_config_hooks() {
  std::lock_guard lk(g_hooks_mu);
  return g_hooks;
}

void Get_DefaultMac(uint8_t mac[6]) {
  debug_printf("Get_DefaultMac...\n");
  auto lk = localcfg_lock();
  mac[0] = 0x00;
  mac[1] = 0x0E;
  mac[2] = 0xED;
  mac[3] = LocalCfg.IP_Addr[1];
  mac[4] = LocalCfg.IP_Addr[2];
  mac[5] = LocalCfg.IP_Addr[3];
}

int Save_CfgFile() {
  std::lock_guard save(g_save_mu);
  std::array<uint8_t, kLocalCfgSize> image;
  {
    // The record lock covers only the encoding: the write syncs and may remount the data
    // partition, and every thread that touches the record would wait that long.
    auto lk = localcfg_lock();
    LocalCfg_T saved = LocalCfg;
    for (const TestValue& t : g_test_values) saved.*t.field = t.installer;
    localcfg_encode(saved, image);
    push_log_switches();
  }
  if (g_keep_unread_file.load() && !keep_bad_file()) {
    // The file that could not be read may still hold the station's settings: it is never
    // replaced before it has been kept aside.
    debug_printf("Save config erro!\n");
    return -1;
  }
  g_keep_unread_file.store(false);
  if (Write_BinaryFile_Perm(kLocalCfgFile, image.data(), static_cast<long>(image.size()), "wb",
                            0600) != 0) {
    debug_printf("Save config erro!\n");
    return -1;
  }
  return 0;
}

void Rest_CfgFile() { rest_defaults(true); }

void localcfg_test_set(uint8_t LocalCfg_T::*field, uint8_t test_value) {
  auto lk = localcfg_lock();
  const bool held = std::any_of(g_test_values.begin(), g_test_values.end(),
                                [&](const TestValue& t) { return t.field == field; });
  if (!held) g_test_values.push_back(TestValue{field, LocalCfg.*field});
  LocalCfg.*field = test_value;
}

void localcfg_setting_written(uint8_t LocalCfg_T::*field) {
  auto lk = localcfg_lock();
  for (TestValue& t : g_test_values)
    if (t.field == field) t.installer = LocalCfg.*field;
}

void localcfg_test_end(uint8_t LocalCfg_T::*field) {
  auto lk = localcfg_lock();
  for (auto it = g_test_values.begin(); it != g_test_values.end(); ++it) {
    if (it->field != field) continue;
    LocalCfg.*field = it->installer;
    g_test_values.erase(it);
    return;
  }
}

bool local_config_on_fallback() { return g_keep_unread_file.load(); }

namespace {

void rest_defaults(bool save) {
  debug_printf("Rest_CfgFile...\n");
  const LocalCfgHooks hooks = local_config_hooks();
  char ip_text[16];
  {
    auto lk = localcfg_lock();
    // The defaults are the installer's values from now on: no test value stands in for them.
    g_test_values.clear();
    LocalCfg_T& c = LocalCfg;
    c.device_tpye = '2';
    c.Self_Addr = {0x32, 0x01, 0x01, 0x00, 0x01, 0x00};
    c.Floor = 1;
    // The address follows from the code, as every device of the building network derives it.
    AddrToIP(c.Self_Addr.data(), c.IP_Addr.data());
    c.NetMask = {255, 0, 0, 0};
    c.GateWay = {10, 0, 0, 1};
    c.Broadcast_IP = {255, 255, 255, 255};
    c.Manage_IP = {10, 0, 0, 1};
    c.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
    c.GuardUnit_IP = {238, 0, 0, 2};  // fixed group 2
    c.GuardUnit_Addr = {0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    c.Guard_IP = {238, 0, 0, 1};      // fixed group 1
    c.Guard_Addr = {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    c.Spk_RingVolume = 0x5050;
    c.Spk_TalkVolume = 0x6060;
    c.Rec_Volume = 0x5050;

    char pwd[20];
    if (station_secret_get("public_pwd", pwd, sizeof pwd) == 1)
      debug_printf("have this text \r\n");
    else
      debug_printf("no this text\r\n");
    set_text(c.Public_Pwd, pwd);
    if (station_secret_get("project_pwd", pwd, sizeof pwd) == 1)
      debug_printf("have project_pwd \r\n");
    else
      debug_printf("no project_pwd\r\n");
    set_text(c.Project_Pwd, pwd);
    std::memset(pwd, 0, sizeof pwd);

    c.Unlock_Time = 30;
    c.Dial_Mode = 11;
    c.AlarmTone_Off = 0;
    c.KeyTone_Off = 0;
    c.Language = 0;
    c.PublicPwd_Off = 1;
    c.PrivatePwd_Off = 1;
    c.PatrolCard_Off = 1;
    c.LiftCtrl_Off = 1;
    c.Mcu_SpkVolume = 4;
    c.Dial_BuildingDigits = 3;
    c.Dial_RoomDigits = 4;
    c.DoorAlarm_Off = 1;
    c.Option_085 = 0;
    c.TamperAlarm_Off = 1;
    std::snprintf(ip_text, sizeof ip_text, "%u.%u.%u.%u", c.IP_Addr[0], c.IP_Addr[1],
                  c.IP_Addr[2], c.IP_Addr[3]);
  }
  // The hooks run without the record lock: they reach other threads (MCU link, screens).
  if (hooks.mcu_set_spk_volume) hooks.mcu_set_spk_volume(4);
  {
    auto lk = localcfg_lock();
    LocalCfg.Camera_Set = 0;
    LocalCfg.Boot_Count = 0;
  }
  if (hooks.set_local_mac) {
    hooks.set_local_mac();
  } else {
    uint8_t mac[6];
    Get_DefaultMac(mac);
    auto lk = localcfg_lock();
    std::memcpy(LocalCfg.Mac_Addr.data(), mac, 6);
  }
  if (hooks.set_local_net) hooks.set_local_net("eth0", ip_text, "255.0.0.0", "10.0.0.100");
  {
    auto lk = localcfg_lock();
    LocalCfg.Option_474 = 0;
    set_text(LocalCfg.Version, "Vorn01_MAIN_V1.2_20151128");
  }
  if (save) Save_CfgFile();
}

}  // namespace

void local_config_init() {
  g_keep_unread_file.store(false);
  {
    auto lk = localcfg_lock();
    g_test_values.clear();  // the record is read afresh: it holds no test's values
  }
  std::error_code ec;
  if (!std::filesystem::exists(board_path(kLocalCfgFile), ec)) {
    syslog_printf("<note>config.ini file does NOT exist...creating default config.ini\r\n");
    Rest_CfgFile();
  } else {
    // One byte more than the record, to tell a longer file from a good one.
    std::array<uint8_t, kLocalCfgSize + 1> image{};
    long n = 0;
    bool read_whole = false;
    // A flash read error may pass: the file is read once more before the defaults stand in.
    for (int attempt = 0; attempt < 2 && !read_whole; ++attempt) {
      if (attempt > 0)
        syslog_printf("<note>config.ini could not be read (%ld bytes), reading again\r\n", n);
      n = Read_BinaryFile(kLocalCfgFile, image.data(), static_cast<long>(image.size()), "rb");
      // A file of another size reads whole (up to the byte that tells it is too long); a
      // file that gives fewer bytes than it holds, or none at all, could not be read.
      const auto size = std::filesystem::file_size(board_path(kLocalCfgFile), ec);
      read_whole = !ec && static_cast<uintmax_t>(n) == std::min<uintmax_t>(size, image.size());
    }
    if (n == static_cast<long>(kLocalCfgSize)) {
      {
        auto lk = localcfg_lock();
        localcfg_decode(std::span<const uint8_t, kLocalCfgSize>(image.data(), kLocalCfgSize),
                        LocalCfg);
        push_log_switches();
      }
      syslog_printf(">config.ini file has been loaded...file size=%ld\r\n", n);
    } else if (!read_whole) {
      // An I/O error may pass: the file stays as it is, and the next start reads it again.
      // Until then the station runs on the defaults, kept in memory only.
      syslog_printf("<note>config.ini could not be read (%ld bytes)...using default config, "
                    "the file is left as it is\r\n",
                    n);
      g_keep_unread_file.store(true);
      rest_defaults(false);
    } else {
      syslog_printf("<note>config.ini file size=%ld is not %d...kept aside, creating default "
                    "config.ini\r\n",
                    n, static_cast<int>(kLocalCfgSize));
      const bool kept = keep_bad_file();
      // A file that could not be kept aside is not overwritten: the first save tries again.
      g_keep_unread_file.store(!kept);
      rest_defaults(kept);
    }
  }
  {
    auto lk = localcfg_lock();
    LocalCfg.Broadcast_IP = {255, 255, 255, 255};
    push_log_switches();
  }
  Local.Busy = 0;
  Local.Video_Support = 1;
  Local.Status = STA_NORMALSTANDBY;
  Local.Video_Quality1 = 8;
  Local.Video_Quality2 = 8;
  // The voice-processor settings are read with the configuration, before the audio starts.
  const LocalCfgHooks hooks = local_config_hooks();
  if (hooks.load_fm1188_config) hooks.load_fm1188_config();
  syslog_printf(">local config init OK\r\n");
}

void local_reset() {
  Local.Status = 0;
  Local.Mcu_Version = 0;
  Local.Card_ReaderType = 0;
  Local.Mcu_Date = {};
  Local.Video_Support = 0;
  Local.Remotenum = 0;
  Local.Videonum = 0;
  Local.Guard_Intercept = 0;
  Local.GuardUnit_Intercept = 0;
  Local.VideoType = 0;
  Local.Video_Quality1 = 0;
  Local.Video_Quality2 = 0;
  Local.Busy = 0;
  Local.startup_window_flag = 0;
  Local.Door_Closed = 0;
  Local.Exit_Button = 0;
  Local.Relay_State = 0;
  Local.Keypad_Light = 0;
  Local.Camera_Light = 0;
  Local.Main_Pid = 0;
  Local.Main_PPid = 0;
  Local.Boot_Challenge = {};
  Local.Boot_Response = {};
}
