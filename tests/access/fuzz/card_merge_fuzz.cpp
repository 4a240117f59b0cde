// Damaged database files from another station through db_merge_table, then a lookup and an
// export of the merged store.
//
// Input: patches of three bytes (offset high, offset low, value) applied to a valid source
// file of three cards, so the damage lands in headers, the schema and the rows alike.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "access/card_table.h"
#include "access/db.h"
#include "fuzz_root.h"

namespace {

const char* kSource = "./Resources/database/received.db";
std::vector<uint8_t> g_template;

bool set_up() {
  fuzz_root_make();
  sqlite3* c = nullptr;
  if (sqlite3_open(kSource, &c) != SQLITE_OK) std::abort();
  sqlite3_exec(c, kFuzzCardTable, nullptr, nullptr, nullptr);
  sqlite3_exec(c,
               "INSERT INTO card VALUES(1,1,'resident','0',9999,'0000000000000000000',"
               "'2016-01-05','1970-01-01','not set');"
               "INSERT INTO card VALUES(7,2,'patrol','0',12,'1000008000000000000','2016-01-05',"
               "'1970-01-01','not set');"
               "INSERT INTO card VALUES(4294967295,1,'resident','0',64,'10000000000000000:;',"
               "'2016-01-05','1970-01-01','not set');",
               nullptr, nullptr, nullptr);
  sqlite3_close(c);
  std::ifstream in(kSource, std::ios::binary);
  g_template.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !g_template.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  if (!ready) return 0;
  std::vector<uint8_t> file = g_template;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    size_t at = ((static_cast<size_t>(data[i]) << 8) | data[i + 1]) % file.size();
    file[at] = data[i + 2];
  }
  {
    std::ofstream out(kSource, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  fuzz_card_db_reset(
      "INSERT INTO card VALUES(7,1,'resident','0',9999,'0000000000000000000','2016-01-05',"
      "'1970-01-01','not set');");
  db_merge_table(CARD_DB_PATH, kSource, "card");
  CARD_TABLE_T rec;
  card_validate(7, &rec);
  card_validate(4294967295u, &rec);
  export_card_id_auth(1);
  return 0;
}
