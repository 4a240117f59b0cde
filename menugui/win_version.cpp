// win_version: kernel, application and MCU versions, IP and MAC address.
#include <cstdio>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/systime.h"
#include "runtime/version_text.h"

namespace {

// Builds the device information screen as a table-driven icon screen with no icons. Create, run
// and destroy pass kScreen to the icon_screen functions, whose add_state hook version_rows fills
// five caption/value rows. Captions are in Polish or English depending on the configured language.
// Values are read once at create from the kernel, the version strings and the configured IP and
// MAC addresses. Both parent and back lead to win_config_settings.
constexpr int kLanguagePolish = 4;
constexpr int kRows = 5;
// Rows start at pixel 73 and step 32, so the five rows begin at 73, 105, 137, 169 and 201.
constexpr int kFirstRow = 73;
constexpr int kRowStep = 32;
constexpr size_t kVersionText = 100;

void add_row(FORM_T* form, int row, int left, int right, int align, const char* text) {
  // Each row is 31 pixels high, one less than kRowStep, so neighbouring rows do not overlap.
  TEXTBOX_T* t = menugui_add_textbox(form, row, left, row + 31, right, kFrameNone, FONT_16,
                                     align, nullptr);
  if (t == nullptr) return;
  t->alpha = 28;
  // Black on transparent: the rows stand on the light panel of the picture.
  t->label->style = default_font_attr;
  t->label->style.font = FONT_16;
  t->label->style.spacing = 1;
  textbox_settext(t, text);
}

void version_rows(ICON_SCREEN_STATE_T* st) {
  static constexpr const char* kPolish[kRows] = {"Wersja SYS", "Wersja APL", "Wersja MCU",
                                                 "Adres IP", "Adres MAC"};
  static constexpr const char* kEnglish[kRows] = {"OS Version", "App Version", "MCU Version",
                                                  "IP Address", "MAC Address"};
  const char* const* captions =
      localcfg_get(&LocalCfg_T::Language) == kLanguagePolish ? kPolish : kEnglish;
  // The buffers are zeroed so that a row whose getter writes nothing shows as empty.
  char values[kRows][kVersionText] = {};
  get_kernel_version(values[0], kVersionText);
  // One call fills both the application and the MCU version rows.
  get_version_strings(values[1], kVersionText, values[2], kVersionText);
  const auto ip = localcfg_get(&LocalCfg_T::IP_Addr);
  // IP bytes are shown in dotted decimal, and MAC bytes as colon-separated two-digit hex.
  std::snprintf(values[3], kVersionText, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  const auto m = localcfg_get(&LocalCfg_T::Mac_Addr);
  std::snprintf(values[4], kVersionText, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3],
                m[4], m[5]);
  for (int i = 0; i < kRows; ++i) {
    const int row = kFirstRow + i * kRowStep;
    // The caption column (44 to 179) and the value column (178 to 428) share each row's top and
    // use alignments 1 and 0.
    add_row(st->form, row, 44, 179, 1, captions[i]);
    add_row(st->form, row, 178, 428, 0, values[i]);
  }
}

// Screen state is handed to the icon_screen functions through kScreen.st.
ICON_SCREEN_STATE_T g_st;
const ICON_SCREEN_T kScreen = {
    .name = "win_version", .background = "./Resources/img/device_info.bin",
    .focus_picture = nullptr, .icons = nullptr, .icon_count = 0,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_FRESH,
    .focus_under_captions = false, .reload_background = false, .layout_file = true,
    .saves = false, .log_actions = false, .st = &g_st, .add_state = version_rows,
    .click = nullptr, .on_return = nullptr};

int version_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }
int version_on_run(qv_msg* message) { return icon_screen_run(&kScreen, message); }
const WINDOW_T* version_on_destroy() {
  debug_printf("version_on_destroy\r\n");
  return icon_screen_destroy(&kScreen);
}

}  // namespace

const WINDOW_T win_version = {"win_version", version_on_create, version_on_run,
                              version_on_destroy};
