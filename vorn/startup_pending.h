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
void pending_test_code_load();

// ---- hooks of the runtime's start-up functions (StartupHooks) ------------------------------

// Interface helpers: the MAC is set through the board (its result); no ARP probe is sent
// (-1).
int pending_set_mac_addr(const char* ifname, const uint8_t mac[6]);
int pending_Arp_Send_Probe(const uint8_t target_ip[4], const uint8_t sender_ip[4],
                           const uint8_t mac[6], const char* ifname);

// ---- hooks of the configuration (LocalCfgHooks) -----------------------------------------

// End of the program after a factory reset: lets the box be seen for 3 s, then the quick
// exit with the status, which the launcher counts and answers with a restart.
[[noreturn]] void pending_end_program(int status);

// ---- event threads (start_event_threads) --------------------------------------------------

// Factory test-mode server (UDP 8400): blocks.
void* pending_udp_server(void*);

// ---- hooks of the card worker and the access decision (ACCESS_OPS_T) -----------------------


// ---- service threads (thread table) ---------------------------------------------------------

// Each blocks for ever without registering; the comment names what the real thread will
// register as.
void* pending_thread_arpping(void*);            // "arpping"
void* pending_KeyRecThread_Fun(void*);          // "KeyRecThread_Fun"
void* pending_auto_test_send_fun(void*);        // "auto_test_send_fun"
