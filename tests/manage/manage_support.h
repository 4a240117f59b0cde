// The station of the call tests with the management, alarm, information and test-and-config
// families installed, a frozen clock in UTC, a screen table that can say "the idle window is
// shown", and a recording MCU that keeps the MAC it was given.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "call/call_test_support.h"
#include "net/manage.h"
#include "runtime/file_helper.h"
#include "runtime/startup.h"
#include "runtime/systime.h"
#include "support/scoped_zone.h"

namespace mgmttest {

using namespace calltest;

inline const uint8_t kOwnMac[6] = {0x00, 0x0E, 0xED, 0x03, 0x00, 0x08};
inline const Bytes kEvery = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline std::atomic<bool> g_home{false};
inline bool u_is_home() { return g_home.load(); }
inline const CALL_UI_OPS_T kUiHome = {u_send, u_box, u_goto, u_is_home};

// The MCU as the link would present it: keeps a written MAC and reads it back.
inline std::mutex g_mcu_mu;
inline uint8_t g_mcu_mac[6] = {};
inline bool g_mcu_has = false;
inline int mcu_write(const uint8_t mac[6]) {
  std::lock_guard<std::mutex> l(g_mcu_mu);
  std::memcpy(g_mcu_mac, mac, 6);
  g_mcu_has = true;
  rec().add("mcu_write_mac " + hex(mac, 6));
  return 0;
}
inline int mcu_read(uint8_t mac[6]) {
  std::lock_guard<std::mutex> l(g_mcu_mu);
  if (!g_mcu_has) return -1;
  std::memcpy(mac, g_mcu_mac, 6);
  return 0;
}

inline std::atomic<int> g_reboots{0};
inline void fake_reboot() { ++g_reboots; }

class ManageStation : public CallStation {
 protected:
  void SetUp() override {
    CallStation::SetUp();
    std::memcpy(LocalCfg.Mac_Addr.data(), kOwnMac, 6);
    LocalCfg.Dial_Mode = 11;
    call_ui_ops_set(&kUiHome);
    g_home = false;
    g_reboots = 0;
    {
      std::lock_guard<std::mutex> l(g_mcu_mu);
      g_mcu_has = false;
    }
    sys_reboot_set_hook(fake_reboot);
    manage_reset();
    ASSERT_EQ(manage_family_register(), 0);
    std::filesystem::create_directories(root_.working() + "/Resources/Customization");
    // The program file tells the file helpers that the working folder is writable.
    std::ofstream(root_.working() + "/Vorn").put('\x7f');
    freeze(2020, 6, 15, 10, 0, 0);
  }
  void TearDown() override {
    manage_family_unregister();
    manage_reset();
    sys_reboot_set_hook(nullptr);
    startup_set_hooks(StartupHooks{});
    board_sim_clock_thaw();
    CallStation::TearDown();
  }

  ScopedZone zone_{"UTC"};  // the clock's fields are read in UTC

  static void freeze(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    struct timeval tv{timegm(&tm), 0};
    board_sim_clock_freeze(&tv);
  }
  static std::string clock_text() {
    SYSTIME_T t = systime_read();
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return b;
  }

  void from_peer(const Bytes& addr, const Bytes& ip, uint16_t cmd, const Bytes& data,
                 const Bytes& dest = B6(kOwnAddr)) {
    inject(peer_dgram(addr, cmd, data, dest.data()), ip);
  }
  void from_centre(uint16_t cmd, const Bytes& data, const Bytes& dest = B6(kOwnAddr)) {
    from_peer(B6(kManageAddr), B4(kManageIp), cmd, data, dest);
  }
  void from_unit(uint16_t cmd, const Bytes& data, const Bytes& dest = B6(kOwnAddr)) {
    from_peer(unit_addr(1), unit_ip(1), cmd, data, dest);
  }

  std::string info_file() const {
    std::ifstream in(root_.working() + "/Resources/Customization/message.txt",
                     std::ios::binary);
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace mgmttest
