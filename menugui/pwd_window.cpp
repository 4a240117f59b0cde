// The password windows' frame blink and unlock report.
#include "menugui/pwd_window.h"

#include <array>

#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "net/call_ops.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {
constexpr int kCommandPort = 8300;
}  // namespace

bool pwd_blink_tick(PWD_BLINK_T* blink, TEXTBOX_T* box) {
  ++blink->count;
  if (blink->count == 8) {
    if (box) box->style = 1;
    return true;
  }
  if (blink->count >= 11) {
    if (box) box->style = 4;
    blink->count = 0;
    return true;
  }
  return false;
}

void pwd_unlock_report(uint8_t reason) {
  std::array<uint8_t, 6> addr;
  std::array<uint8_t, 4> ip;
  {
    auto lk = localcfg_lock();
    addr = LocalCfg.Manage_Addr;
    ip = LocalCfg.Manage_IP;
  }
  static constexpr uint8_t kExtra[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const CALL_EXT_OPS_T* ops = call_ext_ops();
  if (ops && ops->Send_UnlockUpLoad)
    ops->Send_UnlockUpLoad(addr.data(), ip.data(), kCommandPort, reason, kExtra);
  else
    syslog_printf("unlock report %d: door and card family not in the station\r\n", reason);
}

void pwd_entry_key(PWD_ENTRY_T* entry, char key, int max, void (*confirm)()) {
  if (key >= '0' && key <= '9') {
    pwd_entry_add(entry, key, max);
  } else if (key == '*') {
    if (!pwd_entry_back(entry)) goto_window(win_windows().home);
  } else if (key == '#') {
    confirm();
  }
}
