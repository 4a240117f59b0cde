// win_date_settings: the station's clock, field by field (year, month, day, hour, minute,
// second). The shown time keeps running while the installer edits; "#" checks the date and
// sets the clock. With the Persian language the date is shown and typed in the Persian
// calendar and converted before the clock is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "runtime/calendar.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/systime.h"

namespace {

constexpr const char* kName = "win_date_settings";
constexpr int kLanguagePersian = 8;
enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFields };

struct Place {
  int caption_id, caption_row, caption_col;
  int top, left, bottom, right;
};
constexpr Place kPlaces[kFields] = {
    {99, 70, 20, 63, 130, 103, 190},   {100, 110, 20, 103, 130, 143, 190},
    {101, 150, 20, 143, 130, 183, 190}, {102, 70, 260, 63, 370, 103, 430},
    {103, 110, 260, 103, 370, 143, 430}, {104, 150, 260, 143, 370, 183, 430}};

FORM_T* g_form = nullptr;
TEXTBOX_T* g_box[kFields] = {};
char g_text[kFields][20] = {};
int g_clock[kFields] = {};  // the clock numbers the running count and the edits write
int g_edit = kYear;         // kept from one entry to the next, as the installer left it
bool g_typed = false;       // the field in edit holds digits the installer typed
uint32_t g_run = 0;
uint32_t g_blink = 0;
uint32_t g_phase = 0;

void date_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  for (TEXTBOX_T*& b : g_box) b = nullptr;
}

void print(int f) { std::snprintf(g_text[f], sizeof g_text[f], "%02d", g_clock[f]); }
void parse(int f) { g_clock[f] = std::atoi(g_text[f]); }
void set_all_texts() {
  for (int f = 0; f < kFields; ++f)
    if (g_box[f]) textbox_settext(g_box[f], g_text[f]);
}

// True while the field holds the installer's own digits: the running count leaves it alone.
bool being_typed(int f) { return g_typed && g_edit == f; }

void back() {
  g_edit = kYear;
  g_typed = false;
  inst_open("win_system_settings");
}

void leave_field(char key) {
  if (g_edit == kHour || g_edit == kMinute || (g_edit == kSecond && key == 's')) {
    parse(g_edit);
    print(g_edit);
  } else if (g_edit == kSecond) {
    parse(g_edit);
    g_run = 0;
  }
}

// Whether a digit may follow what the field holds; a full field starts again.
bool take_digit(char key) {
  char* t = g_text[g_edit];
  const size_t len = std::strlen(t);
  const int d = key - '0';
  const int first = len ? t[0] - '0' : 0;
  switch (g_edit) {
    case kYear:
      if (len >= 4) t[0] = '\0';
      break;
    case kMonth:
      if (len >= 2) t[0] = '\0';
      else if (len == 1 && !(first == 0 || (first == 1 && d <= 2))) return false;
      break;
    case kDay:
      if (len >= 2) t[0] = '\0';
      else if (len == 1 && (first > 3 || (first == 3 && d > 1))) return false;
      break;
    case kHour:
      if (len >= 2) t[0] = '\0';
      else if (len == 1 && !(first <= 1 || (first == 2 && d <= 3))) return false;
      break;
    default:
      if (len >= 2) t[0] = '\0';
      else if (len == 1 && first > 5) return false;
      break;
  }
  const size_t n = std::strlen(t);
  t[n] = key;
  t[n + 1] = '\0';
  if (g_edit == kYear) debug_printf("new_year_buf1=%s\r\n", t);
  if (g_edit >= kHour) parse(g_edit);
  return true;
}

int check_gregorian(int y, int m, int d) {
  if (m == 2 && (d < 1 || d > (Gregorian_IsLeap(y) ? 29 : 28))) return 107;
  if (y < 1970 || y > 2037) return 105;
  if (m < 1 || m > 12) return 106;
  const int max = (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
  if (d < 1 || d > max) return 107;
  return 0;
}

int check_persian(int y, int m, int d) {
  // A day of 0 names no day of any calendar.
  if (d < 1 || d > Persian_MonthDays(y, m)) return 107;
  if (y < 1349 || y > 1416) return 105;
  if (m < 1 || m > 12) return 106;
  return 0;
}

void check_and_set() {
  const bool persian = localcfg_get(&LocalCfg_T::Language) == kLanguagePersian;
  const int y = std::atoi(g_text[kYear]), m = std::atoi(g_text[kMonth]),
            d = std::atoi(g_text[kDay]);
  int box = persian ? check_persian(y, m, d) : check_gregorian(y, m, d);
  CALENDAR_T date{0, d, m, y};
  // A Persian date outside the years the clock can hold does not convert.
  if (box == 0 && persian && Persian_To_Gregorian(&date) != 1) box = 105;
  if (box != 0) {
    inst_box(box);
    return;
  }
  g_edit = kYear;
  g_typed = false;
  for (int f = 0; f < kFields; ++f) parse(f);
  debug_printf("new_year_buf1=%s\r\n", g_text[kYear]);
  debug_printf("date.rYear=%s\r\n", g_text[kYear]);
  debug_printf("new_month_buf1=%s\r\n", g_text[kMonth]);
  debug_printf("date.rMonth=%s\r\n", g_text[kMonth]);
  if (systime_set(date.year, date.month, date.day, g_clock[kHour], g_clock[kMinute],
                  g_clock[kSecond]) != 0) {
    // The clock kept its time: say so, and let the installer try again.
    inst_error_box(kTextNotSaved);
    return;
  }
  if (persian) Gregorian_To_Persian(&date);
  g_clock[kYear] = date.year, g_clock[kMonth] = date.month, g_clock[kDay] = date.day;
  inst_box(18);
  back();
  debug_printf("setting success and this_form_exit\r\n");
}

void on_key(char key) {
  debug_printf("key:%c\r\n", key);
  for (int f = kYear; f <= kDay; ++f)
    if (g_box[f] && g_box[f]->label->text == nullptr) textbox_settext(g_box[f], "");
  if (key == 'w' || key == 's') {
    leave_field(key);
    g_typed = false;
    g_edit = key == 'w' ? (g_edit + kFields - 1) % kFields : (g_edit + 1) % kFields;
    debug_printf("year_month_day:%d\r\n", g_edit <= kDay ? 1 : 0);
    debug_printf("which_text:%d\r\n", g_edit);
  } else if (key >= '0' && key <= '9') {
    if (take_digit(key)) g_typed = true;
  } else if (key == '*') {
    char* t = g_text[g_edit];
    const size_t len = std::strlen(t);
    if (len > 0) {
      t[len - 1] = '\0';
      g_typed = true;
      if (g_edit >= kHour) parse(g_edit);
    } else {
      back();
      debug_printf("this_form_exit\r\n");
    }
  } else if (key == '#') {
    check_and_set();
  }
  set_all_texts();
}

void on_tick() {
  ++g_run;
  if (++g_blink >= 5) {
    g_blink = 0;
    g_phase = (g_phase + 1) % 64;
  }
  if (g_run > 9 && g_edit != kSecond) {
    g_run = 0;
    // A carry never reaches a field the installer is typing: "45" typed across a minute's
    // end stays 45 (the carry would make the "4" a 5, and the "5" then starts the field
    // again). The field takes the running time again once it is left.
    if (++g_clock[kSecond] >= 60) {
      g_clock[kSecond] = 0;
      if (!being_typed(kMinute)) {
        if (++g_clock[kMinute] >= 60) {
          g_clock[kMinute] = 0;
          if (!being_typed(kHour)) {
            if (++g_clock[kHour] >= 24) g_clock[kHour] = 0;
            print(kHour);
          }
        }
        print(kMinute);
      }
    }
    print(kSecond);
  }
  set_all_texts();
  for (int f = 0; f < kFields; ++f)
    if (g_box[f]) g_box[f]->style = (g_phase % 2 == 1 && f == g_edit) ? kFrameOn : kFrameNone;
}

int date_on_create(const WINDOW_T*) {
  if (g_form) destructor_unregister(kName, 1);
  g_run = 0;
  g_typed = false;
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  form_load_window(kName, g_form);
  const SYSTIME_T now = systime_read_for_display();
  debug_printf("read date\r\n");
  const int v[kFields] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
  for (int f = 0; f < kFields; ++f) {
    g_clock[f] = v[f];
    print(f);
    const Place& p = kPlaces[f];
    inst_caption(g_form, p.caption_row, p.caption_col, p.caption_row + 30, p.caption_col + 105,
                 p.caption_id, FONT_PHRASE_24, 0);
    g_box[f] = inst_field(g_form, p.top, p.left, p.bottom, p.right, kFrameNone, kWhite, 1,
                          g_text[f]);
  }
  destructor_register(kName, nullptr, nullptr, date_cleanup);
  form_show(g_form);
  return 0;
}

int date_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    on_tick();
  } else if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    on_key(menugui_key(message));
  } else {
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* date_on_destroy() {
  debug_printf("date_settings_on_destroy\r\n");
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_date_settings = {kName, date_on_create, date_on_run, date_on_destroy};
