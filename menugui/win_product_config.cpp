// win_product_config: shows the status words a production configuration tool posts.
#include <cstdio>
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_test_mode.h"
#include "runtime/destructor.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kName = "win_product_config";
// Ticks without a status word before the prompt is replaced by the waiting text.
constexpr int kWaitTicks = 60;

// Window thread only.
FORM_T* g_form = nullptr;
TEXTBOX_T* g_text = nullptr;
// Counted on every tick. It is reset on create and each time the waiting text is shown, but not
// when a status word arrives, so the waiting text can later replace a shown result.
int g_ticks = 0;

// Pairs a status word the tool posts with the text shown for it.
struct Word {
  const char* word;
  const char* shown;
};
constexpr Word kWords[] = {
    {"ReadHwVersionOK", "读取版本信息成功"},  {"ReadHwVersionError", "读取版本信息失败"},
    {"WriteMacOK", "写入Mac成功"},            {"ReadMacOK", "读取Mac成功"},
    {"WriteHwVersionOK", "写入版本信息成功"}, {"WriteHwVersionError", "写入版本信息失败"},
    {"Reboot", "系统即将重启"},               {"ReadPcbVersionOK", "读取PCB版本信息"},
    {"Reset", "恢复默认出厂设置"},
};

// this_form is cleared first so that no later draw reaches the freed form.
void form_free(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_text = nullptr;
}

int config_on_create(const WINDOW_T*) {
  // The idle return stays off while this window is open. It is turned back on in
  // config_on_destroy, not in form_free.
  idle_timeout_off = 1;
  g_ticks = 0;
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  // The texts are written in UTF-8; the fonts draw GB2312.
  g_text = menugui_add_textbox(g_form, 120, 120, 160, 360, 1, FONT_24, 1,
                               menugui_gb("开始配置模式...").c_str());
  form_show(g_form);
  // The destructor is registered only after a form exists; a failed form_new returns before this
  // line.
  destructor_register(kName, nullptr, nullptr, form_free);
  return 0;
}

int config_on_run(qv_msg* m) {
  if (m->type == MSG_KEY) {
    if (g_form) form_on_key(g_form, m);
    return 0;
  }
  if (m->type == MSG_TICK) {
    // With 60, the text changes on the 61st tick and again every 61 ticks after that.
    if (++g_ticks > kWaitTicks) {
      g_ticks = 0;
      if (g_text) textbox_settext(g_text, menugui_gb("等待配置信息中...").c_str());
      if (g_form) form_show(g_form);
    }
    return 0;
  }
  if (m->type != MSG_PRODUCT_CONFIG) return 0;
  // The status word, zero-terminated within the message (cut at its length otherwise).
  char word[64] = {};
  // At most 63 bytes are copied into the zeroed buffer, so word always ends in a zero.
  if (m->buf && m->length > 0)
    std::memcpy(word, m->buf, m->length < sizeof word - 1 ? m->length : sizeof word - 1);
  std::printf("msg->buf-->%s\r\n", word);
  // Shown for any word not found in kWords, including an empty one.
  const char* shown = "无效的配置信息";
  for (const Word& w : kWords)
    if (std::strcmp(word, w.word) == 0) shown = w.shown;
  if (g_text) textbox_settext(g_text, menugui_gb(shown).c_str());
  if (g_form) form_show(g_form);
  return 0;
}

const WINDOW_T* config_on_destroy() {
  idle_timeout_off = 0;
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_product_config = {kName, config_on_create, config_on_run, config_on_destroy};
