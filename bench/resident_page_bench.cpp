// A page of the resident directory with 5000 residents: the window's page step (five "s"
// keys through win_resident_info's own key handling: the ordered page query, the rows and the
// redraw of the form) beside, on the same file in the same run, the bare prepared page query
// on an open connection.
//
//   build/bench/tests/isolation/isolate build/bench/bench/resident_page_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "gui/font.h"
#include "gui/lcd.h"
#include "gui/win_main.h"
#include "menugui/win_resident.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"
#include "support/test_root.h"

namespace {

// Must equal the rows the recursive insert in Station makes (x from 0 to 4999); BM_WindowPageStep
// reports an error when the window's count differs.
constexpr int kResidents = 5000;
constexpr const char* kDb = "./Resources/database/resident.db";

struct Station {
  TestRoot root;
  Station() {
    namespace fs = std::filesystem;
    mem_list_init();
    destructor_list_init();
    std::ofstream("./Vorn") << "program";
    fs::create_directories("./Resources/database");
    for (const char* d : {"img", "font"})
      fs::create_directory_symlink(fs::path(PACK_DIR) / d, fs::path("./Resources") / d);
    sqlite3* c = nullptr;
    sqlite3_open(kDb, &c);
    // Room numbers are four digits, matching Dial_RoomDigits below: floor 1 + x / 32 % 63, room 1
    // + x % 32; x = 33 gives "0202".
    sqlite3_exec(c,
                 "CREATE TABLE resident(Name TEXT, RoomNumber TEXT);"
                 "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 4999) "
                 "INSERT INTO resident SELECT 'Resident ' || x, "
                 "printf('%02d%02d', 1 + x / 32 % 63, 1 + x % 32) FROM n",
                 nullptr, nullptr, nullptr);
    sqlite3_close(c);
    LocalCfg.Dial_RoomDigits = 4;
    load_fonts();
    lcd_fill_screen(0);
  }
};

// One Station for the whole process, so both benchmarks read the same file and the second call
// builds nothing.
Station& station() {
  static Station s;
  return s;
}

void press(char k) {
  // The message lives on the stack and buf points at the local k, so it is only valid during
  // on_run.
  qv_msg m{};
  m.type = MSG_KEY;
  m.length = 1;
  m.buf = &k;
  win_resident_info.on_run(&m);
}

void BM_WindowPageStep(benchmark::State& state) {
  station();
  win_resident_info.on_create(nullptr);
  if (resident_info_view().count != kResidents) state.SkipWithError("directory not loaded");
  for (auto _ : state)
    for (int i = 0; i < 5; ++i) press('s');
  destructor_unregister_all();
}
BENCHMARK(BM_WindowPageStep);

void BM_BarePageQuery(benchmark::State& state) {
  station();
  sqlite3* c = nullptr;
  sqlite3_open(kDb, &c);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c,
                     "select Name,RoomNumber from resident order by cast(RoomNumber as int) "
                     "limit ?,?",
                     -1, &st, nullptr);
  int page = 0;
  for (auto _ : state) {
    // Offset page * 5 with limit 5 takes one five-row page; page 3 reads rows 15 to 19 in room
    // order.
    sqlite3_bind_int(st, 1, page * 5);
    sqlite3_bind_int(st, 2, 5);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      ++rows;
    }
    // Reset lets the prepared statement run again on the next iteration without preparing it anew.
    sqlite3_reset(st);
    // 5000 / 5 = 1000 pages: after page 999 it wraps to 0, so the offset never passes the last
    // row.
    page = (page + 1) % (kResidents / 5);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(st);
  sqlite3_close(c);
}
BENCHMARK(BM_BarePageQuery);

}  // namespace

BENCHMARK_MAIN();
