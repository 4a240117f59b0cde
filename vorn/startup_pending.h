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

// GPIO device and the lock object: -1, no device opened.
int pending_gpio_ctrl_init();
// Voice-processor tuning port (UDP 1188): -1, no port.
int pending_fm1188_debug_init();
// MCU link: version query, edition command, speaker-volume timer callback, MCU watchdog.
int pending_mcu_query_version();
void pending_mcu_set_edition();
void pending_mcu_spk_volume_timer_cb();
void pending_mcu_watchdog_start();
// Lock object: its tick (every tick, on the timer thread).
void pending_locker_tick();
// Production test: the test code.
void pending_test_code_load();

// ---- hooks of the runtime's start-up functions (StartupHooks) ------------------------------

// MCU link: no MCU answered (-1), so start-up derives the default MAC.
int pending_mcu_read_mac(uint8_t mac[6]);
// Interface helpers: the MAC is set through the board (its result); no ARP probe is sent
// (-1).
int pending_set_mac_addr(const char* ifname, const uint8_t mac[6]);
int pending_Arp_Send_Probe(const uint8_t target_ip[4], const uint8_t sender_ip[4],
                           const uint8_t mac[6], const char* ifname);

// ---- hooks of the configuration (LocalCfgHooks) -----------------------------------------

// MCU link: the speaker step is not sent (logged).
void pending_mcu_set_spk_volume(int step);
// Voice-processor settings file: not read (-1).
int pending_load_fm1188_config();
// Door-and-card family: the deletion is not reported (-1, logged).
int pending_send_delete_all_card(const uint8_t addr[6], const uint8_t ip[4], int port,
                                 int type);
// End of the program after a factory reset: lets the box be seen for 3 s, then the quick
// exit with the status, which the launcher counts and answers with a restart.
[[noreturn]] void pending_end_program(int status);

// ---- event threads (start_event_threads) --------------------------------------------------

// Factory test-mode server (UDP 8400), card reader: block.
void* pending_udp_server(void*);
void* pending_thread_card_reader(void*);

// ---- hooks of the card worker and the access decision (ACCESS_OPS_T) -----------------------

// The lock: no relay to switch, so nothing opens; no held-open flag to clear.
void pending_locker_unlock();
void pending_locker_clear_held_open();
// Door and card family: no lift call is sent (-1); the delete-all notice is not sent.
int pending_qv_elevator_ctrl(int floor, int all_floors, int control, const uint8_t dev[6],
                             const uint8_t* bitmap);
void pending_Send_DeleteAllCard(const uint8_t addr[6], const uint8_t ip[4], int port,
                                uint8_t card_type);

// ---- service threads (thread table) ---------------------------------------------------------

// Each blocks for ever without registering; the comment names what the real thread will
// register as.
void* pending_tcp_server(void*);                // "tcp_server"
void* pending_thread_arpping(void*);            // "arpping"
void* pending_clasp_heads_mcu(void*);           // "clasp_heads_mcu"
void* pending_KeyRecThread_Fun(void*);          // "KeyRecThread_Fun"
void* pending_auto_test_send_fun(void*);        // "auto_test_send_fun"
