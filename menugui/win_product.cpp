// win_product: "Production Test", and the number of each card presented.
#include "menugui/win_product.h"

#include <cstdio>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kName = "win_product";
constexpr int kFramed = 0;
constexpr int kCardFrame = 4;
constexpr const char* kCardTone = "./Resources/audio/1-4.pcm.alaw";

// Built and used on the window thread only.
FORM_T* g_form = nullptr;
TEXTBOX_T* g_card_box = nullptr;

// Every way out frees the form and lets the idle return count again: a switch to another
// window, and a box whose next window is the idle window (the idle window runs it then).
void product_cleanup(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_card_box = nullptr;
  idle_timeout_off = 0;
}

int product_on_create(const WINDOW_T*) {
  idle_timeout_off = 1;
  destructor_register(kName, nullptr, nullptr, product_cleanup);
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  menugui_add_textbox(g_form, 0, 80, 40, 400, kFramed, FONT_24, 1, "Production Test");
  menugui_add_textbox(g_form, 236, 314, 271, 382, kFramed, FONT_24, 1, "BACK");
  menugui_add_textbox(g_form, 236, 415, 271, 475, kFramed, FONT_24, 1, "OK");
  g_card_box = menugui_add_textbox(g_form, 110, 120, 150, 360, kCardFrame, FONT_24, 1, nullptr);
  form_show(g_form);
  return 0;
}

int product_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    if (g_form) form_on_key(g_form, message);
    return 0;
  }
  if (message->type != MSG_CARD) return 0;
  // type, then the number's four bytes, most significant first
  if (message->buf == nullptr || message->length < sizeof(WIN_CARD_MSG_T)) {
    debug_printf("win_product: card message of %u bytes dropped\r\n",
                 static_cast<unsigned>(message->length));
    return 0;
  }
  const auto* p = static_cast<const uint8_t*>(message->buf);
  if (!localcfg_get(&LocalCfg_T::KeyTone_Off)) Start_PlayAudioFile(kCardTone, 0, 2, 8000);
  debug_printf("card type:%d %02X%02X%02X%02X\r\n", p[0], p[1], p[2], p[3], p[4]);
  const uint32_t number = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
  char text[16];
  std::snprintf(text, sizeof text, "%010u", number);
  if (g_card_box) textbox_settext(g_card_box, text);
  if (g_form) form_show(g_form);
  return 0;
}

const WINDOW_T* product_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_product = {kName, product_on_create, product_on_run,
                              product_on_destroy};
