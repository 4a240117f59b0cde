// A card held to the reader: the MSG_CARD payload through the access decision to the lock's
// relay request, with 20000 cards stored and the prompts muted, for a stored and an unknown
// card; beside, on the same file in the same run, the bare lookup the decision is built on
// (open, one prepared select by ID, close, the same flush) and the bare select on a
// connection kept open.
//
//   build/bench/tests/isolation/isolate build/bench/bench/card_access_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/msg.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card.h"
#include "board/board.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "support/test_root.h"

namespace {

std::atomic<int> g_relay{0};
const ACCESS_OPS_T kOps = {nullptr, nullptr, [] { g_relay.fetch_add(1); }, nullptr,
                           nullptr, nullptr, nullptr};

constexpr uint32_t kFirst = 1000000;
constexpr uint32_t kStored = kFirst + 12345;
constexpr uint32_t kUnknown = 4000000000u;

struct Station {
  TestRoot root;
  qv_msg_q* reader = nullptr;
  qv_msg* drain = nullptr;
  Station() {
    mem_list_init();
    std::ofstream("./Vorn") << "program";
    std::filesystem::create_directories("./Resources/database");
    std::filesystem::copy_file(std::string(PACK_DIR) + "/database/card.db", CARD_DB_PATH);
    sqlite3* c = nullptr;
    sqlite3_open(CARD_DB_PATH, &c);
    sqlite3_exec(c,
                 "WITH RECURSIVE n(x) AS (SELECT 1000000 UNION ALL SELECT x + 1 FROM n WHERE "
                 "x < 1019999) INSERT INTO card SELECT x, 1, 'resident', '0', 9999, "
                 "'0000000000000000000', '2016-01-05', '1970-01-01', 'not set' FROM n",
                 nullptr, nullptr, nullptr);
    sqlite3_close(c);
    {
      auto lock = localcfg_lock();
      LocalCfg.KeyTone_Off = 1;
    }
    access_ops_set(&kOps);
    talkback_msg_queue_init();
    reader = qv_msg_q_new(kTalkbackMsgKey);
    reader->id.store(msgget(kTalkbackMsgKey, 0));
    drain = qv_msg_init(0, nullptr, 0);
  }
  // The unlock report posted to call control is taken off its queue again.
  void drain_reports() {
    while (qv_msg_q_recv_nowait(reader, drain) > 0) drain->free_buf(drain);
  }
};

Station& station() {
  static Station s;
  return s;
}

void BM_CardPayloadToRelay(benchmark::State& state) {
  Station& s = station();
  const uint32_t n = state.range(0) ? kStored : kUnknown;
  const uint8_t payload[5] = {1, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  const int before = g_relay.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(card_access(payload, 5));
    s.drain_reports();
  }
  if (state.range(0) && g_relay.load() - before != static_cast<int>(state.iterations()))
    state.SkipWithError("the stored card did not reach the relay");
}
BENCHMARK(BM_CardPayloadToRelay)->Arg(1)->Arg(0)->ArgName("stored");

void BM_BareLookupOpenSelectClose(benchmark::State& state) {
  station();
  const uint32_t n = state.range(0) ? kStored : kUnknown;
  for (auto _ : state) {
    sqlite3* c = nullptr;
    sqlite3_open_v2(CARD_DB_PATH, &c, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c, "SELECT * FROM card WHERE ID = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, n);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_finalize(st);
    sqlite3_close(c);
    board_sync();
  }
}
BENCHMARK(BM_BareLookupOpenSelectClose)->Arg(1)->Arg(0)->ArgName("stored");

void BM_BareSelectOnOpenConnection(benchmark::State& state) {
  station();
  const uint32_t n = state.range(0) ? kStored : kUnknown;
  sqlite3* c = nullptr;
  sqlite3_open_v2(CARD_DB_PATH, &c, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c, "SELECT * FROM card WHERE ID = ?", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, n);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(c);
}
BENCHMARK(BM_BareSelectOnOpenConnection)->Arg(1)->Arg(0)->ArgName("stored");

}  // namespace

BENCHMARK_MAIN();
