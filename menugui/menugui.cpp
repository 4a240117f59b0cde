// Window directory, installation in the window manager, and the screens' hooks.
#include "menugui/menugui.h"
#include "menugui/win_product.h"
#include "menugui/win_test_mode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/win_call.h"
#include "menugui/installer_windows.h"
#include "menugui/win_card.h"
#include "menugui/win_dialing.h"
#include "menugui/win_bootup.h"
#include "menugui/win_dummy_window.h"
#include "menugui/win_language.h"
#include "menugui/win_language_variants.h"
#include "menugui/win_outdoor_dulvin.h"
#include "menugui/factory_test.h"
#include "menugui/win_system_status.h"
#include "menugui/win_x.h"
#include "menugui/win_resident.h"
#include "menugui/win_test_xml.h"
#include "runtime/charset.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

std::mutex g_mu;  // directory and hooks: written at start-up, read by the window thread
// Holds pointers to window records that the directory does not own, in registration order. There
// is at most one entry per name, because menugui_register replaces an existing name in place.
std::vector<const WINDOW_T*> g_windows;
// Value-initialised, so every slot is empty until screen_set_hooks copies a full set in.
SCREEN_HOOKS_T g_hooks{};

// Card result boxes: 20 ticks, one button.
constexpr int kCardBoxTicks = 20;
// Titles for screen_card_result: kTitleNotice heads texts 7, 8 and 9 (results 0, 1, 2), and
// kTitleError heads text 10 for every other result that shows a box.
constexpr int kTitleNotice = 12;
constexpr int kTitleError = 11;

// The caller holds g_mu and passes a non-null name. It is a linear strcmp scan, and its first
// match is the only one because names are unique.
const WINDOW_T* find_locked(const char* name) {
  for (const WINDOW_T* w : g_windows)
    if (w->name && std::strcmp(w->name, name) == 0) return w;
  return nullptr;
}

}  // namespace

// Registering a second "win_call" overwrites the first pointer in its slot, so the later call
// wins. Windows already installed by menugui_install_special keep the old record until it runs
// again.
void menugui_register(const WINDOW_T* window) {
  if (window == nullptr || window->name == nullptr) return;
  std::lock_guard lk(g_mu);
  for (const WINDOW_T*& w : g_windows)
    if (std::strcmp(w->name, window->name) == 0) {
      w = window;
      return;
    }
  g_windows.push_back(window);
}

const WINDOW_T* menugui_window(const char* name) {
  if (name == nullptr) return nullptr;
  const WINDOW_T* w;
  {
    std::lock_guard lk(g_mu);
    w = find_locked(name);
  }
  // The lock is released before logging, so syslog_printf never runs under g_mu.
  if (w == nullptr) syslog_printf("window %s is not in the station\r\n", name);
  return w;
}

// Only the directory is emptied; hooks and windows already handed to the window manager stay as
// they were.
void menugui_clear() {
  std::lock_guard lk(g_mu);
  g_windows.clear();
}

// Starts from the window manager's current set. First, home, call and speaking are overwritten
// even with NULL when missing, while device_property keeps its previous value unless the directory
// has one. All lookups share one lock, and win_set_windows runs after it is released.
void menugui_install_special() {
  WIN_SPECIAL_T s = win_windows();
  {
    std::lock_guard lk(g_mu);
    s.first = find_locked("win_first_boot_multi_language");
    s.home = find_locked("win_home");
    s.call = find_locked("win_call");
    s.speaking = find_locked("win_speaking");
    if (const WINDOW_T* d = find_locked("win_device_property")) s.device_property = d;
  }
  win_set_windows(s);
}

// Order matters: a name registered again later replaces the earlier record.
// menugui_install_special runs last so that it sees every group.
void menugui_init() {
  for (const WINDOW_T* w : {&win_home, &win_dialing, &win_dialing_shortcode,
                            &win_first_boot_multi_language, &win_language_multi_language,
                            &win_call, &win_speaking, &win_card_manage, &win_register_user_card,
                            &win_user_card_info, &win_delete_user_card, &win_copy_card,
                            &win_user_card_manage, &win_patrol_card_manage,
                            &win_register_patrol_card, &win_patrol_card_info,
                            &win_delete_patrol_card, &win_list_user_card, &win_list_patrol_card,
                            &win_xfer_card_data,
                            &win_system_status, &win_system_status_v2, &win_ias,
                            &win_factroy_test, &win_talktone_testing, &win_display_testing,
                            &win_key_test, &win_video_testing, &win_output_test,
                            &win_ringtone_test, &win_led_test, &win_aging_test, &win_ring_test,
                            &win_ui_make, &win_picture_show, &win_resident_info, &win_resident_search,
                            &win_test_xml, &win_product, &win_test_mode, &win_product_config})
    menugui_register(w);
  // Windows that only tests and the console open: the sibling models' language windows and
  // the older first-start screens.
  language_variants_register();
  for (const WINDOW_T* w : {&win_bootup, &win_dummy_window, &win_outdoor_dulvin,
                            &win_equipment_attribute_setting, &win_input_private_pwd_dulvin,
                            &win_dialing_dulvin})
    menugui_register(w);
  installer_windows_register();
  // "@" saves a screenshot while the service screen's switch is on.
  form_set_screenshot_source(get_screenshot_flag, +[]() -> const char* {
    const WINDOW_T* w = current_window.load();
    return w ? w->name : "";
  });
  menugui_install_special();
}

void goto_window_by_name(const char* name) { goto_window(menugui_window(name)); }

// The whole set is replaced, so a slot left empty in hooks clears one that was set before.
void screen_set_hooks(const SCREEN_HOOKS_T& hooks) {
  std::lock_guard lk(g_mu);
  g_hooks = hooks;
}

SCREEN_HOOKS_T screen_hooks() {
  std::lock_guard lk(g_mu);
  return g_hooks;
}

// An empty card_access yields -1, which lands in default and shows the error box. -2 shows nothing
// only when no_box_for_own is set; otherwise it falls through to the same error box.
int screen_card_result(const uint8_t* payload, uint32_t length, bool no_box_for_own) {
  const SCREEN_HOOKS_T h = screen_hooks();
  const int r = h.card_access ? h.card_access(payload, length) : -1;
  switch (r) {
    case 0: messagebox_run(kTitleNotice, 7, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case 1: messagebox_run(kTitleNotice, 8, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case 2: messagebox_run(kTitleNotice, 9, kCardBoxTicks, MSGBOX_OK_ONLY); break;
    case -2:
      if (no_box_for_own) break;
      [[fallthrough]];
    default: messagebox_run(kTitleError, 10, kCardBoxTicks, MSGBOX_OK_ONLY); break;
  }
  return r;
}

TEXTBOX_T* menugui_add_textbox(FORM_T* form, int top, int left, int bottom, int right,
                               int style, uint16_t font, int align, const char* text) {
  if (form == nullptr) return nullptr;
  TEXTBOX_T* t = textbox_new(top, left, bottom, right);
  if (t == nullptr) return nullptr;
  t->style = style;
  t->align = align;
  t->visible = 1;
  // The font first: setting the text places the label by the font's size.
  t->label->style.font = font;
  if (text) textbox_settext(t, text);
  form->add_res(form, t);
  return t;
}

TEXTBOX_T* menugui_add_text_id(FORM_T* form, int top, int left, int bottom, int right,
                               int style, uint16_t font, int align, int text_id) {
  char id[12];
  return menugui_add_textbox(form, top, left, bottom, right, style, font, align,
                             text_id_string(text_id, id));
}

TEXTBOX_T* menugui_add_soft_key(FORM_T* form, int top, int left, int bottom, int right,
                                int text_id, bool confirm) {
  // Style 2, FONT_PHRASE_24, centred (align 1); colour and alpha are applied after the text is
  // set.
  TEXTBOX_T* t = menugui_add_text_id(form, top, left, bottom, right, 2, FONT_PHRASE_24, 1, text_id);
  if (t) {
    // Confirm pills take the green RGB888 value and back pills the red one, both converted to
    // RGB565 and drawn at alpha 26.
    t->color = rgb888_to_rgb565(confirm ? 0x1E6E46 : 0x78323C);
    t->alpha = 26;
  }
  return t;
}

// Only the first byte of the buffer is read; a null message, a null buffer or a zero length gives
// 0.
char menugui_key(const qv_msg* message) {
  return (message && message->buf && message->length >= 1)
             ? *static_cast<const char*>(message->buf)
             : 0;
}

std::string menugui_gb(const char* utf8) {
  std::string out;
  // A null input and a failed conversion both yield an empty string, discarding any partial
  // output.
  if (utf8 == nullptr || code_convert_string("utf-8", "gb2312", utf8, out) != 0) out.clear();
  return out;
}

std::string menugui_gbf(const char* utf8_format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, utf8_format);
  // vsnprintf cuts output longer than 511 bytes and still NUL-terminates it before the conversion.
  std::vsnprintf(text, sizeof text, utf8_format, ap);
  va_end(ap);
  return menugui_gb(text);
}
