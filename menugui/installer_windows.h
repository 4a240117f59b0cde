// The installer's windows: the password and login windows opened from the idle screen, the
// installer menu tree behind the login, and the value screens it opens.
#pragma once

#include <cstdint>

struct WINDOW_T;

// Door code, resident password (by room, by short code), installer login.
extern const WINDOW_T win_input_pub_pwd;
extern const WINDOW_T win_input_private_pwd;
extern const WINDOW_T win_input_private_pwd_dulvin;  // the sibling model's rooms: 1 to 1900
extern const WINDOW_T win_input_private_pwd_shortcode;
extern const WINDOW_T win_input_proj_pwd;
// Menus and option screens.
extern const WINDOW_T win_root;
extern const WINDOW_T win_system_settings;
extern const WINDOW_T win_config_settings;
extern const WINDOW_T win_password_manage;
extern const WINDOW_T win_alarm_setting;
extern const WINDOW_T win_lift_setting;
extern const WINDOW_T win_device_property;
extern const WINDOW_T win_dialing_setting;
extern const WINDOW_T win_wall_dialing_setting;
extern const WINDOW_T win_camera_set;
extern const WINDOW_T win_company_info;
extern const WINDOW_T win_version;
// Value screens.
extern const WINDOW_T win_date_settings;
extern const WINDOW_T win_change_password;
extern const WINDOW_T win_change_project_password;
extern const WINDOW_T win_outdoor;
extern const WINDOW_T win_wall;
extern const WINDOW_T win_volume_settings;
extern const WINDOW_T win_unlock_time_setting;
extern const WINDOW_T win_floor_number_setting;

// Registers every window above in the window directory (start-up).
void installer_windows_register();

// Wrong-attempt counts of the two password change screens (kept for the program's life),
// and their lock countdowns in seconds: tests start from a known state with the reset.
int change_password_attempts(bool project);
void change_password_reset();

