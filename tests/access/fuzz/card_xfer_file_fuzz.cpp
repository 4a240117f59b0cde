// Database files received from another station through the check and the merge, then a
// lookup of the merged store.
//
// Input: the received file.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "access/card_table.h"
#include "access/card_xfer.h"
#include "access/card_xfer_merge.h"
#include "fuzz_root.h"

namespace {

bool set_up() {
  fuzz_root_make();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  if (!ready) return 0;
  fuzz_card_db_reset(
      "INSERT INTO card VALUES(7,1,'resident','0',9999,'0000000000000000000','2016-01-05',"
      "'1970-01-01','not set');");
  {
    std::ofstream out(CARD_XFER_RECV_PATH, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const uint8_t answer = card_xfer_merge(CARD_XFER_RECV_PATH);
  const int count = card_count_by_type(4);
  // Nothing is lost, and a refused or failed copy changes nothing.
  if (count < 1 || (answer != kCardXferMerged && count != 1)) std::abort();
  CARD_TABLE_T rec;
  card_validate(7, &rec);
  return 0;
}
