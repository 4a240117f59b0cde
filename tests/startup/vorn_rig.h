// Runs the real `Vorn` in a throw-away sandbox root with the station's resource pack, in the
// test's own network and IPC namespaces, and collects what it prints.
//
// Waiting is always for an event (a text printed, a file written, the program's end) with a
// generous deadline that only keeps a broken build from hanging the run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/launcher.h"
#include "launcher/launcher_spawn.h"
#include "support/e2e_bound.h"
#include "support/last_lines.h"
#include "support/test_root.h"

inline std::string rig_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class VornRig {
 public:
  static constexpr int kDeadlineMs = kE2eBoundMs;

  VornRig() {
    namespace fs = std::filesystem;
    // The program and its pack, as the sandbox tool lays them out on the board's flash.
    fs::remove(root_.working() + "/Vorn");
    fs::create_symlink(VORN_BIN, root_.working() + "/Vorn");
    fs::remove_all(root_.working() + "/Resources");
    fs::copy(PACK_DIR, root_.working() + "/Resources", fs::copy_options::recursive);
  }
  ~VornRig() { stop(); }
  VornRig(const VornRig&) = delete;
  VornRig& operator=(const VornRig&) = delete;

  const TestRoot& root() const { return root_; }

  // Starts the program; a previous run must have been stopped.
  void start() {
    ASSERT_LT(pid_, 0) << "Vorn already running";
    ASSERT_LT(out_fd_, 0) << "stop() the previous run first";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    setenv("STATION_ROOT", root_.root().c_str(), 1);
    // The video block exists before the program starts, as the launcher makes it; no video
    // service fills it here.
    create_shared_memory();
    const std::string path = root_.working() + "/Vorn";
    // The launcher's pipe descriptors, which the program ignores.
    const char* argv[] = {path.c_str(), "7", "8", nullptr};
    pid_ = launcher_spawn(path.c_str(), argv, fds[1]);
    close(fds[1]);
    ASSERT_GT(pid_, 0);
    out_fd_ = fds[0];
    out_.clear();
    status_ = -1;
  }

  // Everything printed so far.
  const std::string& output() {
    drain(0);
    return out_;
  }

  bool wait_for(std::string_view text, int deadline_ms = kDeadlineMs) {
    return wait_until([&] { return out_.find(text) != std::string::npos; }, deadline_ms);
  }

  // Waits until cond() holds, reading the program's output meanwhile.
  bool wait_until(const std::function<bool()>& cond, int deadline_ms = kDeadlineMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
      drain(0);
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      if (!drain(50)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Waits for the program to end; its wait status, or -1 at the deadline.
  int wait_exit(int deadline_ms = kDeadlineMs) {
    if (pid_ < 0) return status_;
    wait_until(
        [&] {
          int st = 0;
          if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            pid_ = -1;
            return true;
          }
          return false;
        },
        deadline_ms);
    drain(0);
    return status_;
  }

  // Ends the program (the one this rig started) and collects it.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      drain(0);
      close(out_fd_);
      out_fd_ = -1;
    }
    // A sanitizer build of the program reports its findings on its console.
    for (const char* report : {"runtime error:", "Sanitizer"})
      EXPECT_EQ(out_.find(report), std::string::npos) << out_;
  }

  std::string events() const { return rig_read_file(root_.sim("events.log")); }

  // What was still under way when a wait ran out: whether the program runs (or how it ended)
  // and the last lines it printed. For a wait's failure message.
  std::string under_way(size_t lines = 40) {
    drain(0);
    std::string s = "--- still under way: Vorn ";
    if (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        s += "(pid " + std::to_string(pid_) + ") has ended, " + describe_status(st);
        pid_ = -1;
      } else {
        s += "(pid " + std::to_string(pid_) + ") is running";
      }
    } else if (status_ != -1) {
      s += "has ended, " + describe_status(status_);
    } else {
      s += "is not running";
    }
    s += "; the last lines it printed:\n" + last_lines(out_, lines);
    return s;
  }

 private:
  static std::string describe_status(int st) {
    if (WIFEXITED(st)) return "status " + std::to_string(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) return "signal " + std::to_string(WTERMSIG(st));
    return "wait status " + std::to_string(st);
  }

  // Reads what is there (waiting up to ms for the first bytes); false when nothing came.
  bool drain(int ms) {
    if (out_fd_ < 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    bool any = false;
    char buf[4096];
    for (;;) {
      pollfd q{out_fd_, POLLIN, 0};
      if (poll(&q, 1, 0) <= 0 || !(q.revents & (POLLIN | POLLHUP))) break;
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
      any = true;
    }
    return any;
  }

  TestRoot root_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int status_ = -1;
  std::string out_;
};
