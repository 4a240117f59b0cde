// The resident-password request and its answer.
#include "menugui/private_pwd.h"

#include <array>
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "menugui/dial_number.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/qv_msg.h"

namespace {
// The answer's first byte must be kAnswerSubtype; its third byte is compared with kNoAnswer and
// kRefused.
constexpr uint8_t kAnswerSubtype = 6;
constexpr uint8_t kNoAnswer = 2;
constexpr uint8_t kRefused = 3;
// The request payload length: the six address bytes, then one byte per password digit.
constexpr uint8_t kRequestLength = 14;
}  // namespace

// A text-only, centred hint at a fixed spot in FONT_PHRASE_16, drawn in foreground 0xF7DE; NULL
// when the textbox could not be made.
TEXTBOX_T* private_pwd_hint_new(FORM_T* form) {
  TEXTBOX_T* t = menugui_add_text_id(form, 165, 135, 193, 345, 1, FONT_PHRASE_16, 1,
                                     kPrivateHintRoom);
  if (t) t->label->style.fg = 0xF7DE;
  return t;
}

void private_pwd_hint(TEXTBOX_T* hint, int text_id) {
  if (hint == nullptr) return;
  char id[12];
  textbox_settext(hint, text_id_string(text_id, id));
}

int private_pwd_room_address(const char* room, uint8_t out[6], const DIAL_RULES_T* rules) {
  std::array<uint8_t, 6> self;
  {
    // Only Self_Addr is copied under the config lock; the device type and digit counts are read
    // without it, and the shown text is discarded.
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  char shown[20];
  return dial_room_to_address(LocalCfg.device_tpye, self.data(), LocalCfg.Dial_RoomDigits,
                              LocalCfg.Dial_BuildingDigits, room, shown, out, rules);
}

void private_pwd_send(const uint8_t flat[6], const PWD_ENTRY_T* code) {
  TALKBACK_MSG_T req = talkback_msg_make(MSG_PASSWD_UNLOCK, flat, 6);
  for (int i = 0; i < kResidentPwdDigits; ++i)
    req.payload[6 + i] = static_cast<uint8_t>(code->digits[i] - '0');
  req.len = kRequestLength;
  // Once sent, the digit bytes are zeroed in the local request.
  talkback_snd_msg(TALKBACK_NOW, &req);
  std::memset(req.payload + 6, 0, kResidentPwdDigits);
}

int private_pwd_answer(const qv_msg* message) {
  const auto* p = static_cast<const uint8_t*>(message->buf);
  // A missing buffer, fewer than three bytes or another subtype gives 0 before the status byte is
  // read.
  if (p == nullptr || message->length < 3 || p[0] != kAnswerSubtype) return 0;
  if (p[2] == kNoAnswer) return 88;
  if (p[2] == kRefused) return 79;
  return 0;
}
