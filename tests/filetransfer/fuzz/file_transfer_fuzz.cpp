// Arbitrary family-0x20 datagrams and 8304 acknowledgements against an upload in each of
// its states.
//
// Input: [0] where it comes from (0 the management centre, 1 an indoor unit, 2 nowhere),
// [1] low two bits: the upload's state (0 idle, 1 start sent, 2 streaming packet 2, 3 end
// sent); bit 2: the datagram goes to the 8304 acknowledgement handler instead of the command
// dispatch; then the datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "board/board.h"
#include "board/tick.h"
#include "net/file_transfer.h"
#include "net/udp_recv.h"
#include "net/udp_ring.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "runtime/timer.h"
#include "support/cmd_fuzz.h"

namespace {

using cmdfuzz::kOwn;
using cmdfuzz::kOwnIp;
// The receiver of the upload that bring_to sets up; kSources[0] equals kCentreIp, so an input byte
// 0 of 0 makes the datagram come from the centre.
const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kCentreIp[4] = {10, 0, 0, 1};
const uint8_t kSources[3][4] = {{10, 0, 0, 1}, {10, 3, 5, 2}, {0, 0, 0, 0}};

// Reboot hook that does nothing, so no input can end the fuzz process.
void no_reboot() {}
int post(uint32_t, const void*) { return 0; }
const FILE_TRANSFER_HOOKS_T kHooks = {post, nullptr, nullptr};

std::string g_file;

bool set_up() {
  const std::string root = cmdfuzz::sandbox("file-transfer-fuzz", "Customization");
  std::filesystem::create_directories(root + "/mnt/nand1-2/update");
  // Written relative to the current directory.
  std::ofstream("Vorn").put('\x7f');
  g_file = root + "/mnt/nand1-2/working/snap.jpg";
  // 3000 bytes, so the upload takes three 1024-byte packets.
  std::ofstream(g_file, std::ios::binary) << std::string(3000, 'x');
  cmdfuzz::station_set_up();
  sys_reboot_set_hook(no_reboot);
  file_transfer_set_hooks(&kHooks);
  file_transfer_register();
  // At process exit the module is reset and timers are shut down.
  std::atexit([] {
    file_transfer_reset();
    Timer_Shutdown();
  });
  return true;
}

uint8_t g_pack[64];
// Builds the centre's answer in g_pack: command big-endian at 38-39, length at 40, payload from
// 42; n must stay at most 22 to fit the 64 bytes.
void answer(uint16_t cmd, const uint8_t* data, int n) {
  std::memset(g_pack, 0, sizeof g_pack);
  std::memcpy(g_pack, PublicHead, 10);
  std::memcpy(g_pack + 10, kOwn, 6);
  std::memcpy(g_pack + 16, kCentre, 6);
  g_pack[38] = static_cast<uint8_t>(cmd >> 8);
  g_pack[39] = static_cast<uint8_t>(cmd);
  g_pack[40] = static_cast<uint8_t>(n);
  std::memcpy(g_pack + 42, data, n);
  File_Transfer_Deal(g_pack, kCentreIp, kOwnIp, 8300, 42 + n);
}

// Acknowledges file 9 with only the low byte of the number set, in a 35-byte datagram.
void ack(uint16_t number) {
  uint8_t d[35] = {};
  std::memcpy(d, PublicHead, 6);
  d[22] = 0x81;
  d[23] = 9;
  d[33] = static_cast<uint8_t>(number);
  File_Stream_Ack_Deal(d, kCentreIp, kOwnIp, 8304, sizeof d);
}

void bring_to(int state) {
  // Every input starts from a reset; state 1 stops after the start notice, 2 after the answer and
  // packet 1's ack, and 3 also acknowledges packets 2 and 3.
  file_transfer_reset();
  file_transfer_list_init();
  if (state == 0) return;
  FILE_TRANSFER_TASK_T t{};
  t.res_type = 6;
  std::memcpy(t.ip, kCentreIp, 4);
  std::memcpy(t.addr, kCentre, 6);
  std::snprintf(t.path, sizeof t.path, "%s", g_file.c_str());
  t.file_id = 9;
  t.size = 3000;
  file_transfer_list_add(&t);
  const uint8_t reply[5] = {6, 9, 0, 0, 0};
  if (state >= 2) answer(0x2082, reply, 5);
  if (state >= 2) ack(1);
  if (state == 3) {
    ack(2);
    ack(3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  // The two header bytes must be present.
  if (size < 2) return 0;
  const uint8_t* src_ip = kSources[data[0] % 3];
  bring_to(data[1] & 3);
  bool to_ack = (data[1] & 4) != 0;
  data += 2;
  size -= 2;
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  // At least one byte is allocated, so buf.get() is usable even for an empty datagram.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  if (to_ack) {
    if (udp_file_ack_filter(std::span<const uint8_t>(buf.get(), size)))
      File_Stream_Ack_Deal(buf.get(), src_ip, kOwnIp, 8304, static_cast<int>(size));
  } else {
    udp_cmd_deal(buf.get(), size, src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
  }
  // Runs due timers, then empties both send rings so queued sends do not pile up across inputs.
  timer_run_pending();
  udp_ring_reset(cmd_send_ring);
  udp_ring_reset(file_send_ring);
  return 0;
}
