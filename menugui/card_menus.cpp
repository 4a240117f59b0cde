// win_card_manage: the installer's card menu. Five icons: register a user card, the list of
// user cards, delete a user card, delete all cards, copy the cards to another station.
// The form is kept while a child window runs, so that coming back shows it at once.
#include <cstring>

#include "access/access_ops.h"
#include "access/card.h"
#include "access/card_table.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/icon_list.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kName = "win_card_manage";
constexpr const char* kBackground = "./Resources/img/card_manage.bin";
constexpr const char* kFocusPicture = "./Resources/img/7.ppng";
constexpr int kIcons = 5;
constexpr int kIconWidth = 198;
constexpr int kIconHeight = 64;

constexpr int kTextDeleteAllAsk = 134;
constexpr int kTextAllDeleted = 147;
constexpr int kTextDeleteFailed = 117;
constexpr int kTextNoCards = 199;
constexpr int kInfoTicks = 10;

// The management centre, which hears of every card deletion.
constexpr uint8_t kManageAddr[6] = {0x11, 0, 0, 0, 0, 0};
constexpr uint8_t kManageIp[4] = {10, 0, 0, 1};
constexpr int kCommandPort = 8300;

void card_manage_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

const ICON_T kCardManageIcons[kIcons] = {
    {0, 48, 28, kIconWidth, kIconHeight, card_manage_icon_action},
    {1, 48, 250, kIconWidth, kIconHeight, card_manage_icon_action},
    {2, 120, 28, kIconWidth, kIconHeight, card_manage_icon_action},
    {3, 120, 250, kIconWidth, kIconHeight, card_manage_icon_action},
    {4, 192, 28, kIconWidth, kIconHeight, card_manage_icon_action},
};

FORM_T* g_form = nullptr;
ICON_LST_T* g_icons = nullptr;
PICTUREBOX_T* g_focus = nullptr;

void card_manage_destructor(void*, void*, void*) {
  inst_icon_menu_free(kName, &g_form, &g_icons, &g_focus);
}

// The windows this menu opens; it keeps its form while they run. Windows are told by name
// (the directory may hold another record of the same window).
bool is_child(const WINDOW_T* w) {
  if (w == nullptr || w->name == nullptr) return false;
  for (const char* name : {"win_register_user_card", "win_user_card_info",
                           "win_delete_user_card", "win_copy_card"})
    if (std::strcmp(w->name, name) == 0) return true;
  return false;
}

void focus_move(int id) {
  if (g_focus == nullptr || id < 0 || id >= kIcons) return;
  g_focus->row = static_cast<int32_t>(kCardManageIcons[id].row);
  g_focus->col = static_cast<int32_t>(kCardManageIcons[id].col);
}

void build() {
  g_form = form_new(kBackground);
  if (g_form) form_load_window(kName, g_form);
  g_icons = icon_lst_create(kCardManageIcons, kIcons);
  if (g_form) {
    g_focus = picturebox_new(kFocusPicture, kIconWidth, kIconHeight);
    if (g_focus) {
      g_focus->visible = 1;
      g_form->add_res(g_form, g_focus);
    }
  }
  focus_move(g_icons ? g_icons->selected : 0);
  destructor_register(kName, nullptr, nullptr, card_manage_destructor);
}

int card_manage_on_create(const WINDOW_T* previous) {
  if (!(is_child(previous) && g_form != nullptr)) {
    // From the system settings (or anywhere else): a fresh form, the old one freed.
    destructor_unregister(kName, 1);
    build();
  }
  this_form = g_form;
  if (g_form) form_show(g_form);
  return 0;
}

int card_manage_on_run(qv_msg* message) {
  return inst_icon_menu_run(message, g_icons, "win_system_settings");
}

const WINDOW_T* card_manage_on_destroy() {
  const WINDOW_T* next = next_window.load();
  if (!is_child(next)) destructor_unregister(kName, 1);
  return next;
}

void delete_all_cards() {
  const int answer = messagebox_run(kCardBoxTitle, kTextDeleteAllAsk, 0, MSGBOX_YES_NO);
  if (answer == MSGBOX_IDLE) {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    return;
  }
  if (answer != MSGBOX_OK) return;
  if (delete_all_card() != 0) {
    // The cards are still stored: the centre is not told otherwise.
    syslog_printf("delete_all_card failed\r\n");
    card_screen_info(kTextDeleteFailed, kInfoTicks);
    return;
  }
  const ACCESS_OPS_T* ops = access_ops();
  if (ops && ops->Send_DeleteAllCard)
    ops->Send_DeleteAllCard(kManageAddr, kManageIp, kCommandPort, CARD_TYPE_USER);
  else
    debug_printf("Send_DeleteAllCard: no card family\r\n");
  card_screen_info(kTextAllDeleted, kInfoTicks);
}

void card_manage_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const int id = static_cast<int>(icon->id);
  if (act->code == ICON_FOCUS) {
    focus_move(id);
    return;
  }
  if (act->code != ICON_CLICK) return;
  focus_move(id);
  switch (id) {
    case 0: goto_window_by_name("win_register_user_card"); break;
    case 1: goto_window_by_name("win_user_card_info"); break;
    case 2: goto_window_by_name("win_delete_user_card"); break;
    case 3: delete_all_cards(); break;
    case 4:
      if (card_count_by_type(CARD_TYPE_ALL) <= 0)
        card_screen_info(kTextNoCards, kInfoTicks);
      else
        goto_window_by_name("win_copy_card");
      break;
    default: break;
  }
}

}  // namespace

const WINDOW_T win_card_manage = {kName, card_manage_on_create, card_manage_on_run,
                                  card_manage_on_destroy};
