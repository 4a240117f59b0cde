// The card windows' console commands.
#include "menugui/card_console.h"

#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "runtime/console.h"

namespace {

// The target window is stored before the current form is asked to exit, and then menu mode 1 is
// set.
void open_window(const char* name) {
  next_window.store(menugui_window(name));
  this_form_exit.store(1);
  set_menu_mode(1);
}

}  // namespace

// The int argument is ignored; each command only opens its window.
void list_user_card(int) { open_window("win_list_user_card"); }
void register_user_card(int) { open_window("win_user_card_manage"); }
void delete_user_card(int) { open_window("win_delete_user_card"); }
void list_patrol_card(int) { open_window("win_list_patrol_card"); }
void register_patrol_card(int) { open_window("win_patrol_card_manage"); }
void delete_patrol_card(int) { open_window("win_delete_patrol_card"); }
// Unlike the six card commands, this one takes no argument.
void copy_card_data() { open_window("win_xfer_card_data"); }

// Each of the seven commands is bound under a console name equal to its function name.
void card_console_bind() {
  console_bind_function<&list_user_card>("list_user_card");
  console_bind_function<&register_user_card>("register_user_card");
  console_bind_function<&delete_user_card>("delete_user_card");
  console_bind_function<&list_patrol_card>("list_patrol_card");
  console_bind_function<&register_patrol_card>("register_patrol_card");
  console_bind_function<&delete_patrol_card>("delete_patrol_card");
  console_bind_function<&copy_card_data>("copy_card_data");
}
