// The password windows' frame blink, unlock report, password check and message step.
#include "menugui/pwd_window.h"

#include <array>
#include <cassert>
#include <cstring>

#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "net/call_ops.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"

namespace {
// Passed to the door and card family as the management centre's command port for the unlock
// upload.
constexpr int kCommandPort = 8300;

}  // namespace


// Counts every call and acts on two counts only, giving an 11-tick cycle: ticks 1 to 7 return
// false, tick 8 sets style 1, ticks 9 and 10 return false, and tick 11 sets style 4 and restarts
// the count. With a null box the count still advances and true is still returned.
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
    // Address and IP are copied under the configuration lock and the lock is released before the
    // report goes out.
    auto lk = localcfg_lock();
    addr = LocalCfg.Manage_Addr;
    ip = LocalCfg.Manage_IP;
  }
  static constexpr uint8_t kExtra[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const CALL_EXT_OPS_T* ops = call_ext_ops();
  // Either the family or its Send_UnlockUpLoad entry may be missing; then the reason is only
  // logged.
  if (ops && ops->Send_UnlockUpLoad)
    ops->Send_UnlockUpLoad(addr.data(), ip.data(), kCommandPort, reason, kExtra);
  else
    syslog_printf("unlock report %d: door and card family not in the station\r\n", reason);
}

// Keys other than digits, '*' and '#' are ignored here.
void pwd_entry_key(PWD_ENTRY_T* entry, char key, int max, void (*confirm)()) {
  if (key >= '0' && key <= '9') {
    pwd_entry_add(entry, key, max);
  } else if (key == '*') {
    // pwd_entry_back returning false is taken as an empty entry.
    if (!pwd_entry_back(entry)) goto_window(win_windows().home);
  } else if (key == '#') {
    confirm();
  }
}

bool pwd_entry_matches_cfg(const PWD_ENTRY_T* entry, const char* field, size_t size) {
  char stored[32];
  // The field, terminator included, must fit the 32-byte local copy.
  assert(size > 0 && size <= sizeof stored);
  {
    auto lk = localcfg_lock();
    std::memcpy(stored, field, size);
  }
  // The last byte is forced to zero so the comparison stays inside the copy; with size 7, bytes 0
  // to 5 are compared and byte 6 never is.
  stored[size - 1] = '\0';
  const bool match = pwd_entry_matches(entry, stored);
  // The whole buffer is wiped, not only the copied bytes.
  mem_wipe(stored, sizeof stored);
  return match;
}

void pwd_window_free(const char* name, FORM_T** form, PWD_ENTRY_T* entry) {
  debug_printf(">hello, %s's destructor is called!\r\n", name);
  // this_form is cleared before the delete so it never points at a freed form.
  if (this_form == *form) this_form = nullptr;
  form_delete(*form);
  *form = nullptr;
  // The box belonged to the form just deleted, so the entry drops it before clearing.
  entry->box = nullptr;
  pwd_entry_clear(entry);
}

int pwd_window_run(qv_msg* message, PWD_ENTRY_T* entry, PWD_BLINK_T* blink, int max,
                   void (*confirm)()) {
  switch (message->type) {
    case MSG_TICK:
      // A tick returns early: the form is drawn only when the blink changed the frame.
      if (pwd_blink_tick(blink, entry->box) && this_form) form_show(this_form);
      return 0;
    case MSG_CARD:
      screen_card_result(static_cast<const uint8_t*>(message->buf), message->length, true);
      break;
    case MSG_KEY:
      // The form sees the key first, then the entry.
      if (this_form) form_on_key(this_form, message);
      pwd_entry_key(entry, menugui_key(message), max, confirm);
      break;
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}
