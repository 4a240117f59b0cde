// The richer card lists of the settings menu, one engine and a row per card type:
// `win_list_user_card` and `win_list_patrol_card`. Ten card numbers to a page in a listview;
// "w" and "s" move the selection and page on at either end, and the details of the selected
// card (number, floor, registration and expiry date) and its position are shown after every
// key. "*" goes back one level of the settings menu. The window keeps one connection to
// "card.db" open while it is shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/card.h"
#include "access/db.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/listview.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "menugui/win_test_xml.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kBackground = "./Resources/img/main.bin";
constexpr int kPageRows = 10;
constexpr int kTextTitle = 120;
constexpr int kTextPatrolTitle = 416;
constexpr int kTextNumber = 39;
constexpr int kTextFloor = 92;
constexpr int kTextNotSet = 93;
// The registration date's own label (the call-transfer phrase would read wrong here).
constexpr int kTextRegDate = 409;
constexpr int kTextExpiry = 43;
constexpr int kTitleError = 11;
constexpr int kTextQueryFailed = 10;
constexpr int kErrorTicks = 20;
constexpr int kDetails = 4;  // number, floor, registration date, expiry date

// Layout: the numbers on the left, the details' labels (listview "lv_info") and values on the
// right, the position below them.
constexpr int kListTop = 56, kListLeft = 14, kListWidth = 150, kListRowHeight = 20;
constexpr int kInfoTop = 58, kInfoLeft = 176, kInfoWidth = 160, kInfoRowHeight = 40;
constexpr int kValueLeft = 340, kValueRight = 472;
constexpr int kPositionTop = 226, kPositionBottom = 262;

struct ListKind {
  const char* name;
  uint32_t type;
  int title;
};
// The patrol list names its cards: "Card list" over patrol cards would read as every card.
constexpr ListKind kKinds[] = {
    {"win_list_user_card", CARD_TYPE_USER, kTextTitle},
    {"win_list_patrol_card", CARD_TYPE_PATROL, kTextPatrolTitle},
};
const ListKind* g_kind = &kKinds[0];  // the window shown; one runs at a time

FORM_T* g_form = nullptr;
LISTVIEW_T* g_list = nullptr;
TEXTBOX_T* g_values[kDetails] = {};
TEXTBOX_T* g_position = nullptr;
CARD_T* g_holder = nullptr;  // its database object holds the connection
std::vector<uint32_t> g_page;  // the numbers of the page shown
int g_page_start = 0;
int g_next_start = 0;
int g_total = 0;
int g_selected = 0;  // row of the page

void free_form() {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_list = nullptr;
  for (TEXTBOX_T*& v : g_values) v = nullptr;
  g_position = nullptr;
}

void list_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", g_kind->name);
  free_form();
  card_delete(g_holder);  // closes the connection
  g_holder = nullptr;
  g_page.clear();
}

int page_row(void*, int columns, char** values, char**) {
  if (columns < 1 || static_cast<int>(g_page.size()) >= kPageRows) return 0;
  g_page.push_back(static_cast<uint32_t>(std::strtoul(values[0] ? values[0] : "0", nullptr, 10)));
  return 0;
}

// The page at g_page_start. False when the query failed.
bool load_page() {
  g_page.clear();
  db_set_callback(g_holder->db, page_row);
  if (db_exec_bound(g_holder->db, "select * from card where type = ? limit ?,?",
                    {g_kind->type, g_page_start, kPageRows}, nullptr) != 0) {
    debug_printf("1.select limit  error\r\n");
    return false;
  }
  g_next_start = g_page_start + static_cast<int>(g_page.size());
  debug_printf("select limit ok(%d-%d)\r\n", g_page_start, g_next_start);
  return true;
}

// A value: plain text, or the phrase of a text id when text is NULL.
void set_value(TEXTBOX_T* box, const char* text, int text_id = 0) {
  if (box == nullptr) return;
  char id[12];
  box->label->style.font = text ? FONT_16 : FONT_PHRASE_16;
  textbox_settext(box, text ? text : text_id_string(text_id, id));
}

struct Details {
  int found = 0;
  std::string floor, reg_date, exp_date;
};

int detail_row(void* argument, int columns, char** values, char**) {
  auto* d = static_cast<Details*>(argument);
  if (columns < 8) return 0;
  d->found = 1;
  d->floor = values[4] ? values[4] : "";
  d->reg_date = values[6] ? values[6] : "";
  d->exp_date = values[7] ? values[7] : "";
  return 0;
}

// A card registered without expiry (time 0) carries the local date of time 0: "1970-01-01"
// where the station's zone is UTC or east of it, "1969-12-31" west of it. Converting that
// text back gives time 0 only in UTC, so the text itself is compared: the card reads "not
// set" whichever zone stored it and whichever zone shows it. A text of another length reads
// as time 0 as well.
bool no_expiry(const std::string& text) {
  return text.size() != 10 || text == "1970-01-01" || text == "1969-12-31";
}

// The selected card's details, queried afresh, and its position.
void show_details() {
  char position[24];
  if (g_page.empty()) {
    std::snprintf(position, sizeof position, "0/0");
    for (TEXTBOX_T* v : g_values) set_value(v, "");
  } else {
    std::snprintf(position, sizeof position, "%d/%d", g_page_start + g_selected + 1, g_total);
    char number[11];
    card_screen_number_text(g_page[g_selected], number);
    Details d;
    db_set_callback(g_holder->db, detail_row);
    if (db_exec_bound(g_holder->db, "select * from card where(cast (id as int) = ?)",
                      {static_cast<int64_t>(g_page[g_selected])}, &d) != 0)
      debug_printf("select card details error\r\n");
    set_value(g_values[0], number);
    if (d.floor == std::to_string(kFloorNone)) set_value(g_values[1], nullptr, kTextNotSet);
    else set_value(g_values[1], d.floor.c_str());
    set_value(g_values[2], d.reg_date.c_str());
    if (d.found && no_expiry(d.exp_date)) set_value(g_values[3], nullptr, kTextNotSet);
    else set_value(g_values[3], d.exp_date.c_str());
  }
  if (g_position) textbox_settext(g_position, position);
}

// The form of the page shown: title, numbers, detail labels and values, position.
void build_form() {
  free_form();
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form == nullptr) return;
  menugui_add_text_id(g_form, 0, 0, 50, 479, 1, FONT_PHRASE_24, 1, g_kind->title);
  g_list = listview_new("listview");
  if (g_list) {
    g_list->top = kListTop;
    g_list->left = kListLeft;
    g_list->width = kListWidth;
    g_list->row_height = kListRowHeight;
    g_list->visible_rows = kPageRows;
    for (uint32_t n : g_page) {
      char text[11];
      card_screen_number_text(n, text);
      if (listview_add_item(g_list, "") != 0) break;
      TEXTBOX_T* row = listview_get_node(g_list, g_list->count - 1)->textbox;
      row->label->style.font = FONT_16;
      textbox_settext(row, text);
    }
    // The window moves the selection itself: at either end of the page it turns the page.
    g_list->selected = g_selected;
    g_list->enabled = 0;
    form_add_res(g_form, g_list);
  }
  LISTVIEW_T* info = listview_new("lv_info");
  if (info) {
    info->style = 1;
    info->top = kInfoTop;
    info->left = kInfoLeft;
    info->width = kInfoWidth;
    info->row_height = kInfoRowHeight;
    info->visible_rows = kDetails;
    char id[12];
    for (int text : {kTextNumber, kTextFloor, kTextRegDate, kTextExpiry}) {
      if (listview_add_item(info, "") != 0) break;
      TEXTBOX_T* row = listview_get_node(info, info->count - 1)->textbox;
      row->label->style.font = FONT_PHRASE_16;
      textbox_settext(row, text_id_string(text, id));
    }
    form_add_res(g_form, info);
  }
  for (int i = 0; i < kDetails; ++i) {
    const int top = kInfoTop + i * (kInfoRowHeight + 1);
    g_values[i] = menugui_add_textbox(g_form, top, kValueLeft, top + kInfoRowHeight, kValueRight,
                                      1, FONT_16, 0, "");
  }
  g_position = menugui_add_textbox(g_form, kPositionTop, kValueLeft, kPositionBottom, kValueRight,
                                   1, FONT_24, 1, "");
}

// Back one level of the settings menu.
void leave() {
  set_menu_mode(2);
  goto_window_by_name("win_test_xml");
}

// A store that cannot be read (a copy being merged holds it too long, a damaged file) is
// reported and the settings menu shown again; the station goes on.
void query_failed() {
  syslog_printf("fun:%s,line:%d\r\n", "load_card", __LINE__);
  messagebox_run(kTitleError, kTextQueryFailed, kErrorTicks, MSGBOX_OK_ONLY);
  leave();
}

bool open_and_count() {
  g_holder = card_new(0, g_kind->type, 0, kFloorNone, 0);
  if (g_holder == nullptr || db_open(g_holder->db, CARD_DB_PATH) != 0) return false;
  int64_t total = 0;
  if (db_query_int(g_holder->db, "select count(*) from card where type = ?", {g_kind->type},
                   &total) != 0) {
    debug_printf("1.select from NEW_DB.card  error\r\n");
    return false;
  }
  g_total = static_cast<int>(total);
  return load_page();
}

int list_on_create(const ListKind* kind) {
  g_kind = kind;
  g_page_start = g_next_start = g_total = g_selected = 0;
  destructor_register(kind->name, nullptr, nullptr, list_destructor);
  const bool ok = open_and_count();
  build_form();
  if (ok) show_details();
  if (g_form) form_show(g_form);
  if (!ok) query_failed();
  return 0;
}

// Another page: the previous one ending at its last row, or the next one from its first.
bool turn_page(bool back) {
  if (back) {
    if (g_page_start == 0) g_page_start = g_total - kPageRows > 0 ? g_total - kPageRows : 0;
    else g_page_start = g_page_start > kPageRows ? g_page_start - kPageRows : 0;
  } else {
    g_page_start = g_next_start < g_total ? g_next_start : 0;
  }
  if (!load_page()) return false;
  g_selected = back && !g_page.empty() ? static_cast<int>(g_page.size()) - 1 : 0;
  build_form();
  return true;
}

int list_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  const char key = menugui_key(message);
  const int rows = static_cast<int>(g_page.size());
  bool ok = true;
  if (key == '*') {
    leave();
    return 0;
  }
  if (key == 'w') {
    if (g_selected > 0) --g_selected;
    else ok = turn_page(true);
  } else if (key == 's') {
    if (g_selected < rows - 1) ++g_selected;
    else ok = turn_page(false);
  }
  // "#" (the row's click) only shows the details, as every key does.
  if (!ok) {
    query_failed();
    return 0;
  }
  if (g_list) g_list->selected = g_selected;
  show_details();
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* list_on_destroy() {
  destructor_unregister(g_kind->name, 1);
  return next_window.load();
}

template <int I>
constexpr WINDOW_T list_window() {
  return {kKinds[I].name, [](const WINDOW_T*) { return list_on_create(&kKinds[I]); },
          list_on_run, list_on_destroy};
}

}  // namespace

const WINDOW_T win_list_user_card = list_window<0>();
const WINDOW_T win_list_patrol_card = list_window<1>();
