// Arbitrary family-3 short-code datagrams through the query stage and the worker, against a
// small short_addr.db.
//
// Input: the datagram as it arrives from an indoor unit of flat 503 (10.3.5.2).
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "access/fuzz/fuzz_root.h"
#include "access/shortcode.h"
#include "board/board.h"
#include "net/udp_head.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"

namespace {

const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kOwnIp[4] = {10, 3, 0, 8};
const uint8_t kUnitIp[4] = {10, 3, 5, 2};

bool set_up() {
  // A root of its own: a fuzzer and a replay of this target may run at once.
  fuzz_root_make();
  std::filesystem::remove("Resources/database/short_addr.db");
  sqlite3* db = nullptr;
  sqlite3_open("Resources/database/short_addr.db", &db);
  sqlite3_exec(db,
               "create table main(building integer, unit integer, room integer, no integer, "
               "shortcode integer);"
               "insert into main values(1,2,503,1,1020503);"
               "insert into main values(1,2,100,1,1020000);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  mem_list_init();
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  shortcode_msg_init();
  std::atexit([] { shortcode_msg_shutdown(); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < HEAD_LEN) return 0;  // the receive filter drops what is shorter than a head
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size]);
  std::memcpy(buf.get(), data, size);
  // The dispatch cuts the length field to the bytes that arrived before any handler runs.
  size_t avail = size - HEAD_LEN;
  size_t field = buf[HEAD_OFF_LEN] | buf[HEAD_OFF_LEN + 1] << 8;
  if (field > avail) {
    buf[HEAD_OFF_LEN] = static_cast<uint8_t>(avail & 0xFF);
    buf[HEAD_OFF_LEN + 1] = static_cast<uint8_t>(avail >> 8);
  }
  shortcode_udp_deal(buf.get(), kUnitIp, kOwnIp, 8300, static_cast<int>(size));
  shortcode_msg_run_pending();
  udp_ring_reset(cmd_send_ring);
  return 0;
}
