// Fixture of the installer screen tests: the screen rig with fixture secrets in the
// customisation and settings files, and fakes of the parts below the screens (the lock, the
// door and card family's unlock report, the card check, the short-code worker).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "access/access_ops.h"
#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "net/call_ops.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "board/tick.h"
#include "screen_rig.h"

// Secrets of the fixture installation (never the station's built-in ones).
inline constexpr const char* kFixturePublic = "135790";
inline constexpr const char* kFixtureProject = "246802";
inline constexpr const char* kFixtureMaster = "86421357";

struct Unlock {
  std::array<uint8_t, 6> addr;
  std::array<uint8_t, 4> ip;
  int port;
  uint8_t reason;
  std::array<uint8_t, 4> extra;
};

struct Fakes {
  std::mutex mu;
  int door_opened = 0;
  std::vector<Unlock> unlocks;
  std::vector<std::vector<uint8_t>> shortcode;
  int card_result = 0;
};
inline Fakes g_fakes;

inline void fake_unlock() {
  std::lock_guard lk(g_fakes.mu);
  ++g_fakes.door_opened;
}
inline void fake_report(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t reason,
                        const uint8_t extra[4]) {
  Unlock u{};
  std::memcpy(u.addr.data(), addr, 6);
  std::memcpy(u.ip.data(), ip, 4);
  u.port = port;
  u.reason = reason;
  std::memcpy(u.extra.data(), extra, 4);
  std::lock_guard lk(g_fakes.mu);
  g_fakes.unlocks.push_back(u);
}
inline int fake_shortcode(uint32_t, const void* request) {
  const auto* p = static_cast<const uint8_t*>(request);
  std::lock_guard lk(g_fakes.mu);
  g_fakes.shortcode.emplace_back(p, p + 28);
  return 0;
}
inline int fake_card(const uint8_t*, uint32_t) { return g_fakes.card_result; }

inline const ACCESS_OPS_T kFakeAccess = {nullptr, nullptr, fake_unlock, nullptr, nullptr, nullptr,
                                         nullptr};
inline const CALL_EXT_OPS_T kFakeExt = [] {
  CALL_EXT_OPS_T o{};
  o.Send_UnlockUpLoad = fake_report;
  return o;
}();

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    write_secrets(true);
    ScreenRig::factory_config();
    LocalCfg.PublicPwd_Off = 0;
    LocalCfg.PrivatePwd_Off = 0;
    LocalCfg.Manage_IP = {10, 0, 0, 1};
    LocalCfg.Manage_Addr = {'z', 0x00, 0x00, 0x00, 0x01, 0x00};
    {
      std::lock_guard lk(g_fakes.mu);
      g_fakes.door_opened = 0;
      g_fakes.unlocks.clear();
      g_fakes.shortcode.clear();
      g_fakes.card_result = 0;
    }
    access_ops_set(&kFakeAccess);
    call_ext_ops_set(&kFakeExt);
    SCREEN_HOOKS_T h{};
    h.card_access = fake_card;
    h.shortcode_send_msg = fake_shortcode;
    screen_set_hooks(h);
    change_password_reset();
    Local.startup_window_flag = 0;
  }
  void TearDown() override {
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
    access_ops_set(nullptr);
    call_ext_ops_set(nullptr);
  }

  // The fixture's customisation (door and installer password) and settings (master code).
  void write_secrets(bool with_project) {
    const std::string dir = rig_.working() + "/Resources/Customization/";
    std::ofstream(dir + "customization.dat")
        << "[config.ini]\npublic_pwd=" << kFixturePublic << "\n"
        << (with_project ? std::string("project_pwd=") + kFixtureProject + "\n" : "");
    std::ofstream(dir + "settings.dat") << "[settings]\nmaster_code=" << kFixtureMaster << "\n";
  }

  // Opens a window directly and waits until it shows.
  void open(const char* name) {
    goto_window_by_name(name);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), name);
  }

  // Presses the keys; the last one must open a box with that text: checked and closed.
  void expect_box(const std::string& keys, int title, int text, unsigned ticks = 16) {
    ASSERT_FALSE(rig_.keys(keys)) << "no box after " << keys;
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(title, text)) << "box " << text << " after " << keys;
    ASSERT_TRUE(rig_.close_box_by_ticks(ticks));
  }

  // A box that follows another one (posted while the first was open): the frames in
  // between are the form's.
  bool next_box_shows(int title, int text) {
    for (int i = 0; i < 8; ++i) {
      if (!rig_.wait_box()) return false;
      if (rig_.box_shows(title, text)) return true;
    }
    return false;
  }

  // Back to the idle window by the idle return; the allocator and the forms are where they
  // were when the station showed it at the start.
  void expect_clean_home() {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(mem_live_blocks(), blocks_);
    EXPECT_EQ(form_count.load(), forms_);
  }
  void start() {
    rig_.start();
    // The box picture is cached at the first box for the program's life: count from there.
    rig_.mark();
    ASSERT_EQ(messagebox_popup(12, 18, 2, MSGBOX_OK_ONLY, nullptr), 0);
    ASSERT_TRUE(rig_.wait_box());
    ASSERT_TRUE(rig_.close_box_by_ticks(3));
    forms_ = form_count.load();
    blocks_ = mem_live_blocks();
  }

  // config.ini as saved.
  std::vector<uint8_t> config_file() {
    std::ifstream in(rig_.working() + "/config.ini", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }

  Unlock last_unlock() {
    std::lock_guard lk(g_fakes.mu);
    return g_fakes.unlocks.empty() ? Unlock{} : g_fakes.unlocks.back();
  }
  size_t unlock_count() {
    std::lock_guard lk(g_fakes.mu);
    return g_fakes.unlocks.size();
  }

  ScreenRig rig_;
  int forms_ = 0;
  uint32_t blocks_ = 0;
};
