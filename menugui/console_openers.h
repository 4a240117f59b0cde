// Console commands that open settings windows by name (the settings menu's "action" lines
// and the debug console reach them; no key of the station does). Each makes its window the
// next one, leaves the current window after the message in hand and keeps the settings
// menu's level, as the menu's own window openers do.
#pragma once

void set_date();
void change_password();
void change_project_password();
// Does nothing: the floor is set from the lift settings.
void set_floor_number();
void set_equipment_attribute();
void check_version();

// Opens the production configuration tool's status screen the same way (not in the console
// table: nothing calls it).
void product_config_open();

// Links the commands above into the console table.
void console_openers_bind();
