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
constexpr int kTextPrompt = 110;
constexpr int kTextAsk = 136;
constexpr int kTextNoNumber = 31;
constexpr int kTextDeleted = 116;
constexpr int kTextDeleteFailed = 117;
constexpr int kTextIsPatrol = 118;
constexpr int kTextNotStored = 144;
constexpr int kEmptyTicks = 15;
constexpr int kBoxTicks = 20;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_field = nullptr;
uint32_t g_ticks = 0;

void delete_destructor(void*, void*, void*) {
  card_screen_free(kName, &g_form);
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
  g_form = card_screen_form(kName, delete_destructor, kTextPrompt, nullptr, &g_field);
  return 0;
}

void delete_key(char key) { card_screen_number_key(g_field, key, confirm); }

int delete_on_run(qv_msg* message) {
  // A card read at the reader is asked about at once.
  return card_screen_run(message, g_field, &g_ticks, delete_key, post_hash_key);
}

const WINDOW_T* delete_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_delete_user_card = {kName, delete_on_create, delete_on_run,
                                       delete_on_destroy};
