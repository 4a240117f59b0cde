// Arbitrary 8600 datagrams through resident_frame_deal against a small resident.db.
//
// Input: [0] bit 0: from the management centre (0) or a stranger (1); then the datagram.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "access/fuzz/fuzz_root.h"
#include "access/resident.h"
#include "runtime/local_config.h"

namespace {

bool set_up() {
  fuzz_root_make();
  LocalCfg.Manage_IP = {10, 0, 0, 1};
  return true;
}

// Every input starts from the same two-row table; removing the file first keeps writes made by an
// earlier input from carrying over.
void reset_db() {
  std::filesystem::remove(kResidentDb);
  sqlite3* c = nullptr;
  if (sqlite3_open(kResidentDb, &c) != SQLITE_OK) std::abort();
  sqlite3_exec(c,
               "CREATE TABLE resident(Name TEXT, RoomNumber TEXT);"
               "INSERT INTO resident VALUES('Anna','0150');"
               "INSERT INTO resident VALUES('O''Brien','1204');",
               nullptr, nullptr, nullptr);
  sqlite3_close(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  // An empty input has no source byte to read.
  if (size < 1) return 0;
  static const uint8_t kCentre[4] = {10, 0, 0, 1};
  static const uint8_t kStranger[4] = {10, 0, 0, 9};
  reset_db();
  resident_udp_init();
  // Bit 0 of the first byte picks the source address; the rest, possibly empty, is the datagram.
  resident_frame_deal(data + 1, size - 1, (data[0] & 1) ? kStranger : kCentre);
  // Writes any record still waiting for its batch timer, so an add reaches the database within
  // this input.
  resident_batch_write();
  RESIDENT_SEND_T e;
  while (resident_ring_take(&e)) {
    // A reply carries data plus 16 bytes of framing, and byte 2 holds the data length plus 4; a
    // count reply with 2 data bytes is 18 long with byte 2 equal to 6.
    if (e.len < 16 || e.len > kResidentFrameMax || e.data[2] != e.len - 12) std::abort();
  }
  resident_udp_shutdown();
  return 0;
}
