// What the card screens share: the key tone, card numbers as text, the entry field.
#include <cstdio>
#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "media/audio_player.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/local_config.h"
#include "runtime/qv_msg.h"

namespace {
constexpr const char* kKeyTone = "./Resources/audio/1-4.pcm.alaw";
constexpr uint16_t kFieldColor = 0xFFFF;
}  // namespace

void card_screen_key_tone() {
  if (LocalCfg.KeyTone_Off == 0) Start_PlayAudioFile(kKeyTone, 0, 2, 8000);
}

bool card_screen_number(const qv_msg* message, uint32_t* number) {
  if (message == nullptr || message->buf == nullptr || message->length < 5) return false;
  const auto* p = static_cast<const uint8_t*>(message->buf);
  *number = (static_cast<uint32_t>(p[1]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
            (static_cast<uint32_t>(p[3]) << 8) | p[4];
  return true;
}

void card_screen_number_text(uint32_t number, char out[11]) {
  std::snprintf(out, 11, "%010u", number);
}

TEXTBOX_T* card_screen_add_field(FORM_T* form, int top, int left, int bottom, int right) {
  TEXTBOX_T* t = menugui_add_textbox(form, top, left, bottom, right, 4, FONT_24, 1, nullptr);
  if (t == nullptr) return nullptr;
  t->color = kFieldColor;
  t->label->style.fg = kFieldColor;
  return t;
}

const char* card_screen_text(const TEXTBOX_T* field) {
  return (field && field->label->text) ? field->label->text : "";
}

int card_screen_len(const TEXTBOX_T* field) {
  return static_cast<int>(std::strlen(card_screen_text(field)));
}

void card_screen_blink(TEXTBOX_T* field, uint32_t* ticks, uint32_t every, int style_a,
                       int style_b) {
  if (field == nullptr || ++*ticks < every) return;
  *ticks = 0;
  field->style = field->style == style_a ? style_b : style_a;
}

void card_screen_info(int text_id, int ticks) {
  messagebox_run(kCardBoxTitle, text_id, ticks, MSGBOX_OK_ONLY);
}
