// The card info windows, one engine and a row per card type: `win_user_card_info` lists the
// stored user cards, `win_patrol_card_info` (the console's patrol-card menu) the patrol
// cards, five to a page, with their count. The window keeps one connection to "card.db" open
// while it is shown, so paging needs no reopening.
#include <cstdio>
#include <cstdlib>

#include "access/card.h"
#include "access/db.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Create resets paging, builds five position/number row pairs and a red count line, and registers
// info_destructor. It then opens the store through a CARD_T holder, counts the cards of the
// window's type and loads the first page. row_callback fills the rows one query result at a time,
// and load_card blanks the rows it left empty. Keys 's' and 'w' move the page window and reload
// it, and '#' and '*' return to the kind's parent. A failed open, count or page query shows an
// error box and also goes to that parent.
constexpr const char* kBackground = "./Resources/img/card_info.bin";
constexpr int kRows = 5;
// These are text ids for the count caption, the error title and the error message. kErrorTicks is
// passed to messagebox_run as the error box's tick count.
constexpr int kTextCount = 135;
constexpr int kTitleError = 11;
constexpr int kTextQueryFailed = 10;
constexpr int kErrorTicks = 20;
constexpr uint16_t kRed = 0xF800;

// There is one entry per window: its name, the card type its queries filter on, and its parent
// window.
struct InfoKind {
  const char* name;
  uint32_t type;
  const char* parent;  // "#", "*", and where an unreadable store leaves for
};
constexpr InfoKind kKinds[] = {
    {"win_user_card_info", CARD_TYPE_USER, "win_card_manage"},
    {"win_patrol_card_info", CARD_TYPE_PATROL, "win_patrol_card_manage"},
};
// info_on_create sets this. The destructor, the queries and the parent lookups all read it.
const InfoKind* g_kind = &kKinds[0];  // the window shown; one runs at a time

// The two textboxes of one listed line: the running position and the card's screen number.
struct Row {
  TEXTBOX_T* position;
  TEXTBOX_T* number;
};

FORM_T* g_form = nullptr;
Row g_rows[kRows] = {};
TEXTBOX_T* g_count_caption = nullptr;
TEXTBOX_T* g_count = nullptr;
CARD_T* g_holder = nullptr;  // its database object holds the connection
// g_page_start is the offset of the first card shown. g_loaded counts the rows filled on this
// page, g_next_start is the offset just past them, and g_total is the number of cards of this
// kind.
int g_page_start = 0;
int g_loaded = 0;
int g_next_start = 0;
int g_total = 0;

void info_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", g_kind->name);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  for (Row& r : g_rows) r = {};
  g_count_caption = g_count = nullptr;
  card_delete(g_holder);  // closes the connection
  g_holder = nullptr;
}

int row_callback(void*, int columns, char** values, char**) {
  // Only the first five results of a page are written, and a result with no columns is skipped.
  if (g_loaded >= kRows || columns < 1) return 0;
  const uint32_t number =
      static_cast<uint32_t>(std::strtoul(values[0] ? values[0] : "0", nullptr, 10));
  char position[16], text[11];
  // Positions count from 1 across pages: with g_page_start at 10, the third result shows as 13.
  std::snprintf(position, sizeof position, "%d", g_loaded + 1 + g_page_start);
  card_screen_number_text(number, text);
  textbox_settext(g_rows[g_loaded].position, position);
  textbox_settext(g_rows[g_loaded].number, text);
  ++g_loaded;
  return 0;
}

// The page at g_page_start. False when the query failed.
bool load_card() {
  g_loaded = 0;
  DB_T* db = g_holder->db;
  db_set_callback(db, row_callback);
  const int rc = db_exec_bound(db, "select ID,AUTH from card where type = ? limit ?,?",
                               {g_kind->type, g_page_start, kRows}, nullptr);
  if (rc != 0) {
    debug_printf("1.select limit  error\r\n");
    return false;
  }
  g_next_start = g_page_start + g_loaded;
  debug_printf("select limit ok(%d-%d)\r\n", g_page_start, g_next_start);
  // Rows the query did not fill are blanked, so a short last page shows no cards left over from
  // the page before.
  for (int i = g_loaded; i < kRows; ++i) {
    textbox_settext(g_rows[i].position, "");
    textbox_settext(g_rows[i].number, "");
  }
  return true;
}

void show_count() {
  char text[16];
  std::snprintf(text, sizeof text, "%d", g_total);
  textbox_settext(g_count, text);
}

bool open_and_count() {
  g_holder = card_new(0, g_kind->type, 0, kFloorNone, 0);
  // A failed open or count leaves g_holder set, so info_destructor still deletes it when the
  // window closes.
  if (g_holder == nullptr || db_open(g_holder->db, CARD_DB_PATH) != 0) return false;
  int64_t total = 0;
  if (db_query_int(g_holder->db, "select count(*) from card where type = ?", {g_kind->type},
                   &total) != 0) {
    debug_printf("1.select from NEW_DB.card  error\r\n");
    return false;
  }
  // The total decides when 's' wraps back to the start and where 'w' lands from the first page.
  g_total = static_cast<int>(total);
  show_count();
  return load_card();
}

// A store that cannot be read (a copy being merged holds it too long, a damaged file) is
// reported and the menu shown again; the station goes on.
void query_failed() {
  syslog_printf("fun:%s,line:%d\r\n", "card_info_on_create", __LINE__);
  messagebox_run(kTitleError, kTextQueryFailed, kErrorTicks, MSGBOX_OK_ONLY);
  goto_window_by_name(g_kind->parent);
}

int info_on_create(const InfoKind* kind) {
  g_kind = kind;
  g_page_start = g_loaded = g_next_start = g_total = 0;
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form) {
    form_load_window(kind->name, g_form);  // the screen's title
    for (int i = 0; i < kRows; ++i) {
      // Rows stand 31 pixels apart from a top of 54, so they start at 54, 85, 116, 147 and 178.
      const int top = 54 + 31 * i;
      g_rows[i].position =
          menugui_add_textbox(g_form, top, 40, top + 30, 130, 1, FONT_24, 1, nullptr);
      g_rows[i].number =
          menugui_add_textbox(g_form, top, 150, top + 30, 440, 1, FONT_24, 1, nullptr);
    }
    // With Language 5 the count line sits 6 pixels higher, from 218 instead of 224.
    const int shift = localcfg_get(&LocalCfg_T::Language) == 5 ? 6 : 0;
    g_count_caption = menugui_add_text_id(g_form, 224 - shift, 40, 258 - shift, 300, 1,
                                          FONT_PHRASE_24, 1, kTextCount);
    g_count = menugui_add_textbox(g_form, 224 - shift, 310, 258 - shift, 440, 1, FONT_24, 1,
                                  nullptr);
    if (g_count_caption) g_count_caption->label->style.fg = kRed;
    if (g_count) g_count->label->style.fg = kRed;
  }
  // The destructor is registered before the store is opened, so a failed open still has its holder
  // and form freed on destroy.
  destructor_register(kind->name, nullptr, nullptr, info_destructor);
  const bool ok = open_and_count();
  // The form is drawn before any error box appears over it.
  if (g_form) form_show(g_form);
  if (!ok) query_failed();
  return 0;
}

int info_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  const char key = menugui_key(message);
  bool load = false;
  if (key == 's') {
    // Forward paging wraps to the first page once the next offset reaches the total: with 12 cards
    // the starts run 0, 5, 10, then 0.
    g_page_start = g_next_start < g_total ? g_next_start : 0;
    load = true;
  } else if (key == 'w') {
    // Back paging steps by five and falls to 0 from a start of 1 to 4. From the first page it
    // jumps to the last five cards, so with 12 cards it goes to 7.
    if (g_page_start > 4) g_page_start -= kRows;
    else if (g_page_start > 0) g_page_start = 0;
    else g_page_start = g_total - kRows > 0 ? g_total - kRows : 0;
    load = true;
  } else if (key == '#' || key == '*') {
    goto_window_by_name(g_kind->parent);
  }
  // A failed reload leaves for the parent without redrawing this form.
  if (load && !load_card()) {
    query_failed();
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* info_on_destroy() {
  destructor_unregister(g_kind->name, 1);
  return next_window.load();
}

// Each instance binds one kKinds entry. The capture-free lambda converts to the plain create
// function pointer that WINDOW_T is initialized with.
template <int I>
constexpr WINDOW_T info_window() {
  return {kKinds[I].name, [](const WINDOW_T*) { return info_on_create(&kKinds[I]); },
          info_on_run, info_on_destroy};
}

}  // namespace

const WINDOW_T win_user_card_info = info_window<0>();
const WINDOW_T win_patrol_card_info = info_window<1>();
