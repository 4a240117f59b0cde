// win_equipment_attribute_setting: the station kind and its address in one window, opened by
// the console command set_equipment_attribute from the settings menu. The two kind rows come
// first, then the address fields of the chosen kind (building, unit and number for a unit
// door station, the number alone for a perimeter-gate station); "#" on a kind row chooses it,
// "#" on a field checks the address and hands it to call control as the address screens do.
//
// The window was drawn for a portrait screen; here it stands on the landscape display: kind
// rows and fields on the left, the two soft keys at the bottom right.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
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

constexpr const char* kName = "win_equipment_attribute_setting";
constexpr uint8_t kUnitStation = '2';
constexpr uint8_t kGateStation = 0x13;
constexpr uint16_t kChosen = 0x07E0;  // the chosen kind's text
constexpr uint16_t kFocus = 0xF800;   // the frame of the item in hand

// Items in key order; the fields of the other kind are skipped.
enum Item { kKindUnit, kKindGate, kBuilding, kUnit, kNumber, kItems };
constexpr int kFieldTop[kItems] = {82, 116, 152, 186, 220};
constexpr int kCaption[kItems] = {55, 56, 52, 53, 54};

struct State {
  FORM_T* form = nullptr;
  TEXTBOX_T* caption[kItems] = {};
  TEXTBOX_T* value[kItems] = {};  // fields only
  int item = kKindUnit;
  uint8_t kind = kUnitStation;
};
State g;

bool shown(int item) {
  return item == kKindUnit || item == kKindGate || item == kNumber || g.kind == kUnitStation;
}

bool is_field(int item) { return item >= kBuilding; }

void restyle() {
  for (int i = 0; i < kItems; ++i) {
    const bool visible = shown(i);
    TEXTBOX_T* boxes[2] = {g.caption[i], g.value[i]};
    for (TEXTBOX_T* b : boxes)
      if (b) b->visible = visible ? 1 : 0;
    TEXTBOX_T* framed = is_field(i) ? g.value[i] : g.caption[i];
    if (framed) {
      framed->style = i == g.item ? kFrameOn : kFrameNone;
      framed->color = kFocus;
    }
  }
  if (g.caption[kKindUnit])
    g.caption[kKindUnit]->label->style.fg = g.kind == kUnitStation ? kChosen : kWhite;
  if (g.caption[kKindGate])
    g.caption[kKindGate]->label->style.fg = g.kind == kGateStation ? kChosen : kWhite;
}

int value_of(int item) { return g.value[item] ? std::atoi(inst_text(g.value[item])) : 0; }

void reject(int item, int text_id) {
  inst_box(text_id);
  if (g.value[item]) textbox_settext(g.value[item], "");
  g.item = item;
}

void check() {
  if (g.kind == kUnitStation) {
    const int b = value_of(kBuilding), u = value_of(kUnit), n = value_of(kNumber);
    if (b < 1 || b > 99) return reject(kBuilding, 58);
    if (u < 1 || u > 9) return reject(kUnit, 59);
    if (n < 1 || n > 10) return reject(kNumber, 60);
    const uint8_t addr[6] = {kUnitStation, IntToBCD(b), IntToBCD(u), 0, IntToBCD(n), 0};
    static constexpr bool kCompare[6] = {true, true, true, false, true, false};
    address_request(addr, kCompare, MSGBOX_NO_BUTTON, "win_home");
  } else {
    const int n = value_of(kNumber);
    if (n < 1 || n > 32) return reject(kNumber, 108);
    const uint8_t addr[6] = {kGateStation, 0, IntToBCD(n), 0, 0, 0};
    static constexpr bool kCompare[6] = {true, true, true, false, true, false};
    address_request(addr, kCompare, MSGBOX_OK_ONLY, "win_home");
  }
}

void move(int step) {
  for (int n = 0; n < kItems; ++n) {
    g.item = (g.item + step + kItems) % kItems;
    if (shown(g.item)) return;
  }
}

void on_key(char key) {
  // A station of neither kind is taken for a unit door station.
  if (LocalCfg.device_tpye != kUnitStation && LocalCfg.device_tpye != kGateStation)
    LocalCfg.device_tpye = kUnitStation;
  TEXTBOX_T* field = is_field(g.item) ? g.value[g.item] : nullptr;
  if (key == 'w' || key == 's') {
    move(key == 'w' ? -1 : 1);
  } else if (key >= '0' && key <= '9') {
    if (field == nullptr) return;
    const char add[2] = {key, 0};
    // A third digit starts the number again.
    if (inst_len(field) < 2)
      textbox_append_text(field, add);
    else
      textbox_settext(field, add);
  } else if (key == '*') {
    if (field && inst_len(field) > 0)
      textbox_backspace(field);
    else
      inst_open("win_test_xml");
  } else if (key == '#') {
    if (field)
      check();
    else
      g.kind = g.item == kKindUnit ? kUnitStation : kGateStation;
  }
}

// Frees the form, also when the idle return left the window without its on_destroy.
void equipment_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g.form) this_form = nullptr;
  form_delete(g.form);
  g = State{};
}

TEXTBOX_T* soft_key(int left, int right, uint32_t rgb, int text_id) {
  TEXTBOX_T* t = inst_caption(g.form, 236, left, 271, right, text_id, FONT_PHRASE_24, 1);
  if (t) {
    t->style = 0;
    t->color = rgb888_to_rgb565(rgb);
    t->alpha = 32;
  }
  return t;
}

int equipment_on_create(const WINDOW_T*) {
  setting_flag = 0;
  g = State{};
  std::array<uint8_t, 6> self;
  {
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  g.kind = LocalCfg.device_tpye == kGateStation ? kGateStation : kUnitStation;
  g.form = form_new("./Resources/img/main.bin");
  this_form = g.form;
  if (g.form == nullptr) return 0;
  inst_caption(g.form, 0, 0, 50, 480, 50, FONT_PHRASE_24, 1);
  inst_caption(g.form, 52, 10, 80, 470, 51, FONT_PHRASE_24, 0);
  char v[kItems][4] = {"", "", "1", "1", "1"};
  if (LocalCfg.device_tpye == kUnitStation) {
    address_digits(self[1], v[kBuilding]);
    address_digits(self[2], v[kUnit]);
    address_digits(self[4], v[kNumber]);
  } else if (LocalCfg.device_tpye == kGateStation) {
    address_digits(self[2], v[kNumber]);
  }
  for (int i = 0; i < kItems; ++i) {
    const int top = kFieldTop[i];
    if (!is_field(i)) {
      g.caption[i] = inst_caption(g.form, top, 10, top + 32, 320, kCaption[i], FONT_PHRASE_24, 0);
      continue;
    }
    g.caption[i] = inst_caption(g.form, top, 10, top + 32, 130, kCaption[i], FONT_PHRASE_24, 0);
    g.value[i] = inst_field(g.form, top, 140, top + 32, 240, kFrameNone, kFocus, 0, v[i]);
  }
  soft_key(290, 380, 0xC82C2C, 13);
  soft_key(386, 476, 0x32810A, 14);
  restyle();
  destructor_register(kName, nullptr, nullptr, equipment_cleanup);
  form_show(g.form);
  return 0;
}

int equipment_on_run(qv_msg* message) {
  if (message->type == MSG_TICK) {
    // Call control found the address in use and showed its box: take keys again.
    uint32_t in_use = 2;
    if (setting_flag.compare_exchange_strong(in_use, 0) && this_form) form_show(this_form);
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  if (this_form) form_on_key(this_form, message);
  if (setting_flag.load() != 0) return 0;
  const char key = menugui_key(message);
  debug_printf("input=:%c\r\n", key);
  on_key(key);
  restyle();
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* equipment_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_equipment_attribute_setting = {kName, equipment_on_create, equipment_on_run,
                                                  equipment_on_destroy};
