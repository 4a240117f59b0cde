// Window switches asked for while the screen has not followed yet, through the real window
// thread and the real windows (idle screen, door code, installer login, both dialing windows,
// calling window): a key, a tick or a notice box arriving in the same instant as the switch.
// What the visitor sees is read from the simulated panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_fb.h"
#include "installer_fixture.h"
#include "menugui/call_form.h"
#include "menugui/win_dialing.h"
#include "menugui/win_x.h"
#include "net/call_ops.h"
#include "net/manage.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/log.h"
#include "runtime/systime.h"

namespace {

using Pixels = std::vector<uint16_t>;

Pixels pixels_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  Pixels p(size_t(kSimFbWidth) * kSimFbHeight, 0);
  if (bytes.size() < p.size() * 2) return {};
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return p;
}

// The screens told apart by their background pictures.
const std::map<std::string, std::string> kScreens = {
    {"idle", "xhome.bin"},          {"door code", "public_password.bin"},
    {"login", "login_system.bin"},  {"dialing", "dialing.bin"},
    {"short code", "dialing_dulvin.bin"}, {"calling", "call.bin"},
    {"installer menu", "root.bin"},     {"password menu", "password_manage.bin"},
    {"station kind", "device_property.bin"}, {"calling the guard", "call_manage.bin"},
};

class WindowSwitch : public Installer {
 protected:
  void SetUp() override {
    Installer::SetUp();
    LocalCfg.device_tpye = '2';
    LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
    LocalCfg.Dial_RoomDigits = 4;
    set_public(kFixturePublic);
    for (const auto& [screen, file] : kScreens)
      pictures_[screen] = pixels_of_file(std::string(PACK_DIR) + "/img/" + file);
  }
  void TearDown() override {
    Installer::TearDown();
    Local.Status = STA_NORMALSTANDBY;
  }
  void start_on_panel() {
    rig_.use_panel();
    start();
  }
  static void set_public(const char* code) {
    LocalCfg.Public_Pwd.fill('\0');
    std::memcpy(LocalCfg.Public_Pwd.data(), code, std::strlen(code));
    LocalCfg.PublicPwd_Off = 0;
  }

  // The screen whose picture covers most of the panel ("?" when none covers 60 %).
  std::string panel_shows() {
    const Pixels f = pixels_of_file(board_sim_path("fb0"));
    std::string best = "?";
    double best_share = 0.6;
    for (const auto& [screen, pic] : pictures_) {
      if (f.empty() || pic.size() != f.size()) continue;
      size_t same = 0;
      for (size_t i = 0; i < f.size(); ++i) same += f[i] == pic[i];
      const double share = double(same) / f.size();
      if (share > best_share) best_share = share, best = screen;
    }
    return best;
  }

  // Box frames drawn so far: a box that what is posted next opens draws more.
  int boxes() { return rig_.boxes_shown(); }
  // Waits until a frame drawn after `before` box frames shows the box with these phrases. (A
  // popup counts as a box from the moment it is posted, so the first frame counted as a box's
  // may still be the screen's own.) Nothing signals a frame to the test's thread but the rig's
  // own wait, so this polls within the rig's guard time.
  bool box_opened(int before, int title, int text) {
    const auto until = std::chrono::steady_clock::now() + ScreenRig::kDeadline;
    while (!(rig_.boxes_shown() > before && rig_.box_shows(title, text))) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The box opened since `before`: checked, then left to time out.
  void box_then_close(int before, int title, int text, unsigned ticks) {
    ASSERT_TRUE(box_opened(before, title, text)) << "no box " << text;
    ASSERT_TRUE(rig_.close_box_by_ticks(ticks));
  }
  // Keys, the last of which opens a box: checked and left to time out.
  void keys_then_box(const std::string& keys, int title, int text, unsigned ticks) {
    const int before = boxes();
    ASSERT_FALSE(rig_.keys(keys)) << "no box after " << keys;
    box_then_close(before, title, text, ticks);
  }

  // A notice another thread posts (an access or call-control notice): title 12, text 8, over
  // the current screen, 5 ticks.
  static void post_notice() { ASSERT_EQ(messagebox_popup(12, 8, 5, MSGBOX_OK_ONLY, nullptr), 0); }

  std::vector<std::vector<uint8_t>> calls() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : rig_.talkback_requests())
      if (r.size() >= 1 && r[0] == MSG_CALLOUT) out.push_back(r);
    return out;
  }

  std::map<std::string, Pixels> pictures_;
};

// ---- the lone "#" held, and the door code typed after it --------------------------------

// "#", a pause of about 0.9 s, then the door code: the first digit reaches the queue on the
// tick at which the held "#" opens the door-code window by itself. The window is asked for
// once; the digit, and the rest of the code, are the door code's. A notice opening on that
// tick drops the switch: the idle screen asks for the window again on its next tick, and a
// "*" typed before that tick leaves the screen idle again.
TEST_F(WindowSwitch, DoorCodeTypedOnTheTickTheHeldHashOpensTheWindow) {
  enum How { kFirstDigit, kWholeCode, kNotice, kNoticeThenStar };
  struct {
    const char* what;
    How how;
  } cases[] = {{"first digit on that tick", kFirstDigit},
               {"whole code and # on that tick", kWholeCode},
               {"a notice on that tick", kNotice},
               {"a notice on that tick, then *", kNoticeThenStar}};
  start_on_panel();
  const std::string code = kFixturePublic;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    const int doors = g_fakes.door_opened;
    const size_t reports = unlock_count();
    ASSERT_TRUE(rig_.keys("#"));
    ASSERT_TRUE(rig_.ticks(8));
    ASSERT_EQ(panel_shows(), "idle");
    const int before = boxes();
    rig_.hold();
    rig_.mark();
    tick_step(1);  // the held "#" opens the door-code window now
    switch (c.how) {
      case kFirstDigit: rig_.key(code[0]); break;
      case kWholeCode:
        for (char k : code + "#") rig_.key(k);
        break;
      case kNotice:
      case kNoticeThenStar: post_notice(); break;
    }
    rig_.release();
    if (c.how == kWholeCode) {
      box_then_close(before, 12, 7, 21);
    } else if (c.how == kNoticeThenStar) {
      box_then_close(before, 12, 8, 6);
      ASSERT_TRUE(rig_.keys("*"));
      EXPECT_EQ(home_key_state(), HOME_IDLE);
      ASSERT_TRUE(rig_.ticks(12));
      EXPECT_STREQ(rig_.window_name(), "win_home") << "nothing asked for any more";
      EXPECT_EQ(panel_shows(), "idle");
      ASSERT_TRUE(rig_.keys("#"));  // the screen takes commands again
      ASSERT_TRUE(rig_.ticks(9));
      EXPECT_EQ(panel_shows(), "door code");
      for (char k : code) ASSERT_TRUE(rig_.keys(std::string(1, k)));
      keys_then_box("#", 12, 7, 21);
    } else {
      if (c.how == kNotice) {
        box_then_close(before, 12, 8, 6);
        EXPECT_EQ(panel_shows(), "idle");
        ASSERT_TRUE(rig_.ticks(1));  // the lost switch is asked for again
      } else {
        ASSERT_TRUE(rig_.sync());
      }
      EXPECT_STREQ(rig_.window_name(), "win_input_pub_pwd");
      EXPECT_EQ(panel_shows(), "door code");
      ASSERT_TRUE(rig_.ticks(3));
      EXPECT_EQ(panel_shows(), "door code") << "the door-code window stays";
      const std::string rest = c.how == kFirstDigit ? code.substr(1) : code;
      for (char k : rest) {
        ASSERT_TRUE(rig_.keys(std::string(1, k)));
        ASSERT_TRUE(rig_.ticks(3));
      }
      keys_then_box("#", 12, 7, 21);
    }
    EXPECT_EQ(g_fakes.door_opened - doors, 1);
    ASSERT_EQ(unlock_count(), reports + 1);
    EXPECT_EQ(last_unlock().reason, 27) << "the door code was taken whole";
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(panel_shows(), "idle");
    EXPECT_TRUE(calls().empty()) << "the code was taken for a room number";
  }
  expect_clean_home();
}

// ---- "#*" and the installer password typed before the screen follows ----------------------

// The installer types "#*" and the password before the window thread has switched: the keys
// are the login window's, and no other window is asked for. A notice opening in the instant of
// "#*" drops the switch: the idle screen asks for the login again on its next tick, and a
// "*" typed once the switch is known lost leaves the screen idle again.
TEST_F(WindowSwitch, InstallerPasswordTypedBeforeTheLoginWindowIsThere) {
  enum How { kAtOnce, kAtOnceOnPanel, kNotice, kNoticeThenStar };
  struct {
    const char* what;
    How how;
  } cases[] = {{"all at once", kAtOnce},
               {"#* at once, the password on the login window", kAtOnceOnPanel},
               {"a notice in the instant of #*", kNotice},
               {"a notice, then * on the idle screen", kNoticeThenStar}};
  start_on_panel();
  const std::string pwd = kFixtureProject;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    const size_t reports = unlock_count();
    const bool notice = c.how == kNotice || c.how == kNoticeThenStar;
    const int before = boxes();
    log_set_dbg_switch(kDbgSwitchOn);
    ::testing::internal::CaptureStdout();
    rig_.hold();
    rig_.mark();
    rig_.key('#');
    rig_.key('*');
    switch (c.how) {
      case kAtOnce:
        for (char k : pwd + "#") rig_.key(k);
        break;
      case kAtOnceOnPanel:
        for (char k : pwd.substr(0, 3)) rig_.key(k);
        break;
      case kNotice:
      case kNoticeThenStar: post_notice(); break;
    }
    rig_.release();
    const bool handled = notice ? box_opened(before, 12, 8) : rig_.sync();
    const std::string out = ::testing::internal::GetCapturedStdout();
    log_set_dbg_switch(0);
    ASSERT_TRUE(handled);
    for (char d : pwd) EXPECT_EQ(out.find(std::string("process_input:") + d), std::string::npos);
    if (notice) {
      ASSERT_TRUE(rig_.close_box_by_ticks(6));
      EXPECT_EQ(panel_shows(), "idle");
      if (c.how == kNoticeThenStar) {
        ASSERT_TRUE(rig_.keys("*"));
      }
      ASSERT_TRUE(rig_.ticks(1));
    }
    switch (c.how) {
      case kAtOnce: break;
      case kAtOnceOnPanel:
        EXPECT_STREQ(rig_.window_name(), "win_input_proj_pwd");
        EXPECT_EQ(panel_shows(), "login");
        ASSERT_TRUE(rig_.keys(pwd.substr(3) + "#"));
        break;
      case kNotice:
        EXPECT_STREQ(rig_.window_name(), "win_input_proj_pwd");
        EXPECT_EQ(panel_shows(), "login");
        ASSERT_TRUE(rig_.keys(pwd + "#"));
        break;
      case kNoticeThenStar:
        EXPECT_STREQ(rig_.window_name(), "win_home");
        EXPECT_EQ(home_key_state(), HOME_IDLE);
        ASSERT_TRUE(rig_.ticks(12));
        EXPECT_STREQ(rig_.window_name(), "win_home") << "nothing asked for any more";
        ASSERT_TRUE(rig_.keys("#*" + pwd + "#"));  // the screen takes commands again
        break;
    }
    EXPECT_STREQ(rig_.window_name(), "win_root");
    EXPECT_EQ(panel_shows(), "installer menu");
    EXPECT_EQ(unlock_count(), reports) << "a door code was tried";
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
  }
  expect_clean_home();
}

// ---- a room dialled in the instant a box opens ------------------------------------------

// The visitor dials (win_dialing: "#" after the room; win_dialing_shortcode: the worker's
// answer) and in the same instant a box opens: a notice of another thread, or the box of a
// card held to the reader. The box drops the switch to the calling window. The dialing window
// asks for it again on its next tick and dials nothing more; "*" typed after the dial is the
// calling window's, also when the box was closed by "#" before any tick: it hangs up there.
TEST_F(WindowSwitch, DialledRoomReachesTheCallingWindowPastABox) {
  enum Box { kNotice, kCard, kNoticeClosedByHashThenStar };
  struct {
    uint8_t dial_mode;
    Box box;
  } cases[] = {{0, kNotice}, {10, kNotice}, {0, kCard}, {10, kCard},
               {0, kNoticeClosedByHashThenStar}, {10, kNoticeClosedByHashThenStar}};
  const std::vector<uint8_t> want = {1, 8, 'a', 0x12, 0x03, 0x03, 0x05, 0x00};
  ScreenRig& rig = rig_;
  start_on_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("dial mode ") + std::to_string(c.dial_mode) +
                 (c.box == kNotice ? ", a notice" : c.box == kCard ? ", a card" : ", * after"));
    ASSERT_STREQ(rig.window_name(), "win_home");
    Local.Status = STA_NORMALSTANDBY;
    LocalCfg.Dial_Mode = c.dial_mode;
    rig.talkback_requests();
    {
      std::lock_guard lk(g_fakes.mu);
      g_fakes.shortcode.clear();
    }
    const std::string dialing = c.dial_mode == 10 ? "short code" : "dialing";
    if (c.dial_mode == 10) {
      ASSERT_TRUE(rig.keys("12#"));
      {
        std::lock_guard lk(g_fakes.mu);
        ASSERT_EQ(g_fakes.shortcode.size(), 1u) << "the code is looked up";
      }
    } else {
      ASSERT_TRUE(rig.keys("305"));
    }
    ASSERT_EQ(panel_shows(), dialing);
    const int before = boxes();
    rig.hold();
    rig.mark();
    if (c.dial_mode == 10) {
      // Room found: the seven-character code, then the room "305".
      std::vector<uint8_t> a = {BG2UI_SHORTCODE_ROOM, 12};
      for (char ch : std::string("1230012305")) a.push_back(uint8_t(ch));
      win_send_msg(MSG_BG2UI, a.data(), uint32_t(a.size()));
    } else {
      rig.key('#');
    }
    if (c.box == kCard) {
      rig.card(1, 0xA1B2C3D4);
    } else {
      post_notice();
    }
    rig.release();
    ASSERT_TRUE(box_opened(before, 12, c.box == kCard ? 7 : 8));
    const auto dialled = calls();
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(dialled[0], want);
    Local.Status = STA_WAITCALLREPLY;  // call control rings the flat
    if (c.box == kNoticeClosedByHashThenStar) {
      rig.key('#');  // closes the box before any tick
      ASSERT_TRUE(rig.sync());
      EXPECT_EQ(panel_shows(), dialing);
      const int shown = boxes();
      rig.key('*');
      ASSERT_TRUE(box_opened(shown, kCallTitle, kCallTextHungUp))
          << "the calling window does not hang up";
      ASSERT_TRUE(rig.close_box_by_ticks(kCallBoxTicks20 + 1));
      EXPECT_STREQ(rig.window_name(), "win_home");
      EXPECT_EQ(panel_shows(), "idle");
      const auto reqs = rig.talkback_requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0][0], MSG_HANDUP) << "hung up";
    } else {
      ASSERT_TRUE(rig.close_box_by_ticks(c.box == kCard ? 21 : 6));
      ASSERT_TRUE(rig.ticks(1));  // the lost switch is asked for again
      EXPECT_STREQ(rig.window_name(), "win_call");
      EXPECT_EQ(panel_shows(), "calling");
      ASSERT_TRUE(rig.ticks(60));
      EXPECT_STREQ(rig.window_name(), "win_call") << "the calling window stays";
      EXPECT_EQ(panel_shows(), "calling");
      EXPECT_TRUE(calls().empty()) << "dialled again";
    }
    {
      std::lock_guard lk(g_fakes.mu);
      EXPECT_EQ(g_fakes.shortcode.size(), c.dial_mode == 10 ? 1u : 0u) << "looked up again";
    }
    Local.Status = STA_NORMALSTANDBY;
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig.sync());
  }
  LocalCfg.Dial_Mode = 0;
  expect_clean_home();
}

// ---- keys typed while the next window is on its way ------------------------------------

// How the visitor types a sequence.
enum Way {
  kOneByOne,  // each key once the screen has followed the one before (and a box it opened is gone)
  kAtOnce,    // all of them while the window thread is busy
  kBoxAtFirstSwitch,  // a notice arrives in the instant of the key that asks for the first
                      // window; the rest is typed, at once, right after the notice has gone
};
const char* way_name(Way w) {
  return w == kOneByOne ? "one key at a time" : w == kAtOnce ? "all at once" : "a notice at the switch";
}

// What a sequence did: the requests to call control, the door, the console.
struct Outcome {
  std::vector<std::vector<uint8_t>> talkback;
  int doors = 0;
  std::vector<uint8_t> unlock_reasons;
  int boxes_of_wrong_password = 0;
  std::string out;
};

struct Typed {
  const char* name;
  std::string keys;
  size_t first_switch;  // keys up to and including the one that asks for the first window
  std::function<void(const Outcome&)> check;
};

class TypedAhead : public WindowSwitch {
 protected:
  // Every message handled, and every box that opened meanwhile closed by its time-out.
  bool settle() {
    for (int i = 0; i < 12; ++i) {
      if (rig_.sync()) return true;
      if (!rig_.close_box_by_ticks(kCallBoxTicks20 + 1)) return false;
    }
    ADD_FAILURE() << "boxes kept opening";
    return false;
  }
  void at_once(const std::string& keys) {
    rig_.hold();
    rig_.mark();
    for (char k : keys) rig_.key(k);
    rig_.release();
  }

  Outcome run(const Typed& t, Way way) {
    Outcome o;
    const int doors = g_fakes.door_opened;
    const size_t unlocks = unlock_count();
    rig_.talkback_requests();
    log_set_dbg_switch(kDbgSwitchOn);
    log_set_log_switch(kLogSwitchOn);
    ::testing::internal::CaptureStdout();
    switch (way) {
      case kOneByOne:
        for (char k : t.keys) {
          rig_.key(k);
          EXPECT_TRUE(settle());
        }
        break;
      case kAtOnce:
        at_once(t.keys);
        EXPECT_TRUE(settle());
        break;
      case kBoxAtFirstSwitch: {
        const int before = boxes();
        rig_.hold();
        for (char k : t.keys.substr(0, t.first_switch)) rig_.key(k);
        post_notice();
        rig_.release();
        EXPECT_TRUE(box_opened(before, 12, 8)) << "no notice";
        EXPECT_TRUE(rig_.close_box_by_ticks(6));
        at_once(t.keys.substr(t.first_switch));
        EXPECT_TRUE(settle());
        break;
      }
    }
    // A few more ticks: a switch asked for again on a later tick shows up now.
    EXPECT_TRUE(rig_.ticks(3));
    EXPECT_TRUE(settle());
    o.out = ::testing::internal::GetCapturedStdout();
    log_set_dbg_switch(0);
    log_set_log_switch(0);
    o.talkback = rig_.talkback_requests();
    o.doors = g_fakes.door_opened - doors;
    std::lock_guard lk(g_fakes.mu);
    for (size_t i = unlocks; i < g_fakes.unlocks.size(); ++i)
      o.unlock_reasons.push_back(g_fakes.unlocks[i].reason);
    return o;
  }
  // Where a box stands when another thread asks for windows: none (the window thread held
  // while it asks), a notice posted before its asks (it opens first and drops them), or a
  // notice or a card's box already shown when it asks.
  enum class BoxAround { kNone, kNoticeBefore, kNoticeShown, kCardBoxShown };
  // Another thread runs ask with the box where the case puts it; afterwards every box has
  // closed, a few ticks have passed (a switch a box dropped is asked for again on them) and
  // every message is handled.
  void asked_beside(BoxAround box, void (*ask)()) {
    const auto other_thread = [ask] { std::thread(ask).join(); };
    const int before = boxes();
    switch (box) {
      case BoxAround::kNone:
      case BoxAround::kNoticeBefore:
        rig_.hold();
        if (box == BoxAround::kNoticeBefore) post_notice();
        other_thread();
        rig_.release();
        if (box == BoxAround::kNoticeBefore) {
          ASSERT_TRUE(box_opened(before, 12, 8));
          ASSERT_TRUE(rig_.close_box_by_ticks(6));
        }
        break;
      case BoxAround::kNoticeShown:
        post_notice();
        ASSERT_TRUE(box_opened(before, 12, 8));
        other_thread();
        ASSERT_TRUE(rig_.close_box_by_ticks(6));
        break;
      case BoxAround::kCardBoxShown:
        rig_.card(1, 0xA1B2C3D4);
        ASSERT_TRUE(box_opened(before, 12, 7));
        other_thread();
        ASSERT_TRUE(rig_.close_box_by_ticks(21));
        break;
    }
    ASSERT_TRUE(settle());
    ASSERT_TRUE(rig_.ticks(3));
    ASSERT_TRUE(settle());
  }
  void back_home() {
    Local.Status = STA_NORMALSTANDBY;
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), "win_home");
    rig_.talkback_requests();
  }
};

std::vector<uint8_t> callout(std::initializer_list<uint8_t> addr) {
  std::vector<uint8_t> r = {MSG_CALLOUT, 8};
  r.insert(r.end(), addr);
  return r;
}

std::vector<uint8_t> kinds(const Outcome& o) {
  std::vector<uint8_t> k;
  for (const auto& r : o.talkback) k.push_back(r.empty() ? 0 : r[0]);
  return k;
}

// Every sequence, typed each of the three ways: the keys typed after the key that asks for a
// window are that window's, in the order typed; the screen being left reads none of them.
TEST_F(TypedAhead, KeysReachTheWindowTheyWereTypedFor) {
  const auto flat_0305 = callout({'a', 0x12, 0x03, 0x03, 0x05, 0x00});
  const std::vector<Typed> table = {
      // "#" dials the number typed before it; "*" then hangs up in the calling window.
      {"305#*", "305#*", 1,
       [&](const Outcome& o) {
         ASSERT_EQ(o.talkback.size(), 2u) << "called " << o.talkback.size() << " times";
         EXPECT_EQ(o.talkback[0], flat_0305) << "another flat was called";
         EXPECT_EQ(o.talkback[1][0], MSG_HANDUP) << "the visitor could not hang up";
       }},
      // "#" confirms the whole door code; "*" is the door-code window's (or the box's).
      {"door code, #, *", std::string("#") + kFixturePublic + "#*", 2,
       [](const Outcome& o) {
         EXPECT_EQ(o.doors, 1);
         EXPECT_EQ(o.unlock_reasons, std::vector<uint8_t>{27}) << "the code was not taken whole";
         EXPECT_TRUE(o.talkback.empty()) << "the code was taken for a room";
       }},
      // The installer password opens the installer menu; "*" leaves it.
      {"#*, installer password, #, *", std::string("#*") + kFixtureProject + "#*", 2,
       [](const Outcome& o) {
         EXPECT_NE(o.out.find("password correct!"), std::string::npos) << "login refused";
         EXPECT_TRUE(o.unlock_reasons.empty()) << "a door code was tried";
         EXPECT_TRUE(o.talkback.empty());
         for (char d : std::string(kFixtureProject))
           EXPECT_EQ(o.out.find(std::string("process_input:") + d), std::string::npos);
       }},
      // The resident-password window takes the room and the password; no flat is ever called.
      {"*#, room, #, password, #", "*#0312#123456#", 2,
       [](const Outcome& o) {
         const std::vector<uint8_t> want = {MSG_PASSWD_UNLOCK, 14, 'a', 0x12, 0x03, 0x03, 0x12, 0x00,
                                            1, 2, 3, 4, 5, 6};
         ASSERT_EQ(o.talkback.size(), 1u) << "requests: " << o.talkback.size();
         EXPECT_EQ(o.talkback[0], want);
       }},
      // "$" calls the guard unit; "*" hangs up in the calling window.
      {"$*", "$*", 1,
       [](const Outcome& o) {
         std::vector<uint8_t> want = {MSG_CALLOUT, 8};
         const auto g = localcfg_get(&LocalCfg_T::GuardUnit_Addr);
         want.insert(want.end(), g.begin(), g.end());
         ASSERT_EQ(o.talkback.size(), 2u);
         EXPECT_EQ(o.talkback[0], want);
         EXPECT_EQ(o.talkback[1][0], MSG_HANDUP) << "the visitor could not hang up";
       }},
      // The fourth digit dials by itself; the "#" typed with it dials nobody again.
      {"1201#", "1201#", 1,
       [](const Outcome& o) {
         EXPECT_EQ(kinds(o), std::vector<uint8_t>{MSG_CALLOUT});
         EXPECT_EQ(o.talkback[0], callout({'a', 0x12, 0x03, 0x12, 0x01, 0x00}));
       }},
      // A room typed after "*" (not the service code) and "#": dialled once.
      {"*12#", "*12#", 2,
       [](const Outcome& o) {
         EXPECT_EQ(kinds(o), std::vector<uint8_t>{MSG_CALLOUT});
         EXPECT_EQ(o.talkback[0], callout({'a', 0x12, 0x03, 0x00, 0x12, 0x00}));
       }},
  };
  // Where each sequence ends, by the way it was typed (a key typed once a box has gone meets
  // the window that follows the box).
  const std::map<std::string, std::string> ends = {
      {"305#*", "win_home"}, {"door code, #, *", "win_home"},
      {"#*, installer password, #, *", "win_home"}, {"*#, room, #, password, #", "win_input_private_pwd"},
      {"$*", "win_home"}, {"1201#", "win_call"}, {"*12#", "win_call"}};
  start_on_panel();
  for (const Typed& t : table) {
    for (Way way : {kOneByOne, kAtOnce, kBoxAtFirstSwitch}) {
      SCOPED_TRACE(std::string(t.name) + ", " + way_name(way));
      ASSERT_STREQ(rig_.window_name(), "win_home");
      // Call control rings the flat as soon as it is called.
      Local.Status = STA_WAITCALLREPLY;
      const Outcome o = run(t, way);
      t.check(o);
      EXPECT_STREQ(rig_.window_name(), ends.at(t.name).c_str());
      back_home();
    }
  }
  expect_clean_home();
}

// The management centre's time-sync answer (COM_TIMESYNC_REPLY) as the command thread hands
// it over: the station's own time, so the clock does not move. On the idle screen it asks for
// the screen to be shown again with the new time.
void time_sync_answer() {
  const SYSTIME_T t = systime_read();
  std::vector<uint8_t> d(42, 0);
  d[38] = 0x07, d[39] = 0x04, d[40] = 7;
  for (int v : {t.year - 2000, t.month, t.day, t.weekday, t.hour, t.minute, t.second})
    d.push_back(IntToBCD(v));
  const uint8_t ip[4] = {10, 0, 0, 1};
  Manage_Common_Deal(d.data(), ip, ip, 8302, static_cast<int>(d.size()));
}

// The idle screen is asked to show a new time while keys are on their way: the keys keep their
// meaning, and the window they asked for is not undone.
TEST_F(TypedAhead, IdleScreenShownAgainAmongTheKeys) {
  struct {
    const char* what;
    std::string before;  // typed at once (with a notice in the instant of the first key)
    bool notice;
    std::string after;   // typed at once behind the answer
    bool door;           // the door code is opened, else flat 1201 is called
  } cases[] = {
      {"1, the answer, 201#", "1", false, "201#", false},
      {"1 and a notice, the answer, 201#", "1", true, "201#", false},
      {"#1 and a notice, 35, the answer, 790#", "#1", true, std::string(kFixturePublic).substr(1) + "#",
       true},
  };
  start_on_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    Local.Status = STA_WAITCALLREPLY;
    rig_.talkback_requests();
    const int doors = g_fakes.door_opened;
    const int before = boxes();
    rig_.hold();
    for (char k : c.before) rig_.key(k);
    if (c.notice) {
      post_notice();
      rig_.release();
      ASSERT_TRUE(box_opened(before, 12, 8));
      ASSERT_TRUE(rig_.close_box_by_ticks(6));
      rig_.hold();
    }
    std::string after = c.after;
    if (c.door) {  // the two digits before the answer
      rig_.key(after[0]);
      rig_.key(after[1]);
      after = after.substr(2);
    }
    time_sync_answer();
    for (char k : after) rig_.key(k);
    rig_.release();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(rig_.ticks(5));
    ASSERT_TRUE(settle());
    const auto reqs = rig_.talkback_requests();
    if (c.door) {
      EXPECT_EQ(g_fakes.door_opened - doors, 1) << "the door did not open";
      EXPECT_TRUE(reqs.empty()) << "the code was taken for a room";
      EXPECT_STREQ(rig_.window_name(), "win_home");
    } else {
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0], callout({'a', 0x12, 0x03, 0x12, 0x01, 0x00}));
      EXPECT_STREQ(rig_.window_name(), "win_call") << "the calling window was undone";
      EXPECT_EQ(panel_shows(), "calling");
    }
    back_home();
  }
  expect_clean_home();
}

// A dial's switch is lost to a card's box; the flat picks up while the box is shown, and call
// control asks for the talk window. The dialing window's request is older: the talk window
// stays, and the ringing screen never comes back over it.
TEST_F(TypedAhead, AnOlderSwitchNeverOverridesANewerOne) {
  start_on_panel();
  for (bool notice : {false, true}) {
    SCOPED_TRACE(notice ? "a notice" : "a card");
    ASSERT_STREQ(rig_.window_name(), "win_home");
    Local.Status = STA_NORMALSTANDBY;
    ASSERT_TRUE(rig_.keys("305"));
    ASSERT_STREQ(rig_.window_name(), "win_dialing");
    rig_.talkback_requests();
    const int before = boxes();
    rig_.hold();
    rig_.key('#');
    if (notice)
      post_notice();
    else
      rig_.card(1, 0xA1B2C3D4);
    rig_.release();
    ASSERT_TRUE(box_opened(before, 12, notice ? 8 : 7));
    Local.Status = STA_CALLING;
    goto_window(win_windows().speaking);  // call control: the flat picked up
    ASSERT_TRUE(rig_.close_box_by_ticks(notice ? 6 : 21));
    ASSERT_TRUE(rig_.ticks(20));
    EXPECT_STREQ(rig_.window_name(), "win_speaking") << "the ringing screen came back";
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], callout({'a', 0x12, 0x03, 0x03, 0x05, 0x00}));
    back_home();
  }
  expect_clean_home();
}

// While an indoor unit watches the camera every key hangs up; the log says so without the key:
// the installer's password typed then never reaches the console or the log file.
TEST_F(TypedAhead, KeysEndingAMonitoringAreNotLogged) {
  start_on_panel();
  Local.Status = STA_MONITORSTAT;
  log_set_log_switch(kLogSwitchOn);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(rig_.keys(std::string("#*") + kFixtureProject + "#"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  log_set_log_switch(0);
  Local.Status = STA_NORMALSTANDBY;
  size_t lines = 0;
  for (size_t at = out.find("monitoring"); at != std::string::npos; at = out.find("monitoring", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    ++lines;
    for (char d : std::string(kFixtureProject))
      EXPECT_EQ(line.find(d), std::string::npos) << line;
  }
  EXPECT_GE(lines, 1u) << "no hang-up logged";
  std::ifstream log(rig_.working() + "/syslog_1.log");
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("monitoring"), std::string::npos) << "the log file has no hang-up";
  for (size_t at = text.find("monitoring"); at != std::string::npos; at = text.find("monitoring", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    for (char d : std::string(kFixtureProject))
      EXPECT_EQ(line.find(d), std::string::npos) << line;
  }
  back_home();
  expect_clean_home();
}

// ---- the rule at its edges: a rebuild, an idle return, a box's own window -----------------

// The management centre's information message (COM_INFO: message 7, the text "Hi" in UCS-2BE
// ended by 0x0000) as the command thread hands it over. On the idle screen it asks for the
// screen to be shown again.
void info_message() {
  constexpr size_t kHead = 42, kTextAt = 127;
  std::vector<uint8_t> d(kHead + kTextAt, 0);
  d[38] = 0x06, d[39] = 0x01;
  d[kHead + 1] = 7;
  const uint8_t text[] = {0, 'H', 0, 'i', 0, 0};
  d.insert(d.end(), std::begin(text), std::end(text));
  const size_t len = d.size() - kHead;
  d[40] = uint8_t(len), d[41] = uint8_t(len >> 8);
  const uint8_t ip[4] = {10, 0, 0, 1};
  InfosysDeal(d.data(), ip, ip, 8302, static_cast<int>(d.size()));
}

// Call control's notice of a new main background, as the window manager gets it.
void new_background() {
  const uint8_t n[2] = {BG2UI_NEW_BACKGROUND, 0};
  win_send_msg(MSG_BG2UI, n, sizeof n);
}

// The debug console's lines from now until take() (or the end of the scope, when a check
// has ended the test early).
class Console {
 public:
  Console() {
    log_set_dbg_switch(kDbgSwitchOn);
    ::testing::internal::CaptureStdout();
  }
  ~Console() { take(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  std::string take() {
    if (!taken_) {
      taken_ = true;
      out_ = ::testing::internal::GetCapturedStdout();
      log_set_dbg_switch(0);
    }
    return out_;
  }

 private:
  bool taken_ = false;
  std::string out_;
};

// The idle screen is shown again (a new time, an information message, a new background) while
// a command is half typed on it: what the keys typed so far mean does not change. "#" and the
// door code open the door and call nobody; "*7" and "3#" open the service screen; a lone "#"
// still opens the door-code window by itself about 0.9 s after it was typed.
TEST_F(TypedAhead, ACommandOutlivesTheIdleScreenShownAgain) {
  const struct {
    const char* what;
    void (*post)();
  } shown_again[] = {{"the time-sync answer", time_sync_answer},
                     {"an information message", info_message},
                     {"a new background", new_background}};
  enum Ends { kDoorOpened, kServiceScreen, kDoorCodeWindow };
  const struct {
    const char* what;
    std::string before, after;  // typed before and after the screen is shown again
    unsigned pause;             // ticks after the keys
    Ends ends;
  } commands[] = {{"#, door code, #", "#", std::string(kFixturePublic) + "#", 0, kDoorOpened},
                  {"*7, 3#", "*7", "3#", 0, kServiceScreen},
                  {"a lone #", "#", "", 10, kDoorCodeWindow}};
  start_on_panel();
  for (const auto& c : commands) {
    for (const auto& s : shown_again) {
      for (Way way : {kOneByOne, kAtOnce}) {
        SCOPED_TRACE(std::string(c.what) + ", " + s.what + ", " + way_name(way));
        ASSERT_STREQ(rig_.window_name(), "win_home");
        rig_.talkback_requests();
        const int doors = g_fakes.door_opened;
        const size_t unlocks = unlock_count();
        Console console;
        const auto type = [&](const std::string& keys) {
          for (char k : keys) {
            rig_.key(k);
            if (way == kOneByOne) {
              EXPECT_TRUE(settle());
            }
          }
        };
        if (way == kAtOnce) rig_.hold();
        type(c.before);
        s.post();
        if (way == kOneByOne) {
          EXPECT_TRUE(settle());
        }
        type(c.after);
        if (way == kAtOnce) rig_.release();
        EXPECT_TRUE(settle());
        EXPECT_TRUE(rig_.ticks(c.pause));
        EXPECT_TRUE(settle());
        const std::string out = console.take();
        EXPECT_TRUE(rig_.talkback_requests().empty()) << "a flat was called";
        for (char d : std::string(kFixturePublic))
          EXPECT_EQ(out.find(std::string("process_input:") + d), std::string::npos);
        switch (c.ends) {
          case kDoorOpened:
            EXPECT_EQ(g_fakes.door_opened - doors, 1) << "the door did not open";
            EXPECT_EQ(unlock_count(), unlocks + 1);
            EXPECT_EQ(last_unlock().reason, 27) << "the door code was not taken whole";
            EXPECT_STREQ(rig_.window_name(), "win_home");
            EXPECT_EQ(panel_shows(), "idle");
            break;
          case kServiceScreen:
            EXPECT_STREQ(rig_.window_name(), "win_system_status");
            break;
          case kDoorCodeWindow:
            EXPECT_STREQ(rig_.window_name(), "win_input_pub_pwd");
            EXPECT_EQ(panel_shows(), "door code");
            break;
        }
        back_home();
      }
    }
  }
  expect_clean_home();
}

// The installer presses "3" in the password menu (the change-password window is asked for)
// and types the current door code; a notice of another thread that closes to the idle screen
// (the end of a call) opens in the same instant. The change-password window no longer comes,
// and the keys typed for it are dropped: the idle screen shows, with no dialing window, no
// box and no digit of the code read, logged or dialled.
TEST_F(TypedAhead, KeysTypedForAWindowThatNoLongerComesAreDropped) {
  enum Order {
    kCodeThenNotice,   // "3" and the code at once, the notice behind them
    kNoticeThenCode,   // the notice in the instant of "3", the code at once behind it
    kCodeOneByOne,     // the notice in the instant of "3", the code one key a tick while it shows
  };
  const struct {
    const char* what;
    Order order;
  } cases[] = {{"the code, then the notice", kCodeThenNotice},
               {"the notice, then the code", kNoticeThenCode},
               {"the notice, then the code one key at a time", kCodeOneByOne}};
  const std::string code = kFixturePublic;
  start_on_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open("win_password_manage");
    ASSERT_EQ(panel_shows(), "password menu");
    rig_.talkback_requests();
    Console console;
    const int before = boxes();
    rig_.hold();
    rig_.key('3');
    if (c.order == kCodeThenNotice)
      for (char k : code) rig_.key(k);
    callui_msgbox(CALL_BOX_HUNG_UP, CALL_WIN_HOME);
    if (c.order == kNoticeThenCode)
      for (char k : code) rig_.key(k);
    rig_.release();
    ASSERT_TRUE(box_opened(before, kCallBoxTitle, CALL_BOX_HUNG_UP));
    unsigned left = kCallBoxTicks + 1;
    if (c.order == kCodeOneByOne) {
      for (char k : code) {
        rig_.key(k);
        tick_step(1);
        --left;
      }
    }
    EXPECT_TRUE(rig_.close_box_by_ticks(left)) << "a box followed the notice";
    EXPECT_TRUE(settle());
    const int after = boxes();
    EXPECT_TRUE(rig_.ticks(3));
    EXPECT_TRUE(settle());
    const std::string out = console.take();
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(panel_shows(), "idle");
    EXPECT_EQ(boxes(), after) << "a box opened on the idle screen";
    EXPECT_EQ(messagebox_count.load(), 0);
    EXPECT_EQ(home_key_state(), HOME_IDLE);
    EXPECT_STREQ(home_entry_text(), "");
    EXPECT_STREQ(call_number_buf, "0") << "a room was taken from the code";
    EXPECT_EQ(out.find("process_input:"), std::string::npos) << "the idle screen read a key";
    EXPECT_TRUE(rig_.talkback_requests().empty()) << "a flat was called";
    back_home();
  }
  expect_clean_home();
}

// A notice whose next window is a window of its own (the address adopted: the station-kind
// screen) opens in the instant a visitor's first room digit asks for the dialing window. The
// notice's window lands: the dialing window is never asked for again over it, and the digit
// typed after the first is not read by it ("2" would open the wall-station address screen).
TEST_F(TypedAhead, ABoxsOwnWindowSettlesTheSwitchItDropped) {
  enum Order {
    kDigitThenNotice,  // "1" and the second digit at once, the notice behind them
    kNoticeThenDigit,  // the notice in the instant of "1", the second digit behind it
    kDigitLater,       // the notice in the instant of "1", the second digit a tick later
  };
  const struct {
    const char* what;
    Order order;
  } orders[] = {{"the digits, then the notice", kDigitThenNotice},
                {"the notice, then the digit", kNoticeThenDigit},
                {"the notice, then the digit one tick later", kDigitLater}};
  start_on_panel();
  for (char second : {'2', '5'}) {
    for (const auto& o : orders) {
      SCOPED_TRACE(std::string("1") + second + ", " + o.what);
      ASSERT_STREQ(rig_.window_name(), "win_home");
      rig_.talkback_requests();
      const int before = boxes();
      rig_.hold();
      rig_.key('1');
      if (o.order == kDigitThenNotice) rig_.key(second);
      callui_msgbox(CALL_BOX_ADDR_ADOPTED, CALL_WIN_DEVICE_PROPERTY);
      if (o.order == kNoticeThenDigit) rig_.key(second);
      rig_.release();
      ASSERT_TRUE(box_opened(before, kCallBoxTitle, CALL_BOX_ADDR_ADOPTED));
      unsigned left = kCallBoxTicks + 1;
      if (o.order == kDigitLater) {
        tick_step(1);
        rig_.key(second);
        --left;
      }
      ASSERT_TRUE(rig_.close_box_by_ticks(left));
      EXPECT_STREQ(rig_.window_name(), "win_device_property");
      EXPECT_EQ(panel_shows(), "station kind");
      ASSERT_TRUE(rig_.ticks(3));
      EXPECT_STREQ(rig_.window_name(), "win_device_property") << "another window came over it";
      EXPECT_EQ(panel_shows(), "station kind");
      EXPECT_TRUE(rig_.talkback_requests().empty()) << "a flat was called";
      back_home();
    }
  }
  expect_clean_home();
}

// A box run on another thread (the console runs its settings' questions on its own thread)
// asks for held keys and reports the switches it drops, while the window thread asks for
// windows and holds keys: none of it is the other thread's, and it reads nothing of the
// window thread's own state (a data race the thread sanitizer sees).
TEST_F(TypedAhead, AnotherThreadsBoxGetsNoneOfTheHeldKeys) {
  start_on_panel();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, taken{0};
  std::thread console([&] {
    qv_msg* into = qv_msg_init(0, nullptr, 0);
    const uint8_t zero[16] = {};
    qv_msg* dropped = qv_msg_init(MSG_WIN_SELF_DESTROY, zero, sizeof zero);
    while (!stop.load()) {
      if (win_take_held_key(into)) {
        taken.fetch_add(1);
        into->free_buf(into);
      }
      win_switch_dropped(dropped);
      win_pass_key_on();
      rounds.fetch_add(1);
    }
    qv_msg_delete(dropped);
    qv_msg_delete(into);
  });
  while (rounds.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    at_once("12");  // the dialing window is asked for and "2" is held for it
    EXPECT_TRUE(settle());
    EXPECT_STREQ(rig_.window_name(), "win_dialing");
    back_home();
  }
  const int seen = rounds.load();
  while (rounds.load() < seen + 2) std::this_thread::yield();
  stop.store(true);
  console.join();
  EXPECT_EQ(taken.load(), 0) << "a held key went to another thread";
  expect_clean_home();
}

// ---- the window asked for last, the keys of a window that no longer comes, a lost rebuild --

// The production tool at its normal pace: its connection asks for the product window, and the
// item it sends as soon as the heartbeat comes answers and asks for the idle screen, both
// before the window thread has followed. The idle screen, asked for last, is on the panel and
// stays there; also when a box opens first and drops both: a notice posted before them, or a
// notice or a card's box already shown when the tool asks (the product window lets no key
// leave it and has no idle return).
TEST_F(TypedAhead, TheIdleScreenAskedForLastByAnotherThreadLands) {
  const struct {
    const char* what;
    BoxAround box;
  } cases[] = {{"both asked while the window thread is held", BoxAround::kNone},
               {"a notice opens before both", BoxAround::kNoticeBefore},
               {"both asked while a notice is shown", BoxAround::kNoticeShown},
               {"both asked while a card's box is shown", BoxAround::kCardBoxShown}};
  start_on_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    asked_beside(c.box, [] {
      goto_window_by_name("win_product");
      goto_window(win_windows().home);
    });
    if (HasFatalFailure()) return;
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(panel_shows(), "idle");
    back_home();
  }
  expect_clean_home();
}

// One receive thread takes call control's commands and the management centre's: an indoor unit
// monitoring the idle screen picks up (call control asks for the talk window), and the
// time-sync answer, taken by the same thread right after, asks for the idle screen to be shown
// again with the new time while it is still shown. The talk window stays: the new time is no
// request to leave it, also when a box drops both (a card's box shown when they come, or a
// notice opening before them).
TEST_F(TypedAhead, TheTimeSyncAnswerNeverUndoesTheTalkWindowOfTheSameThread) {
  const struct {
    const char* what;
    BoxAround box;
  } cases[] = {{"both while the window thread is held", BoxAround::kNone},
               {"both while a card's box is shown", BoxAround::kCardBoxShown},
               {"a notice opens before both", BoxAround::kNoticeBefore}};
  start_on_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    Local.Status = STA_MONITORSTAT;
    asked_beside(c.box, [] {
      Local.Status = STA_MONITORCALL;  // the unit picked up
      callui_goto(CALL_WIN_SPEAKING);
      time_sync_answer();
    });
    if (HasFatalFailure()) return;
    EXPECT_STREQ(rig_.window_name(), "win_speaking") << "the talk window was undone";
    EXPECT_EQ(panel_shows(), "calling");
    back_home();
  }
  expect_clean_home();
}

// Call control's hang-up hook of the station, and the test's own: "$" while monitored also
// has call control call the guard unit, whose call event (management call) it then posts.
void (*g_station_hangup)(char) = nullptr;
void hang_up_and_call_the_guard(char key) {
  g_station_hangup(key);
  if (key != '$') return;
  Local.Status = STA_WAITCALLREPLY;
  const uint8_t event[10] = {BG2UI_CALL_EVENT, 10, 2, '1', 0x00, 0x01, 0x00, 0x00, 0x00, 0};
  win_send_msg(MSG_BG2UI, event, sizeof event);
}

// During a monitoring the visitor presses "$" (call control hangs up and calls the guard unit)
// and, at once, a room: its first digit asks the idle screen for the dialing window and the
// keys after it are held for that window. The guard call's event asks for the calling window
// before the dialing window has come: the held keys are dropped, since the "*" that would only
// have cleared a digit there hangs up the call in the calling window.
TEST_F(TypedAhead, KeysHeldForTheDialingWindowNeverReachACallStartedMeanwhile) {
  start_on_panel();
  const WIN_HOOKS_T station = win_get_hooks();
  ASSERT_NE(station.monitor_hangup, nullptr);
  g_station_hangup = station.monitor_hangup;
  WIN_HOOKS_T test = station;
  test.monitor_hangup = hang_up_and_call_the_guard;
  win_set_hooks(test);
  for (const char* keys : {"$50*", "$5*"}) {
    SCOPED_TRACE(keys);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    Local.Status = STA_MONITORSTAT;
    rig_.talkback_requests();
    at_once(keys);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(rig_.ticks(3));
    ASSERT_TRUE(settle());
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u) << "more than the guard call";
    EXPECT_EQ(reqs[0][0], MSG_HANDUP_AND_CALL);
    EXPECT_STREQ(rig_.window_name(), "win_call") << "the guard call was hung up";
    EXPECT_STREQ(call_number_buf, "CALLMG");
    EXPECT_EQ(panel_shows(), "calling the guard");
    back_home();
  }
  win_set_hooks(station);
  expect_clean_home();
}

// The idle screen is shown again for something new (a new background, the time-sync answer,
// an information message) in the instant a card is held to the reader: the card's box opens
// first and drops the message that shows it again. Once the box has closed the idle screen
// shows what is new: here a new background picture, which the screen reads each time it is
// made.
TEST_F(TypedAhead, TheIdleScreenShownAgainUnderACardsBoxIsMadeOnceTheBoxHasClosed) {
  const struct {
    const char* what;
    void (*post)();
    bool card_first;
  } cases[] = {{"the new background, the card behind it", new_background, false},
               {"the card, then the time-sync answer", time_sync_answer, true},
               {"the card, then an information message", info_message, true}};
  // A picture no screen has: a gradient over the whole panel.
  Pixels fresh(size_t(kSimFbWidth) * kSimFbHeight);
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = uint16_t(i * 37 + (i / kSimFbWidth) * 11);
  pictures_["new background"] = fresh;
  start_on_panel();
  const std::string file = rig_.working() + "/Resources/Customization/new_background.bin";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_STREQ(rig_.window_name(), "win_home");
    ASSERT_EQ(panel_shows(), "idle");
    {
      std::ofstream out(file, std::ios::binary);
      for (uint16_t px : fresh) out.put(char(px & 0xFF)).put(char(px >> 8));
    }
    const int before = boxes();
    rig_.hold();
    if (c.card_first) rig_.card(1, 0xA1B2C3D4);
    c.post();
    if (!c.card_first) rig_.card(1, 0xA1B2C3D4);
    rig_.release();
    ASSERT_TRUE(box_opened(before, 12, 7));
    ASSERT_TRUE(rig_.close_box_by_ticks(21));
    ASSERT_TRUE(settle());
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(panel_shows(), "new background");
    std::filesystem::remove(file);
    back_home();
    EXPECT_EQ(panel_shows(), "idle");
  }
  expect_clean_home();
}

}  // namespace
