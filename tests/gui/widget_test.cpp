// Form, label, textbox, picturebox and photo: drawn into the back buffer, keys taken, and
// everything a form holds freed with it.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/as_txt.h"
#include "gui/form.h"
#include "gui/label.h"
#include "gui/listview.h"
#include "gui/numeric.h"
#include "gui/photo.h"
#include "gui/picturebox.h"
#include "gui/qv_button.h"
#include "gui/textbox.h"
#include "gui/widget.h"
#include "media/jpeg_fixture.h"
#include "runtime/qv_msg.h"
#include "widget_fixture.h"

namespace {

int g_refreshes = 0;
void count_refresh() { ++g_refreshes; }

// A MSG_KEY message as the keypad thread posts it: the key in the first payload byte.
struct KeyMsg {
  uint8_t payload[20] = {};
  qv_msg msg{};
  explicit KeyMsg(char key) {
    payload[0] = static_cast<uint8_t>(key);
    msg.type = 2;
    msg.length = sizeof payload;
    msg.buf = payload;
  }
};

int press(FORM_T* form, char key) {
  KeyMsg m(key);
  return form->on_key(form, &m.msg);
}

using FormTest = WidgetTest;

TEST_F(FormTest, ShowPaintsBackgroundThenWidgetsInOrderAndRefreshesOnce) {
  FORM_T* form = form_new("./Resources/img/bg.bin");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form_count.load(), 1);
  TEXTBOX_T* first = textbox_new(10, 10, 50, 110);
  first->style = 0;
  first->color = 0xF800;
  TEXTBOX_T* second = textbox_new(30, 60, 70, 160);  // overlaps the first: drawn after it
  second->style = 0;
  second->color = 0x07E0;
  ASSERT_EQ(form->add_res(form, first), 0);
  ASSERT_EQ(form->add_res(form, second), 0);

  g_refreshes = 0;
  vpost.refresh = count_refresh;
  ASSERT_EQ(form->show(form), 0);
  vpost.refresh = nullptr;
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(px(0, 0), 0x1234);
  EXPECT_EQ(px(271, 479), 0x1234);
  EXPECT_EQ(px(20, 20), 0xF800);
  EXPECT_EQ(px(40, 80), 0x07E0);  // in both boxes: the later one wins
  EXPECT_EQ(px(60, 150), 0x07E0);

  // paint draws the same without the refresh hook.
  lcd_fill_screen(0);
  vpost.refresh = count_refresh;
  ASSERT_EQ(form_paint(form), 0);
  vpost.refresh = nullptr;
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(px(20, 20), 0xF800);

  EXPECT_EQ(form_delete(form), 0);
  EXPECT_EQ(form_count.load(), 0);
  EXPECT_EQ(textbox_count.load(), 0);
}

TEST_F(FormTest, MissingBackgroundFallsBackTo404AndNoPictureAtAllGivesNull) {
  FORM_T* form = form_new("./Resources/img/none.bin");
  ASSERT_NE(form, nullptr);
  form->show(form);
  EXPECT_EQ(px(100, 100), 0x0F0F);
  ASSERT_EQ(form->load(form, "./Resources/img/bg.bin"), 0);
  form->show(form);
  EXPECT_EQ(px(100, 100), 0x1234);
  form_delete(form);

  std::filesystem::remove("./Resources/img/404.bin");
  EXPECT_EQ(form_new("./Resources/img/none.bin"), nullptr);
  EXPECT_EQ(form_count.load(), 0);
  EXPECT_EQ(form_delete(nullptr), -1);
}

TEST_F(FormTest, DeleteFreesEveryKindOfWidgetItHolds) {
  write_ppng("./Resources/img/dot.ppng", 3, 3, 255, 0, 0, 255);
  static const uint16_t pixels[4] = {1, 2, 3, 4};
  FORM_T* form = form_new("./Resources/img/bg.bin");
  ASSERT_NE(form, nullptr);
  const FONT_ATTR_T style{FONT_16, 0xFFFF, LCD_COLOR_KEY, 0};
  ASSERT_EQ(form->add_res(form, label_new("label", 5, 5, &style)), 0);
  TEXTBOX_T* tb = textbox_new(0, 0, 20, 20);
  tb->set_text(tb, "12");
  ASSERT_EQ(form->add_res(form, tb), 0);
  LISTVIEW_T* lv = listview_new("cards");
  lv->add(lv, "one");
  lv->add(lv, "two");
  ASSERT_EQ(form->add_res(form, lv), 0);
  ASSERT_EQ(form->add_res(form, picturebox_new("./Resources/img/dot.ppng", 0, 0)), 0);
  ASSERT_EQ(form->add_res(form, photo_new(pixels, 2, 2)), 0);
  ASSERT_EQ(form->add_res(form, as_txt_new(200, 10, 230, 200)), 0);
  ASSERT_EQ(form->add_photo(form, photo_new(pixels, 2, 2)), 0);
  ASSERT_EQ(form->add_numeric(form, numeric_new(0, 0)), 0);
  const int rect[4] = {0, 10, 0, 10};
  ASSERT_EQ(form->add_button(form, qv_button_new(1, rect, nullptr, nullptr)), 0);
  form->show(form);

  EXPECT_EQ(form_delete(form), 0);
  EXPECT_EQ(label_count.load(), 0);
  EXPECT_EQ(textbox_count.load(), 0);
  EXPECT_EQ(listview_count.load(), 0);
  EXPECT_EQ(picturebox_count.load(), 0);
  EXPECT_EQ(photo_count.load(), 0);
  EXPECT_EQ(as_txt_count.load(), 0);
  EXPECT_EQ(numeric_count.load(), 0);
  EXPECT_EQ(qv_button_count.load(), 0);
  // TearDown: the allocator is back where it started.
}

// A message box as the form sees it: a widget whose type code is 5.
struct FakeBox {
  int32_t type = WIDGET_MSGBOX;
  int runs = 0;
};
int g_box_runs = 0;
int run_fake_box(void* box) {
  ++static_cast<FakeBox*>(box)->runs;
  ++g_box_runs;
  return 0;
}

TEST_F(FormTest, MessageBoxIsRunWhenShownAndLeftToItsOwnerOnDelete) {
  form_set_messagebox_exec(run_fake_box);
  FakeBox box;
  FORM_T* form = form_new("./Resources/img/bg.bin");
  ASSERT_EQ(form->add_res(form, &box), 0);
  ASSERT_EQ(form->add_res(form, textbox_new(0, 0, 10, 10)), 0);
  form->show(form);
  EXPECT_EQ(box.runs, 1);
  EXPECT_EQ(form_delete(form), 0);  // the box is not freed (it is not even a tracked block)
  EXPECT_EQ(textbox_count.load(), 0);
  form_set_messagebox_exec(nullptr);
}

int g_flag = 0;
int screenshot_flag() { return g_flag; }
const char* window_name() { return "win_test"; }

TEST_F(FormTest, KeysGoToInputTextboxesAndListviewsInOrder) {
  FORM_T* form = form_new("./Resources/img/bg.bin");
  TEXTBOX_T* entry = textbox_new(0, 0, 30, 100);
  entry->input_enable = 1;
  TEXTBOX_T* caption = textbox_new(40, 0, 70, 100);  // input not enabled
  LISTVIEW_T* lv = listview_new(nullptr);
  lv->add(lv, "a");
  lv->add(lv, "b");
  form->add_res(form, entry);
  form->add_res(form, caption);
  form->add_res(form, lv);

  EXPECT_EQ(press(form, '7'), -1);  // the listview, last, is not enabled
  EXPECT_STREQ(entry->label->text, "7");
  EXPECT_EQ(caption->label->text, nullptr);
  lv->enabled = 1;
  EXPECT_EQ(press(form, 's'), 0);
  EXPECT_EQ(lv->selected, 1);
  press(form, '*');
  EXPECT_STREQ(entry->label->text, "");
  form_delete(form);
}

TEST_F(FormTest, AtKeySavesScreenshotNamedAfterTheWindowWhileTheSwitchIsOn) {
  ASSERT_EQ(hw_lcm_init(), 0);
  form_set_screenshot_source(screenshot_flag, window_name);
  FORM_T* form = form_new("./Resources/img/bg.bin");
  g_flag = 0;
  press(form, '@');
  EXPECT_FALSE(std::filesystem::exists("./screenshot/win_test.bin"));
  g_flag = 1;
  press(form, '@');
  EXPECT_TRUE(std::filesystem::exists("./screenshot/win_test.bin"));
  form_delete(form);
  form_set_screenshot_source(nullptr, nullptr);
}

using LabelTest = WidgetTest;

TEST_F(LabelTest, DrawsTextInItsFontOnlyWhileVisible) {
  const FONT_ATTR_T style{FONT_16, 0xF800, LCD_COLOR_KEY, 0};
  LABEL_T* label = label_new("HH", 100, 200, &style);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->length, 2);
  EXPECT_EQ(label_count.load(), 1);
  label->visible = 0;
  EXPECT_EQ(label->draw(label), 0);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0xF800), 0);
  label->visible = 1;
  EXPECT_EQ(label->draw(label), 0);
  // Two 8x16 cells: foreground inside, nothing outside.
  EXPECT_GT(count_colour(100, 200, 116, 208, 0xF800), 0);
  EXPECT_GT(count_colour(100, 208, 116, 216, 0xF800), 0);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0xF800),
            count_colour(100, 200, 116, 216, 0xF800));
  EXPECT_EQ(count_colour(100, 200, 116, 216, kScreenColour) +
                count_colour(100, 200, 116, 216, 0xF800),
            16 * 16);  // transparent background: the rest is untouched

  ASSERT_EQ(label->set_text(label, "H"), 0);
  EXPECT_EQ(label->length, 1);
  ASSERT_EQ(label->set_text(label, nullptr), 0);
  EXPECT_EQ(label->text, nullptr);
  EXPECT_EQ(label->draw(label), -1);
  EXPECT_EQ(label_delete(label), 0);
  EXPECT_EQ(label_delete(nullptr), -1);
  EXPECT_EQ(label_count.load(), 0);
}

TEST_F(LabelTest, DigitFontDrawsOnePicturePerCharacterSpacedByCellAndSpacing) {
  // Font 6: 12x24 digit pictures and a slash, each a colour of its own.
  write_ppng("./Resources/img/digit_qel_12x24_1.ppng", 12, 24, 255, 0, 0, 255);
  write_ppng("./Resources/img/digit_qel_12x24_2.ppng", 12, 24, 0, 255, 0, 255);
  write_ppng("./Resources/img/digit_qel_12x24_3.ppng", 12, 24, 0, 0, 255, 255);
  write_ppng("./Resources/img/slash.ppng", 12, 24, 255, 255, 255, 255);
  const FONT_ATTR_T style{FONT_DIGIT_12, 0, LCD_COLOR_KEY, 2};
  LABEL_T* label = label_new("12/3x", 50, 100, &style);
  ASSERT_EQ(label->draw(label), 0);
  EXPECT_EQ(px(50, 100), 0xF800);       // "1"
  EXPECT_EQ(px(73, 111), 0xF800);
  EXPECT_EQ(px(50, 112), kScreenColour);  // the 2-pixel spacing
  EXPECT_EQ(px(50, 114), 0x07E0);       // "2" at 100 + 14
  EXPECT_EQ(px(50, 128), 0xFFFF);       // "/" at 100 + 28
  EXPECT_EQ(px(50, 142), 0x001F);       // "3" at 100 + 42
  EXPECT_EQ(px(50, 156), kScreenColour);  // "x" draws nothing
  label_delete(label);

  // Font 3 has no slash: the slash only advances.
  write_ppng("./Resources/img/digit_1.ppng", 30, 10, 255, 0, 0, 255);
  const FONT_ATTR_T big{FONT_DIGIT_30, 0, LCD_COLOR_KEY, 0};
  lcd_fill_screen(kScreenColour);
  label = label_new("/1", 0, 0, &big);
  label->draw(label);
  EXPECT_EQ(px(0, 0), kScreenColour);
  EXPECT_EQ(px(0, 30), 0xF800);
  label_delete(label);
}

using TextboxTest = WidgetTest;

TEST_F(TextboxTest, NewTextboxHasItsDefaults) {
  TEXTBOX_T* tb = textbox_new(10, 20, 50, 120);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->type, WIDGET_TEXTBOX);
  EXPECT_EQ(tb->style, -1);
  EXPECT_EQ(tb->alpha, 32);
  EXPECT_EQ(tb->color, 0x051F);
  EXPECT_EQ(tb->align, 1);
  EXPECT_EQ(tb->visible, 1);
  EXPECT_EQ(tb->input_enable, 0);
  EXPECT_EQ(tb->input_mode, 1);
  EXPECT_EQ(tb->label->row, 15);
  EXPECT_EQ(tb->label->col, 25);
  EXPECT_EQ(tb->label->style.font, FONT_PHRASE_24);
  EXPECT_EQ(tb->label->style.fg, 0xFFFF);
  EXPECT_EQ(tb->label->style.bg, LCD_COLOR_KEY);
  EXPECT_EQ(tb->label->style.spacing, 2);
  EXPECT_EQ(tb->label->text, nullptr);
  textbox_delete(tb);
  EXPECT_EQ(textbox_count.load(), 0);
  EXPECT_EQ(label_count.load(), 0);
}

struct PlaceCase {
  const char* name;
  uint16_t font;
  const char* text;
  int align;
  int top, left, bottom, right;
  int want_row, want_col;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class TextboxPlace : public WidgetTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(TextboxPlace, LabelGoesWhereTheAlignmentSays) {
  const PlaceCase& c = GetParam();
  install_phrase_font(FONT_PHRASE_16, {94}, 40, 16);
  TEXTBOX_T* tb = textbox_new(c.top, c.left, c.bottom, c.right);
  tb->label->style.font = c.font;
  tb->align = c.align;
  ASSERT_EQ(tb->set_text(tb, c.text), 0);
  EXPECT_EQ(tb->label->row, c.want_row);
  EXPECT_EQ(tb->label->col, c.want_col);
  textbox_delete(tb);
}

// Cases of the placement rule shared by the text box and the scrolling text.
const std::vector<PlaceCase> kBoxPlaceCases = {
    // "AB" in font 0 with spacing 2 is 18 wide: (100-18)/2 = 41, (30-16)/2 = 7.
    PlaceCase{"font0_centred", FONT_16, "AB", 1, 0, 0, 30, 100, 7, 41},
    PlaceCase{"font0_left", FONT_16, "AB", 0, 0, 0, 30, 100, 7, 2},
    PlaceCase{"font1_left_offset_box", FONT_24, "ABCD", 0, 100, 200, 140, 400, 108, 202},
    PlaceCase{"wider_than_box", FONT_16, "ABCDEFGHIJKLMNOP", 1, 0, 0, 30, 50, 7, 2},
    PlaceCase{"lower_than_box", FONT_48, "A", 1, 0, 0, 40, 100, 1, 38},
    PlaceCase{"corner_alignment", FONT_16, "AB", 5, 20, 30, 60, 130, 20, 30},
};

std::vector<PlaceCase> textbox_place_cases() {
  std::vector<PlaceCase> v = kBoxPlaceCases;
  // A phrase of 40x16 in a 200x40 box.
  v.push_back({"phrase_centred", FONT_PHRASE_16, "94", 1, 100, 100, 140, 300, 112, 180});
  // A phrase the font lacks: the label stays where it was made.
  v.push_back({"phrase_missing", FONT_PHRASE_16, "95", 1, 100, 100, 140, 300, 105, 105});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, TextboxPlace, ::testing::ValuesIn(textbox_place_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The scrolling text places its label by the same rule (it has no phrase fonts).
class AsTxtPlace : public WidgetTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(AsTxtPlace, LabelGoesWhereTheAlignmentSays) {
  const PlaceCase& c = GetParam();
  AS_TXT_T* t = as_txt_new(c.top, c.left, c.bottom, c.right);
  ASSERT_NE(t, nullptr);
  t->label->style.font = c.font;
  t->align = c.align;
  ASSERT_EQ(t->set_text(t, c.text), 0);
  EXPECT_EQ(t->label->row, c.want_row);
  EXPECT_EQ(t->label->col, c.want_col);
  as_txt_delete(t);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsTxtPlace, ::testing::ValuesIn(kBoxPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextboxTest, LayoutMovesTheBoxAndPlacesByCellWidth) {
  TEXTBOX_T* tb = textbox_new(0, 0, 10, 10);
  tb->label->style.font = FONT_24;
  tb->set_text(tb, "ABC");  // 3 x 12 = 36 wide for the layout
  ASSERT_EQ(tb->layout(tb, 100, 0, 140, 100), 0);
  EXPECT_EQ(tb->top, 100);
  EXPECT_EQ(tb->right, 100);
  EXPECT_EQ(tb->label->row, 108);
  EXPECT_EQ(tb->label->col, 32);
  textbox_delete(tb);
}

TEST_F(TextboxTest, InputTakesDigitsAndStarDeletes) {
  TEXTBOX_T* tb = textbox_new(0, 0, 30, 200);
  tb->input_enable = 1;
  for (char k : {'1', '2', '*'}) tb->input(tb, k);
  EXPECT_STREQ(tb->label->text, "1");
  tb->input(tb, '*');
  EXPECT_STREQ(tb->label->text, "");
  tb->input(tb, '*');  // nothing left to delete
  EXPECT_STREQ(tb->label->text, "");
  for (char k : {'#', 'w', 's', '@'}) EXPECT_EQ(tb->input(tb, k), 0);
  EXPECT_STREQ(tb->label->text, "");

  // Masked entry: the box shows only the mask.
  tb->input_mode = 0;
  tb->mask = '*';
  for (char k : {'4', '2'}) tb->input(tb, k);
  EXPECT_STREQ(tb->label->text, "**");
  tb->input(tb, '*');
  EXPECT_STREQ(tb->label->text, "*");

  // At most 49 characters.
  tb->input_mode = 1;
  for (int i = 0; i < 60; ++i) tb->input(tb, '9');
  EXPECT_EQ(std::strlen(tb->label->text), 49u);
  textbox_delete(tb);
}

TEST_F(TextboxTest, AppendAndBackspaceKeepTheLimit) {
  TEXTBOX_T* tb = textbox_new(0, 0, 30, 200);
  EXPECT_EQ(textbox_backspace(tb), -1);  // no text yet
  ASSERT_EQ(textbox_append_text(tb, "CALL"), 0);
  ASSERT_EQ(textbox_append_text(tb, "MG"), 0);
  EXPECT_STREQ(tb->label->text, "CALLMG");
  ASSERT_EQ(textbox_backspace(tb), 0);
  EXPECT_STREQ(tb->label->text, "CALLM");
  textbox_append_text(tb, std::string(100, '5').c_str());
  EXPECT_EQ(std::strlen(tb->label->text), 49u);
  textbox_delete(tb);
}

struct FrameCase {
  const char* name;
  int style;
  // (row, col, expected: 1 frame colour, 0 screen colour)
  struct Probe {
    int row, col, frame;
  } probes[4];
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class TextboxFrame : public WidgetTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TextboxFrame, DrawsTheFrameOfItsStyle) {
  const FrameCase& c = GetParam();
  TEXTBOX_T* tb = textbox_new(100, 100, 140, 200);
  tb->style = c.style;
  tb->color = 0xF800;
  ASSERT_EQ(tb->draw(tb), 0);
  for (const auto& p : c.probes)
    EXPECT_EQ(px(p.row, p.col), p.frame ? 0xF800 : kScreenColour) << p.row << "," << p.col;
  textbox_delete(tb);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, TextboxFrame,
    ::testing::Values(
        FrameCase{"filled", 0, {{100, 100, 1}, {139, 199, 1}, {120, 150, 1}, {140, 150, 0}}},
        FrameCase{"text_only", 1, {{100, 100, 0}, {139, 199, 0}, {120, 150, 0}, {99, 99, 0}}},
        // Rounded top corners: row 0 leaves 6 pixels out on each side.
        FrameCase{"rounded", 2, {{100, 100, 0}, {100, 106, 1}, {139, 100, 1}, {120, 150, 1}}},
        // Outline on rows top and bottom, columns left and right (half-open lines).
        FrameCase{"outline_text_box", 3, {{100, 100, 1}, {140, 100, 1}, {100, 199, 1}, {120, 150, 0}}},
        FrameCase{"four_lines", 4, {{100, 150, 1}, {140, 150, 1}, {120, 100, 1}, {120, 200, 1}}},
        // lcd_draw_rect_size: exactly width x height, last row bottom-1, last column right-1.
        FrameCase{"default_outline", -1, {{100, 100, 1}, {139, 199, 1}, {140, 150, 0}, {120, 150, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextboxTest, InvisibleTextboxDrawsNothing) {
  TEXTBOX_T* tb = textbox_new(10, 10, 50, 50);
  tb->style = 0;
  tb->color = 0xF800;
  tb->visible = 0;
  tb->draw(tb);
  EXPECT_EQ(count_colour(0, 0, 100, 100, 0xF800), 0);
  textbox_delete(tb);
}

TEST_F(TextboxTest, PhraseTextIsDrawnAtThePlacedLabel) {
  install_phrase_font(FONT_PHRASE_16, {94}, 40, 16);
  TEXTBOX_T* tb = textbox_new(100, 100, 140, 300);
  tb->style = 1;
  tb->label->style = FONT_ATTR_T{FONT_PHRASE_16, 0x07E0, LCD_COLOR_KEY, 0};
  tb->set_text(tb, "94");
  tb->draw(tb);
  EXPECT_EQ(count_colour(112, 180, 128, 220, 0x07E0), 40 * 16);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0x07E0), 40 * 16);
  textbox_delete(tb);
}

using PictureboxTest = WidgetTest;

TEST_F(PictureboxTest, PpngIsDrawnWithItsAlpha) {
  std::vector<uint8_t> b;
  put_le32(b, 2);
  put_le32(b, 1);
  b.insert(b.end(), {0, 0, 255, 255, 255, 0, 0, 0});  // blue opaque, red transparent
  write_bytes("./Resources/img/two.ppng", b);
  PICTUREBOX_T* pic = picturebox_new("./Resources/img/two.ppng", 0, 0);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->format, PICBOX_RGBA);
  EXPECT_EQ(pic->width, 2);
  EXPECT_EQ(pic->height, 1);
  pic->row = 7;
  pic->col = 9;
  ASSERT_EQ(pic->draw(pic), 0);
  EXPECT_EQ(px(7, 9), 0x001F);
  EXPECT_EQ(px(7, 10), kScreenColour);
  // Mode 3 places the picture by its bottom-right corner (exclusive).
  pic->mode = 3;
  pic->row = 50;
  pic->col = 60;
  pic->draw(pic);
  EXPECT_EQ(px(49, 58), 0x001F);
  picturebox_delete(pic);
  EXPECT_EQ(picturebox_count.load(), 0);
}

TEST_F(PictureboxTest, BadPicturesAreRefused) {
  EXPECT_EQ(picturebox_new("./Resources/img/none.ppng", 0, 0), nullptr);
  const std::string long_name = "./Resources/img/" + std::string(60, 'a') + ".ppng";  // 81
  EXPECT_EQ(picturebox_new(long_name.c_str(), 0, 0), nullptr);
  // A header that promises more pixels than the file holds.
  std::vector<uint8_t> b;
  put_le32(b, 60000);
  put_le32(b, 60000);
  b.resize(64, 0);
  write_bytes("./Resources/img/liar.ppng", b);
  EXPECT_EQ(picturebox_new("./Resources/img/liar.ppng", 0, 0), nullptr);
  EXPECT_EQ(picturebox_new("noextension", 0, 0), nullptr);
  EXPECT_EQ(picturebox_count.load(), 0);

  // Another extension loads nothing and is not an error; NULL gives an empty box.
  PICTUREBOX_T* other = picturebox_new("./Resources/img/a.gif", 0, 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->buffer, nullptr);
  EXPECT_EQ(other->draw(other), -1);
  EXPECT_EQ(other->set_image(other, nullptr), 0);
  picturebox_delete(other);
  PICTUREBOX_T* empty = picturebox_new(nullptr, 10, 10);
  ASSERT_NE(empty, nullptr);
  picturebox_delete(empty);
  EXPECT_EQ(picturebox_delete(nullptr), -1);
}

// Header sizes a picture of this screen can and cannot have, for both picture files: the
// ".ppng" (4 bytes a pixel) and the ".bin" beside a ".jpg" (2 bytes a pixel). Each file
// holds the pixels its header promises (the huge ones: as many as a product that wraps to
// a small number asks for), so only the sizes decide.
TEST_F(PictureboxTest, SizesBeyondTheScreenOrZeroAreRefused) {
  struct {
    uint32_t w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},           {480, 272, true},         {0, 5, false},
      {5, 0, false},          {481, 1, false},          {1, 273, false},
      {0x80000000u, 0x80000000u, false},  // 4 x w x h wraps to 0: a header-only file
      {0x40000000u, 0x40000000u, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    for (const size_t bpp : {size_t(4), size_t(2)}) {
      const uint64_t promised = uint64_t(c.w) * c.h * bpp;  // wraps as the reader's did
      std::vector<uint8_t> b;
      put_le32(b, c.w);
      put_le32(b, c.h);
      b.resize(8 + (promised < 600000 ? promised : 16), 0x7F);
      const char* name = bpp == 4 ? "./Resources/img/size.ppng" : "./Resources/img/size.jpg";
      write_bytes(bpp == 4 ? "./Resources/img/size.ppng" : "./Resources/img/size.bin", b);
      PICTUREBOX_T* pic = picturebox_new(name, 480, 272);
      EXPECT_EQ(pic != nullptr, c.ok) << c.w << " x " << c.h << ", " << bpp << " bytes a pixel";
      if (pic) {
        EXPECT_EQ(pic->width, int32_t(c.w));
        EXPECT_EQ(pic->height, int32_t(c.h));
        pic->mode = 3;  // drawn by its bottom-right corner, as the idle screen's logo
        pic->row = 272;
        pic->col = 480;
        pic->draw(pic);
        picturebox_delete(pic);
      }
    }
  }
  EXPECT_EQ(picturebox_count.load(), 0);
}

void write_bin(const std::string& path, uint32_t w, uint32_t h, uint16_t colour) {
  std::vector<uint8_t> b;
  put_le32(b, w);
  put_le32(b, h);
  for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {uint8_t(colour), uint8_t(colour >> 8)});
  write_bytes(path, b);
}

TEST_F(PictureboxTest, JpgIsShownThroughItsBinPictureCutToTheBox) {
  // The ".bin" beside the ".jpg" is used as it is: no ".jpg" is needed.
  write_bin("./Resources/img/logo.bin", 40, 30, 0x07E0);
  PICTUREBOX_T* pic = picturebox_new("./Resources/img/logo.jpg", 20, 10);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->format, PICBOX_RGB565);
  EXPECT_EQ(pic->width, 40);
  EXPECT_EQ(pic->height, 30);
  pic->row = 100;
  pic->col = 100;
  pic->draw(pic);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0x07E0), 20 * 10);  // box of 20x10
  EXPECT_EQ(px(100, 100), 0x07E0);
  EXPECT_EQ(px(109, 119), 0x07E0);
  // With a colour key the whole picture is drawn, key pixels left out.
  lcd_fill_screen(kScreenColour);
  pic->key = 0x07E0;
  pic->draw(pic);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0x07E0), 0);
  pic->key = 0x1111;
  pic->draw(pic);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0x07E0), 40 * 30);
  picturebox_delete(pic);
}

TEST_F(PictureboxTest, JpgWithoutBinIsConvertedOnceForTheBox) {
  write_bytes("./Resources/img/photo.jpg", make_jpeg({64, 48}));
  PICTUREBOX_T* pic = picturebox_new("./Resources/img/photo.jpg", 32, 32);
  ASSERT_NE(pic, nullptr);
  // 64x48 into 32x32: 4/5 .. 4/8 -> 32x24.
  EXPECT_EQ(pic->width, 32);
  EXPECT_EQ(pic->height, 24);
  EXPECT_TRUE(std::filesystem::exists("./Resources/img/photo.bin"));
  picturebox_delete(pic);

  // Converted once: the ".bin" now stands for the picture even when the ".jpg" is gone.
  std::filesystem::remove("./Resources/img/photo.jpg");
  pic = picturebox_new("./Resources/img/photo.jpg", 32, 32);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->width, 32);
  picturebox_delete(pic);

  // A ".jpg" that cannot be decoded gives no picture box.
  write_bytes("./Resources/img/bad.jpg", {1, 2, 3});
  EXPECT_EQ(picturebox_new("./Resources/img/bad.jpg", 32, 32), nullptr);
  EXPECT_FALSE(std::filesystem::exists("./Resources/img/bad.bin"));
  EXPECT_EQ(picturebox_count.load(), 0);
}

TEST_F(PictureboxTest, LanguagePictureIsCentred) {
  write_ppng("./Resources/img/english/hello.ppng", 100, 40, 255, 0, 0, 255);
  PICTUREBOX_T* pic = lang_picture_new_centered("hello", 1);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->col, 190);
  EXPECT_EQ(pic->row, 116);
  picturebox_delete(pic);
  pic = lang_picture_new_centered("hello", 0);
  EXPECT_EQ(pic->row, 38);
  picturebox_delete(pic);
  pic = lang_picture_new("hello", 3, 4);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->row, 3);
  EXPECT_EQ(pic->col, 4);
  picturebox_delete(pic);
  EXPECT_EQ(lang_picture_new("absent", 0, 0), nullptr);
}

using PhotoTest = WidgetTest;

TEST_F(PhotoTest, PhotoShowsItsPixelsAndAlbumFreesItsPhotos) {
  static const uint16_t pixels[6] = {1, 2, 3, 4, 5, 6};
  PHOTO_T* photo = photo_new(pixels, 2, 3);
  ASSERT_NE(photo, nullptr);
  photo->show(photo, 10, 20);
  EXPECT_EQ(px(10, 20), 1);
  EXPECT_EQ(px(11, 22), 6);
  ALBUM_T* album = album_new(7);
  ASSERT_EQ(album->add_photo(album, photo), 0);
  ASSERT_EQ(album->add_photo(album, photo_new(pixels, 1, 1)), 0);
  EXPECT_EQ(album_delete(album), 0);
  EXPECT_EQ(photo_count.load(), 0);
  EXPECT_EQ(album_count.load(), 0);
  EXPECT_EQ(album_delete(nullptr), -1);
}

}  // namespace
