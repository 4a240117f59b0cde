// win_input_pub_pwd: the public door code. A match opens the door at once; every attempt is
// reported to the management centre (reason 27 opened, 11 refused).
#include <cstring>

#include "access/access_control.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "menugui/pwd_window.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_input_pub_pwd";
constexpr int kMaxDigits = 6;
constexpr uint8_t kReasonOpened = 0x1B;
constexpr uint8_t kReasonRefused = 0x0B;

FORM_T* g_form = nullptr;
PWD_ENTRY_T g_entry{};
PWD_BLINK_T g_blink{};

void pub_cleanup(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_entry.box = nullptr;
  pwd_entry_clear(&g_entry);
}

void confirm() {
  char stored[sizeof LocalCfg.Public_Pwd];
  {
    auto lk = localcfg_lock();
    std::memcpy(stored, LocalCfg.Public_Pwd.data(), sizeof stored);
  }
  stored[sizeof stored - 1] = '\0';
  const bool match = pwd_entry_matches(&g_entry, stored) && LocalCfg.PublicPwd_Off == 0;
  std::memset(stored, 0, sizeof stored);
  pwd_entry_clear(&g_entry);
  if (match) {
    debug_printf("password correct!\r\n");
    Door_Open();
    pwd_unlock_report(kReasonOpened);
    messagebox_run(12, 7, 20, MSGBOX_OK_ONLY);
    goto_window(win_windows().home);
    debug_printf("return2home\r\n");
  } else {
    pwd_unlock_report(kReasonRefused);
    messagebox_run(12, 16, 15, MSGBOX_OK_ONLY);
  }
}

int pub_on_create(const WINDOW_T*) {
  if (g_form) destructor_unregister(kName, 1);
  g_form = form_new("./Resources/img/public_password.bin");
  this_form = g_form;
  g_entry = PWD_ENTRY_T{};
  g_blink = PWD_BLINK_T{};
  if (g_form == nullptr) return 0;
  debug_printf("5.start to create form!\r\n");
  form_load_window(kName, g_form);
  g_entry.box = inst_field(g_form, 120, 190, 145, 315, kFrameOn, kWhite, 1, "");
  if (g_entry.box) g_entry.box->alpha = 24;
  destructor_register(kName, nullptr, nullptr, pub_cleanup);
  debug_printf("start to show form!\r\n");
  form_show(g_form);
  return 0;
}

int pub_on_run(qv_msg* message) {
  switch (message->type) {
    case MSG_TICK:
      if (pwd_blink_tick(&g_blink, g_entry.box) && this_form) form_show(this_form);
      return 0;
    case MSG_CARD:
      screen_card_result(static_cast<const uint8_t*>(message->buf), message->length, true);
      break;
    case MSG_KEY: {
      if (this_form) form_on_key(this_form, message);
      pwd_entry_key(&g_entry, menugui_key(message), kMaxDigits, confirm);
      break;
    }
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* pub_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_input_pub_pwd = {kName, pub_on_create, pub_on_run, pub_on_destroy};
