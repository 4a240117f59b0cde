// The dialing windows through the real window thread: room numbers per station kind and
// digit settings give the callee address posted to call control, or the error box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/form.h"
#include "menugui/win_dialing.h"
#include "menugui/win_x.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

constexpr uint8_t kUnitSelf[6] = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};  // building 12, unit 3, No. 02
constexpr uint8_t kGateSelf[6] = {0x13, 0x00, 0x05, 0x00, 0x00, 0x00};

struct DialCase {
  const char* what;
  uint8_t kind;
  int room_digits;
  int building_digits;
  const char* keys;      // typed on the idle screen
  const char* callee;    // 6 address bytes, or nullptr for the error box (text 17)
  const char* shown;     // call_number_buf that win_call gets
};

std::ostream& operator<<(std::ostream& os, const DialCase& c) { return os << c.what; }

class DialTable : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialTable, RoomGivesCalleeOrErrorBox) {
  const DialCase& c = GetParam();
  ScreenRig rig;
  ScreenRig::factory_config();
  LocalCfg.device_tpye = c.kind;
  std::memcpy(LocalCfg.Self_Addr.data(), c.kind == '2' ? kUnitSelf : kGateSelf, 6);
  LocalCfg.Self_Addr[0] = c.kind;
  LocalCfg.Dial_RoomDigits = uint8_t(c.room_digits);
  LocalCfg.Dial_BuildingDigits = uint8_t(c.building_digits);
  reset_stand_ins();
  rig.start(all_stand_ins());
  ASSERT_STREQ(rig.window_name(), "win_home");

  const bool quiet = rig.keys(c.keys);
  if (c.callee == nullptr) {
    ASSERT_FALSE(quiet) << "an invalid number shows the error box";
    ASSERT_TRUE(rig.wait_box());
    EXPECT_TRUE(rig.box_shows(12, 17));
    EXPECT_TRUE(rig.close_box_by_ticks(16)) << "the box closes after its 15 ticks";
    EXPECT_STREQ(rig.window_name(), "win_dialing") << "the visitor types again";
    EXPECT_TRUE(rig.talkback_requests().empty());
    EXPECT_EQ(call_stand_in.created.load(), 0);
    return;
  }
  ASSERT_TRUE(quiet);
  EXPECT_STREQ(rig.window_name(), "win_call");
  EXPECT_STREQ(call_stand_in.number, c.shown);
  const auto reqs = rig.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::vector<uint8_t> want = {1, 8};  // MSG_CALLOUT, total length 8, the callee
  want.insert(want.end(), c.callee, c.callee + 6);
  EXPECT_EQ(reqs[0], want);
}

const DialCase kDialCases[] = {
    {"unit_R4_1201_dials_at_fourth_digit", '2', 4, 3, "1201", "a\x12\x03\x12\x01\x00", "1201"},
    {"unit_R4_5_hash_pads_to_0005", '2', 4, 3, "5#", "a\x12\x03\x00\x05\x00", "0005"},
    {"unit_R4_99_hash", '2', 4, 3, "99#", "a\x12\x03\x00\x99\x00", "0099"},
    {"unit_R4_0_hash_refused", '2', 4, 3, "0#", nullptr, nullptr},
    {"unit_R4_1233_refused", '2', 4, 3, "1233", nullptr, nullptr},
    {"unit_R4_6400_refused", '2', 4, 3, "6400", nullptr, nullptr},
    {"unit_R4_100_refused", '2', 4, 3, "100#", nullptr, nullptr},
    {"unit_R4_6332", '2', 4, 3, "6332", "a\x12\x03\x63\x32\x00", "6332"},
    {"unit_R3_101_dials_at_third_digit", '2', 3, 3, "101", "a\x12\x03\x01\x01\x00", "0101"},
    {"unit_R3_star_edits", '2', 3, 3, "12*5#", "a\x12\x03\x00\x15\x00", "0015"},
    // A room has four digits: a larger setting dials at the fourth, never the first four
    // of a longer number.
    {"unit_R5_dials_at_fourth_digit", '2', 5, 3, "1201", "a\x12\x03\x12\x01\x00", "1201"},
    {"gate_R4_B3_seven_digits", 0x13, 4, 3, "1120101", "a\x11\x02\x01\x01\x00", "1120101"},
    {"gate_R4_B3_1201_refused", 0x13, 4, 3, "1201#", nullptr, nullptr},
    {"gate_R4_B3_123_management_room", 0x13, 4, 3, "123#", "a\x00\x00\x01\x23\x00", "0000123"},
    {"gate_R3_B1_5101", 0x13, 3, 1, "5101", "a\x00\x05\x01\x01\x00", "0050101"},
    {"gate_R2_B2_3105", 0x13, 2, 2, "3105", "a\x03\x01\x00\x05\x00", "0310005"},
    {"gate_R4_B3_room_1233_refused", 0x13, 4, 3, "1121233", nullptr, nullptr},
    {"other_kind_dials_like_a_gate", '4', 4, 3, "1120101", "a\x11\x02\x01\x01\x00", "1120101"},
};

INSTANTIATE_TEST_SUITE_P(Screens, DialTable, ::testing::ValuesIn(kDialCases),
                         [](const auto& info) { return std::string(info.param.what); });

class Dialing : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.device_tpye = '2';
    std::memcpy(LocalCfg.Self_Addr.data(), kUnitSelf, 6);
    LocalCfg.Dial_RoomDigits = 4;
    reset_stand_ins();
  }
  ScreenRig rig_;
};

TEST_F(Dialing, AnEntryLeftAloneIsDialledAfterFiftyTicks) {
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("12"));
  ASSERT_STREQ(rig_.window_name(), "win_dialing");
  ASSERT_TRUE(rig_.ticks(49));
  EXPECT_STREQ(rig_.window_name(), "win_dialing");
  EXPECT_TRUE(rig_.talkback_requests().empty());
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_STREQ(rig_.window_name(), "win_call");
  const auto reqs = rig_.talkback_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, 0x00, 0x12, 0x00}));
  EXPECT_STREQ(call_stand_in.number, "0012");
}

TEST_F(Dialing, StarOnAnEmptyEntryReturnsHomeAndFreesTheForm) {
  rig_.start(all_stand_ins());
  const int forms = form_count.load();
  ASSERT_TRUE(rig_.keys("7"));
  ASSERT_STREQ(rig_.window_name(), "win_dialing");
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_dialing") << "the first * deletes the digit";
  ASSERT_TRUE(rig_.keys("*"));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms) << "the dialing form is freed";
  EXPECT_EQ(destructor_list_count(), 0u);
}

TEST_F(Dialing, IdleReturnFreesTheCachedForm) {
  rig_.start(all_stand_ins());
  const int forms = form_count.load();
  const uint32_t blocks = mem_live_blocks();
  ASSERT_TRUE(rig_.keys("3"));
  ASSERT_STREQ(rig_.window_name(), "win_dialing");
  // "*" deletes the digit, so the window's own 5-second dialing never comes: only the
  // window manager's idle return leaves it, without its on_destroy.
  ASSERT_TRUE(rig_.keys("*"));
  ASSERT_TRUE(rig_.ticks(302));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(form_count.load(), forms);
  EXPECT_EQ(mem_live_blocks(), blocks);
  EXPECT_EQ(destructor_list_count(), 0u);
  EXPECT_EQ(LocalCfg.Dial_RoomDigits, 4) << "settings kept";
}

// Pixels of the frame region (rows, columns) that differ between two frames.
int diff(const Frame& a, const Frame& b, int top, int left, int bottom, int right) {
  int n = 0;
  for (int r = top; r < bottom; ++r)
    for (int c = left; c < right; ++c) n += a[r * LCD_WIDTH + c] != b[r * LCD_WIDTH + c];
  return n;
}

TEST_F(Dialing, ScreenShowsOwnAddressDigitsAndTheTypedNumber) {
  LocalCfg.Self_Addr = {'2', 0x32, 0x05, 0x00, 0x07, 0x00};
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("1"));
  const Frame one = rig_.frame();
  ASSERT_TRUE(rig_.keys("2"));
  const Frame two = rig_.frame();
  // The entry field (152..210, 182..404): the second digit appears, nothing else moves.
  EXPECT_GT(diff(one, two, 152, 182, 210, 404), 100);
  EXPECT_EQ(diff(one, two, 0, 0, 150, LCD_WIDTH), 0);
  rig_.stop();

  // Building 32, unit 05 and station 07 show their BCD digits: "32", never "50". Each value
  // is drawn here as its textbox places it, and every pixel of the glyphs is on screen.
  struct {
    int top, left, bottom, right;
    const char* text;
  } values[] = {{30, 185, 70, 400, "32"}, {70, 185, 110, 400, "05"}, {107, 185, 147, 400, "07"}};
  const FONT_ATTR_T style{FONT_24, 0xFFFF, LCD_COLOR_KEY, 2};
  for (const auto& v : values) {
    lcd_fill_screen(0x0001);
    const int w = lcd_text_width(v.text, &style);
    const int row = v.top + (v.bottom - v.top - 24) / 2;
    const int col = v.left + (v.right - v.left - w) / 2;
    lcd_draw_text(row, col, v.text, &style);
    int glyph = 0, shown = 0;
    for (int r = v.top; r < v.bottom; ++r)
      for (int c = v.left; c < v.right; ++c)
        if (lcd_back_buffer()[r * LCD_WIDTH + c] == 0xFFFF) {
          ++glyph;
          shown += two[r * LCD_WIDTH + c] == 0xFFFF;
        }
    EXPECT_GT(glyph, 40) << v.text;
    EXPECT_EQ(shown, glyph) << v.text;
  }
}

TEST_F(Dialing, KeyHintsFollowTheLanguage) {
  struct {
    uint8_t language;
    const char* name;
  } cases[] = {{0, "english"}, {3, "german"}, {1, "spanish"}};
  for (const auto& c : cases) {
    ScreenRig rig;
    ScreenRig::factory_config();
    LocalCfg.device_tpye = '2';
    std::memcpy(LocalCfg.Self_Addr.data(), kUnitSelf, 6);
    LocalCfg.Dial_RoomDigits = 4;
    LocalCfg.Language = c.language;
    rig.start(all_stand_ins());
    ASSERT_TRUE(rig.keys("120"));
    const Frame f = rig.frame();
    // Back ("*") and confirm ("#") captions on their soft keys, and the captions of the
    // fields, in the language of the station.
    EXPECT_TRUE(frame_has_phrase(f, 236, 311, 271, 379, FONT_PHRASE_24, 287, 0xFFFF)) << c.name;
    EXPECT_TRUE(frame_has_phrase(f, 236, 415, 271, 475, FONT_PHRASE_24, 286, 0xFFFF)) << c.name;
    EXPECT_TRUE(frame_has_phrase(f, 30, 66, 70, 178, FONT_PHRASE_16, 52, 0xFFFF)) << c.name;
    EXPECT_TRUE(frame_has_phrase(f, 152, 68, 210, 180, FONT_PHRASE_16, 279, 0xFFFF)) << c.name;
    rig.save_png(std::string("dialing_") + c.name);
  }
}

TEST_F(Dialing, CardResultsShowTheirBoxesAndTheWindowStays) {
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("4"));
  // No access decision in this rig: the card cannot be checked.
  rig_.card(1, 0x01020304);
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(11, 10));
  ASSERT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_dialing");
}

// A management call taken over while a room is typed (the window manager puts its marker in
// the number and asks for the calling window) with a "#" already queued behind it: the "#" is
// the calling window's, which it opens with; the dialing window never reads it, dials nobody
// and shows no box, and the marker stays for the calling window.
TEST_F(Dialing, HashAfterTheNumberWasTakenOverKeepsTheMarker) {
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.keys("12"));
  ASSERT_STREQ(rig_.window_name(), "win_dialing");
  const uint8_t event[10] = {BG2UI_CALL_EVENT, 10, 2, '1', 0x00, 0x01, 0x00, 0x00, 0x00, 0};
  const int boxes = rig_.boxes_shown();
  rig_.hold();
  win_send_msg(MSG_BG2UI, event, sizeof event);
  rig_.key('#');
  rig_.release();
  ASSERT_TRUE(rig_.sync()) << "a box opened";
  EXPECT_EQ(rig_.boxes_shown(), boxes);
  EXPECT_STREQ(rig_.window_name(), "win_call");
  EXPECT_STREQ(call_number_buf, "CALLMG");
  EXPECT_TRUE(rig_.talkback_requests().empty());
}

}  // namespace
