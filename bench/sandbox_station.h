// What the sandbox benchmarks share: the real program started on the simulated board in a
// sandbox root of this process's network namespace, its output drained on a thread of its
// own; the bare UDP round trip on the building network's veth that the timings stand beside;
// and the median they report.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isolation/building_net.h"
#include "launcher/launcher.h"
#include "launcher/launcher_spawn.h"
#include "support/indoor_unit.h"
#include "support/test_root.h"

namespace sandbox {

using Ms = std::chrono::duration<double, std::milli>;

inline double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The program (VORN_BIN) and the resource pack (PACK_DIR) in root's working folder, in place
// of the stand-in "./Vorn" and the empty Resources a test root starts with.
inline void install_program(const TestRoot& root, const char* program, const char* pack) {
  namespace fs = std::filesystem;
  fs::remove(root.working() + "/Vorn");
  fs::create_symlink(program, root.working() + "/Vorn");
  fs::remove_all(root.working() + "/Resources");
  fs::copy(pack, root.working() + "/Resources", fs::copy_options::recursive);
}

// The program started from root's working folder; its output is read as it comes and
// watched for one marker line.
class Program {
 public:
  Program() = default;
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts it; false where the pipe could not be made.
  bool start(const TestRoot& root, const char* marker) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    marker_ = marker;
    setenv("STATION_ROOT", root.root().c_str(), 1);
    // The video block exists before the program starts, as the launcher makes it (the
    // program ends at start-up without it); no video service fills it here.
    create_shared_memory();
    const std::string path = root.working() + "/Vorn";
    const char* argv[] = {path.c_str(), "7", "8", nullptr};
    pid_ = launcher_spawn(path.c_str(), argv, fds[1]);
    close(fds[1]);
    out_ = fds[0];
    drain_ = std::thread([this] {
      char buf[4096];
      std::string tail;
      while (draining_) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;
        const auto at = indoor::Clock::now();
        tail.append(buf, static_cast<size_t>(n));
        if (tail.find(marker_) != std::string::npos) seen_ = true;
        note_lines(at, tail);
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
      }
    });
    return true;
  }

  // Output lines holding one of these texts are kept with the time they arrived (the
  // program writes its console unbuffered, so that is when it printed them).
  void watch(std::vector<std::string> texts) {
    std::lock_guard lk(lines_mu_);
    watched_ = std::move(texts);
  }
  struct Line {
    indoor::Clock::time_point at;
    std::string text;
  };
  // The watched lines that arrived at or after from, in order.
  std::vector<Line> lines_since(indoor::Clock::time_point from) {
    std::lock_guard lk(lines_mu_);
    std::vector<Line> out;
    for (const Line& l : lines_)
      if (l.at >= from) out.push_back(l);
    return out;
  }

  // Whether the marker showed in the output within ms.
  bool wait_marker(int ms) {
    const auto until = indoor::Clock::now() + std::chrono::milliseconds(ms);
    while (!seen_ && indoor::Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return seen_;
  }

  // Ends the program and the drain.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    draining_ = false;
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

 private:
  // Takes the complete lines out of text (the rest stays for the next read).
  void note_lines(indoor::Clock::time_point at, std::string& text) {
    std::lock_guard lk(lines_mu_);
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string line = text.substr(start, nl - start);
      for (const std::string& w : watched_)
        if (line.find(w) != std::string::npos) {
          lines_.push_back({at, line});
          if (lines_.size() > 4096) lines_.erase(lines_.begin(), lines_.begin() + 2048);
          break;
        }
    }
    text.erase(0, start);
  }

  std::mutex lines_mu_;
  std::vector<std::string> watched_;
  std::vector<Line> lines_;
  std::string marker_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::atomic<bool> draining_{true};
  std::atomic<bool> seen_{false};
  std::thread drain_;
};

// The bare round trip on the same veth, 200 times: a socket on the station's side echoes
// what a socket on the building side sends (`bytes` a datagram). The times in ms.
inline std::vector<double> bare_udp_rtt(const BuildingNet& net, size_t bytes) {
  std::vector<double> rtt;
  int echo = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9999);
  inet_pton(AF_INET, indoor::kStationIp, &a.sin_addr);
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
  std::vector<uint8_t> msg(bytes);
  for (int i = 0; i < 200; ++i) {
    const auto t0 = indoor::Clock::now();
    sendto(peer, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 1000) == 1 && recv(peer, msg.data(), msg.size(), 0) > 0)
      rtt.push_back(Ms(indoor::Clock::now() - t0).count());
  }
  run = false;
  t.join();
  close(echo);
  close(peer);
  return rtt;
}

}  // namespace sandbox
