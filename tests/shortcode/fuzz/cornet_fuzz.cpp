// Arbitrary cornet.txt files through the list import: the table is either the new list or
// the old one, never a mixture.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "access/fuzz/fuzz_root.h"
#include "access/shortcode.h"
#include "board/board.h"
#include "runtime/mem.h"

namespace {

// A root of its own: a fuzzer and a replay of this target may run at once.
bool set_up() {
  fuzz_root_make();
  return true;
}

int count_old(const char* path) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "select count(*) from main where shortcode = 909",
        [](void* a, int, char** v, char**) {
          *static_cast<int*>(a) = v[0] ? std::atoi(v[0]) : -1;
          return 0;
        },
        &n, nullptr);
  sqlite3_close(db);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  const char* db_path = "Resources/database/short_addr.db";
  std::filesystem::remove(db_path);
  sqlite3* db = nullptr;
  sqlite3_open(db_path, &db);
  sqlite3_exec(db,
               "create table main(building integer, unit integer, room integer, no integer, "
               "shortcode integer); insert into main values(9,9,909,1,909);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  {
    std::ofstream f("Resources/database/cornet.txt", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int result = shortcode_import(kShortAddrDb, kCornetFile);
  // Refused: the old row alone; imported: the old row gone (909 is never a line of ours
  // unless the list names it).
  if (result == 0 && count_old(db_path) != 1) std::abort();
  return 0;
}
