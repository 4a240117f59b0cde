// The one place where the station's hook tables are filled.
//
// A lower folder reaches a higher one only through a table of function pointers that it
// declares itself. This program's folder knows every subsystem, so it fills all of them here,
// once, on the main thread before start-up creates its first thread: no thread ever sees a
// table half filled or refilled.
#pragma once

// Installs every table: the runtime's start-up functions (StartupHooks) and configuration
// (LocalCfgHooks); call control's media, screen and neighbouring-family tables
// (CALL_MEDIA_OPS_T, CALL_UI_OPS_T, CALL_EXT_OPS_T); the voice processor's switches
// (FM1188_OPS_T); the window manager's hooks (WIN_HOOKS_T); the screens' hooks
// (SCREEN_HOOKS_T) and their windows; the door's (ACCESS_OPS_T lock slots, GPIO_HOOKS_T,
// MCU_HOOKS_T) and the reboot path. Called first by main.
void startup_install_hooks();
