// The card deletion windows, one engine and a row per kind: a card deleted by its number,
// typed or read from the reader, after a yes/no question. `win_delete_user_card` refuses
// patrol cards and removes user and visitor cards; `win_delete_patrol_card` (the console's
// patrol-card menu) removes patrol cards only.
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

constexpr int kTextPrompt = 110;
constexpr int kTextAsk = 136;
constexpr int kTextNoNumber = 31;
constexpr int kTextNotStored = 144;
constexpr int kBoxTicks = 20;

struct DeleteKind {
  const char* name;
  const char* background;
  bool patrol_only;   // true: only patrol cards are removed; false: every card but a patrol one
  int refused_text;   // a stored card of a type this window does not remove
  int deleted_text, failed_text;
  int empty_ticks;    // the box of an empty field
  const char* parent;
};

constexpr DeleteKind kKinds[] = {
    {"win_delete_user_card", kCardNumberBackground, false, 118, 116, 117, 15, "win_card_manage"},
    {"win_delete_patrol_card", "./Resources/img/delete_patrol_card.bin", true, 114, 111, 112, 20,
     "win_patrol_card_manage"},
};
const DeleteKind* g_kind = &kKinds[0];  // the window shown; one runs at a time

FORM_T* g_form = nullptr;
TEXTBOX_T* g_field = nullptr;
uint32_t g_ticks = 0;

void delete_destructor(void*, void*, void*) {
  card_screen_free(g_kind->name, &g_form);
  g_field = nullptr;
}

void set_field(const char* text) {
  if (g_field) textbox_settext(g_field, text);
}

void confirm() {
  if (messagebox_run(kCardBoxTitle, kTextAsk, 0, MSGBOX_YES_NO) != MSGBOX_OK) return;
  const char* text = card_screen_text(g_field);
  if (*text == '\0') {
    card_screen_info(kTextNoNumber, g_kind->empty_ticks);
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
    card_screen_info(g_kind->failed_text, kBoxTicks);
    return;
  }
  int box;
  if (card->select(card, CARD_DB_PATH) != 0) {
    box = g_kind->failed_text;
  } else if (!card->has_result) {
    set_field(shown);
    box = kTextNotStored;
  } else if ((card->table.type == CARD_TYPE_PATROL) != g_kind->patrol_only) {
    set_field(shown);
    box = g_kind->refused_text;
  } else if (card->remove(card, CARD_DB_PATH) == 0) {
    CARD_INFO_T info;
    card_to_info(&info, &card->table);
    report_card(CARD_DELETE_NOTIFY, &info);
    set_field("");
    box = g_kind->deleted_text;
  } else {
    box = g_kind->failed_text;
  }
  card_delete(card);
  card_screen_info(box, kBoxTicks);
}

int delete_on_create(const DeleteKind* kind) {
  g_kind = kind;
  g_ticks = 0;
  g_form = card_screen_form(kind->name, kind->background, delete_destructor, kTextPrompt, nullptr,
                            &g_field);
  return 0;
}

void delete_key(char key) { card_screen_number_key(g_field, key, confirm, g_kind->parent); }

int delete_on_run(qv_msg* message) {
  // A card read at the reader is asked about at once.
  return card_screen_run(message, g_field, &g_ticks, delete_key, post_hash_key);
}

const WINDOW_T* delete_on_destroy() {
  destructor_unregister(g_kind->name, 1);
  return next_window.load();
}

template <int I>
constexpr WINDOW_T delete_window() {
  return {kKinds[I].name, [](const WINDOW_T*) { return delete_on_create(&kKinds[I]); },
          delete_on_run, delete_on_destroy};
}

}  // namespace

const WINDOW_T win_delete_user_card = delete_window<0>();
const WINDOW_T win_delete_patrol_card = delete_window<1>();
