// win_wall: the number of a perimeter-gate station (1 to 32). A confirmed number goes to call
// control, which probes the address before adopting it.
#include <array>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/address_screen.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_wall";
constexpr uint8_t kGateKind = 0x13;

// One state shared by create, run and the registered cleanup. box[0] is the screen's only address
// field.
ADDRESS_SCREEN_T g_s = {kName, 1, {}, 0, 0, false, nullptr};

void wall_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  // this_form is cleared before the form is deleted, so it never points at a freed form.
  if (this_form == g_s.form) this_form = nullptr;
  form_delete(g_s.form);
  g_s.form = nullptr;
  g_s.box[0] = nullptr;
}

void check(ADDRESS_SCREEN_T* s) {
  const int n = address_value(s, 0);
  // Numbers outside 1 to 32, such as 0 or 33, reject field 0, and no request is sent.
  if (n < 1 || n > 32) return address_reject(s, 0, 108);
  // The station number goes into the third byte as BCD, so 12 becomes 0x12.
  const uint8_t addr[6] = {kGateKind, 0, IntToBCD(n), 0, 0, 0};
  static constexpr bool kCompare[6] = {true, true, true, false, true, false};
  address_request(addr, kCompare, MSGBOX_OK_ONLY);
}

int wall_on_create(const WINDOW_T*) {
  // A form left from an earlier visit is handed to destructor_unregister before g_s.form is
  // replaced.
  if (g_s.form) destructor_unregister(kName, 1);
  setting_flag = 0;
  g_s.edit = 0;
  g_s.blink = 0;
  g_s.framed = false;
  g_s.form = form_new("./Resources/img/background.bin");
  this_form = g_s.form;
  if (g_s.form == nullptr) return 0;
  char v[4] = "1";
  // The stored number is shown only when the device is already of the gate kind. Otherwise the
  // field starts at "1".
  if (LocalCfg.device_tpye == kGateKind) {
    auto lk = localcfg_lock();
    address_digits(LocalCfg.Self_Addr[2], v);
  }
  inst_caption(g_s.form, 0, 0, 40, 480, 56, FONT_PHRASE_24, 1);
  inst_caption(g_s.form, 100, 20, 140, 210, 54, FONT_PHRASE_24, 0);
  g_s.box[0] = address_field(g_s.form, 100, v);
  form_load_window(kName, g_s.form);
  destructor_register(kName, nullptr, nullptr, wall_cleanup);
  form_show(g_s.form);
  return 0;
}

int wall_on_run(qv_msg* message) {
  return address_run(&g_s, message, check);
}

const WINDOW_T* wall_on_destroy() {
  debug_printf("wall_on_destroy\r\n");
  const WINDOW_T* next = next_window.load();
  // The form is unregistered only when leaving for win_device_property. Any other next window
  // leaves it registered.
  if (inst_is(next, "win_device_property")) destructor_unregister(kName, 1);
  return next;
}

}  // namespace

const WINDOW_T win_wall = {kName, wall_on_create, wall_on_run, wall_on_destroy};
