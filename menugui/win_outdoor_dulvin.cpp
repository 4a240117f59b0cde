// win_outdoor_dulvin: the unit door station's address on the sibling model, as two fields:
// a three-digit building-and-unit code (building = code / 10, unit = code % 10) and the
// station number (1 to 32). The request goes to call control as on win_outdoor.
#include <array>
#include <cstdio>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/address_screen.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "menugui/win_outdoor_dulvin.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_outdoor_dulvin";
// Indexes of the two fields in g_s.box and address_value.
enum { kCode, kNumber };

ADDRESS_SCREEN_T g_s = {kName, 2, {}, 0, 0, false, nullptr, {3, 2, 0}, nullptr};

void outdoor_dulvin_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_s.form) this_form = nullptr;
  form_delete(g_s.form);
  g_s.form = nullptr;
  for (TEXTBOX_T*& b : g_s.box) b = nullptr;
}

// A code from 1 to 999 and a number from 1 to 32 pass; otherwise text 311 or 108 marks the field.
// Code 123 with number 7 gives building 12, unit 3; code 5 gives building 0, unit 5.
void check(ADDRESS_SCREEN_T* s) {
  const int c = address_value(s, kCode), n = address_value(s, kNumber);
  if (c < 1 || c > 999) return address_reject(s, kCode, 311);
  if (n < 1 || n > 32) return address_reject(s, kNumber, 108);
  // Same byte layout and compare mask as win_outdoor, so call control treats both screens alike.
  const uint8_t addr[6] = {'2', IntToBCD(c / 10), IntToBCD(c % 10), 0, IntToBCD(n), 0};
  static constexpr bool kCompare[6] = {true, true, true, false, true, false};
  address_request(addr, kCompare, MSGBOX_NO_BUTTON);
}

int outdoor_dulvin_on_create(const WINDOW_T*) {
  if (g_s.form) destructor_unregister(kName, 1);
  setting_flag = 0;
  g_s.edit = kCode;
  g_s.blink = 0;
  g_s.framed = false;
  g_s.form = form_new("./Resources/img/background.bin");
  this_form = g_s.form;
  if (g_s.form == nullptr) return 0;
  form_load_window(kName, g_s.form);
  std::array<uint8_t, 6> self;
  {
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  // Defaults used unless this station is already a unit door station.
  char code[8] = "001", number[8] = "01";
  if (LocalCfg.device_tpye == '2') {
    // Rebuilds the code from the stored address. Building 12 with unit 3 gives "123"; number 7
    // gives "07".
    std::snprintf(code, sizeof code, "%02d%d", BCDToInt(self[1]) % 100, BCDToInt(self[2]) % 10);
    std::snprintf(number, sizeof number, "%02d", BCDToInt(self[4]) % 100);
  }
  inst_caption(g_s.form, 0, 0, 40, 480, 55, FONT_PHRASE_24, 1);
  inst_caption(g_s.form, 50, 20, 90, 200, 52, FONT_PHRASE_24, 0);
  g_s.box[kCode] = address_field(g_s.form, 50, code);
  inst_caption(g_s.form, 100, 20, 140, 200, 54, FONT_PHRASE_24, 0);
  g_s.box[kNumber] = address_field(g_s.form, 100, number);
  // Soft-key captions: 287 back, 286 confirm.
  inst_caption(g_s.form, 236, 314, 271, 382, 287, FONT_PHRASE_24, 1);
  inst_caption(g_s.form, 236, 415, 271, 475, 286, FONT_PHRASE_24, 1);
  destructor_register(kName, nullptr, nullptr, outdoor_dulvin_cleanup);
  form_show(g_s.form);
  return 0;
}

int outdoor_dulvin_on_run(qv_msg* message) { return address_run(&g_s, message, check); }

// As on win_outdoor, the destructor is dropped only when going back to win_device_property.
const WINDOW_T* outdoor_dulvin_on_destroy() {
  const WINDOW_T* next = next_window.load();
  if (inst_is(next, "win_device_property")) destructor_unregister(kName, 1);
  return next;
}

}  // namespace

const WINDOW_T win_outdoor_dulvin = {kName, outdoor_dulvin_on_create, outdoor_dulvin_on_run,
                                     outdoor_dulvin_on_destroy};
