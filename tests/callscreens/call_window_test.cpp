// The calling and talking windows through the real window thread: what they show, the
// countdowns call control posts, "*" and the hang-up box, the four idle ticks of the calling
// window, the short code of the peer, and cards held to the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/call_form.h"
#include "menugui/win_call.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "layout_check.h"
#include "screen_rig.h"
#include "screen_text.h"

namespace {

constexpr uint8_t kUnitStation[6] = {'2', 0x01, 0x02, 0x00, 0x02, 0x00};  // bldg 01, unit 2
constexpr uint8_t kPeerUnit[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
constexpr uint8_t kGuardUnit[6] = {'1', 0x00, 0x01, 0x00, 0x00, 0x00};

std::string text_of(const TEXTBOX_T* box) {
  return (box && box->label && box->label->text) ? box->label->text : "(none)";
}

int g_card_result = 0;
int card_result(const uint8_t*, uint32_t) { return g_card_result; }

class CallWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.device_tpye = '2';
    std::memcpy(LocalCfg.Self_Addr.data(), kUnitStation, 6);
    LocalCfg.Dial_Mode = 11;
    call_standby_ticks = 0;
    Local.Status = STA_WAITCALLREPLY;
    set_peer(kPeerUnit);
    SCREEN_HOOKS_T h{};
    h.card_access = card_result;
    screen_set_hooks(h);
    rig_.start();
    // What the dialing window leaves for the calling window (the idle window cleared it).
    std::strcpy(call_number_buf, "0503");
    call_addr_kind = 0;
  }
  void TearDown() override {
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
    Local.Status = STA_NORMALSTANDBY;
  }

  static void set_peer(const uint8_t addr[6]) {
    auto lk = call_state_lock();
    std::memcpy(ConnectStat.Currentalk_Addr.data(), addr, 6);
  }
  void go(const char* name) {
    goto_window(menugui_window(name));
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), name);
  }
  void countdown(uint8_t seconds) {
    const uint8_t ev[3] = {BG2UI_COUNTDOWN, 1, seconds};
    rig_.mark();
    win_send_msg(MSG_BG2UI, ev, sizeof ev);
    ASSERT_TRUE(rig_.sync());
  }
  // "*": the hang-up request to call control, box 82, and home once it closes.
  void expect_hang_up_home() {
    EXPECT_FALSE(rig_.keys("*")) << "the hang-up box opens";
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, 82));
    const auto reqs = rig_.talkback_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], (std::vector<uint8_t>{MSG_HANDUP, 2}));
    EXPECT_STREQ(call_number_buf, "");
  }

  ScreenRig rig_;
};

TEST_F(CallWindows, CallingShowsTheCalleeAndFollowsTheCountdown) {
  go("win_call");
  EXPECT_EQ(text_of(call_count_box), "30");
  EXPECT_EQ(text_of(call_unit_box), "012");
  EXPECT_EQ(text_of(call_room_box), "0503");
  countdown(27);
  EXPECT_EQ(text_of(call_count_box), "27");
  // Other subtypes leave it.
  const uint8_t other[3] = {19, 1, 5};
  win_send_msg(MSG_BG2UI, other, sizeof other);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(text_of(call_count_box), "27");
  // The call state stays busy: no idle ticks are counted.
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_EQ(call_standby_ticks, 0u);
  EXPECT_STREQ(rig_.window_name(), "win_call");
}

TEST_F(CallWindows, CallingTheManagementShowsItsOwnLayout) {
  std::strcpy(call_number_buf, "CALLMG");
  go("win_call");
  EXPECT_EQ(text_of(call_count_box), "30");
  EXPECT_EQ(call_unit_box, nullptr);
  EXPECT_EQ(call_room_box, nullptr);
}

TEST_F(CallWindows, StarWhileRingingHangsUpAndGoesHome) {
  go("win_call");
  expect_hang_up_home();
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(call_count_box, nullptr) << "the calling window's form is freed";
}

TEST_F(CallWindows, APickUpDuringTheHangUpBoxStillEndsAtHome) {
  go("win_call");
  expect_hang_up_home();
  // Call control opens the talk window while the box is up.
  goto_window(menugui_window("win_speaking"));
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_home");
}

TEST_F(CallWindows, FourIdleTicksEndTheCallingWindowThroughBox82) {
  go("win_call");
  Local.Status = STA_NORMALSTANDBY;
  EXPECT_TRUE(rig_.ticks(3));
  EXPECT_STREQ(rig_.window_name(), "win_call");
  EXPECT_FALSE(rig_.ticks(1)) << "the fourth idle tick posts the box";
  ASSERT_TRUE(rig_.wait_box());
  // The window draws its form once more after posting the box (the box object exists by
  // then): when that frame came first, the box's own frame is the next one.
  if (!rig_.box_shows(12, 82)) {
    ASSERT_TRUE(rig_.wait_box());
  }
  EXPECT_TRUE(rig_.box_shows(12, 82));
  EXPECT_EQ(call_standby_ticks, 0u);
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_home");
}

// A call that call control refuses (here: the station is in the test model) sent nothing:
// the calling window, already open, gives way to the refusal box and then the idle screen,
// never showing a call that is not there.
TEST_F(CallWindows, ACallControlRefusesEndsAtTheIdleScreenThroughItsBox) {
  go("win_call");
  Local.Status = STA_TESTMODEL;
  const uint8_t room[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x00};
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_CALLOUT, room, sizeof room);
  rig_.mark();
  EXPECT_EQ(talkback_msg_deal(&req, req.len), 0);
  ASSERT_TRUE(rig_.wait_box()) << "no refusal: the calling window stays";
  EXPECT_TRUE(rig_.box_shows(12, 297));
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  // The panel shows the idle screen's title line, not the calling window.
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 0, 0, 40, 480, FONT_PHRASE_24, 6, 0xFFFF));
  EXPECT_EQ(Local.Status.load(), STA_TESTMODEL) << "the test model is not ended by a key";
}

TEST_F(CallWindows, TalkingShowsThePeerAndItsCountdown) {
  Local.Status = STA_CALLING;
  go("win_speaking");
  EXPECT_EQ(text_of(talk_count_box), "120");
  EXPECT_EQ(text_of(talk_unit_box), "012");
  EXPECT_EQ(text_of(talk_room_box), "0503");
  countdown(95);
  EXPECT_EQ(text_of(talk_count_box), "95");
  // The short code of the peer replaces both fields: 1234567 is unit 123, room 4567.
  const uint8_t code[6] = {BG2UI_SHORTCODE_OF_PEER, 4, 0x00, 0x12, 0xD6, 0x87};
  win_send_msg(MSG_BG2UI, code, sizeof code);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(text_of(talk_unit_box), "123");
  EXPECT_EQ(text_of(talk_room_box), "4567");
  // The idle return never ends a talk.
  ASSERT_TRUE(rig_.ticks(kWinIdleTicks + 5));
  EXPECT_STREQ(rig_.window_name(), "win_speaking");
}

TEST_F(CallWindows, TalkingWithAGuardDeviceShowsTheManagementLayout) {
  Local.Status = STA_CALLING;
  set_peer(kGuardUnit);
  go("win_speaking");
  EXPECT_EQ(text_of(talk_count_box), "120");
  EXPECT_EQ(talk_room_box, nullptr);
  EXPECT_NE(talk_unit_box, nullptr);
}

// The countdowns ("30" ringing, "120" talking) and every caption of both windows fit their
// boxes in every language: nothing is clipped at the countdown's pill.
TEST_F(CallWindows, CountdownsAndCaptionsFitInEveryLanguage) {
  Local.Status = STA_CALLING;
  std::vector<std::string> problems;
  Frame talk{};
  for (uint8_t lang = 0; lang < 6; ++lang) {
    LocalCfg.Language = lang;
    for (const uint8_t* peer : {kPeerUnit, kGuardUnit}) {
      set_peer(peer);
      for (const char* w : {"win_call", "win_speaking"}) {
        for (const char* number : {"0503", "CALLMG"}) {
          std::strcpy(call_number_buf, number);
          goto_window(menugui_window(w));
          ASSERT_TRUE(rig_.sync());
          for (const auto& p : layout_problems(this_form))
            problems.push_back(std::string(w) + " " + number + " language " +
                               std::to_string(lang) + ": " + p);
          if (lang == 0 && peer == kPeerUnit && std::strcmp(w, "win_speaking") == 0)
            talk = rig_.frame();
        }
      }
    }
  }
  LocalCfg.Language = 0;
  EXPECT_TRUE(problems.empty()) << join(problems);
  rig_.stop();
  // "120" whole, in the countdown's red, inside the pill of the picture (rows 14..44,
  // columns 242..298), itself inside the call panel.
  const FONT_ATTR_T red{FONT_24, kCallCountColour, LCD_COLOR_KEY, 2};
  EXPECT_TRUE(frame_has_text(talk, 14, 244, 6, 16, "120", red));
}

TEST_F(CallWindows, StarDuringTheTalkHangsUpAndGoesHome) {
  Local.Status = STA_CALLING;
  go("win_speaking");
  expect_hang_up_home();
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(talk_count_box, nullptr) << "the talking window's form is freed";
}

// A card whose access decision showed its own box (-2): the calling window adds none, the
// talking window shows box 10 under title 11.
TEST_F(CallWindows, ACardTheAccessDecisionAnsweredItself) {
  g_card_result = -2;
  go("win_call");
  rig_.card(1, 0x01020304);
  EXPECT_TRUE(rig_.sync()) << "no box on the calling window";
  Local.Status = STA_CALLING;
  go("win_speaking");
  rig_.card(1, 0x01020304);
  EXPECT_FALSE(rig_.sync());
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(11, 10));
  EXPECT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_speaking");
}

// Idle ticks counted during one call do not carry over to the next: a call being placed
// while call control has not yet taken the request (the state still idle) keeps its screen.
TEST_F(CallWindows, IdleTicksOfAnEarlierCallDoNotEndTheNextOne) {
  go("win_call");
  Local.Status = STA_NORMALSTANDBY;
  ASSERT_TRUE(rig_.ticks(3));
  ASSERT_EQ(call_standby_ticks, 3u);
  // That call ends at the idle screen without the fourth tick.
  win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_home");
  // The next call: the calling window opens before call control has taken the request.
  std::strcpy(call_number_buf, "0503");
  go("win_call");
  EXPECT_TRUE(rig_.ticks(1)) << "no box: the new call has counted one idle tick";
  EXPECT_STREQ(rig_.window_name(), "win_call");
  EXPECT_EQ(call_standby_ticks, 1u);
}

// A call to the management or guard unit announced while the calling window shows a
// transferred call: box 175 over the calling window, then the calling window again in the
// management layout, or the idle screen when call control asked for it meanwhile.
TEST_F(CallWindows, ManagementEventOverATransferredCallShowsBox175) {
  struct {
    const char* name;
    bool home_meanwhile;  // call control's box for the end of the call came during box 175
    const char* window;
  } cases[] = {{"calling again", false, "win_call"}, {"home", true, "win_home"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectStat.Call_Type = 1;  // transferred call
    call_addr_kind = 1;
    std::strcpy(call_number_buf, "0010503");
    go("win_call");
    ASSERT_NE(call_room_box, nullptr);
    const uint8_t event[10] = {BG2UI_CALL_EVENT, 10, 2, '1', 0x00, 0x01, 0x00, 0x00, 0x00, 1};
    rig_.mark();
    win_send_msg(MSG_BG2UI, event, sizeof event);
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, 175));
    // Call control's switch while the box is open: only next_window stays of it.
    if (c.home_meanwhile) goto_window(win_windows().home);
    ASSERT_TRUE(rig_.close_box_by_ticks(21));
    EXPECT_STREQ(rig_.window_name(), c.window);
    if (!c.home_meanwhile) {
      EXPECT_STREQ(call_number_buf, "CALLMG");
      EXPECT_EQ(call_room_box, nullptr) << "the management layout";
      EXPECT_EQ(text_of(call_count_box), "30");
    }
    ConnectStat.Call_Type = 0;
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    ASSERT_TRUE(rig_.sync());
  }
}

}  // namespace
