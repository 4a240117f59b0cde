// Push-to-wire cost of the command send ring against a bare sendto on the same loopback.
//
// Latency: one datagram from ComSend_Push (or sendto) until the peer's recv returns it.
// Rate: datagrams per second pushed through the ring (the pump sends them) against a bare
// sendto loop. The closing lines give the ring/bare ratios.
//
// Binds the command port 8300: run it in a namespace of its own,
//   build/<dir>/tests/isolation/isolate build/<dir>/bench/udp_ring_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/udp.h"
#include "net/udp_ring.h"

namespace {

constexpr size_t kDatagram = 64;  // a typical command: head and a short payload
const uint8_t kLoopback[4] = {127, 0, 0, 1};

int bound_socket(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bench socket");
    std::exit(1);
  }
  return fd;
}

uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The station's command socket, a peer, and the command pump on its thread.
struct Rig {
  Rig() {
    udp_socket[UDP_SOCK_CMD] = bound_socket(8300);
    peer = bound_socket(0);
    peer_port = port_of(peer);
    to.sin_family = AF_INET;
    to.sin_port = htons(peer_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    udp_ring_reset(cmd_send_ring);
    pump = std::thread([] {
      while (!udp_ring_stopped(cmd_send_ring)) ComSend_Deal();
    });
  }
  ~Rig() {
    udp_ring_stop(cmd_send_ring);
    pump.join();
    close(udp_socket[UDP_SOCK_CMD]);
    udp_socket[UDP_SOCK_CMD] = -1;
    close(peer);
  }
  int peer = -1;
  uint16_t peer_port = 0;
  sockaddr_in to{};
  std::thread pump;
};

Rig* g_rig = nullptr;
uint8_t g_payload[kDatagram];

void BM_Latency_BareSendto(benchmark::State& state) {
  uint8_t buf[2048];
  int fd = udp_socket[UDP_SOCK_CMD];
  for (auto _ : state) {
    sendto(fd, g_payload, kDatagram, 0, reinterpret_cast<sockaddr*>(&g_rig->to), sizeof g_rig->to);
    benchmark::DoNotOptimize(recv(g_rig->peer, buf, sizeof buf, 0));
  }
}
BENCHMARK(BM_Latency_BareSendto)->UseRealTime();

void BM_Latency_RingPush(benchmark::State& state) {
  uint8_t buf[2048];
  for (auto _ : state) {
    ComSend_Push(kLoopback, g_rig->peer_port, g_payload, kDatagram);
    benchmark::DoNotOptimize(recv(g_rig->peer, buf, sizeof buf, 0));
  }
}
BENCHMARK(BM_Latency_RingPush)->UseRealTime();

// A reader drains the peer so that its queue never limits the sender.
struct Drain {
  explicit Drain(int fd) : fd_(fd), t_([this] { run(); }) {}
  ~Drain() {
    stop_ = true;
    shutdown(fd_, SHUT_RD);
    t_.join();
  }
  void run() {
    uint8_t buf[2048];
    while (!stop_ && recv(fd_, buf, sizeof buf, 0) > 0) {
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

void BM_Rate_BareSendto(benchmark::State& state) {
  int peer = bound_socket(0);
  sockaddr_in to = g_rig->to;
  to.sin_port = htons(port_of(peer));
  {
    Drain drain(peer);
    int fd = udp_socket[UDP_SOCK_CMD];
    for (auto _ : state)
      sendto(fd, g_payload, kDatagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    state.SetItemsProcessed(state.iterations());
  }
  close(peer);
}
BENCHMARK(BM_Rate_BareSendto)->UseRealTime();

void BM_Rate_RingPush(benchmark::State& state) {
  int peer = bound_socket(0);
  uint16_t port = port_of(peer);
  uint64_t full = 0;
  {
    Drain drain(peer);
    for (auto _ : state) {
      // A full ring refuses the push; a protocol sender would give the datagram up, the
      // benchmark waits for room so that every datagram counts.
      while (ComSend_Push(kLoopback, port, g_payload, kDatagram) != 0) {
        ++full;
        std::this_thread::yield();
      }
    }
    while (udp_ring_pending(cmd_send_ring) != 0) std::this_thread::yield();
    state.SetItemsProcessed(state.iterations());
    state.counters["full_retries"] = static_cast<double>(full);
  }
  close(peer);
}
BENCHMARK(BM_Rate_RingPush)->UseRealTime();

// Console output as usual, plus the ring/bare ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions, the medians stand for the runs.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.str();
      ns_[name] = r.GetAdjustedRealTime();
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rate_[name] = it->second;
    }
  }
  void Print() const {
    auto find = [](const std::map<std::string, double>& m, const char* key) {
      for (const auto& [k, v] : m)
        if (k.rfind(key, 0) == 0) return v;
      return 0.0;
    };
    double bare_ns = find(ns_, "BM_Latency_BareSendto");
    double ring_ns = find(ns_, "BM_Latency_RingPush");
    double bare_rate = find(rate_, "BM_Rate_BareSendto");
    double ring_rate = find(rate_, "BM_Rate_RingPush");
    if (bare_ns > 0)
      std::printf("push-to-wire latency: ring %.0f ns, bare sendto %.0f ns, ratio %.2f\n",
                  ring_ns, bare_ns, ring_ns / bare_ns);
    if (bare_rate > 0)
      std::printf("datagrams per second: ring %.0f, bare sendto %.0f, ratio %.2f\n", ring_rate,
                  bare_rate, ring_rate / bare_rate);
  }

 private:
  std::map<std::string, double> ns_;
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  std::memset(g_payload, 0x5A, sizeof g_payload);
  benchmark::Initialize(&argc, argv);
  Rig rig;
  g_rig = &rig;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  g_rig = nullptr;
  benchmark::Shutdown();
  return 0;
}
