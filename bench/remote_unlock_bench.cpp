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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_door.h"
#include "isolation/building_net.h"
#include "launcher/launcher_spawn.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "support/test_root.h"
#include "visitor_call/indoor_unit.h"

namespace {

using namespace visitor;
using Ms = std::chrono::duration<double, std::milli>;

const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  namespace fs = std::filesystem;
  TestRoot root;
  BuildingNet net{building_peers()};
  IndoorUnit unit(net);
  if (!net.ok() || !unit.ok()) {
    state.SkipWithError("building network");
    return;
  }
  fs::create_symlink(VORN_BIN, root.working() + "/Vorn");
  fs::remove_all(root.working() + "/Resources");
  fs::copy(PACK_DIR, root.working() + "/Resources", fs::copy_options::recursive);
  Rest_CfgFile();
  LocalCfg.device_tpye = '2';
  std::memcpy(LocalCfg.Self_Addr.data(), kStation.data(), 6);
  LocalCfg.IP_Addr = {10, 3, 0, 8};
  LocalCfg.Unlock_Time = 1;
  LocalCfg.Boot_Count = 1;
  LocalCfg.Language = 1;
  LocalCfg.Dbg_Switch = kDbgSwitchOn;
  if (Save_CfgFile() != 0) {
    state.SkipWithError("config");
    return;
  }
  log_set_dbg_switch(0);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  setenv("STATION_ROOT", root.root().c_str(), 1);
  const std::string path = root.working() + "/Vorn";
  const char* argv[] = {path.c_str(), "7", "8", nullptr};
  pid_t pid = launcher_spawn(path.c_str(), argv, fds[1]);
  close(fds[1]);
  std::atomic<bool> draining{true}, ready{false};
  std::thread drain([&] {
    char buf[4096];
    std::string tail;
    while (draining) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      tail.append(buf, static_cast<size_t>(n));
      if (tail.find("ui:system_state.all==SYS_READY") != std::string::npos) ready = true;
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
  });
  std::vector<double> answer, relay;
  if (!wait_until([&] { return ready.load(); }, 60000)) {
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
  std::vector<double> rtt;
  {
    int echo = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9999);
    inet_pton(AF_INET, kStationIp, &a.sin_addr);
    bind(echo, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int peer = net.peer_socket(AF_INET, SOCK_DGRAM);
    std::atomic<bool> run{true};
    std::thread t([&] {
      uint8_t buf[256];
      sockaddr_in from{};
      while (run) {
        pollfd p{echo, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(echo, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n > 0) sendto(echo, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
    uint8_t msg[50] = {};
    for (int i = 0; i < 200; ++i) {
      const auto t0 = Clock::now();
      sendto(peer, msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 1000) == 1 && recv(peer, msg, sizeof msg, 0) > 0)
        rtt.push_back(Ms(Clock::now() - t0).count());
    }
    run = false;
    t.join();
    close(echo);
    close(peer);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  draining = false;
  drain.join();
  close(fds[0]);

  state.counters["unlock_to_answer_ms"] = median(answer);
  state.counters["unlock_to_relay_ms"] = median(relay);
  state.counters["bare_udp_rtt_ms"] = median(rtt);
  std::printf("medians over %zu unlocks: 0x409 to 0x489 %.3f ms, 0x409 to relay %.3f ms, "
              "bare UDP round trip on the veth %.3f ms\n",
              answer.size(), median(answer), median(relay), median(rtt));
}

BENCHMARK(BM_RemoteUnlock)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
