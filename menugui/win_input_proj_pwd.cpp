// win_input_proj_pwd: the installer login. The installer password opens the installer menu;
// the master code, typed within 30 s after start-up, puts the installer password back to its
// default.
#include <cstring>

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
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/settings.h"

namespace {

constexpr const char* kName = "win_input_proj_pwd";
constexpr const char* kCacheName = "input_pro_pwd";
constexpr int kMaxDigits = 6;
// The master code's length: only while the start-up window is open.
constexpr int kMaxDigitsAtStart = 8;

FORM_T* g_form = nullptr;
PWD_ENTRY_T g_entry{};
PWD_BLINK_T g_blink{};

void proj_cleanup(void*, void*, void*) { pwd_window_free(kName, &g_form, &g_entry); }

void reset_project_password() {
  char pwd[sizeof LocalCfg.Project_Pwd] = {};
  if (station_secret_get("project_pwd", pwd, sizeof pwd) == 1)
    debug_printf("have project_pwd \r\n");
  else
    debug_printf("no project_pwd\r\n");
  decltype(LocalCfg.Project_Pwd) before{};
  {
    auto lk = localcfg_lock();
    before = LocalCfg.Project_Pwd;
    LocalCfg.Project_Pwd.fill('\0');
    std::memcpy(LocalCfg.Project_Pwd.data(), pwd, std::strlen(pwd));
  }
  mem_wipe(pwd, sizeof pwd);
  if (Save_CfgFile() != 0) {
    // The file keeps the old password: so does the station, and the installer is told.
    {
      auto lk = localcfg_lock();
      LocalCfg.Project_Pwd = before;
    }
    inst_error_box(kTextNotSaved);
  } else {
    messagebox_run(12, 176, 15, MSGBOX_OK_ONLY);
  }
  before.fill('\0');
  goto_window(win_windows().home);
}

void confirm() {
  const bool login =
      pwd_entry_matches_cfg(&g_entry, LocalCfg.Project_Pwd.data(), sizeof LocalCfg.Project_Pwd);
  char master[sizeof LocalCfg.Project_Pwd] = {};
  station_secret_get("master_code", master, sizeof master);
  const bool reset = !login && pwd_entry_matches(&g_entry, master);
  mem_wipe(master, sizeof master);
  pwd_entry_clear(&g_entry);
  if (login) {
    debug_printf("password correct!\r\n");
    inst_open("win_root");
  } else if (reset) {
    reset_project_password();
  } else {
    messagebox_run(12, 16, 15, MSGBOX_OK_ONLY);
  }
}

int max_digits() {
  return Local.startup_window_flag.load() == 1 ? kMaxDigitsAtStart : kMaxDigits;
}

int proj_on_create(const WINDOW_T*) {
  if (g_form) destructor_unregister_by_func(proj_cleanup, 1);
  g_form = form_new("./Resources/img/login_system.bin");
  this_form = g_form;
  g_entry = PWD_ENTRY_T{};
  g_blink = PWD_BLINK_T{};
  if (g_form == nullptr) return 0;
  form_load_window(kName, g_form);
  g_entry.box = inst_field(g_form, 120, 160, 145, 315, kFrameOn, kWhite, 1, "");
  if (g_entry.box) g_entry.box->alpha = 24;
  destructor_register(kCacheName, nullptr, nullptr, proj_cleanup);
  debug_printf("start to show form!\r\n");
  form_show(g_form);
  return 0;
}

int proj_on_run(qv_msg* message) {
  return pwd_window_run(message, &g_entry, &g_blink, max_digits(), confirm);
}

const WINDOW_T* proj_on_destroy() {
  destructor_unregister_by_func(proj_cleanup, 1);
  // Also when the form could not be made (no destructor was registered): no digit typed here
  // outlives the window.
  g_entry.box = nullptr;
  pwd_entry_clear(&g_entry);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_input_proj_pwd = {kName, proj_on_create, proj_on_run, proj_on_destroy};
