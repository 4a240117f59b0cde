// win_resident_info and win_resident_search: browsing resident.db and calling a resident.
#include "menugui/win_resident.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "access/resident.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/dial_number.h"
#include "menugui/menugui.h"
#include "menugui/win_dialing.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

// The name of the resident being called. call_selected fills it before dialing.
char resident_call_name[100];

namespace {

constexpr const char* kInfoName = "win_resident_info";
constexpr const char* kSearchName = "win_resident_search";
constexpr int kRows = 5;
// Five rows per page, their tops 32 pixels apart, each 31 high.
constexpr int kRowTop[kRows] = {31, 63, 95, 127, 159};
constexpr int kRowHeight = 31;
constexpr int kBoxTicks = 15;
constexpr int kTextInvalid = 17;
constexpr int kTextNoMatch = 298;
constexpr int kTextNoDirectory = 299;
constexpr int kTapCycleTicks = 5;
constexpr char kCallKey = 0x40;
// A name of 21 bytes or more is cut to at most kShownKeep bytes followed by "...".
constexpr size_t kShownMax = 21;  // a name this long is cut
constexpr size_t kShownKeep = 17;

// ---- win_resident_info ------------------------------------------------------------------------
FORM_T* g_form = nullptr;
TEXTBOX_T* g_name_box[kRows];
TEXTBOX_T* g_room_box[kRows];
TEXTBOX_T* g_page_box = nullptr;
TEXTBOX_T* g_pages_box = nullptr;
RESIDENT_T* g_res = nullptr;  // holder of the open database
// g_selected is the row within the page; g_filled counts the rows the last load produced.
int g_selected = 0;
int g_page = 0;
int g_pages = 0;
int g_count = 0;
int g_filled = 0;
// The list filter, set by the search window's '#'. When it is nonzero, only names starting with
// g_letter are listed.
int g_search = 0;
char g_letter = 0;
std::string g_names[kRows];
std::string g_rooms[kRows];

// Every box here offers OK only and closes itself after kBoxTicks.
void box(int text_id) { messagebox_run(12, text_id, kBoxTicks, MSGBOX_OK_ONLY); }

// Receives the form as the pointer registered in build_form. It also frees the database and zeroes
// the counters, so resident_info_view reads an empty list afterwards.
void resident_info_destructor(void* form, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kInfoName);
  if (this_form == form) this_form = nullptr;
  form_delete(static_cast<FORM_T*>(form));
  g_form = nullptr;
  g_page_box = g_pages_box = nullptr;
  for (int i = 0; i < kRows; ++i) g_name_box[i] = g_room_box[i] = nullptr;
  resident_delete(g_res);
  g_res = nullptr;
  g_filled = g_count = g_pages = g_page = g_selected = 0;
}

// A LIKE pattern matching names that begin with the letter. It is used only when g_search is set.
std::string pattern() { return std::string(1, g_letter) + "%"; }

// Residents listed (all, or with the letter): the count, or -1.
int count_rows() {
  int64_t n = 0;
  const std::string like = pattern();
  int rc = g_search ? db_query_int(g_res->db, "select count(*) from resident where Name like ?",
                                   {std::string_view(like)}, &n)
                    : db_query_int(g_res->db, "select count(*) from resident", {}, &n);
  if (rc != SQLITE_OK) {
    debug_printf("1.select from NEW_DB.resident  error\r\n");
    return -1;
  }
  debug_printf("total_resident_count---->%d\n", static_cast<int>(n));
  return static_cast<int>(n);
}

// sqlite row callback for load_page. It keeps at most five rows of Name and RoomNumber, stores
// NULL columns as empty strings, and returns 0 so the query runs to its end.
int take_row(void*, int columns, char** values, char**) {
  if (g_filled >= kRows || columns < 2) return 0;
  g_names[g_filled] = values[0] ? values[0] : "";
  g_rooms[g_filled] = values[1] ? values[1] : "";
  ++g_filled;
  return 0;
}

// Rows at or past g_filled are cleared. Only a loaded, selected row gets style 0.
void show_rows() {
  for (int i = 0; i < kRows; ++i) {
    char name[kShownMax + 4] = "";
    char room[8] = "";
    if (i < g_filled) {
      resident_name_shown(g_names[i].c_str(), name, sizeof name);
      resident_room_shown(g_rooms[i].c_str(), LocalCfg.Dial_RoomDigits, room, sizeof room);
    }
    const int style = (i == g_selected && i < g_filled) ? 0 : 1;
    if (g_name_box[i]) {
      g_name_box[i]->style = style;
      textbox_settext(g_name_box[i], name);
    }
    if (g_room_box[i]) {
      g_room_box[i]->style = style;
      textbox_settext(g_room_box[i], room);
    }
  }
  char text[12];
  // The page number is shown from 1, and an empty list shows 0 of 0. For example, page index 2 of
  // 3 shows 3.
  std::snprintf(text, sizeof text, "%d", g_pages ? g_page + 1 : 0);
  if (g_page_box) textbox_settext(g_page_box, text);
  std::snprintf(text, sizeof text, "%d", g_pages);
  if (g_pages_box) textbox_settext(g_pages_box, text);
}

// Loads page g_page: 0, or -1 when the statement fails.
int load_page() {
  // Reset so that take_row refills the five slots from the top.
  g_filled = 0;
  db_set_callback(g_res->db, take_row);
  // For example, page 2 starts at offset 10, which is the 11th to 15th rows.
  const int offset = g_page * kRows;
  const std::string like = pattern();
  // A search is ordered by name; the full list is ordered by room number read as an integer.
  int rc = g_search
               ? db_exec_bound(g_res->db,
                               "select Name,RoomNumber from resident where Name like ? "
                               "order by Name limit ?,?",
                               {std::string_view(like), offset, kRows}, nullptr)
               : db_exec_bound(g_res->db,
                               "select Name,RoomNumber from resident "
                               "order by cast(RoomNumber as int) limit ?,?",
                               {offset, kRows}, nullptr);
  if (rc != SQLITE_OK) {
    debug_printf("1.select limit  error\r\n");
    return -1;
  }
  // This keeps the selection on a loaded row when the page is shorter. For example, selection 4 on
  // a page of 2 rows becomes 1.
  if (g_selected >= g_filled) g_selected = g_filled ? g_filled - 1 : 0;
  return 0;
}

// Counts and loads the first page; -1 when either fails.
int first_page() {
  g_count = count_rows();
  if (g_count < 0) return -1;
  // No resident is no list: nothing to page through.
  g_pages = (g_count + kRows - 1) / kRows;
  g_page = 0;
  g_selected = 0;
  return load_page();
}

void leave_for_idle() { goto_window(win_windows().home); }

// The form is registered as the destructor's pointer argument, and the destructor frees it from
// there.
void build_form() {
  g_form = form_new("./Resources/img/resident_info.bin");
  this_form = g_form;
  if (g_form == nullptr) return;
  for (int i = 0; i < kRows; ++i) {
    const int top = kRowTop[i];
    g_name_box[i] = menugui_add_textbox(g_form, top, 18, top + kRowHeight, 343, 1, FONT_24, 0, "");
    g_room_box[i] = menugui_add_textbox(g_form, top, 345, top + kRowHeight, 414, 1, FONT_24, 1, "");
  }
  g_page_box = menugui_add_textbox(g_form, 63, 430, 94, 470, 1, FONT_24, 1, "");
  menugui_add_textbox(g_form, 95, 430, 126, 470, 1, FONT_24, 1, "/");
  g_pages_box = menugui_add_textbox(g_form, 127, 430, 158, 470, 1, FONT_24, 1, "");
  destructor_register(kInfoName, nullptr, g_form, resident_info_destructor);
}

// A directory that cannot be read: box 299 and back to the idle window.
void no_directory() {
  if (g_form) form_show(g_form);
  box(kTextNoDirectory);
  leave_for_idle();
}

// Coming back from the search window reuses the kept form and database. Any other arrival builds
// both again.
int info_on_create(const WINDOW_T* previous) {
  // The window records reach each other by name: the directory may hold wrapped records.
  if (previous && std::strcmp(previous->name, kSearchName) == 0 && g_form != nullptr &&
      g_res != nullptr) {
    this_form = g_form;
    if (g_search) {
      g_count = count_rows();
      // When no name matches, the box is shown and the filter is dropped, so first_page lists
      // everyone.
      if (g_count <= 0) {
        form_show(g_form);
        box(kTextNoMatch);
        g_search = 0;
        g_letter = 0;
      }
    }
    if (first_page() != 0) {
      no_directory();
      return 0;
    }
    show_rows();
    form_show(g_form);
    return 0;
  }
  // A directory window left without the idle return (a call) still holds its form.
  destructor_unregister(kInfoName, 1);
  g_search = 0;
  g_letter = 0;
  build_form();
  if (g_form == nullptr) return 0;
  // When the database cannot be made or opened, no_directory leaves for the idle window. Whatever
  // was created is released by the registered destructor.
  g_res = resident_new("", "");
  if (g_res == nullptr || resident_db_open(g_res->db, kResidentDb) != 0 || first_page() != 0) {
    no_directory();
    return 0;
  }
  show_rows();
  form_show(g_form);
  return 0;
}

void call_selected() {
  if (g_filled == 0) return;
  const std::string& room = g_rooms[g_selected];
  bool digits = !room.empty() && room.size() <= 4;
  for (char c : room) digits = digits && c >= '0' && c <= '9';
  char padded[5] = "";
  if (digits) dial_pad_unit(room.c_str(), padded);
  const int v = digits ? std::atoi(padded) : 0;
  if (!digits || v < 100 || v > 6399 || v % 100 == 0 || v % 100 > 32) {
    box(kTextInvalid);
    return;
  }
  uint8_t addr[6];
  // The name and the padded number are copied to the shared buffers before dialing, so the dialing
  // side can read them.
  dial_unit_address(localcfg_get(&LocalCfg_T::Self_Addr).data(), padded, addr);
  std::snprintf(resident_call_name, sizeof resident_call_name, "%s",
                g_names[g_selected].c_str());
  std::snprintf(call_number_buf, kCallNumberBufSize, "%s", padded);
  dial_call_address(addr);
}

void info_key(char k) {
  switch (k) {
    case 's':
      // An empty list ignores paging.
      if (g_pages == 0) return;
      if (g_selected + 1 < g_filled) {
        ++g_selected;
      } else {
        // Past the last row of the last page, the list wraps to the first page. For example, with
        // 3 pages, page 2 goes to page 0.
        g_page = (g_page + 1) % g_pages;
        g_selected = 0;
        // On a failed load, the screen is left as it was drawn.
        if (load_page() != 0) return;
      }
      break;
    case 'w':
      if (g_pages == 0) return;
      if (g_selected > 0) {
        --g_selected;
      } else {
        // Page 0 wraps to the last page. The selection is set after loading, because only then is
        // the new page's row count known.
        g_page = (g_page + g_pages - 1) % g_pages;
        if (load_page() != 0) return;
        g_selected = g_filled ? g_filled - 1 : 0;
      }
      break;
    case '#':
    case kCallKey:
      call_selected();
      return;
    case '$':
      goto_window_by_name(kSearchName);
      return;
    case '*':
      // The first '*' drops a search filter; a '*' on the full list leaves for the idle window.
      if (g_search) {
        g_search = 0;
        g_letter = 0;
        if (first_page() != 0) return;
      } else {
        leave_for_idle();
        return;
      }
      break;
    default:
      return;
  }
  show_rows();
}

int info_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  info_key(menugui_key(message));
  // Drawing is skipped when handling the key moved this_form to another form.
  if (this_form == g_form && g_form) form_show(g_form);
  return 0;
}

const WINDOW_T* info_on_destroy() {
  const WINDOW_T* next = next_window.load();
  // The form and database are kept when leaving for any window other than the idle one, such as
  // search or dialing, so that a return can reuse them.
  if (next == nullptr || next == win_windows().home) destructor_unregister(kInfoName, 1);
  return next;
}

// ---- win_resident_search ----------------------------------------------------------------------
FORM_T* g_search_form = nullptr;
TEXTBOX_T* g_input = nullptr;
// A press of the same key within the cycle advances g_tap_count; any other key restarts it at 0.
char g_tap_key = 0;     // key of the running multi-tap cycle, 0 none
int g_tap_count = 0;    // presses of it in the cycle
int g_tap_idle = 0;     // ticks since the last press
char g_typed = 0;       // the letter shown

// The form of the search window, freed by its on_destroy or, when the idle return leaves
// the window without one, by the registry.
void free_search_form(void*, void*, void*) {
  if (this_form == g_search_form) this_form = nullptr;
  form_delete(g_search_form);
  g_search_form = nullptr;
  g_input = nullptr;
}

void search_show() {
  // One letter, or empty when g_typed is 0.
  const char text[2] = {g_typed, 0};
  if (g_input) textbox_settext(g_input, text);
}

// Every visit starts with no letter and no running cycle.
int search_on_create(const WINDOW_T*) {
  g_tap_key = 0;
  g_tap_count = 0;
  g_tap_idle = 0;
  g_typed = 0;
  g_search_form = form_new("./Resources/img/resident_search.bin");
  this_form = g_search_form;
  g_input = nullptr;
  if (g_search_form)
    g_input = menugui_add_textbox(g_search_form, 110, 80, 150, 240, 0, FONT_24, 1, "");
  destructor_register(kSearchName, nullptr, nullptr, free_search_form);
  debug_printf("press any key now!\r\n");
  if (g_search_form) form_show(g_search_form);
  return 0;
}

void search_key(char k) {
  if (k >= '2' && k <= '9') {
    if (k == g_tap_key) {
      // For example, pressing '2' three times gives counts 0, 1 and 2, which show A, B and C.
      ++g_tap_count;
    } else {
      g_tap_key = k;
      g_tap_count = 0;
    }
    g_tap_idle = 0;
    g_typed = resident_multitap_letter(k, g_tap_count);
  } else if (k == '*') {
    // With no letter, '*' goes back to the list and leaves its filter as it was. With a letter,
    // '*' clears it.
    if (g_typed == 0) {
      goto_window_by_name(kInfoName);
      return;
    }
    g_typed = 0;
    g_tap_key = 0;
  } else if (k == '#') {
    if (g_typed == 0) return;
    // Sets the shared filter. The list window then counts the matches on its create.
    g_search = 1;
    g_letter = g_typed;
    goto_window_by_name(kInfoName);
    return;
  } else {
    return;
  }
  search_show();
  if (g_search_form) form_show(g_search_form);
}

int search_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    // Half a second without a press ends the cycle: the next press starts a new letter.
    if (g_tap_key && ++g_tap_idle >= kTapCycleTicks) {
      g_tap_key = 0;
      g_tap_idle = 0;
    }
    return 0;
  }
  if (message->type == MSG_KEY) search_key(menugui_key(message));
  return 0;
}

const WINDOW_T* search_on_destroy() {
  debug_printf("resident_search_on_destroy\r\n");
  destructor_unregister(kSearchName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_resident_info = {kInfoName, info_on_create, info_on_run, info_on_destroy};
const WINDOW_T win_resident_search = {kSearchName, search_on_create, search_on_run,
                                      search_on_destroy};

// Drops the filter, so the next list built or reloaded shows everyone.
void resident_search_clear() {
  g_search = 0;
  g_letter = 0;
}

void resident_name_shown(const char* name, char* out, size_t size) {
  if (size == 0) return;
  const size_t len = std::strlen(name);
  if (len < kShownMax) {
    std::snprintf(out, size, "%s", name);
    return;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(name);
  size_t keep = 0;
  while (keep < kShownKeep) {
    // A pair of bytes both 0xA1 or above counts as one two-byte character and is never split. For
    // example, a 25-byte name made only of such pairs keeps 16 bytes, because one more pair would
    // reach 18.
    const size_t step = (b[keep] >= 0xA1 && b[keep + 1] >= 0xA1) ? 2 : 1;
    if (keep + step > kShownKeep) break;
    keep += step;
  }
  std::snprintf(out, size, "%.*s...", static_cast<int>(keep), name);
}

void resident_room_shown(const char* room, int room_digits, char* out, size_t size) {
  // With four-digit rooms, "305" is shown as "0305". Any other length is shown unchanged.
  if (room_digits == 4 && std::strlen(room) == 3)
    std::snprintf(out, size, "0%s", room);
  else
    std::snprintf(out, size, "%s", room);
}

char resident_multitap_letter(char key, int n) {
  static const char* const kLetters[8] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV",
                                          "WXYZ"};
  if (key < '2' || key > '9' || n < 0) return 0;
  const char* set = kLetters[key - '2'];
  // Presses wrap around the key's letters. For example, '7' with n 5 gives 'Q', and '9' with n 4
  // gives 'W'.
  return set[n % static_cast<int>(std::strlen(set))];
}

// Names and rooms are read back from the boxes' text, so the view holds what is drawn, cut names
// included, and empty text for boxes that were never made.
RESIDENT_VIEW_T resident_info_view() {
  RESIDENT_VIEW_T v{};
  v.page = g_page;
  v.pages = g_pages;
  v.count = g_count;
  v.selected = g_selected;
  v.filled = g_filled;
  v.search = g_search;
  v.letter = g_letter;
  for (int i = 0; i < kRows; ++i) {
    const char* n = (g_name_box[i] && g_name_box[i]->label->text) ? g_name_box[i]->label->text : "";
    const char* r = (g_room_box[i] && g_room_box[i]->label->text) ? g_room_box[i]->label->text : "";
    std::snprintf(v.name[i], sizeof v.name[i], "%s", n);
    std::snprintf(v.room[i], sizeof v.room[i], "%s", r);
  }
  return v;
}

// The letter being typed in the search window, 0 when there is none.
char resident_search_letter() { return g_typed; }
