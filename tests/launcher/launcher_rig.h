// Runs the real `launcher` program in a throw-away sandbox, as the board start-up does: the
// programs it starts are stand-ins (see standin_child.cpp) with a plan per program, and every
// line the launcher and its children print is collected from its console.
//
// Waiting is always for an event (a text on the console, the launcher's end) with a generous
// deadline; nothing here sleeps for time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher_spawn.h"
#include "support/test_root.h"

// One start of a stand-in, as it recorded itself.
struct StandinRun {
  std::string name;
  int run = 0;
  pid_t pid = 0;
  long long t_us = 0;
  int argc = 0;
  std::string args;
  std::string fifos;
  std::string action;
};

// True when the stand-in held RD open for reading and WR open for writing (the launcher's
// command pipe), whatever else it inherited.
inline bool has_pipe_ends(const StandinRun& r, int rd, int wr) {
  const std::string list = "," + r.fifos + ",";
  return list.find("," + std::to_string(rd) + ":r,") != std::string::npos &&
         list.find("," + std::to_string(wr) + ":w,") != std::string::npos;
}

// One end of a child as its watcher reported it: the pid, the count printed with it, and how
// the child ended: "code N", "abnormal" or "signal".
struct EndReport {
  pid_t pid;
  int count;
  std::string how;
};

// The end reports whose first line matches HEAD (a pattern with the pid and the count as its
// two groups). The line saying how the child ended is the next such line of the console:
// other processes' texts may come in between, but no other watcher ends a child meanwhile.
inline std::vector<EndReport> end_reports(const std::string& out, const std::regex& head) {
  static const std::regex how(
      R"(Child exited with code (\d+)\n|Child terminated abnormally\n|Child terminated :signal\n)");
  std::vector<EndReport> v;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), head); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    EndReport r{std::stoi(m[1]), std::stoi(m[2]), "?"};
    std::smatch h;
    if (std::regex_search(m[0].second, out.end(), h, how)) {
      if (h[1].matched)
        r.how = "code " + h[1].str();
      else
        r.how = h[0].str().find("abnormally") != std::string::npos ? "abnormal" : "signal";
    }
    v.push_back(r);
  }
  return v;
}

inline long long monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class LauncherRig {
 public:
  static constexpr int kDeadlineMs = 60000;

  LauncherRig() {
    // The launcher's children outlive it when it is killed; they then become ours to end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::filesystem::create_directories(root_.working() + "/standin");
    std::filesystem::create_symlink(LAUNCHER_BIN, root_.working() + "/launcher");
    // The programs in the working directory are the ones each test installs.
    std::filesystem::remove(root_.working() + "/Vorn");
  }
  ~LauncherRig() {
    end_station();
    if (out_fd_ >= 0) close(out_fd_);
    check_no_sanitizer_report();
  }
  LauncherRig(const LauncherRig&) = delete;
  LauncherRig& operator=(const LauncherRig&) = delete;

  const TestRoot& root() const { return root_; }

  // Puts a stand-in under NAME ("Vorn", "lumivex", "ostrel") into the working directory.
  void install(const std::string& name, const std::vector<std::string>& plan = {}) {
    std::filesystem::create_symlink(STANDIN_BIN, root_.working() + "/" + name);
    set_plan(name, plan);
  }
  // Gives an installed stand-in a new plan (from its next start counted by the stand-in).
  void set_plan(const std::string& name, const std::vector<std::string>& plan) {
    std::ofstream out(root_.working() + "/standin/" + name + ".plan", std::ios::trunc);
    for (const auto& a : plan) out << a << "\n";
  }
  // Puts the station's own `ostrel` stand-in program into the working directory.
  void install_real_ostrel() {
    std::filesystem::create_symlink(OSTREL_BIN, root_.working() + "/ostrel");
  }

  // Starts the launcher with a restart "second" of SECOND_MS milliseconds.
  void start(int second_ms = 0) {
    ASSERT_LT(pid_, 0) << "launcher already running";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("STATION_ROOT", root_.root().c_str(), 1);
    setenv("STATION_LAUNCHER_SECOND_MS", std::to_string(second_ms).c_str(), 1);
    started_us_ = monotonic_us();
    const std::string path = root_.working() + "/launcher";
    const char* argv[] = {path.c_str(), nullptr};
    pid_ = launcher_spawn(path.c_str(), argv, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid_, 0);
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = fds[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    out_.clear();
  }
  pid_t pid() const { return pid_; }
  long long started_us() const { return started_us_; }

  // Everything printed since start().
  const std::string& output() {
    drain(0);
    return out_;
  }

  // Number of (non-overlapping) occurrences of TEXT printed so far.
  int count(std::string_view text) {
    drain(0);
    return count_in(out_, text);
  }

  // Waits until TEXT has been printed at least N times. False at the deadline.
  bool wait_for(std::string_view text, int n = 1, int deadline_ms = kDeadlineMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
      if (count_in(out_, text) >= n) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !drain(static_cast<int>(left))) return count_in(out_, text) >= n;
    }
  }

  // Starts of stand-in NAME recorded so far, in order.
  std::vector<StandinRun> runs(const std::string& name) {
    drain(0);
    std::vector<StandinRun> v;
    static const std::regex re(
        R"(\[standin (\S+) run=(\d+) pid=(\d+) t_us=(\d+) argc=(\d+) args=(\S*) fifos=(\S*) action=([^\]]*)\])");
    for (auto it = std::sregex_iterator(out_.begin(), out_.end(), re); it != std::sregex_iterator();
         ++it) {
      const auto& m = *it;
      if (m[1] != name) continue;
      v.push_back({m[1], std::stoi(m[2]), static_cast<pid_t>(std::stoi(m[3])), std::stoll(m[4]),
                   std::stoi(m[5]), m[6], m[7], m[8]});
    }
    return v;
  }

  // The command pipe's descriptor numbers, from the arguments `Vorn` was started with.
  std::pair<int, int> pipe_fds() {
    EXPECT_TRUE(wait_for("thread_main_watcher bring up:Vorn with param:"));
    std::smatch m;
    static const std::regex re(R"(bring up:Vorn with param:(\d+),(\d+)\r\n)");
    if (!std::regex_search(out_, m, re)) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  // Writes one message into the launcher's command pipe, as an outside tool does, and waits
  // until the launcher has read it.
  void command(std::string_view msg) {
    int before = count(">launcher main process, read ");
    int wr = pipe_fds().second;
    ASSERT_GE(wr, 0);
    std::string proc = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(wr);
    int fd = open(proc.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << proc << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    close(fd);
    ASSERT_TRUE(wait_for(">launcher main process, read ", before + 1)) << output();
  }

  // Waits for the launcher to end by itself; returns its wait status, or -1 at the deadline.
  int wait_exit(int deadline_ms = kDeadlineMs) {
    if (pid_ < 0) return -1;
    int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pfd < 0) return -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    int status = -1;
    for (;;) {
      drain(0);
      pollfd p{pfd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        waitpid(pid_, &status, 0);
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
    }
    close(pfd);
    drain(0);
    return status;
  }

  // Ends the launcher (SIGKILL) and every program it left behind, each by its own pid.
  void end_station() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    drain(0);
    // The launcher's children are ours now; a pid that waitpid does not know is not ours.
    static const std::regex re(R"(\[standin \S+ run=\d+ pid=(\d+))");
    for (auto it = std::sregex_iterator(out_.begin(), out_.end(), re); it != std::sregex_iterator();
         ++it) {
      pid_t p = static_cast<pid_t>(std::stoi((*it)[1]));
      int st = 0;
      if (waitpid(p, &st, WNOHANG) == 0) {
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
      }
    }
    // A program the launcher had just started may not have said its pid yet: every child
    // still left to this process (the subreaper) is one of the station's, so it goes too.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (pid_t p; children >> p;) {
        int cst = 0;
        kill(p, SIGKILL);
        waitpid(p, &cst, 0);
      }
    }
    int st = 0;
    while (waitpid(-1, &st, WNOHANG) > 0) {
    }
  }

  // The launcher and its children share the console: a sanitizer's report in any of them
  // (they are built with the tests' sanitizers) fails the test.
  void check_no_sanitizer_report() {
    EXPECT_EQ(out_.find("Sanitizer"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("runtime error:"), std::string::npos) << out_;
  }

  // Relaunch in the same sandbox and IPC namespace (the board start-up running it again).
  void relaunch(int second_ms = 0) {
    end_station();
    check_no_sanitizer_report();
    for (const char* n : {"Vorn", "lumivex", "ostrel"})
      std::filesystem::remove(root_.working() + "/standin/" + std::string(n) + ".runs");
    start(second_ms);
  }

  std::string events() {
    std::ifstream in(root_.sim("events.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Offset of the N-th occurrence of TEXT in the output, or npos.
  size_t pos(std::string_view text, int n = 1) {
    drain(0);
    size_t at = out_.find(text);
    while (at != std::string::npos && --n > 0) at = out_.find(text, at + text.size());
    return at;
  }

  static int count_in(std::string_view hay, std::string_view text) {
    int n = 0;
    for (size_t at = hay.find(text); at != std::string_view::npos;
         at = hay.find(text, at + text.size()))
      ++n;
    return n;
  }

 private:
  // Reads what is available; with WAIT_MS > 0 first waits up to that long for more.
  // False when nothing more can come (end of file) or nothing came in time.
  bool drain(int wait_ms) {
    if (out_fd_ < 0) return false;
    if (wait_ms > 0) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return false;
    }
    char buf[4096];
    bool got = false;
    for (;;) {
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n > 0) {
        out_.append(buf, static_cast<size_t>(n));
        got = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 && !got) return false;
      return true;
    }
  }

  TestRoot root_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  long long started_us_ = 0;
  std::string out_;
};
