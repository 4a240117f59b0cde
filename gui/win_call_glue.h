// The window manager's side of call control: the window table call control posts through
// (call events, notices, the talk window) and the call facts the window manager asks for
// (monitoring, taken-over calls, the monitoring hang-up).
#pragma once

#include "net/call_ops.h"

struct WINDOW_T;

// Installs call control's window table and the window manager's call hooks (the other
// hooks are kept). The main program does it before its threads start; until win_main's
// queue is up, what call control posts is dropped as for any sender.
void win_call_glue_install();

// The window record of a window call control names (CALL_WIN_CURRENT: the current window).
const WINDOW_T* win_call_window(CALL_WINDOW window);
