// The console's settings-window openers.
#include "menugui/console_openers.h"

#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "runtime/console.h"

namespace {

// Sets the window to open next and tells the current window to leave. Menu mode 1 keeps the
// settings menu's level.
void open_by_console(const char* name) {
  next_window.store(menugui_window(name));
  this_form_exit.store(1);
  set_menu_mode(1);
}

}  // namespace

void set_date() { open_by_console("win_date_settings"); }
void change_password() { open_by_console("win_change_password"); }
void change_project_password() { open_by_console("win_change_project_password"); }
void set_floor_number() {}
void set_equipment_attribute() { open_by_console("win_equipment_attribute_setting"); }
void check_version() { open_by_console("win_version"); }
void product_config_open() { open_by_console("win_product_config"); }

// Binds six commands. product_config_open is not in the table.
void console_openers_bind() {
  console_bind_function<&set_date>("set_date");
  console_bind_function<&change_password>("change_password");
  console_bind_function<&change_project_password>("change_project_password");
  console_bind_function<&set_floor_number>("set_floor_number");
  console_bind_function<&set_equipment_attribute>("set_equipment_attribute");
  console_bind_function<&check_version>("check_version");
}
