// Stand-ins for start-up steps whose subsystems are not in the station yet (see the header).
// Each comment names what the stand-in waits for.
#include "vorn/startup_pending.h"

#include <unistd.h>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/system_state.h"

namespace {

[[noreturn]] void block_forever() {
  for (;;) ::pause();
}

// How long a factory reset's last box stays before the program ends.
constexpr unsigned kEndProgramDelaySeconds = 3;

}  // namespace

// Waits for: door lock, GPIO, alarms and lights.
int pending_gpio_ctrl_init() { return -1; }
// Waits for: voice-processor tuning port.
int pending_fm1188_debug_init() { return -1; }
// Waits for: door lock. The card decision and remote unlocks reach the relay through these.
void pending_locker_unlock() { debug_printf("Door_Open: no lock in the station yet\r\n"); }
void pending_locker_clear_held_open() {}
// Waits for: door and card command family (lift control, card-change notices).
int pending_qv_elevator_ctrl(int, int, int, const uint8_t*, const uint8_t*) { return -1; }
void pending_Send_DeleteAllCard(const uint8_t*, const uint8_t*, int, uint8_t) {}
// Waits for: MCU link and card reader.
int pending_mcu_query_version() { return -1; }
void pending_mcu_set_edition() {}
void pending_mcu_spk_volume_timer_cb() {}
void pending_mcu_watchdog_start() {}
// Waits for: door lock.
void pending_locker_tick() {}
// Waits for: production-test service.
void pending_test_code_load() {}

// Waits for: MCU link.
int pending_mcu_read_mac(uint8_t*) { return -1; }
// Waits for: the interface helpers of the ARP part; the board already sets the address.
int pending_set_mac_addr(const char* ifname, const uint8_t* mac) {
  return board_net_set_mac(ifname, mac) == 0 ? 0 : -1;
}
// Waits for: ARP probing.
int pending_Arp_Send_Probe(const uint8_t*, const uint8_t*, const uint8_t*, const char*) {
  return -1;
}

// Waits for: MCU link.
void pending_mcu_set_spk_volume(int step) {
  debug_printf("speaker step %d not sent: no MCU link yet\n", step);
}
// Waits for: voice-processor driver and its settings file.
int pending_load_fm1188_config() { return -1; }
// Waits for: door and card command family.
int pending_send_delete_all_card(const uint8_t*, const uint8_t*, int, int type) {
  syslog_printf("<note>deletion of cards of type %d not reported: no card family yet\r\n",
                type);
  return -1;
}
// Waits for: an orderly end of the program's threads and devices.
void pending_end_program(int status) {
  ::sleep(kEndProgramDelaySeconds);
  system_exit(status);
}

// Waits for: factory test-mode server.
void* pending_udp_server(void*) { block_forever(); }
// Waits for: MCU link and card reader.
void* pending_thread_card_reader(void*) { block_forever(); }

// The thread stand-ins never register: a registered name means a running service.
// Waits for: card database transfer over TCP.
void* pending_tcp_server(void*) { block_forever(); }
// Waits for: ARP probing and address conflict.
void* pending_thread_arpping(void*) { block_forever(); }
// Waits for: MCU link (handshake thread).
void* pending_clasp_heads_mcu(void*) { block_forever(); }
// Waits for: automatic test service.
void* pending_KeyRecThread_Fun(void*) { block_forever(); }
void* pending_auto_test_send_fun(void*) { block_forever(); }
