// win_change_password (the door code) and win_change_project_password (the installer
// password): the current password, then the new one twice. Three wrong current passwords in
// a row lock the screen for 30 s; the count and the countdown live as long as the program.
#include <array>
#include <cstdio>
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

// Both new entries must hold exactly this many digits before they are compared and stored.
constexpr int kDigits = 6;
constexpr int kLockSeconds = 30;
constexpr int kMaxWrong = 3;

// One per window; the two differ only in which stored password they edit, where "*" leads and what
// they log, so every function below takes the Twin it works on.
struct Twin {
  const char* name;
  bool project;
  const char* back;  // "*" on an empty field
  const char* create_log;
  const char* correct_log;
  const char* destroy_log;
  // Kept for the program's life.
  int wrong;
  int countdown;
  uint32_t ticks;
  // The screen.
  int field;
  PWD_ENTRY_T entry[3];
  FORM_T* form;
  TEXTBOX_T* prompt;
  TEXTBOX_T* count_label;
};

Twin g_public = {"win_change_password", false, "win_password_manage", "press password now!\r\n",
                 "password correct!\r\n", "change_password_on_destroy\r\n", 0, kLockSeconds,
                 0, 0, {}, nullptr, nullptr, nullptr};
Twin g_project = {"win_change_project_password", true, "win_config_settings",
                  "press project_password now!\r\n", "project_password correct!\r\n",
                  "change_project_password_on_destroy\r\n", 0, kLockSeconds, 0, 0, {}, nullptr,
                  nullptr, nullptr};

// Callers take localcfg_lock around every read or write of the returned field.
std::array<char, 20>& stored_field(const Twin& t) {
  return t.project ? LocalCfg.Project_Pwd : LocalCfg.Public_Pwd;
}

// The entries keep pointers into the form, so they are dropped when it is freed; this_form is
// cleared only when it still points here.
void cleanup(void* param, void*, void*) {
  auto* t = static_cast<Twin*>(param);
  debug_printf(">hello, %s's destructor is called!\r\n", t->name);
  if (this_form == t->form) this_form = nullptr;
  form_delete(t->form);
  t->form = nullptr;
  t->prompt = t->count_label = nullptr;
  for (PWD_ENTRY_T& e : t->entry) {
    e.box = nullptr;
    pwd_entry_clear(&e);
  }
}

// Does nothing while the form has not been built.
void prompt(Twin* t, int text_id) {
  char id[12];
  if (t->prompt) textbox_settext(t->prompt, text_id_string(text_id, id));
}

// The prompt is changed and the form drawn before the box opens, so the new text is already in
// place beneath it.
void prompt_box(Twin* t, int text_id) {
  prompt(t, text_id);
  if (t->form) form_show(t->form);
  inst_box(text_id);
}

void show_fields(Twin* t) {
  for (int i = 0; i < 3; ++i)
    if (t->entry[i].box) t->entry[i].box->style = i == t->field ? kFrameOn : kFrameNone;
}

// The stored password is copied under the lock, forced to end in a terminator and wiped after the
// compare, as is the typed entry. A match resets the count and moves to the new password; a miss
// raises it, and the third miss in a row starts the lock that run and on_tick enforce.
void check_current(Twin* t) {
  char stored[20];
  {
    auto lk = localcfg_lock();
    std::memcpy(stored, stored_field(*t).data(), sizeof stored);
  }
  stored[sizeof stored - 1] = '\0';
  const bool ok = pwd_entry_matches(&t->entry[0], stored);
  std::memset(stored, 0, sizeof stored);
  pwd_entry_clear(&t->entry[0]);
  if (ok) {
    debug_printf("%s", t->correct_log);
    t->wrong = 0;
    t->field = 1;
    prompt(t, 70);
    return;
  }
  ++t->wrong;
  // Indexed by the count after a miss, so entry 0 is never used; the third miss shows prompt 69
  // and box 73.
  static constexpr int kPrompt[kMaxWrong + 1] = {0, 71, 72, 69};
  static constexpr int kBox[kMaxWrong + 1] = {0, 71, 72, 73};
  // Keeps the index inside the tables.
  if (t->wrong > kMaxWrong) t->wrong = kMaxWrong;
  prompt(t, kPrompt[t->wrong]);
  if (t->form) form_show(t->form);
  inst_box(kBox[t->wrong]);
}

// The old value is kept so a failed save can put it back, leaving memory matching the file; the
// new six digits go into a zeroed field.
void store(Twin* t) {
  std::array<char, 20> before;
  {
    auto lk = localcfg_lock();
    auto& f = stored_field(*t);
    before = f;
    f.fill('\0');
    std::memcpy(f.data(), t->entry[1].digits, kDigits);
  }
  // The new entries are cleared whether or not the save works.
  for (int i = 1; i < 3; ++i) pwd_entry_clear(&t->entry[i]);
  if (Save_CfgFile() != 0) {
    // The file keeps the old password: so does the station, and the installer must know.
    {
      auto lk = localcfg_lock();
      stored_field(*t) = before;
    }
    before.fill('\0');
    inst_error_box(kTextNotSaved);
    return;
  }
  before.fill('\0');
  inst_box(76);
  if (t->project)
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  else
    inst_open(t->back);
}

// A mismatch clears both new entries and returns to the first of them with box 77.
void compare_new(Twin* t) {
  if (std::strcmp(t->entry[1].digits, t->entry[2].digits) == 0) {
    store(t);
    return;
  }
  t->field = 1;
  pwd_entry_clear(&t->entry[1]);
  pwd_entry_clear(&t->entry[2]);
  prompt_box(t, 77);
}

// Digits and "*" act on the active entry, and "*" on an empty one leaves for t->back. "#" on the
// new entry with six digits compares at once when the repetition is already full, otherwise moves
// to it; "s" checks the current password only on the door-code window.
void on_key(Twin* t, char key) {
  PWD_ENTRY_T* e = &t->entry[t->field];
  if (key >= '0' && key <= '9') {
    pwd_entry_add(e, key, kDigits);
    return;
  }
  if (key == '*') {
    if (!pwd_entry_back(e)) inst_open(t->back);
    return;
  }
  switch (t->field) {
    case 0:
      if (key == '#' || (key == 's' && !t->project)) check_current(t);
      break;
    case 1:
      if (key == '#') {
        if (e->len < kDigits)
          prompt_box(t, 74);
        else if (t->entry[2].len == kDigits)
          compare_new(t);
        else
          t->field = 2, prompt(t, 75);
      } else if (key == 's' || key == 'w') {
        if (e->len == kDigits)
          t->field = 2, prompt(t, 75);
        else
          prompt_box(t, 74);
      }
      break;
    default:
      if (key == '#') {
        if (e->len < kDigits)
          prompt_box(t, 74);
        else
          compare_new(t);
      } else if (key == 's' || key == 'w') {
        t->field = 1;
        prompt(t, 70);
      }
      break;
  }
}

// Runs only during a lock: every 10 ticks one second is taken off and shown, 30 becoming "29 s".
// At 0 the lock ends, the count and countdown reset and the label empties.
void on_tick(Twin* t) {
  if (t->wrong < kMaxWrong) return;
  if (++t->ticks < 10) return;
  t->ticks = 0;
  --t->countdown;
  char text[20];
  std::snprintf(text, sizeof text, "%02d s", t->countdown);
  if (t->countdown <= 0) {
    t->countdown = kLockSeconds;
    t->wrong = 0;
    text[0] = '\0';
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
  }
  if (t->count_label) textbox_settext(t->count_label, text);
  if (t->form) form_show(t->form);
}

// An earlier form's destructor is unregistered first. On a failed form_new, this_form is left null
// and no destructor is registered.
int create(Twin* t) {
  if (t->form) destructor_unregister(t->name, 1);
  t->field = 0;
  for (PWD_ENTRY_T& e : t->entry) e = PWD_ENTRY_T{};
  t->form = form_new("./Resources/img/background.bin");
  this_form = t->form;
  if (t->form == nullptr) return 0;
  form_load_window(t->name, t->form);
  // Languages 6 and 7 start the fields at column 240 instead of 340, narrowing the captions, which
  // end 5 pixels left of them.
  const int left =
      (localcfg_get(&LocalCfg_T::Language) == 6 || localcfg_get(&LocalCfg_T::Language) == 7) ? 240
                                                                                             : 340;
  t->prompt = inst_caption(t->form, 40, 30, 75, 470, 66, FONT_PHRASE_24, 0);
  t->count_label = inst_field(t->form, 80, 50, 110, 200, kFrameNone, kWhite, 0, "");
  static constexpr int kCaption[3] = {66, 67, 68};
  static constexpr int kTop[3] = {115, 155, 195};
  for (int i = 0; i < 3; ++i) {
    inst_caption(t->form, kTop[i] + 5, 50, kTop[i] + 38, left - 5, kCaption[i], FONT_PHRASE_24, 0);
    t->entry[i].box = inst_field(t->form, kTop[i], left, kTop[i] + 40, 470,
                                 i == 0 ? kFrameOn : kFrameNone, 0xF800, 1, "");
  }
  destructor_register(t->name, nullptr, t, cleanup);
  form_show(t->form);
  debug_printf("%s", t->create_log);
  return 0;
}

// The form sees each key first; while locked the key goes no further, so nothing can be typed
// until on_tick lifts the lock.
int run(Twin* t, qv_msg* message) {
  if (message->type == MSG_TICK) {
    on_tick(t);
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  debug_printf("send key event\r\n");
  if (this_form) form_on_key(this_form, message);
  debug_printf("key event processed!\r\n");
  if (t->wrong >= kMaxWrong) return 0;
  on_key(t, menugui_key(message));
  show_fields(t);
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* destroy(Twin* t) {
  debug_printf("%s", t->destroy_log);
  destructor_unregister(t->name, 1);
  return next_window.load();
}

int pub_create(const WINDOW_T*) { return create(&g_public); }
int pub_run(qv_msg* m) { return run(&g_public, m); }
const WINDOW_T* pub_destroy() { return destroy(&g_public); }
int proj_create(const WINDOW_T*) { return create(&g_project); }
int proj_run(qv_msg* m) { return run(&g_project, m); }
const WINDOW_T* proj_destroy() { return destroy(&g_project); }

}  // namespace

// Failed-check count of either window, which outlives the window itself.
int change_password_attempts(bool project) { return project ? g_project.wrong : g_public.wrong; }

// Clears the count, lock countdown and tick count of both windows.
void change_password_reset() {
  for (Twin* t : {&g_public, &g_project}) {
    t->wrong = 0;
    t->countdown = kLockSeconds;
    t->ticks = 0;
  }
}

const WINDOW_T win_change_password = {"win_change_password", pub_create, pub_run, pub_destroy};
const WINDOW_T win_change_project_password = {"win_change_project_password", proj_create,
                                              proj_run, proj_destroy};
