// What the card screens share: the key tone, card numbers as text, the entry field, and the
// form, keys and message step of the registration and deletion windows.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "access/card_xfer.h"

#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {
constexpr const char* kKeyTone = "./Resources/audio/1-4.pcm.alaw";
constexpr uint16_t kFieldColor = 0xFFFF;
// Card numbers are entered as at most ten digits, the same width that card_screen_number_text
// gives a 32-bit number.
constexpr int kNumberDigits = 10;
constexpr uint32_t kBlinkTicks = 5;
// When card_copy_set_sender has stored a function, card_copy_start calls it instead of
// tcp_client_start; the atomic lets one thread store it while another loads it.
std::atomic<int (*)(const char*)> g_copy_sender{nullptr};
}  // namespace

void card_screen_key_tone() {
  // Plays only when the KeyTone_Off setting is 0.
  if (localcfg_get(&LocalCfg_T::KeyTone_Off) == 0) Start_PlayAudioFile(kKeyTone, 0, 2, 8000);
}

// Reads bytes 1 to 4 of the message as a big-endian number and ignores byte 0: bytes {x, 0x00,
// 0x01, 0x02, 0x03} give 0x00010203 = 66051. A null message or buffer, or fewer than five bytes,
// returns false and leaves number untouched.
bool card_screen_number(const qv_msg* message, uint32_t* number) {
  if (message == nullptr || message->buf == nullptr || message->length < 5) return false;
  const auto* p = static_cast<const uint8_t*>(message->buf);
  *number = (static_cast<uint32_t>(p[1]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
            (static_cast<uint32_t>(p[3]) << 8) | p[4];
  return true;
}

void card_screen_number_text(uint32_t number, char out[11]) {
  // Zero-padded to ten digits, so 66051 becomes "0000066051"; no 32-bit value needs more than ten,
  // so the 11 bytes always hold it.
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
  // Gives "" for a null field or a null text, so callers can take strlen without checks.
  return (field && field->label->text) ? field->label->text : "";
}

int card_screen_len(const TEXTBOX_T* field) {
  return static_cast<int>(std::strlen(card_screen_text(field)));
}

void card_screen_blink(TEXTBOX_T* field, uint32_t* ticks, uint32_t every, int style_a,
                       int style_b) {
  // Toggles the style once every `every` calls: with every 5, the fifth call switches and resets
  // the count. A style that is neither a nor b becomes a.
  if (field == nullptr || ++*ticks < every) return;
  *ticks = 0;
  field->style = field->style == style_a ? style_b : style_a;
}

void card_screen_info(int text_id, int ticks) {
  messagebox_run(kCardBoxTitle, text_id, ticks, MSGBOX_OK_ONLY);
}

// this_form is set even when form_new fails, and the destructor is registered either way. The
// field and prompt are only set when a form exists; prompt may be null.
FORM_T* card_screen_form(const char* name, const char* background, destructor_fn destructor,
                         int prompt_text, TEXTBOX_T** prompt, TEXTBOX_T** field) {
  FORM_T* form = form_new(background);
  this_form = form;
  if (form) {
    form_load_window(name, form);  // the screen's title
    TEXTBOX_T* p = menugui_add_text_id(form, 50, 10, 100, 470, 1, FONT_PHRASE_24, 1, prompt_text);
    if (prompt) *prompt = p;
    *field = card_screen_add_field(form, 120, 120, 170, 360);
  }
  destructor_register(name, nullptr, nullptr, destructor);
  if (form) form_show(form);
  return form;
}

void card_screen_free(const char* name, FORM_T** form) {
  debug_printf(">hello, %s's destructor is called!\r\n", name);
  // Clears this_form only when it still points at this form, so no later form_show draws a deleted
  // form.
  if (this_form == *form) this_form = nullptr;
  form_delete(*form);
  *form = nullptr;
}

// Returns true for a key it used. A digit is appended only below max (extra digits are dropped).
// '*' erases one character, or leaves to parent when the field is empty. Every other key returns
// false.
bool card_screen_edit_key(TEXTBOX_T* field, char key, int max, const char* parent) {
  const int len = card_screen_len(field);
  if (key >= '0' && key <= '9') {
    if (len < max) {
      const char add[2] = {key, 0};
      textbox_append_text(field, add);
    }
    return true;
  }
  if (key != '*') return false;
  if (len > 0) textbox_backspace(field);
  else goto_window_by_name(parent);
  return true;
}

void card_screen_number_key(TEXTBOX_T* field, char key, void (*confirm)(), const char* parent) {
  // '#' reaches confirm only because card_screen_edit_key returns false for it.
  if (!card_screen_edit_key(field, key, kNumberDigits, parent) && key == '#') confirm();
}

// Keys go to the form first and then to on_key. A card message writes the number's text into the
// field and then calls after_card. A tick blinks the field between styles 4 and 1. Each handled
// message redraws the form, and the result is always 0.
int card_screen_run(qv_msg* message, TEXTBOX_T* field, uint32_t* ticks, void (*on_key)(char key),
                    void (*after_card)()) {
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    on_key(menugui_key(message));
  } else if (message->type == MSG_CARD) {
    uint32_t number;
    // A short or empty card message is dropped without a tone or a redraw.
    if (!card_screen_number(message, &number)) return 0;
    card_screen_key_tone();
    char text[11];
    card_screen_number_text(number, text);
    if (field) textbox_settext(field, text);
    if (after_card) after_card();
  } else if (message->type == MSG_TICK) {
    card_screen_blink(field, ticks, kBlinkTicks, 4, 1);
  } else {
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

// Door stations take numbers 1 to 10 and gates 1 to 32; a number out of range returns that kind's
// range code. A door target keeps the own building and unit bytes, with the number in byte 4; a
// gate target has the number in byte 2.
int card_copy_target(uint8_t kind, int number, char out[16]) {
  const bool door = kind == DEV_DOORSTATION;
  if (door ? (number < 1 || number > 10) : (number < 1 || number > 32))
    return door ? kCardCopyDoorRange : kCardCopyGateRange;
  // The own address as it stands now: a management command may change it meanwhile.
  std::array<uint8_t, 6> self;
  std::array<uint8_t, 4> own_ip;
  {
    // The lock is held only while the two copies are taken; the rest works on the copies.
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
    own_ip = LocalCfg.IP_Addr;
  }
  uint8_t code[6] = {};
  if (door) {
    code[0] = DEV_DOORSTATION;
    code[1] = self[1];
    code[2] = self[2];
    code[4] = IntToBCD(number);
  } else {
    code[0] = DEV_PERIMETERGATE;
    code[2] = IntToBCD(number);
  }
  uint8_t ip[4];
  // A zero result from AddrToIP counts as an address that cannot be reached: -1.
  if (AddrToIP(code, ip) == 0) {
    debug_printf("addr error!!!...\r\n");
    return -1;
  }
  // A copy to this station itself would merge its cards into themselves and report success.
  if (std::memcmp(code, self.data(), 5) == 0 || std::memcmp(ip, own_ip.data(), 4) == 0) {
    debug_printf("copy to the own address refused\r\n");
    return kCardCopyOwnNumber;
  }
  std::snprintf(out, 16, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  return 0;
}

int card_copy_start(const char* address) {
  int (*start)(const char*) = g_copy_sender.load();
  return start ? start(address) : tcp_client_start(address);
}

void card_copy_set_sender(int (*start)(const char* address)) { g_copy_sender.store(start); }

int card_copy_begin(uint8_t kind, int number, char target[16]) {
  idle_timeout_off.store(1);
  const int rc = card_copy_target(kind, number, target);
  if (rc != 0) return rc;
  debug_printf("\r\nok......now transfering to %d\r\n", number);
  debug_printf("%s\r\n", target);
  // Reset before the start, so a result left by an earlier copy is not read as this one's.
  tcp_client_result.store(kTcpClientNoResult);
  // Range and own-address codes come back unchanged; a start that fails gives -1.
  return card_copy_start(target) == 0 ? 0 : -1;
}
