// Listview, icon list, numeric input, scrolling text, button and saved rectangle.
#include <string>
#include <vector>

#include "gui/as_txt.h"
#include "gui/icon_list.h"
#include "gui/listview.h"
#include "gui/numeric.h"
#include "gui/qv_button.h"
#include "gui/rect_save.h"
#include "gui/widget.h"
#include "widget_fixture.h"

namespace {

// Item texts are "0" to "n-1". The list is enabled because keys are refused (-1) while it is not.
LISTVIEW_T* make_list(int items) {
  LISTVIEW_T* lv = listview_new("rows");
  for (int i = 0; i < items; ++i) lv->add(lv, std::to_string(i).c_str());
  lv->enabled = 1;
  return lv;
}

// Gives the index of the first visible row. The call returns 0 and sets d to how many nodes the
// second argument lies after the first.
int top_index(LISTVIEW_T* lv) {
  int d = 0;
  EXPECT_EQ(list_node_distance(listview_get_node(lv, 0), lv->top_node, &d), 0);
  return d;
}

using ListviewTest = WidgetTest;

TEST_F(ListviewTest, NewListviewHasItsDefaults) {
  LISTVIEW_T* lv = listview_new("name");
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->type, WIDGET_LISTVIEW);
  EXPECT_EQ(lv->top, 51);
  EXPECT_EQ(lv->left, 0);
  EXPECT_EQ(lv->width, 272);
  EXPECT_EQ(lv->row_height, 40);
  EXPECT_STREQ(lv->name, "name");
  EXPECT_EQ(lv->sel_color, 0x051F);
  EXPECT_EQ(lv->visible_rows, 10);
  EXPECT_EQ(lv->enabled, 0);
  EXPECT_EQ(lv->bg_alpha, 8);
  EXPECT_EQ(lv->sel_alpha, 20);
  EXPECT_EQ(lv->top_node, nullptr);
  // While disabled, keys are refused with -1.
  EXPECT_EQ(lv->on_key(lv, 's', nullptr), -1);  // not enabled
  lv->enabled = 1;
  EXPECT_EQ(lv->on_key(lv, 's', nullptr), 0);  // empty: nothing happens
  EXPECT_EQ(lv->selected, 0);
  listview_delete(lv);
  // The listview counter is back at 0 once the only list is deleted.
  EXPECT_EQ(listview_count.load(), 0);
}

TEST_F(ListviewTest, RowsAreTextboxesStackedByRowHeight) {
  LISTVIEW_T* lv = make_list(3);
  EXPECT_EQ(lv->count, 3);
  LISTVIEW_ITEM_T* second = listview_get_node(lv, 1);
  ASSERT_NE(second, nullptr);
  // Row 1 starts at 51 + 40 = 91 and ends at 91 + 40 = 131.
  EXPECT_EQ(second->textbox->top, 91);
  EXPECT_EQ(second->textbox->bottom, 131);
  EXPECT_EQ(second->textbox->right, 272);
  EXPECT_EQ(second->textbox->style, 1);
  EXPECT_EQ(second->textbox->align, 0);
  EXPECT_EQ(second->textbox->label->style.spacing, 1);
  EXPECT_STREQ(listview_get_item_data(lv, 2), "2");
  // Indices past the end or below zero give nullptr.
  EXPECT_EQ(listview_get_item_data(lv, 3), nullptr);
  EXPECT_EQ(listview_get_node(lv, -1), nullptr);
  int d = 0;
  EXPECT_EQ(list_node_distance(listview_get_node(lv, 2), listview_get_node(lv, 0), &d), 0);
  // The distance is signed: node 0 counted from node 2 is -2.
  EXPECT_EQ(d, -2);
  EXPECT_EQ(list_node_distance(listview_get_node(lv, 0), listview_get_node(lv, 2), &d), 0);
  EXPECT_EQ(d, 2);
  LISTVIEW_T* other = make_list(1);
  // Nodes of different lists have no distance, so the call returns -1.
  EXPECT_EQ(list_node_distance(listview_get_node(lv, 0), listview_get_node(other, 0), &d), -1);
  listview_delete(other);
  listview_delete(lv);
}

TEST_F(ListviewTest, DrawsAtMostCountRowsWithTheSelectedOneFilled) {
  LISTVIEW_T* lv = make_list(3);
  lv->sel_color = 0xF800;
  lv->sel_alpha = 32;
  lv->bg_color = 0x001F;
  lv->bg_alpha = 32;
  lv->selected = 1;
  ASSERT_EQ(lv->draw(lv), 0);
  // Background over all ten rows (51 .. 51+9+400), selection on the second row, which
  // starts one pixel below the first row's bottom: 51+40+1 = 92.
  EXPECT_EQ(px(60, 10), 0x001F);
  EXPECT_EQ(px(92, 10), 0xF800);
  EXPECT_EQ(px(91, 10), 0x001F);
  // The selection fills rows 92 to 131, which is 40 rows.
  EXPECT_EQ(px(131, 10), 0xF800);
  EXPECT_EQ(px(132, 10), 0x001F);
  EXPECT_EQ(px(200, 10), 0x001F);
  // Only the selected row's 40 rows across the full width of 272 take the selection colour.
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0xF800), 40 * 272);
  // Style 1: no highlight.
  lcd_fill_screen(kScreenColour);
  lv->style = 1;
  lv->draw(lv);
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0xF800), 0);
  listview_delete(lv);
}

TEST_F(ListviewTest, UpFromTheFirstRowWrapsToTheLastAndKeepsShortListsWhole) {
  LISTVIEW_T* lv = make_list(3);
  lv->on_key(lv, 'w', nullptr);
  // Three items fit inside the ten visible rows, so wrapping changes only the selection and the
  // top stays at 0.
  EXPECT_EQ(lv->selected, 2);
  EXPECT_EQ(top_index(lv), 0);
  lv->on_key(lv, 'w', nullptr);
  EXPECT_EQ(lv->selected, 1);
  listview_delete(lv);
}

TEST_F(ListviewTest, LongListsScrollOneRowAtATimeAndWrap) {
  LISTVIEW_T* lv = make_list(25);
  for (int i = 0; i < 9; ++i) lv->on_key(lv, 's', nullptr);
  EXPECT_EQ(lv->selected, 9);
  // With ten visible rows, selection 9 is still on the first page.
  EXPECT_EQ(top_index(lv), 0);
  lv->on_key(lv, 's', nullptr);
  EXPECT_EQ(lv->selected, 10);
  // Moving to 10 scrolls by one row, so the selection sits on the page's last row: top = 10 - 9.
  EXPECT_EQ(top_index(lv), 1);
  for (int i = 0; i < 14; ++i) lv->on_key(lv, 's', nullptr);
  EXPECT_EQ(lv->selected, 24);
  // At the last item the top is 24 - 9 = 15.
  EXPECT_EQ(top_index(lv), 15);
  lv->on_key(lv, 's', nullptr);
  EXPECT_EQ(lv->selected, 0);
  EXPECT_EQ(top_index(lv), 0);
  // Up from the first row: the last page.
  lv->on_key(lv, 'w', nullptr);
  EXPECT_EQ(lv->selected, 24);
  EXPECT_EQ(top_index(lv), 15);
  // Up past the top of the page scrolls it by one row.
  for (int i = 0; i < 10; ++i) lv->on_key(lv, 'w', nullptr);
  EXPECT_EQ(lv->selected, 14);
  // Nine ups bring the selection to 15, which is the top row. The tenth moves it to 14 and scrolls
  // the top with it.
  EXPECT_EQ(top_index(lv), 14);
  listview_delete(lv);
}

int g_clicks = 0;
int g_click_key = 0;
// Counts clicks and records the key that caused the last one.
int on_click(LISTVIEW_T*, int key) {
  ++g_clicks;
  g_click_key = key;
  return 0;
}

TEST_F(ListviewTest, HashCallsTheClickCallback) {
  LISTVIEW_T* lv = make_list(2);
  g_clicks = 0;
  // '#' without a callback is still taken (0).
  EXPECT_EQ(lv->on_key(lv, '#', nullptr), 0);  // no callback yet
  lv->on_click = on_click;
  lv->on_key(lv, '#', nullptr);
  EXPECT_EQ(g_clicks, 1);
  EXPECT_EQ(g_click_key, '#');
  // Keys other than '#' do not click.
  lv->on_key(lv, '5', nullptr);
  EXPECT_EQ(g_clicks, 1);
  listview_delete(lv);
}

// Icons record what their actions were asked.
std::vector<std::vector<uint32_t>> g_actions;
// Each call is stored as icon id, action code and key, so the order of calls can be compared.
void record(const ICON_T* icon, ICON_ACTION_T* act) {
  g_actions.push_back({icon->id, act->code, act->key});
}

// The icons form two columns and three rows; the second field is the row, as get_icon_by_id(4)
// shows with 162.
const ICON_T kIcons[6] = {
    {0, 18, 28, 198, 64, record},  {1, 18, 250, 198, 64, record}, {2, 90, 28, 198, 64, record},
    {3, 90, 250, 198, 64, record}, {4, 162, 28, 198, 64, record}, {5, 162, 250, 198, 64, record},
};

using IconListTest = WidgetTest;

TEST_F(IconListTest, UpAndDownWrapRoundTheIcons) {
  ICON_LST_T* list = icon_lst_create(kIcons, 6);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 6);
  EXPECT_EQ(list->selected, 0);
  g_actions.clear();
  icon_on_key(list, 'w');
  EXPECT_EQ(list->selected, 5);
  // Wrapping from icon 0 to icon 5 tells the old icon to lose focus before the new one gains it.
  EXPECT_EQ(g_actions, (std::vector<std::vector<uint32_t>>{{0, ICON_UNFOCUS, 'w'}, {5, ICON_FOCUS, 'w'}}));
  g_actions.clear();
  icon_on_key(list, 's');
  EXPECT_EQ(list->selected, 0);
  EXPECT_EQ(g_actions, (std::vector<std::vector<uint32_t>>{{5, ICON_UNFOCUS, 's'}, {0, ICON_FOCUS, 's'}}));
  g_actions.clear();
  icon_on_key(list, 's');
  icon_on_key(list, '#');
  // After moving down to icon 1, '#' clicks the selected icon.
  EXPECT_EQ(g_actions.back(), (std::vector<uint32_t>{1, ICON_CLICK, '#'}));
  icon_lst_delete(list);
}

TEST_F(IconListTest, DigitsClickTheirIconDirectly) {
  ICON_LST_T* list = icon_lst_create(kIcons, 6);
  g_actions.clear();
  // Digits count icons from 1, and '7' is past the six icons, so nothing happens and the result is
  // still 0.
  EXPECT_EQ(icon_on_key(list, '7'), 0);  // only six icons
  EXPECT_TRUE(g_actions.empty());
  EXPECT_EQ(list->selected, 0);
  icon_on_key(list, '3');
  // '3' selects index 2 and clicks it in one step.
  EXPECT_EQ(list->selected, 2);
  EXPECT_EQ(g_actions, (std::vector<std::vector<uint32_t>>{{2, ICON_CLICK, '3'}}));
  g_actions.clear();
  icon_on_key(list, 'x');
  EXPECT_TRUE(g_actions.empty());
  EXPECT_EQ(get_icon_by_id(list, -1), nullptr);
  EXPECT_EQ(get_icon_by_id(list, 9), nullptr);
  ASSERT_NE(get_icon_by_id(list, 4), nullptr);
  EXPECT_EQ(get_icon_by_id(list, 4)->icon.row, 162u);
  icon_lst_delete(list);
  // Deleting a null list fails with -1.
  EXPECT_EQ(icon_lst_delete(nullptr), -1);
}

TEST_F(IconListTest, IconsWithoutActionAreNotClicked) {
  const ICON_T bare[2] = {{0, 0, 0, 10, 10, nullptr}, {1, 0, 20, 10, 10, record}};
  ICON_LST_T* list = icon_lst_create(bare, 2);
  g_actions.clear();
  // The first icon has no action, so '1' does not click it.
  icon_on_key(list, '1');
  EXPECT_EQ(list->selected, 0);
  icon_on_key(list, 's');  // moves on, only the icon with an action hears of it
  EXPECT_EQ(list->selected, 1);
  // Icon 0 receives no unfocus because it has no action to receive it.
  EXPECT_EQ(g_actions, (std::vector<std::vector<uint32_t>>{{1, ICON_FOCUS, 's'}}));
  icon_lst_delete(list);
}

using SmallWidgetTest = WidgetTest;

TEST_F(SmallWidgetTest, NumericTakesDigitsAndBackspace) {
  NUMERIC_T* n = numeric_new(0, 42);
  EXPECT_EQ(n->on_key(n, '1'), -1);  // not enabled
  n->enabled = 1;
  for (char k : {'1', '2', '3'}) EXPECT_EQ(n->on_key(n, k), 0);
  // Each digit shifts the value left by one decimal place: 1, 12, 123.
  EXPECT_EQ(n->value, 123);
  EXPECT_EQ(n->digits, 3);
  n->on_key(n, 'a');
  // 'a' removes the last digit.
  EXPECT_EQ(n->value, 12);
  EXPECT_EQ(n->digits, 2);
  n->on_key(n, '#');
  EXPECT_EQ(n->value, 12);
  // After twelve nines the value must still be positive, so it never overflows into a negative
  // number.
  for (int i = 0; i < 12; ++i) n->on_key(n, '9');  // never past what the value holds
  EXPECT_GT(n->value, 0);
  numeric_delete(n);
  EXPECT_EQ(numeric_count.load(), 0);
}

TEST_F(SmallWidgetTest, ScrollingTextRestoresItsBackgroundAndWraps) {
  // A green patch under the box lets the test see which background the box saved.
  lcd_fill_rect(100, 100, 140, 300, 0x07E0);
  AS_TXT_T* t = as_txt_new(100, 100, 140, 300);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(as_txt_window_left, 100);
  EXPECT_EQ(as_txt_window_right, 300);
  ASSERT_EQ(t->set_text(t, "HELLO"), 0);
  // Five glyphs of 8 pixels plus four gaps of 2 pixels gives 48.
  EXPECT_EQ(t->text_width, 5 * 8 + 4 * 2);
  EXPECT_EQ(t->label->row, 112);
  // The text is centred in the 200-wide box: 100 + (200 - 48) / 2 = 176.
  EXPECT_EQ(t->label->col, 100 + (200 - 48) / 2);
  t->style = 1;
  lcd_fill_screen(kScreenColour);
  t->draw(t);
  EXPECT_EQ(px(100, 100), 0x07E0);  // saved pixels back
  EXPECT_GT(count_colour(112, 176, 128, 224, 0xF800), 0);
  EXPECT_EQ(count_colour(0, 0, 100, LCD_WIDTH, 0xF800), 0);

  const int col = t->label->col;
  as_txt_scroll(t, 10);
  // Each scroll moves the text left by the given amount.
  EXPECT_EQ(t->label->col, col - 10);
  as_txt_scroll(t, 200);  // moved out on the left: back at the right edge
  EXPECT_EQ(t->label->col, 300);
  // Text beyond the box is clipped to the text window.
  EXPECT_EQ(count_colour(0, 300, LCD_HEIGHT, LCD_WIDTH, 0xF800), 0);
  as_txt_delete(t);
  EXPECT_EQ(as_txt_count.load(), 0);
}

// The background is saved once, at creation: a box laid out larger afterwards draws the
// pixels it saved, at the size it saved them, and reads nothing beyond them.
TEST_F(SmallWidgetTest, ScrollingTextLaidOutLargerDrawsOnlyWhatItSaved) {
  lcd_fill_rect(100, 100, 120, 140, 0x07E0);  // 20 rows of 40 pixels under the box
  lcd_fill_rect(110, 100, 120, 140, 0x001F);  // its lower half in another colour
  AS_TXT_T* t = as_txt_new(100, 100, 120, 140);
  ASSERT_NE(t, nullptr);
  t->style = 1;
  // The box is laid out to rows 100 to 200 and columns 100 to 300, well beyond the 20 by 40 it
  // saved.
  ASSERT_EQ(t->layout(t, 100, 100, 200, 300), 0);
  lcd_fill_screen(kScreenColour);
  t->draw(t);
  EXPECT_EQ(count_colour(100, 100, 110, 140, 0x07E0), 10 * 40);  // rows keep their width
  EXPECT_EQ(count_colour(110, 100, 120, 140, 0x001F), 10 * 40);
  // The columns to the right of the saved width keep the screen colour: 100 rows by 160 columns.
  EXPECT_EQ(count_colour(100, 140, 200, 300, kScreenColour), 100 * 160);
  EXPECT_EQ(count_colour(120, 100, 200, 140, kScreenColour), 80 * 40);
  as_txt_delete(t);
}

int g_press = 0, g_release = 0;
// Only event 0 counts as a press and only event 2 as a release.
void pressed(int event, int, int) { g_press += event == 0; }
void released(int event, int, int) { g_release += event == 2; }

TEST_F(SmallWidgetTest, ButtonHitTestBoundsAreExclusive) {
  const int rect[4] = {10, 20, 100, 200};
  qv_button* b = qv_button_new(3, rect, pressed, released);
  // Points on the 10 edge and the 200 edge miss; only points strictly inside hit.
  EXPECT_EQ(b->hit_test(b, 10, 150, 0), 0);
  EXPECT_EQ(b->hit_test(b, 15, 200, 0), 0);
  EXPECT_EQ(g_press, 0);
  EXPECT_EQ(b->hit_test(b, 15, 150, 0), 1);
  // A hit with event 2 goes to the release handler and one with event 0 to the press handler, so
  // each count rises once.
  EXPECT_EQ(b->hit_test(b, 11, 101, 2), 1);
  EXPECT_EQ(g_press, 1);
  EXPECT_EQ(g_release, 1);
  qv_button_delete(b);
  EXPECT_EQ(qv_button_count.load(), 0);
}

TEST_F(SmallWidgetTest, SavedRectangleComesBack) {
  lcd_fill_rect(10, 10, 20, 30, 0xABCD);
  RECT_SAVE_T* save = rect_save_new(10, 10, 20, 30);
  ASSERT_NE(save, nullptr);
  // The width is 30 - 10 = 20 and the height is 20 - 10 = 10.
  EXPECT_EQ(save->width, 20);
  EXPECT_EQ(save->height, 10);
  rect_save_read(save);
  lcd_fill_screen(0);
  rect_save_restore(save);
  // All 10 * 20 = 200 saved pixels come back after the screen was cleared.
  EXPECT_EQ(count_colour(0, 0, LCD_HEIGHT, LCD_WIDTH, 0xABCD), 200);
  rect_save_delete(save);
  // An area of zero height gives no saved rectangle.
  EXPECT_EQ(rect_save_new(10, 10, 10, 30), nullptr);
}

}  // namespace
