// The command fuzz targets' common ground: the station they run as (door station 2 of
// building 01, unit 2, at 10.3.0.8, its centre at 10.0.0.1), the input's two leading bytes,
// and a datagram handed to the receive filter exactly as long as it arrived.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/tick.h"
#include "net/talkback.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"

namespace cmdfuzz {

inline const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const uint8_t kOwnIp[4] = {10, 3, 0, 8};
// The management centre, a unit of flat 503, the guard unit, nowhere (0.0.0.0).
inline const uint8_t kSources[4][4] = {{10, 0, 0, 1}, {10, 3, 5, 2}, {10, 0, 1, 1}, {0, 0, 0, 0}};

// A sandbox root of its own under the temporary folder ("<name>-XXXXXX", removed at program
// end: a fuzzer and a replay of the same target may run at once) with the working folder's
// Resources/<resources> and the simulated board's folder; the working folder becomes the
// current one and holds "./Vorn" as a station's does (else the file helpers take the flash
// for read-only and reboot). Returns the root.
inline std::string sandbox(const char* name, const char* resources) {
  namespace fs = std::filesystem;
  static std::string root;
  std::string tmpl = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  root = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  fs::create_directories(root + "/mnt/nand1-2/working/Resources/" + resources);
  fs::create_directories(root + "/sim");
  board_set_root(root);
  fs::current_path(root + "/mnt/nand1-2/working");
  std::ofstream("./Vorn") << "program";
  return root;
}

// Memory list, the manual tick and the timers; the station's own address and its centre.
inline void station_set_up() {
  mem_list_init();
  tick_use_manual();
  Timer_Init();
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
}

// At program end: `reset`, then the timers' tick thread ends, before the program's globals go.
inline void end_with(void (*reset)()) {
  static void (*s_reset)() = nullptr;
  s_reset = reset;
  std::atexit([] {
    s_reset();
    Timer_Shutdown();
  });
}

// Input: [0] the call state's pick, [1] the sender's pick, then the datagram.
struct Input {
  uint8_t state;
  uint8_t from;
  const uint8_t* dgram;
  size_t size;
};
// The target's set_up runs once, at the first input; then the input is split. False for an
// input too short to carry both picks.
inline bool begin(bool (*set_up)(), const uint8_t* data, size_t size, Input* in) {
  static const bool ready = set_up();
  (void)ready;
  if (size < 2) return false;
  *in = Input{data[0], data[1], data + 2, size - 2};
  return true;
}

inline void set_status(uint16_t state) {
  auto lock = call_state_lock();
  Local.Status = state;
}

// Through the receive filter as from src_ip: exactly the bytes that arrived (at most a
// datagram's largest size), so a read past them is caught.
inline void deal(const uint8_t* data, size_t size, const uint8_t* src_ip) {
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);
  udp_cmd_deal(buf.get(), size, src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
}

// Nothing queued to send or to resend for the next input.
inline void clear_sent() {
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
}

}  // namespace cmdfuzz
