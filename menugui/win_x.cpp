// win_home: the idle window.
#include "menugui/win_x.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_resident.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/settings.h"
#include "runtime/systime.h"
#include "runtime/timer.h"

namespace {

// Ticks between two network checks (one second).
constexpr uint32_t kStatusTicks = 10;
// Ticks without key or card before the backlight is dimmed (30 s).
constexpr uint32_t kBacklightTicks = 300;
// Ticks a partly typed command line stays (10 s).
constexpr uint32_t kEntryIdleTicks = 100;
// A lone "#" opens the public password after this count (about 0.9 s after the key).
constexpr uint32_t kHashHoldTicks = 10;
// Commands are judged, or discarded, at this many characters.
constexpr size_t kEntryJudgeLen = 4;
constexpr int kBacklightFull = 8;
constexpr int kBacklightDim = 7;
constexpr int kKeypadLightSeconds = 30;
constexpr int kDialModeShortcode = 10;

constexpr const char* kNetStat = "./Resources/img/net_stat.ppng";
constexpr const char* kNetStatUnconnected = "./Resources/img/net_stat_unconnected.ppng";
constexpr const char* kNetStatConflict = "./Resources/img/net_stat_ip_conflict.ppng";
constexpr uint16_t kWarnColourA = 0xF7DE;
constexpr uint16_t kWarnColourB = 0xF800;

// Title picture code by language (0 to 9; any other language the English one).
constexpr const char* kTitleCodes[] = {"en",       "sp", "por", "ger", "pol",
                                       "lietuvos", "ch", "ch2", "qel", "tur"};

FORM_T* g_form = nullptr;  // the idle screen's form (this_form while it is shown)
uint32_t g_key_state = HOME_IDLE;
std::string g_entry;  // the command line typed so far
TEXTBOX_T* g_entry_box = nullptr;
TEXTBOX_T* g_status_box = nullptr;
TEXTBOX_T* g_date_box = nullptr;
TEXTBOX_T* g_time_box = nullptr;
PICTUREBOX_T* g_net_icon = nullptr;
uint32_t g_hash_hold = 0;
uint32_t g_status_ticks = 0;
uint8_t g_net_blink = 0;
uint32_t g_entry_idle = 0;
uint32_t g_backlight_count = 0;
uint8_t g_backlight_dimmed = 0;
int g_link_socket = -1;  // kept for the life of the program
ethtool_value g_link_value{};
ifreq g_link_request{};

// ---- hooks of the parts below the screens -----------------------------------------------

void backlight(int level) {
  if (auto f = screen_hooks().screen_bri_setting_proc) f(level);
}
void keypad_light_hold(int seconds) {
  if (auto f = screen_hooks().keypad_light_hold) f(seconds);
}
void set_night_mode(int on) {
  if (auto f = screen_hooks().set_night_mode) f(on);
}

// ---- the command line ------------------------------------------------------------------

// The entry line shows the command line. What follows a "*" can only be the service code or
// the resident-password command, and what follows a "#" is the start of a door code: their
// digits show as "*", one per digit.
void show_entry() {
  if (g_entry_box == nullptr) return;
  std::string shown = g_entry;
  if (!shown.empty() && (shown[0] == '*' || shown[0] == '#'))
    for (char& c : shown)
      if (c >= '0' && c <= '9') c = '*';
  textbox_settext(g_entry_box, shown.c_str());
  g_entry_box->visible = g_entry.empty() ? 0 : 1;
}

void clear_entry() {
  g_entry.clear();
  show_entry();
}

bool is_digit(char k) { return static_cast<uint8_t>(k - '0') < 10; }

void set_call_number(const char* text) {
  std::memset(call_number_buf, 0, kCallNumberBufSize);
  std::snprintf(call_number_buf, kCallNumberBufSize, "%s", text);
}

// "$": the guard station on a perimeter-gate station, else the guard unit.
void call_guard() {
  print_timestamp("key == '$'");
  set_call_number("CALLMG");
  goto_window(win_windows().call);
  uint8_t req[8] = {MSG_CALLOUT, 8};
  const auto& addr = LocalCfg.device_tpye == 0x13 ? LocalCfg.Guard_Addr : LocalCfg.GuardUnit_Addr;
  std::memcpy(req + 2, addr.data(), 6);
  talkback_snd_msg(TALKBACK_NOW, req);
}

// The dialing window of the dial mode.
const char* dialing_window_name() {
  return LocalCfg.Dial_Mode == kDialModeShortcode ? "win_dialing_shortcode" : "win_dialing";
}
constexpr const char* kDoorCodeWindow = "win_input_pub_pwd";
constexpr const char* kLoginWindow = "win_input_proj_pwd";

// A window asked for with keys. Every key typed after the request is that window's: the window
// manager holds the keys back until the window is there, in the order typed, and asks for the
// window again when a message box dropped the switch. This screen never sees them.
void ask_dialing() {
  g_key_state = HOME_DIALING;
  goto_window_by_name(dialing_window_name());
}

// The door code starts: by its first digit (handed on to the door-code window as its first
// key), or by the lone "#" held long enough.
void open_door_code(bool with_key) {
  g_entry.clear();
  show_entry();
  g_key_state = HOME_IDLE;
  goto_window_by_name(kDoorCodeWindow);
  if (with_key) win_pass_key_on();
}

void key_idle(char k) {
  if (!g_entry.empty()) return;
  if (k == '*') {
    g_key_state = HOME_STAR;
    g_entry = "*";
  } else if (is_digit(k)) {
    const char digit[2] = {k, 0};
    set_call_number(digit);
    ask_dialing();
  } else if (k == '#') {
    g_key_state = HOME_HASH;
    g_entry = "#";
    g_hash_hold = 1;
  } else if (k == '$') {
    call_guard();
  }
}

// A lone "#" so far. "*" at once is the installer login. A digit starts the door code, which
// belongs to the door-code window whatever the time since the "#": the window is asked for
// now and takes this digit as its first key (a visitor types "#" and the code without waiting
// for the window). With door codes switched off the digit gets the "function disabled" box,
// which also takes the keys typed after it.
void key_hash(char k) {
  g_hash_hold = 0;
  if (k == '*') {
    g_entry += '*';
    goto_window_by_name(kLoginWindow);
  } else if (is_digit(k)) {
    if (LocalCfg.PublicPwd_Off != 0) {
      show_function_disabled();
      return;
    }
    open_door_code(true);
  } else if (k == '#') {
    g_entry += k;
    g_key_state = HOME_HASH_ENTRY;
  } else {
    g_key_state = HOME_HASH_ENTRY;
  }
}

bool is_service_code(const std::string& entry) {
  char code[24];
  station_secret_get("service_code", code, sizeof code);
  const bool match = code[0] != '\0' && entry == code;
  mem_wipe(code, sizeof code);
  return match;
}

// True while a "*" entry can still become the service code or "*#".
bool star_entry_open(const std::string& entry) {
  if (std::string_view("*#").starts_with(entry)) return true;
  char code[24];
  station_secret_get("service_code", code, sizeof code);
  const bool open = code[0] != '\0' && std::string_view(code).starts_with(entry);
  mem_wipe(code, sizeof code);
  return open;
}

void key_star(char k) {
  if (is_digit(k)) {
    g_entry += k;
  } else if (k == '#') {
    g_entry += '#';
    if (g_entry.size() == 2) {
      if (localcfg_get(&LocalCfg_T::PrivatePwd_Off) == 0)
        goto_window_by_name(LocalCfg.Dial_Mode == kDialModeShortcode
                                ? "win_input_private_pwd_shortcode"
                                : "win_input_private_pwd");
      else
        show_function_disabled();
      return;
    }
  } else if (k == '*') {
    if (!g_entry.empty()) g_entry.pop_back();
    if (g_entry.empty()) g_key_state = HOME_IDLE;
    return;
  } else {
    return;
  }
  if (is_service_code(g_entry)) {
    show_entry();
    if (this_form) form_show(this_form);
    debug_printf("entering system_status\r\n");
    win_leave_to(menugui_window("win_system_status"));
    g_entry.clear();
    g_key_state = HOME_IDLE;
    return;
  }
  if (star_entry_open(g_entry)) return;
  // Neither the service code nor "*#" any more: what the visitor typed after the "*" is a
  // room number (a "*" pressed to clear an empty line). A closing "#" is handed on to the
  // dialing window, which dials the number with it.
  std::string digits = g_entry.substr(1);
  const bool confirm = !digits.empty() && digits.back() == '#';
  if (confirm) digits.pop_back();
  g_entry.clear();
  if (digits.empty()) {
    g_key_state = HOME_IDLE;
    return;
  }
  set_call_number(digits.c_str());
  ask_dialing();
  if (confirm) win_pass_key_on();
}

void key_hash_entry(char k) {
  if (k == '*') {
    if (!g_entry.empty()) g_entry.pop_back();
    if (g_entry.empty()) g_key_state = HOME_IDLE;
  } else if (is_digit(k)) {
    g_entry += k;
  }
}

void on_key(qv_msg* message) {
  if (this_form) form_on_key(this_form, message);
  const char k = menugui_key(message);
  g_backlight_count = 0;
  g_backlight_dimmed = 0;
  g_entry_idle = 0;
  backlight(kBacklightFull);
  keypad_light_hold(kKeypadLightSeconds);
  // Digits after a "*" may be the service code, after a "#" a door code: never in the log.
  const bool secret = g_key_state == HOME_STAR || g_key_state == HOME_HASH ||
                      g_key_state == HOME_HASH_ENTRY;
  debug_printf("process_input:%c\r\n", secret && is_digit(k) ? '*' : k);
  switch (g_key_state) {
    case HOME_IDLE: key_idle(k); break;
    case HOME_HASH: key_hash(k); break;
    case HOME_STAR: key_star(k); break;
    case HOME_HASH_ENTRY: key_hash_entry(k); break;
    default:
      clear_entry();
      g_key_state = HOME_IDLE;
      debug_printf("[debug : %s %s %d ]\n", __FILE__, __func__, __LINE__);
      break;
  }
  // A "#" entry is judged, and discarded, at its fourth character.
  if (g_entry.size() >= kEntryJudgeLen && g_key_state != HOME_STAR) {
    g_entry.clear();
    g_key_state = HOME_IDLE;
  }
  show_entry();
  if (this_form) form_show(this_form);
}

// ---- the tick --------------------------------------------------------------------------

void update_clock() {
  const SYSTIME_T t = systime_read_for_display();
  char text[24];
  if (g_date_box) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    textbox_settext(g_date_box, text);
  }
  if (g_time_box) {
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    textbox_settext(g_time_box, text);
  }
}

void network_check() {
  const int r = get_link_status();
  const SCREEN_HOOKS_T h = screen_hooks();
  const bool conflict = h.ip_conflict_flag && h.ip_conflict_flag() == 1;
  if (g_net_icon) {
    if (r != 0) {
      g_net_icon->visible = 1;
      if (g_status_box) g_status_box->visible = 0;
      if (g_net_blink == 0) {
        g_net_blink = 1;
        picturebox_set_image(g_net_icon, kNetStat);
      } else {
        g_net_blink = 0;
        picturebox_set_image(g_net_icon, kNetStatUnconnected);
      }
    } else if (conflict) {
      g_net_icon->visible = 1;
      if (g_status_box) g_status_box->visible = 1;
      uint16_t colour;
      if (g_net_blink == 0) {
        g_net_blink = 1;
        picturebox_set_image(g_net_icon, kNetStat);
        colour = kWarnColourA;
      } else {
        g_net_blink = 0;
        picturebox_set_image(g_net_icon, kNetStatConflict);
        colour = kWarnColourB;
      }
      if (g_status_box) g_status_box->label->style.fg = colour;
    } else {
      g_net_blink = 0;
      g_net_icon->visible = 0;
      if (g_status_box) g_status_box->visible = 0;
    }
  }
  update_clock();
  if (this_form) form_show(this_form);
}

void on_tick(const qv_msg*) {
  if (++g_status_ticks >= kStatusTicks) {
    g_status_ticks = 0;
    network_check();
  }
  if (g_backlight_dimmed == 0 && ++g_backlight_count >= kBacklightTicks) {
    debug_printf("screen_bri_count = %d\r\n", static_cast<int>(g_backlight_count));
    backlight(kBacklightDim);
    g_backlight_dimmed = 1;
    g_backlight_count = 0;
  }
  if (!g_entry.empty() && ++g_entry_idle == kEntryIdleTicks) {
    clear_entry();
    g_key_state = HOME_IDLE;
    if (this_form) form_show(this_form);
  }
  if (g_hash_hold != 0 && ++g_hash_hold >= kHashHoldTicks) {
    g_hash_hold = 0;
    if (localcfg_get(&LocalCfg_T::PublicPwd_Off) == 0) {
      debug_printf(">button_public_pwd!\r\n");
      // A digit already queued behind this tick is the door-code window's first key.
      open_door_code(false);
    } else {
      show_function_disabled();
    }
  }
  const SCREEN_HOOKS_T h = screen_hooks();
  if (h.keypad_light_update) h.keypad_light_update();
  if (Local.Status.load() == STA_MONITORSTAT) {
    if (h.night_mode_update) h.night_mode_update();
  } else {
    set_night_mode(0);
  }
}

void on_card(qv_msg* message) {
  backlight(kBacklightFull);
  g_backlight_dimmed = 0;
  g_backlight_count = 0;
  keypad_light_hold(kKeypadLightSeconds);
  screen_card_result(static_cast<const uint8_t*>(message->buf), message->buf ? message->length : 0,
                     true);
  if (next_window.load() != nullptr) this_form_exit.store(1);
  debug_printf("messagebox_deleted.....!\r\n");
  if (this_form) form_show(this_form);
}

// ---- building the screen ---------------------------------------------------------------

// The call timers of a call that ended while another window was shown. Judged and destroyed
// under the call-state mutex: call control starts a call (state and timers) under it, so the
// timers of a call starting meanwhile are never taken for leftovers. Logged after the mutex
// is released.
void destroy_call_timers(bool log) {
  struct Destroyed {
    TIMER_CALLBACK cb;
    int id;
  };
  std::array<Destroyed, kTimerSlots> destroyed{};
  size_t n = 0;
  {
    auto lk = call_state_lock();
    if (Local.Status.load() != STA_NORMALSTANDBY) return;
    for (TIMER_CALLBACK cb : {T_CountDownTimeout, T_WaitPickAskTimeOut}) {
      for (int id; (id = SeachTimer(cb)) != -1;) {
        Destroy_Timer(id);
        if (n < destroyed.size()) destroyed[n++] = {cb, id};
      }
    }
  }
  if (!log) return;
  for (size_t i = 0; i < n; ++i)
    syslog_printf(destroyed[i].cb == T_CountDownTimeout ? "SeachTimer(T_CountDownTimeout)=%d\n"
                                                        : "SeachTimer(T_WaitPickAskTimeOut)=%d\n",
                  destroyed[i].id);
}

const char* background_file() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const char* f : {"./Resources/Customization/new_background.bin",
                        "./Resources/img/new_background.bin",
                        "./Resources/Customization/xhome.bin"})
    if (fs::exists(f, ec)) return f;
  debug_printf("[debug : %s %s %d ]\n", __FILE__, "home_on_create", __LINE__);
  return "./Resources/img/xhome.bin";
}

TEXTBOX_T* add_textbox(int top, int left, int bottom, int right, int style, uint16_t font) {
  return menugui_add_textbox(this_form, top, left, bottom, right, style, font, 1, nullptr);
}

void add_picture(PICTUREBOX_T* p) {
  if (p) this_form->add_res(this_form, p);
}

// The help lines under the title picture's own: the door code and the resident password only
// while the installer has them switched on, then the card line, stacked without gaps.
void add_help_lines(const char* code) {
  constexpr int kTitleLines = 2;
  constexpr int kTop = 54, kPitch = 28, kLeft = 24, kWidth = 432, kHeight = 28;
  const struct {
    const char* what;
    bool shown;
  } lines[] = {{"door", localcfg_get(&LocalCfg_T::PublicPwd_Off) == 0},
               {"resident", localcfg_get(&LocalCfg_T::PrivatePwd_Off) == 0},
               {"card", true}};
  int row = kTop + kTitleLines * kPitch;
  for (const auto& l : lines) {
    if (!l.shown) continue;
    char path[64];
    std::snprintf(path, sizeof path, "./Resources/img/win_x_%s_%s.ppng", l.what, code);
    if (PICTUREBOX_T* p = picturebox_new(path, kWidth, kHeight)) {
      p->row = row;
      p->col = kLeft;
      p->visible = 1;
      add_picture(p);
    }
    row += kPitch;
  }
}

void build_form() {
  char id[12];
  // Title line: the greeting of the language, with the date on the left and the time on
  // the right of the band.
  if (TEXTBOX_T* t = add_textbox(0, 0, 40, 480, 1, FONT_PHRASE_24)) {
    t->label->style.fg = 0xFFFF;
    textbox_settext(t, text_id_string(6, id));
  }
  g_date_box = add_textbox(0, 44, 40, 164, 1, FONT_16);
  if (g_date_box) g_date_box->label->style.fg = 0xC69A;
  g_time_box = add_textbox(0, 392, 40, 476, 1, FONT_24);
  if (g_time_box) g_time_box->label->style.fg = 0xFFFF;
  update_clock();
  destroy_call_timers(true);

  g_entry_box = add_textbox(kHomeEntryPlace.top, kHomeEntryPlace.left, kHomeEntryPlace.bottom,
                            kHomeEntryPlace.right, 0, FONT_24);
  if (g_entry_box) {
    g_entry_box->alpha = 20;
    g_entry_box->visible = 0;
  }

  const unsigned lang = localcfg_get(&LocalCfg_T::Language);
  char title[64];
  std::snprintf(title, sizeof title, "./Resources/img/win_x_%s.ppng",
                kTitleCodes[lang < std::size(kTitleCodes) ? lang : 0]);
  if (PICTUREBOX_T* p = picturebox_new(title, 480, 272)) {
    p->row = 0;
    p->col = 0;
    p->visible = 1;
    add_picture(p);
  }
  add_help_lines(kTitleCodes[lang < std::size(kTitleCodes) ? lang : 0]);

  namespace fs = std::filesystem;
  std::error_code ec;
  const char* logo = fs::exists("./Resources/Customization/new_logo.ppng", ec)
                         ? "./Resources/Customization/new_logo.ppng"
                     : fs::exists("./Resources/Customization/logo.ppng", ec)
                         ? "./Resources/Customization/logo.ppng"
                         : nullptr;
  if (logo) {
    if (PICTUREBOX_T* p = picturebox_new(logo, 0, 0)) {
      p->box_width = p->width;
      p->box_height = p->height;
      p->row = 265;
      p->col = 450;
      p->mode = 3;
      add_picture(p);
    }
  }

  g_status_box = add_textbox(200, 118, 230, 363, 1, FONT_PHRASE_16);
  if (g_status_box) {
    g_status_box->visible = 0;
    g_status_box->label->style = FONT_ATTR_T{FONT_PHRASE_16, 0xF800, 0x9999, 2};
    textbox_settext(g_status_box, text_id_string(159, id));
  }

  g_net_icon = picturebox_new(kNetStat, 39, 39);
  if (g_net_icon) {
    g_net_icon->row = 0;
    g_net_icon->col = 0;
    g_net_icon->visible = 0;
    add_picture(g_net_icon);
  }
}

}  // namespace

int home_on_create(const WINDOW_T*) {
  call_addr_kind.store(0);
  resident_search_clear();
  idle_timeout_off.store(1);
  // Made again only to show a new time, message, logo or background: the screen is built anew
  // around the command being typed, which keeps its meaning (a "#" still waits for the door
  // code, "*7" for the rest of the service code). A command the visitor gives up still goes by
  // its own time-out.
  if (!win_rebuilding()) {
    g_entry.clear();
    g_entry_idle = 0;
    g_key_state = HOME_IDLE;
    g_hash_hold = 0;
  }
  g_status_ticks = 0;
  backlight(kBacklightFull);
  g_backlight_count = 0;
  g_backlight_dimmed = 0;
  keypad_light_hold(kKeypadLightSeconds);
  set_night_mode(0);
  set_call_number("0");

  // An idle return while this screen is shown rebuilds it without its on_destroy: the old
  // form goes first.
  if (g_form != nullptr) {
    if (this_form == g_form) this_form = nullptr;
    form_delete(g_form);
  }
  g_entry_box = g_status_box = g_date_box = g_time_box = nullptr;
  g_net_icon = nullptr;
  g_form = form_new(background_file());
  this_form = g_form;
  destroy_call_timers(false);
  if (this_form) {
    build_form();
    show_entry();
    form_show(this_form);
  }
  open_link_socket();
  show_destructor_list();
  // Every window's cached form still registered belongs to a window left by the idle return.
  destructor_unregister_all();
  return 0;
}

int process_input(qv_msg* message) {
  switch (message->type) {
    case MSG_TICK: on_tick(message); break;
    case MSG_KEY: on_key(message); break;
    case MSG_CARD: on_card(message); break;
    default: break;
  }
  return 0;
}

const WINDOW_T* home_on_destroy() {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_entry_box = g_status_box = g_date_box = g_time_box = nullptr;
  g_net_icon = nullptr;
  idle_timeout_off.store(0);
  return next_window.load();
}

void show_function_disabled() {
  clear_entry();
  g_key_state = HOME_IDLE;
  messagebox_run(12, 1, 10, MSGBOX_OK_ONLY);
  if (next_window.load() != nullptr) this_form_exit.store(1);
}

int open_link_socket() {
  if (g_link_socket >= 0) return 0;
  g_link_request = ifreq{};
  std::snprintf(g_link_request.ifr_name, IFNAMSIZ, "%s", "eth0");
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    debug_printf("Cannot get control socket: %s\n", std::strerror(errno));
    return -2;
  }
  g_link_socket = s;
  g_link_value = ethtool_value{};
  g_link_value.cmd = ETHTOOL_GLINK;
  g_link_request.ifr_data = reinterpret_cast<char*>(&g_link_value);
  return 0;
}

int get_link_status() {
  if (g_link_socket < 0) return -2;
  g_link_value.data = 0;
  if (::ioctl(g_link_socket, SIOCETHTOOL, &g_link_request) == 0)
    return g_link_value.data != 0 ? 0 : -1;
  if (errno == EOPNOTSUPP) return -3;
  debug_printf("Cannot get link status: %s\n", std::strerror(errno));
  return -2;
}

uint32_t home_key_state() { return g_key_state; }
const char* home_entry_text() { return g_entry.c_str(); }
int home_backlight_dimmed() { return g_backlight_dimmed; }

const WINDOW_T win_home = {"win_home", home_on_create, process_input, home_on_destroy};
