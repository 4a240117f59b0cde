// A station root for the card fuzz targets: a temporary board tree, the working directory,
// the program file the file-system check looks at, and an empty card store.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "access/card.h"
#include "board/board.h"
#include "runtime/mem.h"

// The table as the resource pack ships it.
constexpr const char* kFuzzCardTable =
    "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name TEXT, "
    "owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);";

inline std::string& fuzz_root_path() {
  static std::string root;
  return root;
}

inline void fuzz_root_make() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "card-fuzz-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  const std::string root = made;
  fuzz_root_path() = root;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(fuzz_root_path(), ec);
  });
  for (const char* d : {"mnt/nand1-2/working/Resources/database", "tmp", "sim"})
    fs::create_directories(fs::path(root) / d);
  board_set_root(root);
  fs::current_path(root + "/mnt/nand1-2/working");
  std::ofstream("./Vorn") << "program";
  mem_list_init();
}

// Puts card.db back to the table with the given rows (SQL after the table).
inline void fuzz_card_db_reset(const char* rows) {
  std::filesystem::remove(CARD_DB_PATH);
  sqlite3* c = nullptr;
  if (sqlite3_open(CARD_DB_PATH, &c) != SQLITE_OK) std::abort();
  if (sqlite3_exec(c, kFuzzCardTable, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  if (rows) sqlite3_exec(c, rows, nullptr, nullptr, nullptr);
  sqlite3_close(c);
}
