// The card registration windows, one engine and a row per card type: `win_register_user_card`
// registers a user card by its number, typed or read from the reader, and with lift control
// on asks for the card's floor in a second step; `win_register_patrol_card` (the console's
// patrol-card menu) registers a patrol card at once, without a floor.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "access/card.h"
#include "access/card_msg.h"
#include "access/card_table.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "net/floor_bitmap.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr int kTextPromptNumber = 28;
constexpr int kTextPromptFloor = 29;
constexpr int kTextFloorRange = 20;
constexpr int kTextNoNumber = 31;
constexpr int kTextExists = 35;
constexpr int kTextNoFloor = 36;
constexpr int kTextBadNumber = 158;
constexpr int kTextFull = 173;
constexpr int kBoxTicks = 15;

constexpr int kFloorChars = 5;
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kRed = 0xF800;

struct RegisterKind {
  const char* name;
  uint32_t type;         // the type the card is stored with
  bool floor_step;       // lift control on: the floor is asked for
  uint32_t clash_type;   // a card stored with this type has its own box
  int clash_text;
  int stored_text, failed_text;
  const char* parent;    // "*" on an empty field
};

constexpr RegisterKind kKinds[] = {
    {"win_register_user_card", CARD_TYPE_USER, true, CARD_TYPE_PATROL, 34, 32, 33,
     "win_card_manage"},
    {"win_register_patrol_card", CARD_TYPE_PATROL, false, CARD_TYPE_USER, 123, 121, 122,
     "win_patrol_card_manage"},
};
const RegisterKind* g_kind = &kKinds[0];  // the window shown; one runs at a time

FORM_T* g_form = nullptr;
TEXTBOX_T* g_prompt = nullptr;
TEXTBOX_T* g_field = nullptr;
int g_step = 0;          // 0 card number, 1 floor
uint32_t g_number = 0;   // the card number kept for the floor step
uint32_t g_ticks = 0;

void register_destructor(void*, void*, void*) {
  card_screen_free(g_kind->name, &g_form);
  g_prompt = g_field = nullptr;
}

void set_field(const char* text) {
  if (g_field) textbox_settext(g_field, text);
}

void set_prompt(int text_id, uint16_t color) {
  if (g_prompt == nullptr) return;
  g_prompt->label->style.fg = color;
  char id[12];
  textbox_settext(g_prompt, text_id_string(text_id, id));
}

void to_step0() {
  g_step = 0;
  set_prompt(kTextPromptNumber, kWhite);
  set_field("");
}

// Inserts the card and tells the management centre. The box to show.
int store(uint32_t number, int32_t floor, const char* auth) {
  CARD_T* card = card_new(number, g_kind->type, 0, floor, 0);
  if (card == nullptr) return g_kind->failed_text;
  if (auth) std::memcpy(card->table.auth, auth, kAuthLen);
  int text = g_kind->failed_text;
  if (card->insert(card, CARD_DB_PATH) == 0) {
    CARD_INFO_T info;
    card_to_info(&info, &card->table);
    report_card(CARD_ADD_NOTIFY, &info);
    text = g_kind->stored_text;
  }
  card_delete(card);
  return text;
}

// The box of a card already stored (the other type's own box, or "already registered"), 0
// when it is not stored.
int lookup(uint32_t number) {
  CARD_TABLE_T rec;
  if (card_validate(number, &rec) == 0) return 0;
  return rec.type == g_kind->clash_type ? g_kind->clash_text : kTextExists;
}

void confirm_number() {
  const char* text = card_screen_text(g_field);
  if (*text == '\0') {
    card_screen_info(kTextNoNumber, kBoxTicks);
    return;
  }
  // Ten digits may exceed 32 bits: read them in 64.
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (value == 0 || value > 0xFFFFFFFFull) {
    card_screen_info(kTextBadNumber, kBoxTicks);
    return;
  }
  if (card_count_by_type(CARD_TYPE_ALL) >= kCardMax) {
    card_screen_info(kTextFull, kBoxTicks);
    return;
  }
  const uint32_t number = static_cast<uint32_t>(value);
  if (const int stored = lookup(number)) {
    card_screen_info(stored, kBoxTicks);
    return;
  }
  if (g_kind->floor_step && localcfg_get(&LocalCfg_T::LiftCtrl_Off) == 0) {
    g_number = number;
    set_field("");
    set_prompt(kTextPromptFloor, kRed);
    g_step = 1;
    return;
  }
  const int box = store(number, kFloorNone, nullptr);
  if (box == g_kind->stored_text) set_field("");
  card_screen_info(box, kBoxTicks);
}

void confirm_floor() {
  const char* text = card_screen_text(g_field);
  if (*text == '\0') {
    card_screen_info(kTextNoFloor, kBoxTicks);
    return;
  }
  const long floor = std::strtol(text, nullptr, 10);
  if (floor < -8 || floor > 64 || floor == 0) {
    card_screen_info(kTextFloorRange, kBoxTicks);
    set_field("");
    return;
  }
  if (card_count_by_type(CARD_TYPE_ALL) > kCardMax - 1) {
    card_screen_info(kTextFull, kBoxTicks);
    return;
  }
  int box = lookup(g_number);
  if (box == 0) {
    uint8_t bitmap[kFloorBitmapSize];
    NumToFloor(static_cast<int>(floor), bitmap);
    char auth[kAuthLen + 1] = "1";
    auth_encode(bitmap, auth + 1);
    box = store(g_number, static_cast<int32_t>(floor), auth);
  }
  to_step0();
  card_screen_info(box, kBoxTicks);
}

void floor_key(char key) {
  const char* text = card_screen_text(g_field);
  const int len = card_screen_len(g_field);
  if (key >= '0' && key <= '9') {
    if (len < kFloorChars) {
      const char add[2] = {key, 0};
      textbox_append_text(g_field, add);
    }
  } else if (key == 'w' || key == 's') {
    // The field's own text is copied before it is replaced.
    char toggled[kFloorChars + 2] = "-";
    if (text[0] == '-') std::strncpy(toggled, text + 1, kFloorChars);
    else std::strncat(toggled, text, kFloorChars);
    set_field(toggled);
  } else if (key == '*') {
    if (len > 0) textbox_backspace(g_field);
    else to_step0();
  } else if (key == '#') {
    confirm_floor();
  }
}

int register_on_create(const RegisterKind* kind) {
  g_kind = kind;
  g_step = 0;
  g_number = 0;
  g_ticks = 0;
  g_form = card_screen_form(kind->name, kCardNumberBackground, register_destructor,
                            kTextPromptNumber, &g_prompt, &g_field);
  return 0;
}

void register_key(char key) {
  if (g_step == 0) card_screen_number_key(g_field, key, confirm_number, g_kind->parent);
  else floor_key(key);
}

int register_on_run(qv_msg* message) {
  return card_screen_run(message, g_field, &g_ticks, register_key, nullptr);
}

const WINDOW_T* register_on_destroy() {
  destructor_unregister(g_kind->name, 1);
  return next_window.load();
}

template <int I>
constexpr WINDOW_T register_window() {
  return {kKinds[I].name, [](const WINDOW_T*) { return register_on_create(&kKinds[I]); },
          register_on_run, register_on_destroy};
}

}  // namespace

const WINDOW_T win_register_user_card = register_window<0>();
const WINDOW_T win_register_patrol_card = register_window<1>();
