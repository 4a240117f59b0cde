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

// Checks the public door code typed through the shared pwd_window helpers. pub_on_run passes keys
// to pwd_window_run with a six-digit limit and confirm as its callback. confirm opens the door and
// reports reason 27 on a match; otherwise it reports 11 and shows text 16.
constexpr const char* kName = "win_input_pub_pwd";
constexpr int kMaxDigits = 6;
constexpr uint8_t kReasonOpened = 0x1B;
constexpr uint8_t kReasonRefused = 0x0B;

FORM_T* g_form = nullptr;
PWD_ENTRY_T g_entry{};
PWD_BLINK_T g_blink{};

void pub_cleanup(void*, void*, void*) { pwd_window_free(kName, &g_form, &g_entry); }

void confirm() {
  // A matching code is still refused while PublicPwd_Off is nonzero.
  const bool match =
      pwd_entry_matches_cfg(&g_entry, LocalCfg.Public_Pwd.data(), sizeof LocalCfg.Public_Pwd) &&
      localcfg_get(&LocalCfg_T::PublicPwd_Off) == 0;
  // Cleared before either outcome, so the digits do not outlive the check.
  pwd_entry_clear(&g_entry);
  if (match) {
    debug_printf("password correct!\r\n");
    Door_Open();
    pwd_unlock_report(kReasonOpened);
    messagebox_run(12, 7, 20, MSGBOX_OK_ONLY);
    // Only a match leaves the window; after a refusal the screen stays for another try.
    goto_window(win_windows().home);
    debug_printf("return2home\r\n");
  } else {
    pwd_unlock_report(kReasonRefused);
    messagebox_run(12, 16, 15, MSGBOX_OK_ONLY);
  }
}

int pub_on_create(const WINDOW_T*) {
  // A form still held from an earlier open has its destructor unregistered first.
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
  return pwd_window_run(message, &g_entry, &g_blink, kMaxDigits, confirm);
}

const WINDOW_T* pub_on_destroy() {
  destructor_unregister(kName, 1);
  // Also when the form could not be made (no destructor was registered): no digit typed here
  // outlives the window.
  g_entry.box = nullptr;
  pwd_entry_clear(&g_entry);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_input_pub_pwd = {kName, pub_on_create, pub_on_run, pub_on_destroy};
