// win_company_info: the company's picture of the customisation, shown without an idle return.
#include <cstring>
#include <filesystem>

#include "gui/font.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// Language setting value that selects the Chinese picture.
constexpr int kLanguageChinese = 6;
constexpr const char* kPlaceholder = "./Resources/img/company_info.bin";
constexpr int kTextHeading = 421;
constexpr int kTextNote = 422;

// The built-in picture stands in until the customisation brings the company's own; it draws
// no words, so its two lines follow the station's language.
void placeholder_lines(ICON_SCREEN_STATE_T* st);

// Not const: company_on_create replaces the background on every entry.
ICON_SCREEN_STATE_T g_st;
ICON_SCREEN_T g_screen = {
    .name = "win_company_info", .background = kPlaceholder,
    .focus_picture = nullptr, .icons = nullptr, .icon_count = 0,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = false,
    .saves = false, .log_actions = false, .st = &g_st, .add_state = placeholder_lines,
    .click = nullptr, .on_return = nullptr};

// Compares the text rather than the pointer, so it holds for any copy of the placeholder path. The
// company's own picture gets no lines; the placeholder gets a heading and a note in two colours.
void placeholder_lines(ICON_SCREEN_STATE_T* st) {
  if (std::strcmp(g_screen.background, kPlaceholder) != 0) return;
  const struct {
    int top, bottom, text_id;
    uint16_t colour;
  } lines[] = {{152, 180, kTextHeading, 0xFFFF}, {182, 206, kTextNote, 0xC618}};
  for (const auto& l : lines) {
    TEXTBOX_T* t = menugui_add_text_id(st->form, l.top, 70, l.bottom, 410, kFrameNone,
                                       FONT_PHRASE_16, 1, l.text_id);
    if (t) t->label->style.fg = l.colour;
  }
}

// The error_code overload reports a failed check as a missing file instead of throwing.
bool exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Built and run on the window thread only.
int company_on_create(const WINDOW_T* previous) {
  // The idle return stays off while this window is shown; company_on_destroy turns it back on only
  // after the screen is torn down.
  idle_timeout_off = 1;
  const char* own = localcfg_get(&LocalCfg_T::Language) == kLanguageChinese
                        ? "./Resources/Customization/company_info_ch.bin"
                        : "./Resources/Customization/company_info_en.bin";
  // A missing customisation picture falls back to the built-in one, which placeholder_lines then
  // labels.
  g_screen.background = exists(own) ? own : kPlaceholder;
  return icon_screen_create(&g_screen, previous);
}
int company_on_run(qv_msg* message) { return icon_screen_run(&g_screen, message); }
const WINDOW_T* company_on_destroy() {
  debug_printf("company_info_on_destroy\r\n");
  const WINDOW_T* next = icon_screen_destroy(&g_screen);
  idle_timeout_off = 0;
  return next;
}

}  // namespace

const WINDOW_T win_company_info = {"win_company_info", company_on_create, company_on_run,
                                   company_on_destroy};
