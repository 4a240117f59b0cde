// Message boxes run by a window on the running window manager: keys, time-outs, the idle
// close, boxes posted from other threads, boxes over boxes, and what is dropped meanwhile.
#include <thread>

#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "win_fixture.h"

using Lines = std::vector<std::string>;

namespace {

struct BoxArgs {
  int title, text, timeout, style;
};

// win_a runs a box for each kMsgScript message (arguments in the payload) and journals the
// result.
void install_box_runner() {
  g_win[W_A].on_run = [](qv_msg* m) {
    if (m->type != kMsgScript || m->length < sizeof(BoxArgs)) return;
    BoxArgs a;
    std::memcpy(&a, m->buf, sizeof a);
    int r = messagebox_run(a.title, a.text, a.timeout, a.style);
    journal("box " + std::to_string(r));
  };
}

void run_box(int timeout, int style) {
  BoxArgs a{12, 7, timeout, style};
  win_send_msg(kMsgScript, &a, sizeof a);
}

}  // namespace

class BoxTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    go(W_A);
    install_box_runner();
  }
};

// Keys and ticks into an open box: its result, and what reached the window afterwards.
struct KeyCase {
  const char* name;
  int timeout, style;
  unsigned ticks_first;
  std::string keys;  // after the ticks; "." is one more tick
  Lines expected;
};

TEST_F(BoxTest, KeysAndTimeoutsTable) {
  const std::vector<KeyCase> cases = {
      {"one button: # is OK", 0, 3, 0, "#", {"run win_a 0x7d", "box 0"}},
      {"one button: * does nothing", 0, 3, 0, "*5#", {"run win_a 0x7d", "box 0"}},
      {"yes/no: * cancels", 0, 1, 0, "*", {"run win_a 0x7d", "box -1"}},
      {"yes/no: # confirms", 0, 1, 0, "#", {"run win_a 0x7d", "box 0"}},
      {"style 2 takes both keys", 0, 2, 0, "*", {"run win_a 0x7d", "box -1"}},
      {"style 4: # does nothing", 0, 4, 0, "#*", {"run win_a 0x7d", "box -1"}},
      // Timeout 20: still open after 20 ticks (the "*" cancels it) ...
      {"timeout 20: open after 20 ticks", 20, 1, 20, "*", {"run win_a 0x7d", "box -1"}},
      // ... closed (OK) on the 21st, so the "*" reaches the window.
      {"timeout 20: closes on the 21st tick", 20, 1, 21, "*",
       {"run win_a 0x7d", "box 0", "run win_a key *"}},
      // No button, no timeout: keys are ignored; closes with -2 on the 300th tick.
      {"no button: open after 299 ticks", 0, 6, 299, "#*.7",
       {"run win_a 0x7d", "box -2", "run win_a key 7"}},
      {"no button: closed after 300 ticks", 0, 6, 300, "7",
       {"run win_a 0x7d", "box -2", "run win_a key 7"}},
      // A time-out box counts its own ticks, not the 300 idle ones.
      {"timeout 5 with keys ignored", 5, 6, 0, "#*.....7.",
       {"run win_a 0x7d", "box 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_box(c.timeout, c.style);
    ticks(c.ticks_first);
    for (char k : c.keys) {
      if (k == '.')
        ticks(1);
      else
        key(k);
    }
    settle();
    EXPECT_EQ(take_journal(), c.expected);
    EXPECT_EQ(messagebox_count.load(), 0);
  }
}

TEST_F(BoxTest, CardsAndCallEventsWhileABoxIsOpenAreNotSeenByAnyWindow) {
  run_box(0, 3);
  WIN_CARD_MSG_T card{1, {9, 9, 9, 9}};
  win_send_msg(MSG_CARD, &card, sizeof card);
  uint8_t ev[12] = {BG2UI_CALL_EVENT, 10, 2};
  win_send_msg(MSG_BG2UI, ev, sizeof ev);
  key('#');
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x7d", "box 0"}));
}

TEST_F(BoxTest, GotoWindowDuringABoxOnlySetsNextWindow) {
  g_win[W_A].on_run = [](qv_msg* m) {
    if (m->type != kMsgScript) return;
    int r = messagebox_run(12, 7, 0, 3);
    journal("box " + std::to_string(r) + " next " + wname(next_window.load()));
  };
  run_box(0, 3);
  goto_window(W(W_B));  // its MSG_WIN_SELF_DESTROY is dropped by the box
  key('#');
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x7d", "box 0 next win_b"}));
  EXPECT_EQ(current_window.load(), W(W_A));
  next_window = nullptr;
}

TEST_F(BoxTest, PopupFromAnotherThreadRunsThenGoesToItsNextWindow) {
  std::thread worker([] { EXPECT_EQ(messagebox_popup_info(12, 7, 10, W(W_B)), 0); });
  worker.join();
  key('#');
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x30", "destroy win_a", "create win_b <- win_b"}));
  EXPECT_EQ(current_window.load(), W(W_B));
}

namespace {
std::vector<uint16_t> g_refreshed;  // pixel (0, 0) at every refresh of the screen
void record_refresh() { g_refreshed.push_back(lcd_back_buffer()[0]); }
}  // namespace

TEST_F(BoxTest, PopupTimesOutAndRedrawsTheCurrentFormWhenNoNextWindow) {
  FORM_T* f = form_new("./Resources/img/bg.bin");
  ASSERT_NE(f, nullptr);
  this_form = f;
  lcd_fill_screen(0x0001);
  g_refreshed.clear();
  auto* old_refresh = vpost.refresh;
  vpost.refresh = record_refresh;
  ASSERT_EQ(messagebox_popup(12, 7, 3, MSGBOX_NO_BUTTON, nullptr), 0);
  ticks(4);  // a time-out of 3 closes on the 4th tick
  settle();
  vpost.refresh = old_refresh;
  // First the box's face over what the screen held, then the form's own background again.
  ASSERT_EQ(g_refreshed.size(), 2u);
  EXPECT_NE(g_refreshed[0], 0x0001);
  EXPECT_NE(g_refreshed[0], 0x1234);
  EXPECT_EQ(g_refreshed[1], 0x1234);
  EXPECT_TRUE(take_journal().empty());
  this_form = nullptr;
  form_delete(f);
}

TEST_F(BoxTest, PopupToHomeWhileHomeIsCurrentNeitherSwitchesNorRebuilds) {
  go(W_HOME);
  ASSERT_EQ(messagebox_popup_info(12, 7, 0, W(W_HOME)), 0);
  key('#');
  settle();
  EXPECT_TRUE(take_journal().empty());
  go(W_A);
  ASSERT_EQ(messagebox_popup_info(12, 7, 0, W(W_HOME)), 0);
  key('#');
  settle();
  EXPECT_EQ(take_journal(), Lines{"create win_home <- win_home"});
}

TEST_F(BoxTest, SecondPopupReplacesTheOpenBoxAndRestartsItsCountdown) {
  run_box(20, MSGBOX_OK_ONLY);
  ticks(15);
  MESSAGEBOX_T* second = messagebox_new("11", "198", MSGBOX_NO_BUTTON);
  ASSERT_NE(second, nullptr);
  second->timeout = 30;
  ASSERT_EQ(win_show_msgbox(second, W(W_B)), 0);
  ticks(30);  // 45 ticks in all: the first countdown alone would have closed it
  key('5');   // still open: the box takes it
  ticks(1);
  key('6');
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x7d", "box 0", "run win_a key 6"}));
  // The posted box's next window stays for the screen to act on; its box is gone.
  EXPECT_EQ(next_window.load(), W(W_B));
  EXPECT_EQ(messagebox_count.load(), 0);
  next_window = nullptr;
}

TEST_F(BoxTest, NoticeOverAQuestionCancelsTheQuestionAndShowsNext) {
  run_box(0, MSGBOX_YES_NO);  // "reset?"
  ASSERT_EQ(messagebox_popup_info(12, 198, 0, W(W_B)), 0);
  key('#');  // meant for the notice: must not confirm the question
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a 0x7d", "box -1", "run win_a 0x30", "destroy win_a",
                                   "create win_b <- win_b"}));
}

TEST_F(BoxTest, BoxWithoutTheWindowQueueIsCancelNeverOk) {
  // On the test thread before a queue exists: what start-up code would meet.
  win_main_shutdown();
  win_thread_.join();
  EXPECT_EQ(messagebox_run(12, 7, 5, MSGBOX_YES_NO), MSGBOX_CANCEL);
  EXPECT_EQ(messagebox_popup_info(12, 7, 5, nullptr), -1);
  EXPECT_EQ(messagebox_count.load(), 0);
  win_thread_ = std::thread([] { win_main(nullptr); });
  wait_journal_size(1);
}

TEST_F(BoxTest, BoxIsDrawnWithItsPictureButtonsAndTexts) {
  lcd_fill_screen(kScreenColour);
  MESSAGEBOX_T* box = messagebox_new("12", "7", MSGBOX_YES_NO);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->style, 5);
  EXPECT_EQ(box->alpha, 28);
  EXPECT_EQ(box->color, 0xF7DE);
  EXPECT_EQ(box->timeout, 0);
  EXPECT_EQ(box->visible, 1);
  EXPECT_STREQ(box->ok->label->text, "14");
  EXPECT_STREQ(box->cancel->label->text, "13");
  EXPECT_EQ(box->cancel->label->style.fg, rgb888_to_rgb565(0xCD3333));
  EXPECT_EQ(box->ok->label->style.fg, rgb888_to_rgb565(0x0B8322));
  messagebox_draw(box);
  // The translucent face covers the screen; the OK caption (phrase 14 in green) sits in its
  // button box, the title phrase in white in the title box.
  EXPECT_NE(px(5, 5), kScreenColour);
  EXPECT_GT(count_colour(197, 266, 233, 362, rgb888_to_rgb565(0x0B8322)), 0);
  EXPECT_GT(count_colour(197, 111, 233, 204, rgb888_to_rgb565(0xCD3333)), 0);
  EXPECT_GT(count_colour(35, 81, 78, 389, 0xFFFF), 0);
  messagebox_delete(box);
  // One button: no cancel caption.
  lcd_fill_screen(kScreenColour);
  box = messagebox_new("12", "7", MSGBOX_OK_ONLY);
  messagebox_draw(box);
  EXPECT_EQ(count_colour(197, 111, 233, 204, rgb888_to_rgb565(0xCD3333)), 0);
  messagebox_delete(box);
  EXPECT_EQ(messagebox_delete(nullptr), -1);
}
