// win_outdoor: the address of a unit door station (building, unit, station number). A
// confirmed address goes to call control, which probes it before adopting it.
#include <array>

#include "gui/font.h"
#include "gui/messagebox.h"
#include "gui/form.h"
#include "gui/form_xml.h"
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

constexpr const char* kName = "win_outdoor";
// Indexes of the three fields, used in g_s.box and address_value.
enum { kBuilding, kUnit, kNumber };

// Three fields; the rest starts empty and is set again on each create.
ADDRESS_SCREEN_T g_s = {kName, 3, {}, 0, 0, false, nullptr};

void outdoor_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_s.form) this_form = nullptr;
  form_delete(g_s.form);
  g_s.form = nullptr;
  for (TEXTBOX_T*& b : g_s.box) b = nullptr;
}

// Rejections are checked in this order. Building and unit both 0 gives text 196; building over 99
// gives 58; unit over 9 gives 59; a number outside 1 to 10 gives 60. Building 12, unit 3, number 5
// passes.
void check(ADDRESS_SCREEN_T* s) {
  const int b = address_value(s, kBuilding), u = address_value(s, kUnit),
            n = address_value(s, kNumber);
  if (b == 0 && u == 0) return address_reject(s, kBuilding, 196);
  if (b > 99) return address_reject(s, kBuilding, 58);
  if (u > 9) return address_reject(s, kUnit, 59);
  if (n < 1 || n > 10) return address_reject(s, kNumber, 60);
  // Byte 1 holds the building, byte 2 the unit and byte 4 the number. Bytes 3 and 5 are zero and
  // excluded by kCompare. The leading '2' is the kind device_tpye is compared with on create.
  const uint8_t addr[6] = {'2', IntToBCD(b), IntToBCD(u), 0, IntToBCD(n), 0};
  static constexpr bool kCompare[6] = {true, true, true, false, true, false};
  address_request(addr, kCompare, MSGBOX_NO_BUTTON);
}

// A form left from an earlier showing means its destructor is still registered, so it is
// unregistered before a new form is made.
int outdoor_on_create(const WINDOW_T*) {
  if (g_s.form) destructor_unregister(kName, 1);
  setting_flag = 0;
  g_s.edit = kBuilding;
  g_s.blink = 0;
  g_s.framed = false;
  g_s.form = form_new("./Resources/img/background.bin");
  this_form = g_s.form;
  if (g_s.form == nullptr) return 0;
  form_load_window(kName, g_s.form);
  // Self_Addr is copied while the lock is held and read only from the copy.
  std::array<uint8_t, 6> self;
  {
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  const bool unit = LocalCfg.device_tpye == '2';
  // "1" in every field unless this station is already a unit door station; then the fields show
  // bytes 1, 2 and 4 of its own address.
  char v[3][4] = {"1", "1", "1"};
  if (unit) {
    address_digits(self[1], v[0]);
    address_digits(self[2], v[1]);
    address_digits(self[4], v[2]);
  }
  inst_caption(g_s.form, 0, 0, 40, 480, 55, FONT_PHRASE_24, 1);
  // One row per field, 50 pixels apart, captioned with texts 52, 53 and 54.
  static constexpr int kTop[3] = {50, 100, 150};
  static constexpr int kCaption[3] = {52, 53, 54};
  for (int i = 0; i < 3; ++i) {
    inst_caption(g_s.form, kTop[i], 20, kTop[i] + 40, 210, kCaption[i], FONT_PHRASE_24, 0);
    g_s.box[i] = address_field(g_s.form, kTop[i], v[i]);
  }
  destructor_register(kName, nullptr, nullptr, outdoor_cleanup);
  form_show(g_s.form);
  return 0;
}

int outdoor_on_run(qv_msg* message) {
  return address_run(&g_s, message, check);
}

// The destructor is dropped only on the way back to win_device_property. Any other next window
// keeps the form registered, and the next create clears it.
const WINDOW_T* outdoor_on_destroy() {
  const WINDOW_T* next = next_window.load();
  if (inst_is(next, "win_device_property")) destructor_unregister(kName, 1);
  return next;
}

}  // namespace

const WINDOW_T win_outdoor = {kName, outdoor_on_create, outdoor_on_run, outdoor_on_destroy};
