// The installer's windows in the window directory.
#include "gui/win_main.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"

void installer_windows_register() {
  // The braced list holds pointers to the const window records, and each one is handed to
  // menugui_register by address in the order listed.
  for (const WINDOW_T* w :
       {&win_input_pub_pwd, &win_input_private_pwd, &win_input_private_pwd_shortcode,
        &win_input_proj_pwd, &win_root,
        &win_system_settings, &win_config_settings, &win_password_manage, &win_alarm_setting,
        &win_lift_setting, &win_device_property, &win_dialing_setting,
        &win_wall_dialing_setting, &win_camera_set, &win_company_info, &win_version,
        &win_date_settings, &win_change_password, &win_change_project_password, &win_outdoor,
        &win_wall, &win_volume_settings, &win_unlock_time_setting,
        &win_floor_number_setting})
    menugui_register(w);
}
