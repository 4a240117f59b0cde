// The card menus, one engine and a row per menu: the installer's card menu `win_card_manage`
// (register, list, delete a user card, delete all cards, copy the cards to another station),
// and the console's user-card menu `win_user_card_manage` and patrol-card menu
// `win_patrol_card_manage`. A menu keeps its form while one of its own windows runs, so that
// coming back shows it at once.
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

constexpr const char* kFocusPicture = "./Resources/img/7.ppng";
constexpr int kMaxIcons = 5;
constexpr int kIconWidth = 198;
constexpr int kIconHeight = 64;

constexpr int kTextDeleteFailed = 117;
constexpr int kTextNoCards = 199;
constexpr int kInfoTicks = 10;

// The management centre, which hears of every card deletion.
constexpr uint8_t kManageAddr[6] = {0x11, 0, 0, 0, 0, 0};
constexpr uint8_t kManageIp[4] = {10, 0, 0, 1};
constexpr int kCommandPort = 8300;

// What an icon does besides opening a window.
enum IconDo { OPEN, DELETE_ALL, COPY, NOTHING };

struct MenuIcon {
  int row, col;
  IconDo act;
  const char* window;  // OPEN: the window; COPY: the copy window
};

struct CardMenu {
  const char* name;
  const char* background;
  MenuIcon icons[kMaxIcons];
  int count;
  const char* parent;       // "*"
  uint32_t delete_type;     // delete all: 0 every card of every type, else that type only
  uint8_t notice_type;      // the type the management centre is told of
  int ask_text, done_text;  // delete all: question, done
};

constexpr CardMenu kMenus[] = {
    {"win_card_manage",
     "./Resources/img/card_manage.bin",
     {{48, 28, OPEN, "win_register_user_card"},
      {48, 250, OPEN, "win_user_card_info"},
      {120, 28, OPEN, "win_delete_user_card"},
      {120, 250, DELETE_ALL, nullptr},
      {192, 28, COPY, "win_copy_card"}},
     5, "win_system_settings", 0, CARD_TYPE_USER, 134, 147},
    {"win_user_card_manage",
     "./Resources/img/user_card_manage.bin",
     {{55, 28, OPEN, "win_register_user_card"},
      {55, 250, OPEN, "win_user_card_info"},
      {133, 28, OPEN, "win_delete_user_card"},
      {133, 250, DELETE_ALL, nullptr}},
     4, "win_card_manage", CARD_TYPE_USER, CARD_TYPE_USER, 134, 147},
    {"win_patrol_card_manage",
     "./Resources/img/patrol_card_manage.bin",
     {{48, 28, OPEN, "win_register_patrol_card"},
      {48, 250, OPEN, "win_patrol_card_info"},
      {120, 28, OPEN, "win_delete_patrol_card"},
      {120, 250, DELETE_ALL, nullptr},
      {192, 28, NOTHING, nullptr}},
     5, "win_card_manage", CARD_TYPE_PATROL, CARD_TYPE_PATROL, 133, 146},
};
constexpr int kMenuCount = static_cast<int>(sizeof kMenus / sizeof kMenus[0]);

void menu_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

// Icon tables of each menu, built once from the rows.
struct IconTable {
  ICON_T icons[kMaxIcons];
  IconTable() = default;
  explicit IconTable(const CardMenu& m) {
    for (int i = 0; i < m.count; ++i)
      icons[i] = {static_cast<uint32_t>(i), static_cast<uint32_t>(m.icons[i].row),
                  static_cast<uint32_t>(m.icons[i].col), kIconWidth, kIconHeight,
                  menu_icon_action};
  }
};
const IconTable kIconTables[kMenuCount] = {IconTable(kMenus[0]), IconTable(kMenus[1]),
                                           IconTable(kMenus[2])};

struct MenuState {
  FORM_T* form = nullptr;
  ICON_LST_T* icons = nullptr;
  PICTUREBOX_T* focus = nullptr;
};
MenuState g_state[kMenuCount];
int g_current = 0;  // the menu shown; one window runs at a time

template <int I>
void menu_destructor(void*, void*, void*) {
  inst_icon_menu_free(kMenus[I].name, &g_state[I].form, &g_state[I].icons, &g_state[I].focus);
}
constexpr destructor_fn kDestructors[kMenuCount] = {menu_destructor<0>, menu_destructor<1>,
                                                    menu_destructor<2>};

// The windows a menu opens; it keeps its form while they run. Windows are told by name (the
// directory may hold another record of the same window).
bool is_child(const CardMenu& m, const WINDOW_T* w) {
  if (w == nullptr || w->name == nullptr) return false;
  for (int i = 0; i < m.count; ++i)
    if (m.icons[i].window && std::strcmp(w->name, m.icons[i].window) == 0) return true;
  return false;
}

void focus_move(int id) {
  const CardMenu& m = kMenus[g_current];
  MenuState& s = g_state[g_current];
  if (s.focus == nullptr || id < 0 || id >= m.count) return;
  s.focus->row = m.icons[id].row;
  s.focus->col = m.icons[id].col;
}

void build(int index) {
  const CardMenu& m = kMenus[index];
  MenuState& s = g_state[index];
  s.form = form_new(m.background);
  if (s.form) form_load_window(m.name, s.form);
  s.icons = icon_lst_create(kIconTables[index].icons, m.count);
  if (s.form) {
    s.focus = picturebox_new(kFocusPicture, kIconWidth, kIconHeight);
    if (s.focus) {
      s.focus->visible = 1;
      s.form->add_res(s.form, s.focus);
    }
  }
  focus_move(s.icons ? s.icons->selected : 0);
  destructor_register(m.name, nullptr, nullptr, kDestructors[index]);
}

int menu_create(int index, const WINDOW_T* previous) {
  g_current = index;
  const CardMenu& m = kMenus[index];
  MenuState& s = g_state[index];
  if (!(is_child(m, previous) && s.form != nullptr)) {
    // From its parent (or anywhere else): a fresh form, the old one freed.
    destructor_unregister(m.name, 1);
    build(index);
  }
  this_form = s.form;
  if (s.form) form_show(s.form);
  return 0;
}

int menu_run(int index, qv_msg* message) {
  g_current = index;
  return inst_icon_menu_run(message, g_state[index].icons, kMenus[index].parent);
}

const WINDOW_T* menu_destroy(int index) {
  const WINDOW_T* next = next_window.load();
  if (!is_child(kMenus[index], next)) destructor_unregister(kMenus[index].name, 1);
  return next;
}

void delete_all_cards(const CardMenu& m) {
  const int answer = messagebox_run(kCardBoxTitle, m.ask_text, 0, MSGBOX_YES_NO);
  if (answer == MSGBOX_IDLE) {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    return;
  }
  if (answer != MSGBOX_OK) return;
  const int rc = m.delete_type == 0 ? delete_all_card()
                                    : delete_all_type_card(static_cast<int>(m.delete_type));
  if (rc != 0) {
    // The cards are still stored: the centre is not told otherwise.
    syslog_printf("%s: delete all failed\r\n", m.name);
    card_screen_info(kTextDeleteFailed, kInfoTicks);
    return;
  }
  const ACCESS_OPS_T* ops = access_ops();
  if (ops && ops->Send_DeleteAllCard)
    ops->Send_DeleteAllCard(kManageAddr, kManageIp, kCommandPort, m.notice_type);
  else
    debug_printf("Send_DeleteAllCard: no card family\r\n");
  card_screen_info(m.done_text, kInfoTicks);
}

void menu_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const CardMenu& m = kMenus[g_current];
  const int id = static_cast<int>(icon->id);
  if (id < 0 || id >= m.count) return;
  if (act->code == ICON_FOCUS) {
    focus_move(id);
    return;
  }
  if (act->code != ICON_CLICK) return;
  focus_move(id);
  const MenuIcon& i = m.icons[id];
  switch (i.act) {
    case OPEN: goto_window_by_name(i.window); break;
    case DELETE_ALL: delete_all_cards(m); break;
    case COPY:
      if (card_count_by_type(CARD_TYPE_ALL) <= 0)
        card_screen_info(kTextNoCards, kInfoTicks);
      else
        goto_window_by_name(i.window);
      break;
    case NOTHING: break;
  }
}

template <int I>
constexpr WINDOW_T menu_window() {
  return {kMenus[I].name, [](const WINDOW_T* p) { return menu_create(I, p); },
          [](qv_msg* m) { return menu_run(I, m); }, [] { return menu_destroy(I); }};
}

}  // namespace

const WINDOW_T win_card_manage = menu_window<0>();
const WINDOW_T win_user_card_manage = menu_window<1>();
const WINDOW_T win_patrol_card_manage = menu_window<2>();
