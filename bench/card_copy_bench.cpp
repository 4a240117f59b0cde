// The card copy between stations: 20000 cards from tcp_client_start to the sender's result 0,
// over the building network's veth to a receiver in the peers' namespace that checks the file
// and merges it into a store of its own (its thread works in a working directory of its own),
// set before each copy to one of three states:
//   BM_CardCopy20000          the same 20000 cards as the sender's (a copy that changes nothing)
//   BM_CardCopy20000Changed   the same card numbers with other floors and lift rights (every
//                             card is rewritten)
//   BM_CardCopy20000ToEmpty   no card (a new station: every card is added)
// Beside, in the same run, a bare SQLite bulk insert of the same 20000 records in one
// transaction. At the end it prints each copy's cost as a multiple of the bare insert's: the
// medians of the runs (5 unless --benchmark_repetitions says otherwise), also when only the
// aggregates are reported (--benchmark_report_aggregates_only).
//
//   build/bench/tests/isolation/isolate build/bench/bench/card_copy_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "access/card.h"
#include "access/card_xfer.h"
#include "board/board.h"
#include "isolation/building_net.h"
#include "runtime/mem.h"
#include "support/test_root.h"

namespace {

constexpr const char* kStationIp = "10.2.192.0";  // door station 1 of building 01, unit 1
constexpr const char* kTargetIp = "10.2.192.8";   // door station 2 of the same unit
// 20000 resident cards; the floor and the lift rights are filled in.
std::string cards_sql(int floor, const char* auth) {
  return "WITH RECURSIVE n(x) AS (SELECT 1000000 UNION ALL SELECT x + 1 FROM n WHERE x < "
         "1019999) INSERT INTO card SELECT x, 1, 'resident', '0', " +
         std::to_string(floor) + ", '" + auth +
         "', '2016-01-05', '1970-01-01', 'not set' FROM n";
}

void make_store(const std::string& path, const std::string& sql) {
  std::filesystem::remove(path);
  std::filesystem::copy_file(std::string(PACK_DIR) + "/database/card.db", path);
  sqlite3* c = nullptr;
  sqlite3_open(path.c_str(), &c);
  if (!sql.empty()) sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(c);
}

struct Stations {
  TestRoot root;
  BuildingNet net{{kTargetIp, "10.0.0.100"}};
  // The receiving station's working directory, and its three starting stores.
  std::string peer = board_path("/mnt/nand1-2/peer");
  std::string same = board_path("/tmp/same.db");
  std::string changed = board_path("/tmp/changed.db");
  std::string empty = board_path("/tmp/empty.db");
  int listen_fd = -1;
  std::thread receiver;
  bool ok = false;

  Stations() {
    mem_list_init();
    std::ofstream("./Vorn") << "program";
    std::filesystem::create_directories("./Resources/database");
    make_store(CARD_DB_PATH, cards_sql(9999, "0000000000000000000"));
    make_store(same, cards_sql(9999, "0000000000000000000"));
    make_store(changed, cards_sql(5, "1000000000000000001"));
    make_store(empty, "");
    std::filesystem::create_directories(peer + "/Resources/database");
    std::ofstream(peer + "/Vorn") << "program";
    if (!net.ok() || board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100") != 0)
      return;
    // The receiving station listens in the peers' namespace, at the target's address, and
    // works in its own directory (its connection threads share this thread's).
    std::promise<int> fd;
    auto got = fd.get_future();
    receiver = std::thread([this, &fd] {
      BuildingNet::PeerScope scope(net);
      const bool own_dir = ::unshare(CLONE_FS) == 0 && ::chdir(peer.c_str()) == 0;
      const int s = scope.ok() && own_dir ? tcp_server_listen() : -1;
      fd.set_value(s);
      if (s >= 0) tcp_server_serve(s);
    });
    listen_fd = got.get();
    ok = listen_fd >= 0;
  }
  ~Stations() {
    if (listen_fd >= 0) tcp_server_stop(listen_fd);
    if (receiver.joinable()) receiver.join();
    tcp_server_wait_idle(60000);
  }

  // The receiver's store as from, written out before the copy starts.
  void receiver_store(const std::string& from) const {
    const std::string to = peer + "/Resources/database/card.db";
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    const int f = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (f >= 0) {
      ::fsync(f);
      ::close(f);
    }
  }
};

Stations& stations() {
  static Stations s;
  return s;
}

void copy_onto(benchmark::State& state, const std::string Stations::*store) {
  Stations& s = stations();
  if (!s.ok) {
    state.SkipWithError("no building network");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.receiver_store(s.*store);
    state.ResumeTiming();
    tcp_client_result.store(kTcpClientNoResult);
    if (tcp_client_start(kTargetIp) != 0 || !tcp_client_wait_idle(60000) ||
        tcp_client_result.load() != 0) {
      state.SkipWithError("the copy failed");
      return;
    }
    tcp_server_wait_idle(60000);
  }
}

void BM_CardCopy20000(benchmark::State& state) { copy_onto(state, &Stations::same); }
BENCHMARK(BM_CardCopy20000)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CardCopy20000Changed(benchmark::State& state) { copy_onto(state, &Stations::changed); }
BENCHMARK(BM_CardCopy20000Changed)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_CardCopy20000ToEmpty(benchmark::State& state) { copy_onto(state, &Stations::empty); }
BENCHMARK(BM_CardCopy20000ToEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 20000 records into an empty table of the same shape, one prepared insert each, in
// one transaction.
void BM_BareBulkInsert20000(benchmark::State& state) {
  stations();
  const char* path = "./bare.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    sqlite3* c = nullptr;
    sqlite3_open(path, &c);
    sqlite3_exec(c,
                 "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name "
                 "TEXT, owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, "
                 "note TEXT)",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_stmt* st = nullptr;
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(c, "INSERT INTO card VALUES(?, 1, 'resident', '0', 9999, "
                          "'0000000000000000000', '2016-01-05', '1970-01-01', 'not set')",
                       -1, &st, nullptr);
    for (int64_t id = 1000000; id < 1020000; ++id) {
      sqlite3_reset(st);
      sqlite3_bind_int64(st, 1, id);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(c);
  }
}
BENCHMARK(BM_BareBulkInsert20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console's report, keeping each benchmark's real time per iteration (ms) of every run,
// and the median the library computes over the runs (the only figure it hands over when told
// to report aggregates alone).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) {
        ms_[r.run_name.function_name].push_back(ms_of(r));
      } else if (r.aggregate_name == "median" && r.aggregate_unit == benchmark::kTime) {
        median_[r.run_name.function_name] = {ms_of(r), static_cast<size_t>(r.repetitions)};
      }
    }
  }
  // The median of the runs of one benchmark, or a negative value when none ran.
  double median(const std::string& name) {
    std::vector<double>& v = ms_[name];
    if (v.empty()) return median_.count(name) ? median_[name].first : -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  size_t runs(const std::string& name) {
    if (!ms_[name].empty()) return ms_[name].size();
    return median_.count(name) ? median_[name].second : 0;
  }

 private:
  static double ms_of(const Run& r) {
    return r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
  }
  std::map<std::string, std::vector<double>> ms_;
  std::map<std::string, std::pair<double, size_t>> median_;  // ms, runs
};

}  // namespace

int main(int argc, char** argv) {
  // Five runs of each unless the command line asks otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  static char five[] = "--benchmark_repetitions=5";
  args.insert(args.begin() + 1, five);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.median("BM_BareBulkInsert20000");
  for (const char* name :
       {"BM_CardCopy20000", "BM_CardCopy20000Changed", "BM_CardCopy20000ToEmpty"}) {
    const double copy = reporter.median(name);
    if (copy > 0 && bare > 0) {
      std::printf("%s / bare insert: %.2f (copy %.1f ms, bare insert %.1f ms; medians of %zu "
                  "and %zu runs)\n",
                  name, copy / bare, copy, bare, reporter.runs(name),
                  reporter.runs("BM_BareBulkInsert20000"));
    } else {
      std::printf("%s / bare insert: not measured (a benchmark did not run)\n", name);
    }
  }
  benchmark::Shutdown();
  return 0;
}
