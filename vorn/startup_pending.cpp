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

// Waits for: video client and the shared video block.
int pending_video_init() {
  syslog_printf("<note>video block not attached: no video client yet\r\n");
  return -1;
}
// Waits for: resident directory.
int pending_resident_udp_init() { return -1; }
// Waits for: voice-processor tuning port.
int pending_fm1188_debug_init() { return -1; }
// Waits for: file transfer and software update.
void pending_file_transfer_list_init() {}
// Waits for: short-code directory.
void pending_shortcode_db_check() {}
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

// Waits for: voice-processor driver and its settings file.
int pending_load_fm1188_config() { return -1; }
// Waits for: an orderly end of the program's threads and devices.
void pending_end_program(int status) {
  ::sleep(kEndProgramDelaySeconds);
  system_exit(status);
}

// Waits for: factory test-mode server.
void* pending_udp_server(void*) { block_forever(); }

// Waits for: short-code directory and worker.
int pending_shortcode_send_msg(uint32_t type, const void* request) {
  const auto* r = static_cast<const uint8_t*>(request);
  syslog_printf("shortcode request %d (type %u): no short-code worker yet\r\n", r ? r[0] : -1,
                type);
  return -1;
}
int pending_shortcode_get_by_unit() { return 0; }

// The thread stand-ins never register: a registered name means a running service.
// Waits for: video client and video sending.
void* pending_VideoSendThread_Fun(void*) { block_forever(); }
// Waits for: short-code directory and worker.
void* pending_shortcode_msg_thread_fun(void*) { block_forever(); }
// Waits for: card database transfer over TCP.
void* pending_tcp_server(void*) { block_forever(); }
// Waits for: ARP probing and address conflict.
void* pending_thread_arpping(void*) { block_forever(); }
// Waits for: automatic test service.
void* pending_KeyRecThread_Fun(void*) { block_forever(); }
void* pending_auto_test_send_fun(void*) { block_forever(); }
