// win_delete_user_card: a card deleted by its number, typed or read from the reader, after a
// yes/no question. Patrol cards are refused here; user and visitor cards are removed.
#include <cstdlib>

#include "access/card.h"
#include "access/card_msg.h"
#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "menugui/win_dialing.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_delete_user_card";
constexpr const char* kBackground = "./Resources/img/background.bin";
constexpr int kTextPrompt = 110;
constexpr int kTextAsk = 136;
constexpr int kTextNoNumber = 31;
constexpr int kTextDeleted = 116;
constexpr int kTextDeleteFailed = 117;
constexpr int kTextIsPatrol = 118;
constexpr int kTextNotStored = 144;
constexpr int kEmptyTicks = 15;
constexpr int kBoxTicks = 20;
constexpr int kNumberDigits = 10;
constexpr uint32_t kBlinkTicks = 5;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_field = nullptr;
uint32_t g_ticks = 0;

void delete_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_field = nullptr;
}

void set_field(const char* text) {
  if (g_field) textbox_settext(g_field, text);
}

void confirm() {
  if (messagebox_run(kCardBoxTitle, kTextAsk, 0, MSGBOX_YES_NO) != MSGBOX_OK) return;
  const char* text = card_screen_text(g_field);
  if (*text == '\0') {
    card_screen_info(kTextNoNumber, kEmptyTicks);
    return;
  }
  // A number beyond 32 bits is no card of the station.
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (value > 0xFFFFFFFFull) {
    card_screen_info(kTextNotStored, kBoxTicks);
    return;
  }
  const uint32_t number = static_cast<uint32_t>(value);
  char shown[11];
  card_screen_number_text(number, shown);
  CARD_T* card = card_new(number, 0, 0, kFloorNone, 0);
  if (card == nullptr) {
    card_screen_info(kTextDeleteFailed, kBoxTicks);
    return;
  }
  int box;
  if (card->select(card, CARD_DB_PATH) != 0) {
    box = kTextDeleteFailed;
  } else if (!card->has_result) {
    set_field(shown);
    box = kTextNotStored;
  } else if (card->table.type == CARD_TYPE_PATROL) {
    set_field(shown);
    box = kTextIsPatrol;
  } else if (card->remove(card, CARD_DB_PATH) == 0) {
    CARD_INFO_T info;
    card_to_info(&info, &card->table);
    report_card(CARD_DELETE_NOTIFY, &info);
    set_field("");
    box = kTextDeleted;
  } else {
    box = kTextDeleteFailed;
  }
  card_delete(card);
  card_screen_info(box, kBoxTicks);
}

int delete_on_create(const WINDOW_T*) {
  g_ticks = 0;
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form) {
    menugui_add_text_id(g_form, 50, 10, 100, 470, 1, FONT_PHRASE_24, 1, kTextPrompt);
    g_field = card_screen_add_field(g_form, 120, 120, 170, 360);
  }
  destructor_register(kName, nullptr, nullptr, delete_destructor);
  if (g_form) form_show(g_form);
  return 0;
}

int delete_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    const char key = menugui_key(message);
    const int len = card_screen_len(g_field);
    if (key >= '0' && key <= '9') {
      if (len < kNumberDigits) {
        const char add[2] = {key, 0};
        textbox_append_text(g_field, add);
      }
    } else if (key == '*') {
      if (len > 0) textbox_backspace(g_field);
      else goto_window_by_name("win_card_manage");
    } else if (key == '#') {
      confirm();
    }
  } else if (message->type == MSG_CARD) {
    uint32_t number;
    if (!card_screen_number(message, &number)) return 0;
    card_screen_key_tone();
    char text[11];
    card_screen_number_text(number, text);
    set_field(text);
    post_hash_key();  // the question follows at once
  } else if (message->type == MSG_TICK) {
    card_screen_blink(g_field, &g_ticks, kBlinkTicks, 4, 1);
  } else {
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* delete_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_delete_user_card = {kName, delete_on_create, delete_on_run,
                                       delete_on_destroy};
