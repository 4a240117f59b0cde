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

// Waits for: production-test service.
void pending_test_code_load() {}

// Waits for: the interface helpers of the ARP part; the board already sets the address.
int pending_set_mac_addr(const char* ifname, const uint8_t* mac) {
  return board_net_set_mac(ifname, mac) == 0 ? 0 : -1;
}
// Waits for: ARP probing.
int pending_Arp_Send_Probe(const uint8_t*, const uint8_t*, const uint8_t*, const char*) {
  return -1;
}

// Waits for: an orderly end of the program's threads and devices.
void pending_end_program(int status) {
  ::sleep(kEndProgramDelaySeconds);
  system_exit(status);
}

// Waits for: factory test-mode server.
void* pending_udp_server(void*) { block_forever(); }

// The thread stand-ins never register: a registered name means a running service.
// Waits for: ARP probing and address conflict.
void* pending_thread_arpping(void*) { block_forever(); }
// Waits for: automatic test service.
void* pending_KeyRecThread_Fun(void*) { block_forever(); }
void* pending_auto_test_send_fun(void*) { block_forever(); }
