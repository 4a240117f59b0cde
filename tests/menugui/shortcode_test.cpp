// Dialing by short code through the real window thread: the requests to the short-code
// worker (faked here: it records what it is asked) and the calls made from its answers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "menugui/menugui.h"
#include "menugui/win_dialing.h"
#include "runtime/local_config.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

// Guards g_requests, because fake_shortcode_send runs on the window thread while the test thread
// empties the list through take_requests.
std::mutex g_mu;
std::vector<std::vector<uint8_t>> g_requests;  // what the short-code worker was asked

// Copies p[1] bytes of the request, since its second byte counts the whole request, then appends
// the message type. A request with p[1] == 28 becomes 29 bytes with the type at index 28, which is
// what UnitStationAsksForTheRoomAndCallsIt checks. It always reports success.
int fake_shortcode_send(uint32_t type, const void* request) {
  const auto* p = static_cast<const uint8_t*>(request);
  std::lock_guard lk(g_mu);
  g_requests.emplace_back(p, p + p[1]);
  g_requests.back().push_back(uint8_t(type));  // message type last
  return 0;
}
// A fixed value handed to the window through the shortcode_get_by_unit hook.
int fake_unit_code() { return 1230000; }
// Answers -2 for every card; installed as the card_access hook only by
// CardWithAccessControlsOwnBoxStillShowsText10.
int fake_card_own_box(const uint8_t*, uint32_t) { return -2; }

// Swaps the list for an empty one under the lock, so each call returns only the requests made
// since the previous call; SetUp calls it to drop leftovers of an earlier test.
std::vector<std::vector<uint8_t>> take_requests() {
  std::lock_guard lk(g_mu);
  return std::exchange(g_requests, {});
}

// Reads the four bytes at offset 4 in host byte order; memcpy avoids an unaligned read. The
// request must hold at least 8 bytes. The keys "12#" give 12 here.
int32_t code_of(const std::vector<uint8_t>& r) {
  int32_t v;
  std::memcpy(&v, &r[4], 4);
  return v;
}

// Queues the payload as the background's MSG_BG2UI message. Byte 0 is the answer kind and byte 1
// the whole payload's length: 2 + 10 digits = 12 for a room answer, 2 + 7 = 9 for an address
// answer.
void post_answer(const std::vector<uint8_t>& payload) {
  win_send_msg(MSG_BG2UI, payload.data(), uint32_t(payload.size()));
}

// SetUp sets dial mode 10, an own address and the two fake hooks before any window runs. start()
// then picks the station kind. TearDown stops the rig before clearing the hooks, so that the
// window thread no longer calls the fakes.
class Shortcode : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.Dial_Mode = 10;
    LocalCfg.Self_Addr = {'2', 0x12, 0x03, 0x00, 0x02, 0x00};
    reset_stand_ins();
    take_requests();
    SCREEN_HOOKS_T h{};
    h.shortcode_send_msg = fake_shortcode_send;
    h.shortcode_get_by_unit = fake_unit_code;
    screen_set_hooks(h);
  }
  void TearDown() override {
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
  }
  // The kind goes into both device_tpye and the first address byte, so that both carry the same
  // station kind when the windows read them.
  void start(uint8_t kind) {
    LocalCfg.device_tpye = kind;
    LocalCfg.Self_Addr[0] = kind;
    rig_.start(all_stand_ins());
  }
  ScreenRig rig_;
};

TEST_F(Shortcode, UnitStationAsksForTheRoomAndCallsIt) {
  start('2');
  ASSERT_TRUE(rig_.keys("12#"));
  ASSERT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  auto reqs = take_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].size(), 29u);
  EXPECT_EQ(reqs[0][0], SHORTCODE_GET_ROOM);
  EXPECT_EQ(reqs[0][1], 28);
  EXPECT_EQ(code_of(reqs[0]), 12);
  EXPECT_EQ(reqs[0][28], 1) << "message type 1";
  EXPECT_TRUE(rig_.talkback_requests().empty()) << "no call before the answer";

  // Room found: the seven-character code, then the room "305" (padded to 0305).
  std::vector<uint8_t> a = {BG2UI_SHORTCODE_ROOM, 12};
  for (char c : std::string("1230012305")) a.push_back(uint8_t(c));
  post_answer(a);
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_call");
  // The first seven characters of the answer "1230012305" are kept to be spoken.
  EXPECT_STREQ(shortcode_call_speak, "1230012");
  const auto calls = rig_.talkback_requests();
  ASSERT_EQ(calls.size(), 1u);
  // The callee is 'a', then building 0x12 and unit 0x03 from the station's own address, then the
  // room "305" padded to 0305 as 0x03, 0x05. The length byte 8 counts all eight bytes.
  EXPECT_EQ(calls[0], (std::vector<uint8_t>{1, 8, 'a', 0x12, 0x03, 0x03, 0x05, 0x00}));
}

// The window's own "#" is no key of the visitor: a short code nobody answers is asked again
// every 5 s, and 30 s after the visitor's last key the idle return ends the wait.
TEST_F(Shortcode, AnUnansweredCodeEndsAtTheIdleScreenThirtySecondsAfterTheLastKey) {
  start('2');
  ASSERT_TRUE(rig_.keys("12#"));
  // 295 ticks stay just short of the idle return, and 10 more pass it. The window is still waiting
  // at 295 and home at 305.
  ASSERT_TRUE(rig_.ticks(295));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  EXPECT_GE(take_requests().size(), 2u) << "the code is asked for again meanwhile";
  ASSERT_TRUE(rig_.ticks(10));
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_TRUE(frame_has_phrase(rig_.frame(), 0, 0, 40, 480, FONT_PHRASE_24, 6, 0xFFFF))
      << "the panel shows the idle screen";
}

TEST_F(Shortcode, ThreeDigitsAskByThemselves) {
  start('2');
  // The third digit sends the code without "#".
  ASSERT_TRUE(rig_.keys("456"));
  auto reqs = take_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(code_of(reqs[0]), 456);
}

// Digits pressed before the switch to the short-code window is handled belong to the code.
TEST_F(Shortcode, DigitsTypedDuringTheSwitchGoToTheCode) {
  start('2');
  // While the window thread is held, '4' starts the switch and '5' arrives before the switch is
  // handled. Both digits must end up in the code, so no request goes out until '6' completes 456.
  rig_.hold();
  rig_.key('4');
  rig_.key('5');
  rig_.release();
  ASSERT_TRUE(rig_.sync());
  ASSERT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  EXPECT_TRUE(take_requests().empty());
  ASSERT_TRUE(rig_.keys("6"));
  auto reqs = take_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(code_of(reqs[0]), 456);
}

TEST_F(Shortcode, UnknownCodeShowsBox297AndClears) {
  start('2');
  ASSERT_TRUE(rig_.keys("77#"));
  rig_.mark();
  // A length byte of 2 means the answer has no body.
  post_answer({BG2UI_SHORTCODE_UNKNOWN, 2});
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 297));
  // After the box closes, the window stays and its number buffer is emptied, so a new code can be
  // typed.
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  EXPECT_STREQ(call_number_buf, "");
  EXPECT_TRUE(rig_.talkback_requests().empty());
}

TEST_F(Shortcode, EmptyOrZeroCodeIsRefusedWithoutAsking) {
  start('2');
  // Code 0 followed by '#' is refused with box 17 before anything is sent to the worker.
  ASSERT_TRUE(rig_.keys("0"));
  rig_.key('#');
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 17));
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  EXPECT_TRUE(take_requests().empty());
}

TEST_F(Shortcode, GateStationSendsBuildingAndRoomParts) {
  start(0x13);
  // On a gate station "012" fills the first part and 's' moves to the second part. "05" is padded
  // to 0005, so the number reads "0120005" and the code 120005.
  ASSERT_TRUE(rig_.keys("012s05"));
  EXPECT_TRUE(take_requests().empty()) << "the second part is still open";
  ASSERT_TRUE(rig_.keys("#"));
  auto reqs = take_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0][0], SHORTCODE_GET_ADDR);
  EXPECT_EQ(code_of(reqs[0]), 120005);
  EXPECT_STREQ(call_number_buf, "0120005");

  std::vector<uint8_t> a = {BG2UI_SHORTCODE_ADDR, 9};
  // The seven answer digits become 0x11, 0x02, 0x01, 0x01 in the callee, after 'a'.
  for (char c : std::string("1120101")) a.push_back(uint8_t(c));
  post_answer(a);
  ASSERT_TRUE(rig_.sync());
  EXPECT_STREQ(rig_.window_name(), "win_call");
  const auto calls = rig_.talkback_requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<uint8_t>{1, 8, 'a', 0x11, 0x02, 0x01, 0x01, 0x00}));
}

// Traced: the first 's' is ignored on an empty part, so "1" goes to the first part. "s23" starts
// the second part, "w4" makes the first part 14, and "s5" makes the second 235. Together that
// gives 140235.
TEST_F(Shortcode, GateStationFocusMovesOnlyFromAFilledFirstPart) {
  start(0x13);
  ASSERT_TRUE(rig_.keys("s1"));  // "s" on an empty first part keeps the focus there
  ASSERT_TRUE(rig_.keys("s23"));
  ASSERT_TRUE(rig_.keys("w4"));  // back to the first part
  ASSERT_TRUE(rig_.keys("s5"));  // the third digit of the second part asks by itself
  auto reqs = take_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(code_of(reqs[0]), 140235);
}

TEST_F(Shortcode, AnswerWithInvalidRoomShowsBox17) {
  start(0x13);
  ASSERT_TRUE(rig_.keys("001s002"));
  take_requests();
  std::vector<uint8_t> a = {BG2UI_SHORTCODE_ADDR, 9};
  // These answer digits are refused with box 17 and no call is made.
  for (char c : std::string("0001201")) a.push_back(uint8_t(c));
  rig_.mark();
  post_answer(a);
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(12, 17));
  ASSERT_TRUE(rig_.close_box_by_ticks(16));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  EXPECT_TRUE(rig_.talkback_requests().empty());
}

TEST_F(Shortcode, CardWithAccessControlsOwnBoxStillShowsText10) {
  SCREEN_HOOKS_T h = screen_hooks();
  h.card_access = fake_card_own_box;
  screen_set_hooks(h);
  start('2');
  ASSERT_TRUE(rig_.keys("1"));
  rig_.card(255, 0x11223344);
  ASSERT_TRUE(rig_.wait_box());
  EXPECT_TRUE(rig_.box_shows(11, 10));
  // This box closes after 21 ticks, and the window it was shown over stays open.
  ASSERT_TRUE(rig_.close_box_by_ticks(21));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
}

TEST_F(Shortcode, WithoutTheWorkerTheRequestIsDropped) {
  // With every hook cleared there is no send hook, so the code is dropped and the window still
  // waits.
  screen_set_hooks(SCREEN_HOOKS_T{});
  start('2');
  ASSERT_TRUE(rig_.keys("12#"));
  EXPECT_STREQ(rig_.window_name(), "win_dialing_shortcode");
  EXPECT_TRUE(take_requests().empty());
}

// The two pills of the background carry their key hints on both station kinds: "*" back
// on the left, "#" dial on the right.
TEST_F(Shortcode, SoftKeyPillsCarryTheirHints) {
  // Each kind gets its own rig inside the loop, so the two runs start from a fresh configuration;
  // the fixture's rig_ is never started here.
  for (const uint8_t kind : {uint8_t{'2'}, uint8_t{0x13}}) {
    ScreenRig rig;
    ScreenRig::factory_config();
    LocalCfg.Dial_Mode = 10;
    LocalCfg.device_tpye = kind;
    LocalCfg.Self_Addr = {kind, 0x12, 0x03, 0x00, 0x02, 0x00};
    rig.start(all_stand_ins());
    ASSERT_TRUE(rig.keys("1"));
    ASSERT_STREQ(rig.window_name(), "win_dialing_shortcode");
    const Frame f = rig.frame();
    rig.save_png(kind == '2' ? "shortcode_unit" : "shortcode_gate");
    // The "*" hint sits at column 311 on a unit station and 314 on a gate station; the search area
    // is that pill, 68 columns wide.
    const int back = kind == '2' ? 311 : 314;
    EXPECT_TRUE(frame_has_phrase(f, 236, back, 271, back + 68, FONT_PHRASE_24, 287, 0xFFFF))
        << int(kind);
    EXPECT_TRUE(frame_has_phrase(f, 236, 415, 271, 475, FONT_PHRASE_24, 286, 0xFFFF)) << int(kind);
  }
}

}  // namespace
