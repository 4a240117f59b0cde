// A remote unlock in the sandbox, timed: the real program on the simulated board in this
// process's network namespace, a scripted indoor unit of the station's unit behind "eth0".
//
// Per unlock (one iteration):
//   unlock_to_answer_ms  the unit's 0x409 sent until its 0x489 {1} arrives
//   unlock_to_relay_ms   the unit's 0x409 sent until the simulated relay is on
// and, in the same run on the same veth, a bare UDP round trip between a socket on the
// station's side and one on the building side (bare_udp_rtt_ms, median).
//
// Binds the station's ports and makes its System V objects: run it in a namespace of its
// own, build/<dir>/tests/isolation/isolate build/<dir>/bench/remote_unlock_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench_iterations.h"
#include "board/sim_door.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "sandbox_station.h"
#include "support/station_config.h"
#include "support/test_root.h"
#include "visitor_call/indoor_unit.h"

namespace {

using namespace visitor;
using sandbox::median;
using sandbox::Ms;

const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

template <class F>
bool wait_until(F f, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!f()) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_RemoteUnlock(benchmark::State& state) {
  TestRoot root;
  BuildingNet net{building_peers()};
  IndoorUnit unit(net);
  if (!net.ok() || !unit.ok()) {
    state.SkipWithError("building network");
    return;
  }
  sandbox::install_program(root, VORN_BIN, PACK_DIR);
  if (save_station_config([] { LocalCfg.Unlock_Time = 1; }) != 0) {
    state.SkipWithError("config");
    return;
  }
  sandbox::Program vorn;
  if (!vorn.start(root, "ui:system_state.all==SYS_READY")) return;
  std::vector<double> answer, relay;
  if (!vorn.wait_marker(60000)) {
    state.SkipWithError("the station never became ready");
  } else {
    for (auto _ : state) {
      const auto t0 = Clock::now();
      unit.send_command(0x0409, kCode);
      Rx r = unit.wait_command(0x0489, 5000);
      if (r.data.empty()) {
        state.SkipWithError("no answer");
        break;
      }
      answer.push_back(Ms(r.at - t0).count());
      if (!wait_until([] { return board_sim_gpio_state().relay == 1; }, 5000)) {
        state.SkipWithError("relay stayed off");
        break;
      }
      relay.push_back(Ms(Clock::now() - t0).count());
      state.SetIterationTime(Ms(Clock::now() - t0).count() / 1000.0);
      // The relay falls back after a second; the next unlock comes after the 1 s hold-off.
      wait_until([] { return board_sim_gpio_state().relay == 0; }, 5000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
  }

  // The bare round trip on the same veth.
  const std::vector<double> rtt = sandbox::bare_udp_rtt(net, 50);
  vorn.stop();

  state.counters["unlock_to_answer_ms"] = median(answer);
  state.counters["unlock_to_relay_ms"] = median(relay);
  state.counters["bare_udp_rtt_ms"] = median(rtt);
  std::printf("medians over %zu unlocks: 0x409 to 0x489 %.3f ms, 0x409 to relay %.3f ms, "
              "bare UDP round trip on the veth %.3f ms\n",
              answer.size(), median(answer), median(relay), median(rtt));
}

BENCHMARK(BM_RemoteUnlock)
    ->UseManualTime()
    ->Iterations(bench_iterations(10))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
