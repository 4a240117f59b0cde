// Stand-ins for start-up steps whose subsystems are not in the station yet (see the header).
// Each comment names what the stand-in waits for.
#include "vorn/startup_pending.h"

#include <unistd.h>

#include "runtime/log.h"
#include "runtime/thread_info.h"

namespace {

[[noreturn]] void block_forever() {
  for (;;) ::pause();
}

[[noreturn]] void register_and_block(const char* name) {
  thread_info_add_self(name);
  block_forever();
}

}  // namespace

// Waits for: video client and the shared video block.
int pending_video_init() { return 0; }
// Waits for: resident directory.
int pending_resident_udp_init() { return 0; }
// Waits for: voice-processor tuning port.
int pending_fm1188_debug_init() { return 0; }
// Waits for: file transfer and software update.
void pending_file_transfer_list_init() {}
// Waits for: door and card command family (lift control, card-change notices).
int pending_qv_elevator_ctrl(int, int, int, const uint8_t*, const uint8_t*) { return -1; }
void pending_Send_DeleteAllCard(const uint8_t*, const uint8_t*, int, uint8_t) {}
// Waits for: short-code directory.
void pending_shortcode_db_check() {}
// Waits for: production-test service.
void pending_test_code_load() {}

// Waits for: ARP probing and interface helpers.
int pending_set_mac_addr(const char*, const uint8_t*) { return 0; }
int pending_Arp_Send_Probe(const uint8_t*, const uint8_t*, const uint8_t*, const char*) {
  return 0;
}

// Waits for: factory test-mode server.
void* pending_udp_server(void*) { block_forever(); }

// Waits for: card access decision.
// Waits for: short-code directory and worker.
int pending_shortcode_send_msg(uint32_t type, const void* request) {
  const auto* r = static_cast<const uint8_t*>(request);
  syslog_printf("shortcode request %d (type %u): no short-code worker yet\r\n", r ? r[0] : -1,
                type);
  return -1;
}
int pending_shortcode_get_by_unit() { return 0; }

// Waits for: video client and video sending.
void* pending_VideoSendThread_Fun(void*) { register_and_block("video_send"); }
// Waits for: card request worker.
// Waits for: short-code directory and worker.
void* pending_shortcode_msg_thread_fun(void*) { register_and_block("shortcode msg"); }
// Waits for: card database transfer over TCP.
void* pending_tcp_server(void*) { register_and_block("tcp_server"); }
// Waits for: ARP probing and address conflict.
void* pending_thread_arpping(void*) { register_and_block("arpping"); }
// Waits for: automatic test service.
void* pending_KeyRecThread_Fun(void*) { register_and_block("KeyRecThread_Fun"); }
void* pending_auto_test_send_fun(void*) { register_and_block("auto_test_send_fun"); }
