// The idle screen through the real window thread: its key command line, the card results,
// the network icon, the backlight and the title pictures.
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/form.h"
#include "isolation/building_net.h"
#include "menugui/menugui.h"
#include "menugui/win_call.h"
#include "menugui/win_x.h"
#include "net/talkback.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

// The parts below the screens, faked: what the screens asked of them.
std::atomic<int> g_card_result{0};
std::atomic<int> g_backlight{0};
std::atomic<int> g_backlight_calls{0};
std::atomic<int> g_conflict{0};

int fake_card(const uint8_t*, uint32_t) { return g_card_result.load(); }
void fake_backlight(int level) {
  g_backlight = level;
  g_backlight_calls.fetch_add(1);
}
int fake_conflict() { return g_conflict.load(); }

class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.PublicPwd_Off = 0;
    LocalCfg.PrivatePwd_Off = 0;
    reset_stand_ins();
    g_card_result = 0;
    g_backlight = 0;
    g_conflict = 0;
    SCREEN_HOOKS_T h{};
    h.card_access = fake_card;
    h.screen_bri_setting_proc = fake_backlight;
    h.ip_conflict_flag = fake_conflict;
    screen_set_hooks(h);
  }
  void TearDown() override {
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
  }
  ScreenRig rig_;
};

TEST_F(Home, IdleReturnWhileShownRebuildsWithoutLeaking) {
  rig_.start(all_stand_ins());
  const int forms = form_count.load();
  const uint32_t blocks = mem_live_blocks();
  ASSERT_TRUE(rig_.keys("*7"));
  for (int i = 0; i < 3; ++i) {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
  }
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_STREQ(home_entry_text(), "") << "rebuilt from scratch";
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(mem_live_blocks(), blocks);
}

TEST_F(Home, DigitOpensDialingWithThatDigit) {
  rig_.start(all_stand_ins());
  ASSERT_STREQ(rig_.window_name(), "win_home");
  ASSERT_TRUE(rig_.keys("7"));
  EXPECT_STREQ(rig_.window_name(), "win_dialing");
  EXPECT_STREQ(call_number_buf, "7");
}

TEST_F(Home, DialModeTenOpensTheShortCodeWindow) {
  LocalCfg.Dial_Mode = 10;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("3"));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
}

TEST_F(Home, DollarCallsTheGuardOfTheStationKind) {
  struct {
    uint8_t kind;
    std::vector<uint8_t> addr;
  } cases[] = {{'2', {'1', 0x00, 0x00, 0x00, 0x01, 0x00}},
               {0x13, {0x12, 0x00, 0x00, 0x00, 0x02, 0x00}}};
  for (auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    LocalCfg.device_tpye = c.kind;
    std::memcpy(LocalCfg.GuardUnit_Addr.data(), "1\x00\x00\x00\x01\x00", 6);
    std::memcpy(LocalCfg.Guard_Addr.data(), "\x12\x00\x00\x00\x02\x00", 6);
    rig.start(all_stand_ins());
    ASSERT_TRUE(rig.keys("$"));
    EXPECT_STREQ(rig.window_name(), "win_call");
    EXPECT_STREQ(call_stand_in.number, "CALLMG");
    const auto reqs = rig.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::vector<uint8_t> want = {1, 8};
    want.insert(want.end(), c.addr.begin(), c.addr.end());
    EXPECT_EQ(reqs[0], want) << "kind " << int(c.kind);
  }
}

TEST_F(Home, LoneHashOpensPublicPasswordAfterNineTicks) {
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("#"));
  EXPECT_EQ(home_key_state(), HOME_HASH);
  ASSERT_TRUE(rig_.ticks(8));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(rig_.window_name(), "win_input_pub_pwd");
}

TEST_F(Home, LoneHashWhenSwitchedOffShowsFunctionDisabled) {
  LocalCfg.PublicPwd_Off = 1;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("#"));
  ASSERT_TRUE(rig_.ticks(8));
  rig_.mark();
  tick_step(1);
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 1));
  ASSERT_TRUE(rig_.close_box_by_ticks(11));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(home_key_state(), HOME_IDLE);
  EXPECT_STREQ(home_entry_text(), "");
}

// With door codes switched off, a code typed after "#" at once gets the same box, which takes
// the rest of the code ("#" closes it): nothing is dialled.
TEST_F(Home, DoorCodeWhenSwitchedOffShowsFunctionDisabledAndDialsNothing) {
  LocalCfg.PublicPwd_Off = 1;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("#"));
  ASSERT_FALSE(rig_.keys("2")) << "the box opens";
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 1));
  for (char k : std::string("74819#")) rig_.key(k);
  const auto until = std::chrono::steady_clock::now() + ScreenRig::kDeadline;
  while (messagebox_count.load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_TRUE(rig_.sync());
  ASSERT_TRUE(rig_.ticks(60));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(home_key_state(), HOME_IDLE);
  EXPECT_TRUE(rig_.talkback_requests().empty());
  EXPECT_EQ(pub_pwd_stand_in.created.load(), 0);
}

TEST_F(Home, KeySequences) {
  struct {
    const char* keys;
    const char* window;
    uint32_t state;
  } cases[] = {
      {"#*", "win_input_proj_pwd", 0},
      {"#123", "win_input_pub_pwd", 0},    // the door code, typed without waiting
      {"#1", "win_input_pub_pwd", 0},      // a digit opens the door code at once
      {"#w", "win_home", HOME_HASH_ENTRY},  // another key cancels the public password
      {"#w123", "win_home", HOME_IDLE},     // discarded at its fourth character
      {"*#", "win_input_private_pwd", 0},
      {"*73#", "win_system_status", 0},
      {"*123", "win_dialing", 0},  // no longer the service code: a room number
      {"**", "win_home", HOME_IDLE},
      {"*7*", "win_home", HOME_STAR},
  };
  for (auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    LocalCfg.PublicPwd_Off = 0;
    LocalCfg.PrivatePwd_Off = 0;
    reset_stand_ins();
    rig.start(all_stand_ins());
    ASSERT_TRUE(rig.keys(c.keys)) << c.keys;
    const bool stays = std::strcmp(c.window, "win_home") == 0;
    if (stays) {
      ASSERT_TRUE(rig.ticks(12)) << c.keys;  // past the public-password delay
    }
    EXPECT_STREQ(rig.window_name(), c.window) << c.keys;
    if (stays) {
      EXPECT_EQ(home_key_state(), c.state) << c.keys;
    }
  }
}

TEST_F(Home, ResidentPasswordSwitchedOffShowsFunctionDisabled) {
  LocalCfg.PrivatePwd_Off = 1;
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("*"));
  rig_.key('#');
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 1));
  ASSERT_TRUE(rig_.close_box_by_ticks(11));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_STREQ(home_entry_text(), "");
  EXPECT_EQ(private_pwd_stand_in.created.load(), 0);
}

TEST_F(Home, ServiceCodeComesFromTheSettingsFile) {
  std::ofstream(rig_.working() + "/Resources/Customization/settings.dat")
      << "[settings]\nservice_code=*55#\n";
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("*55#"));
  EXPECT_STREQ(rig_.window_name(), "win_system_status");
}

// While a "*" entry can still become the service code its digits show as "*": two
// entries of as many digits look the same (here under two service codes).
TEST_F(Home, StarEntryShowsOneStarPerDigit) {
  Frame shown[2];
  const char* codes[2][2] = {{"*73#", "*7"}, {"*55#", "*5"}};
  for (int i = 0; i < 2; ++i) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    std::ofstream(rig.working() + "/Resources/Customization/settings.dat")
        << "[settings]\nservice_code=" << codes[i][0] << "\n";
    rig.start(all_stand_ins());
    const Frame before = rig.frame();
    ASSERT_TRUE(rig.keys(codes[i][1]));
    EXPECT_STREQ(home_entry_text(), codes[i][1]);
    EXPECT_STREQ(rig.window_name(), "win_home");
    shown[i] = rig.frame();
    EXPECT_NE(shown[i], before);
  }
  EXPECT_EQ(shown[0], shown[1]) << "the digits never show";
}

TEST_F(Home, PartialEntryDisappearsAfterHundredTicks) {
  rig_.start(all_stand_ins());
  const Frame before = rig_.frame();
  ASSERT_TRUE(rig_.keys("*7"));
  ASSERT_TRUE(rig_.ticks(99));
  EXPECT_STREQ(home_entry_text(), "*7");
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(home_entry_text(), "");
  EXPECT_EQ(home_key_state(), HOME_IDLE);
  // Entry line (220..260, 180..300) back to what it was.
  for (int r = 220; r < 260; ++r)
    for (int c = 180; c < 300; ++c)
      ASSERT_EQ(rig_.pixel(r, c), before[r * LCD_WIDTH + c]) << r << "," << c;
}

TEST_F(Home, BacklightDimsAfterThreeHundredTicksAndKeyRestores) {
  rig_.start(all_stand_ins());
  EXPECT_EQ(g_backlight.load(), 8);
  ASSERT_TRUE(rig_.ticks(299));
  EXPECT_EQ(g_backlight.load(), 8);
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(g_backlight.load(), 7);
  EXPECT_EQ(home_backlight_dimmed(), 1);
  const int calls = g_backlight_calls.load();
  ASSERT_TRUE(rig_.ticks(400));
  EXPECT_EQ(g_backlight_calls.load(), calls) << "dimmed once";
  ASSERT_TRUE(rig_.keys("w"));
  EXPECT_EQ(g_backlight.load(), 8);
  EXPECT_EQ(home_backlight_dimmed(), 0);
}

TEST_F(Home, CardResultsShowTheirBoxes) {
  struct {
    int result;
    int title;
    int text;  // 0: no box
  } cases[] = {{0, 12, 7}, {1, 12, 8}, {2, 12, 9}, {-2, 0, 0}, {-1, 11, 10}, {5, 11, 10}};
  rig_.start(all_stand_ins());
  for (auto& c : cases) {
    g_card_result = c.result;
    const int boxes = rig_.boxes_shown();
    rig_.card(1, 0xA1B2C3D4);
    if (c.text == 0) {
      EXPECT_TRUE(rig_.sync()) << c.result;
      EXPECT_EQ(rig_.boxes_shown(), boxes);
      continue;
    }
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(c.title, c.text)) << c.result;
    ASSERT_TRUE(rig_.close_box_by_ticks(21));
    EXPECT_STREQ(rig_.window_name(), "win_home");
  }
}

// Pixels of the network icon (0..39, 0..39) that differ between two frames.
int icon_diff(const Frame& a, const Frame& b) {
  int n = 0;
  for (int r = 0; r < 39; ++r)
    for (int c = 0; c < 39; ++c) n += a[r * LCD_WIDTH + c] != b[r * LCD_WIDTH + c];
  return n;
}

TEST_F(Home, NoLinkBlinksTheNetworkIcon) {
  // No "eth0" in this test's network: the link cannot be read.
  rig_.start(all_stand_ins());
  const Frame start = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  const Frame first = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  const Frame second = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_GT(icon_diff(start, first), 200) << "the icon appears";
  EXPECT_GT(icon_diff(first, second), 50) << "and alternates once a second";
  EXPECT_EQ(icon_diff(first, rig_.frame()), 0);
}

TEST_F(Home, LinkUpHidesTheIconAndConflictWarns) {
  BuildingNet net;
  ASSERT_TRUE(net.ok()) << net.error();
  rig_.start(all_stand_ins());
  const Frame start = rig_.frame();
  ASSERT_TRUE(rig_.ticks(20));
  EXPECT_EQ(icon_diff(start, rig_.frame()), 0) << "link up: no icon";
  g_conflict = 1;
  ASSERT_TRUE(rig_.ticks(10));
  const Frame a = rig_.frame();
  ASSERT_TRUE(rig_.ticks(10));
  const Frame b = rig_.frame();
  EXPECT_GT(icon_diff(start, a), 200);
  EXPECT_GT(icon_diff(a, b), 50);
  // The warning line (200..230, 118..363) alternates between its two colours.
  EXPECT_TRUE(frame_has_phrase(a, 200, 118, 230, 363, FONT_PHRASE_16, 159, 0xF7DE));
  EXPECT_TRUE(frame_has_phrase(b, 200, 118, 230, 363, FONT_PHRASE_16, 159, 0xF800));
  g_conflict = 0;
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_EQ(icon_diff(start, rig_.frame()), 0);
  EXPECT_FALSE(frame_has_phrase(rig_.frame(), 200, 118, 230, 363, FONT_PHRASE_16, 159, 0xF800));
}

TEST_F(Home, TitleLineAndPictureFollowTheLanguage) {
  LocalCfg.Language = 0;
  rig_.start(all_stand_ins());
  const Frame english = rig_.frame();
  EXPECT_TRUE(frame_has_phrase(english, 0, 0, 40, 480, FONT_PHRASE_24, 6, 0xFFFF));
  rig_.save_png("idle_english");
  rig_.stop();

  ScreenRig rig;
  ScreenRig::factory_config();
  LocalCfg.Language = 3;
  rig.start(all_stand_ins());
  const Frame german = rig.frame();
  EXPECT_TRUE(frame_has_phrase(german, 0, 0, 40, 480, FONT_PHRASE_24, 6, 0xFFFF));
  rig.save_png("idle_german");
  // The help panel is the language's own title picture.
  int differ = 0;
  for (int r = 50; r < 194; ++r)
    for (int c = 24; c < 456; ++c) differ += english[r * LCD_WIDTH + c] != german[r * LCD_WIDTH + c];
  EXPECT_GT(differ, 500);
}

// ---- keys faster than the screen, door codes, call timers ---------------------------------

// Digits pressed before the window manager has switched to the dialing window (all of them
// queued together behind the first) belong to the room number; the dialing window is
// opened once and dials as if they had been typed there.
TEST_F(Home, DigitsTypedDuringTheSwitchGoToTheNumber) {
  struct {
    const char* together;  // queued before the idle screen handles the first
    const char* after;     // typed on the dialing window
  } cases[] = {{"12", "01"}, {"120", "1"}, {"1201", ""}};
  for (const auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    LocalCfg.device_tpye = '2';
    LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
    LocalCfg.Dial_RoomDigits = 4;
    rig.start(all_stand_ins());
    rig.hold();
    for (const char* k = c.together; *k; ++k) rig.key(*k);
    rig.release();
    ASSERT_TRUE(rig.sync()) << c.together;
    ASSERT_TRUE(rig.keys(c.after)) << c.together;
    EXPECT_STREQ(rig.window_name(), "win_call") << c.together;
    EXPECT_STREQ(call_stand_in.number, "1201") << c.together;
    EXPECT_EQ(call_stand_in.created.load(), 1) << c.together;
    const auto reqs = rig.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u) << c.together;
    EXPECT_EQ(reqs[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, 0x12, 0x01, 0x00}))
        << c.together;
  }
}

// What follows a "#" is the start of a door code: it goes to the door-code window, never
// to the entry line, and never a digit to the log.
TEST_F(Home, DoorCodeDigitsAfterHashAreNeitherShownNorLogged) {
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("#"));
  log_set_dbg_switch(kDbgSwitchOn);
  ::testing::internal::CaptureStdout();
  const bool quiet = rig_.keys("2");
  log_set_dbg_switch(0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(quiet);
  EXPECT_STREQ(home_entry_text(), "");
  EXPECT_STREQ(rig_.window_name(), "win_input_pub_pwd");
  EXPECT_NE(out.find("process_input:*"), std::string::npos) << out;
  EXPECT_EQ(out.find("process_input:2"), std::string::npos) << out;
}

// The thread blocked in a futex wait on that address (read from the kernel's view of it).
bool blocked_on(pid_t tid, const void* address) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  std::string arg0;
  if (!(in >> nr >> arg0)) return false;
  return nr == SYS_futex &&
         std::stoull(arg0, nullptr, 16) == reinterpret_cast<uintptr_t>(address);
}

// The idle screen judges and destroys the call timers under the call-state mutex: while call
// control holds it (starting a call: state and countdown timer), the screen waits, and then
// finds the call running and leaves its timer alone. A timer left by a call that ended is
// destroyed.
TEST_F(Home, CallTimersAreJudgedUnderTheCallStateMutex) {
  rig_.start(all_stand_ins());
  const pid_t tid = rig_.window_tid();
  ASSERT_GT(tid, 0);
  int fresh = -1;
  {
    auto lk = call_state_lock();  // call control is starting a call
    ASSERT_EQ(Local.Status.load(), STA_NORMALSTANDBY);
    const int frames = rig_.frames_drawn();
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);  // the idle screen is built anew
    bool blocked = false;
    const auto until = std::chrono::steady_clock::now() + ScreenRig::kDeadline;
    while (!(blocked = blocked_on(tid, lk.mutex())) && rig_.frames_drawn() == frames &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_TRUE(blocked) << "the idle screen went past the call timers while call control "
                            "held the call state";
    fresh = Create_Timer(300, T_CountDownTimeout, 1);
    ASSERT_GE(fresh, 0);
    Local.Status = STA_WAITCALLREPLY;
  }
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(SeachTimer(T_CountDownTimeout), fresh) << "the new call's countdown survives";
  // The call ends without its timer torn down: the next idle screen clears it.
  Local.Status = STA_NORMALSTANDBY;
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(SeachTimer(T_CountDownTimeout), -1);
}

// The help lines list only the commands the installer has switched on: the door code and the
// resident password are off as the station leaves the factory, and their lines are then
// missing, with the card line moving up.
TEST_F(Home, HelpListsOnlyWhatIsSwitchedOn) {
  std::ifstream in(std::string(PACK_DIR) + "/img/xhome.bin", std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(raw.size(), size_t(LCD_FRAME_BYTES));
  // Rows of the panel that hold text against the bare background.
  auto drawn_rows = [&](const Frame& f, int top, int bottom) {
    int n = 0;
    for (int r = top; r < bottom; ++r)
      for (int c = 80; c < 440; ++c)
        if (f[r * LCD_WIDTH + c] != uint16_t(raw[2 * (r * LCD_WIDTH + c)] |
                                              raw[2 * (r * LCD_WIDTH + c) + 1] << 8)) {
          ++n;
          break;
        }
    return n;
  };
  struct {
    uint8_t public_off, private_off;
    int lines;  // help lines shown
  } cases[] = {{1, 1, 3}, {0, 1, 4}, {1, 0, 4}, {0, 0, 5}};
  std::vector<Frame> frames;
  for (const auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    LocalCfg.PublicPwd_Off = c.public_off;
    LocalCfg.PrivatePwd_Off = c.private_off;
    rig.start(all_stand_ins());
    const Frame f = rig.frame();
    frames.push_back(f);
    rig.save_png("idle_help_" + std::to_string(c.lines) + "_" + std::to_string(c.public_off));
    for (int line = 0; line < 5; ++line) {
      const int top = 54 + line * 28;
      EXPECT_EQ(drawn_rows(f, top + 4, top + 24) > 0, line < c.lines)
          << "line " << line << " public_off " << int(c.public_off) << " private_off "
          << int(c.private_off);
    }
  }
  EXPECT_NE(frames[1], frames[2]) << "door code and resident password lines differ";
}

// ---- the dialing window, asked for and lost -----------------------------------------------

class HomeDialing : public Home {
 protected:
  void unit_door_station() {
    LocalCfg.device_tpye = '2';
    LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
    LocalCfg.Dial_RoomDigits = 4;
  }
  // The one call request posted, as {kind, length, callee...}.
  void expect_one_call_to(uint8_t floor, uint8_t room, const char* what) {
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u) << what;
    EXPECT_EQ(reqs[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, floor, room, 0x00})) << what;
  }
};

// A "*" pressed to clear an empty line, then a room number: once the entry can no longer be
// the service code or "*#", every digit typed after the "*" belongs to the number.
TEST_F(HomeDialing, StarThenRoomNumberDialsEveryDigit) {
  struct {
    const char* keys;
    uint8_t floor, room;
  } cases[] = {{"*1201", 0x12, 0x01}, {"*7#", 0x00, 0x07}, {"*72#", 0x00, 0x72},
               {"**1201", 0x12, 0x01}};
  for (const auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    unit_door_station();
    rig.start(all_stand_ins());
    ASSERT_TRUE(rig.keys(c.keys)) << c.keys;
    ASSERT_TRUE(rig.ticks(60)) << c.keys;  // past the dialing window's own "#"
    EXPECT_STREQ(rig.window_name(), "win_call") << c.keys;
    EXPECT_EQ(call_stand_in.created.load(), 1) << c.keys;
    const auto reqs = rig.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u) << c.keys;
    EXPECT_EQ(reqs[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, c.floor, c.room, 0x00}))
        << c.keys;
  }
}

// A notice posted by another thread just before the switch to the dialing window opens over
// the idle screen and drops the switch. The idle screen asks for the window again on its next
// tick, in both dial modes, and the number typed so far is kept.
TEST_F(HomeDialing, SwitchLostUnderANoticeIsAskedForAgain) {
  for (const uint8_t mode : {uint8_t{0}, uint8_t{10}}) {
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    unit_door_station();
    LocalCfg.Dial_Mode = mode;
    rig.start(all_stand_ins());
    rig.hold();
    rig.key('1');
    ASSERT_EQ(messagebox_popup(12, 8, 5, MSGBOX_OK_ONLY, nullptr), 0);
    rig.release();
    ASSERT_TRUE(rig.wait_box());
    ASSERT_TRUE(rig.close_box_by_ticks(6));
    ASSERT_TRUE(rig.keys("2"));
    ASSERT_TRUE(rig.ticks(1));
    EXPECT_STREQ(rig.window_name(), mode == 10 ? "win_dialing_shortcode" : "win_dialing")
        << int(mode);
    EXPECT_STREQ(call_number_buf, "12") << int(mode);
    if (mode == 0) {
      ASSERT_TRUE(rig.keys("01"));
      EXPECT_STREQ(rig.window_name(), "win_call");
      EXPECT_STREQ(call_stand_in.number, "1201");
    }
  }
}

// A room number and "#" typed at once: the dialing window's own "#" at the last digit and the
// visitor's reach it together (also when the "#" was typed while a notice had dropped the
// switch to the dialing window). The window dials once, and the calling window stays on the
// panel as after a number typed key by key.
TEST_F(HomeDialing, NumberAndHashTypedAtOnceDialOnce) {
  auto stand_ins = all_stand_ins();
  std::erase(stand_ins, &stand_in_win_call);  // the real calling window draws the panel
  Frame calling{};
  struct {
    const char* what;
    int how;  // 0 key by key, 1 all at once, 2 last digit and "#" at once, 3 after a notice
  } cases[] = {{"key by key", 0}, {"all at once", 1}, {"last digit and # at once", 2},
               {"after a notice dropped the switch", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRig rig;
    ScreenRig::factory_config();
    reset_stand_ins();
    unit_door_station();
    call_standby_ticks = 0;
    rig.start(stand_ins);
    switch (c.how) {
      case 0:
        ASSERT_TRUE(rig.keys("1201"));
        break;
      case 1:
        rig.hold();
        for (char k : std::string("1201#")) rig.key(k);
        rig.release();
        ASSERT_TRUE(rig.sync());
        break;
      case 2:
        ASSERT_TRUE(rig.keys("120"));
        rig.hold();
        rig.key('1');
        rig.key('#');
        rig.release();
        ASSERT_TRUE(rig.sync());
        break;
      case 3:
        rig.hold();
        rig.key('1');
        ASSERT_EQ(messagebox_popup(12, 8, 5, MSGBOX_OK_ONLY, nullptr), 0);
        rig.release();
        ASSERT_TRUE(rig.wait_box());
        ASSERT_TRUE(rig.close_box_by_ticks(6));
        ASSERT_TRUE(rig.keys("201#"));
        ASSERT_TRUE(rig.ticks(1));  // the lost switch is asked for again
        break;
    }
    EXPECT_STREQ(rig.window_name(), "win_call");
    const auto reqs = rig.talkback_requests();
    EXPECT_EQ(reqs.size(), 1u) << "dialled more than once";
    for (const auto& r : reqs)
      EXPECT_EQ(r, (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, 0x12, 0x01, 0x00}));
    if (c.how == 0)
      calling = rig.frame();
    else
      EXPECT_TRUE(rig.frame() == calling) << "the panel does not show the calling window";
  }
}

// Once the switch is lost, the "*" typed after the box is the dialing window's: the window is
// asked for again and the "*" takes the digit back there; a second "*" leaves for the idle
// screen, which takes commands again.
TEST_F(HomeDialing, StarAfterALostSwitchIsTheDialingWindows) {
  unit_door_station();
  rig_.start(all_stand_ins());
  rig_.hold();
  rig_.key('4');
  ASSERT_EQ(messagebox_popup(12, 8, 5, MSGBOX_OK_ONLY, nullptr), 0);
  rig_.release();
  ASSERT_TRUE(rig_.wait_box());
  ASSERT_TRUE(rig_.close_box_by_ticks(6));
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_dialing");
  EXPECT_STREQ(call_number_buf, "") << "the digit was not taken back";
  ASSERT_TRUE(rig_.ticks(3));
  EXPECT_STREQ(rig_.window_name(), "win_dialing");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(home_key_state(), HOME_IDLE);
  ASSERT_TRUE(rig_.keys("*73#"));
  EXPECT_STREQ(rig_.window_name(), "win_system_status");
  EXPECT_TRUE(rig_.talkback_requests().empty()) << "a flat was called";
}

// A "#" typed before the dialing window is there dials at once, as it would on that window.
TEST_F(HomeDialing, HashTypedDuringTheSwitchDials) {
  unit_door_station();
  rig_.start(all_stand_ins());
  rig_.hold();
  for (char k : std::string("12#")) rig_.key(k);
  rig_.release();
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_call");
  expect_one_call_to(0x00, 0x12, "12#");
}

}  // namespace
