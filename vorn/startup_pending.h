// Stand-ins for start-up steps whose subsystems are not in the station yet.
//
// Each is named after the function it stands for, with the prefix "pending_", and does
// nothing: it returns the value of "nothing there" (no device, nothing done) and claims no
// success it did not have. A thread stand-in blocks without registering: the registry (and
// the status screen that lists it) shows only threads that really run, while the thread
// table and its failure rules are the real ones.
//
// When a subsystem lands, its issue deletes its stand-ins here and calls the real function
// from the start-up sequence (vorn/system_init.cpp, thread_table.cpp) or installs it in
// vorn/install_hooks.cpp.
#pragma once

#include <cstdint>

// ---- system_init steps --------------------------------------------------------------------

// Production test: the test code.

// ---- hooks of the runtime's start-up functions (StartupHooks) ------------------------------


// ---- hooks of the configuration (LocalCfgHooks) -----------------------------------------

// End of the program after a factory reset: lets the box be seen for 3 s, then the quick
// exit with the status, which the launcher counts and answers with a restart.
[[noreturn]] void pending_end_program(int status);

// ---- hooks of the card worker and the access decision (ACCESS_OPS_T) -----------------------


// ---- service threads (thread table) ---------------------------------------------------------

// Each blocks for ever without registering; the comment names what the real thread will
// register as.
