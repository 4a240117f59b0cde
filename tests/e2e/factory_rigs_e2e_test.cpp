// The factory rigs end to end: the real `Vorn` in the test's namespaces, with a
// production-test tool (port 10000), a test-mode rig (port 8400) and an automatic-test rig
// (port 10008) at 10.0.0.9, an indoor unit of flat 503, and a host that takes the station's
// own address. Every datagram of the rigs is written here from the protocol tables; the relay
// and the lights are the simulated board's GPIO lines, the screen its frame buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_door.h"
#include "board/sim_fb.h"
#include "launcher/launcher_spawn.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "startup/vorn_rig.h"
#include "support/e2e_bound.h"
#include "support/indoor_unit.h"
#include "support/station_config.h"
#include "support/type_keys.h"
#include "visitor_call/station_view.h"

namespace {

using namespace indoor;
using visitor::Screen;
using visitor::StationView;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kKeypadReady = "thread:keypad";
constexpr const char* kRigIp = "10.0.0.9";
const Bytes kTestCode = {'Q', '-', 'P', 'L', 'W'};
constexpr uint32_t kToolId = 0x11223344;

std::vector<std::string> peers() {
  std::vector<std::string> p = building_peers();
  p.push_back(kRigIp);
  return p;
}

// A datagram of the production-test tool: id (little-endian), command, length, data.
Bytes tool_dgram(uint8_t cmd, const Bytes& data) {
  return cat({{uint8_t(kToolId), uint8_t(kToolId >> 8), uint8_t(kToolId >> 16),
               uint8_t(kToolId >> 24), cmd, uint8_t(data.size()), uint8_t(data.size() >> 8)},
              data});
}

// An ask of the automatic-test rig: prefix, destination, source, fillers, function, code,
// length, data.
Bytes rig_ask(uint8_t function, uint8_t code, const Bytes& data) {
  return cat({Bytes(10, 0x55), kStation, {0x7A, 0x09, 0x08, 0x07, 0x06, 0x05}, Bytes(16, 0xAA),
              {function, code, uint8_t(data.size()), 0}, data});
}

// The production-test tool's side of its socket. A thread of its own reads what the station
// sends the tool and answers each heartbeat ask at once, as the tool does: a session whose
// tool leaves four asks (8 s) unanswered ends by itself, the relay off, the preview off and
// the idle screen back, and a test held up that long would find its session gone. All that
// arrives, the asks included, is kept in order for the test's waits.
class ToolPeer {
 public:
  explicit ToolPeer(int fd) : fd_(fd) {
    run_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~ToolPeer() {
    run_ = false;
    thread_.join();
  }
  ToolPeer(const ToolPeer&) = delete;
  ToolPeer& operator=(const ToolPeer&) = delete;

  // The next datagram for which want() holds (those before it are dropped), or empty after
  // the guard time. pump runs while it waits.
  Bytes next(const std::function<bool(const Bytes&)>& want, const std::function<void()>& pump,
             int guard_ms = kE2eBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    std::unique_lock lk(mu_);
    for (;;) {
      while (!got_.empty()) {
        Bytes d = std::move(got_.front());
        got_.pop_front();
        if (want(d)) return d;
      }
      if (std::chrono::steady_clock::now() >= until) return {};
      lk.unlock();
      pump();
      lk.lock();
      cv_.wait_for(lk, std::chrono::milliseconds(20), [this] { return !got_.empty(); });
    }
  }

 private:
  void serve() {
    while (run_) {
      Rx r = IndoorUnit::receive(fd_, 50);
      if (r.data.empty()) continue;
      if (r.data.size() >= 7 && r.data[4] == 16) send(tool_dgram(16, {}));
      std::lock_guard lk(mu_);
      got_.push_back(std::move(r.data));
      cv_.notify_all();
    }
  }
  void send(const Bytes& d) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10000);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  int fd_;
  std::atomic<bool> run_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> got_;
};

// The station's address-conflict checks as the link sees them: a packet socket on the peers'
// end of the link that takes ARP frames only, each with the kernel's stamp. A check is one
// request from 0.0.0.0 for the station's own address; on the link the kernel stamps a frame
// in the sender's send call, so its stamp is the moment the station sent it. The check was
// answered when the host holding the address replied to it (a reply the peers' side sends for
// the station's address, read before the next check).
class ArpWatch {
 public:
  struct Check {
    std::chrono::system_clock::time_point sent;
    bool answered = false;
  };

  explicit ArpWatch(const BuildingNet& net) {
    inet_pton(AF_INET, kStationIp, station_ip_);
    fd_ = net.peer_arp_tap();
  }
  ~ArpWatch() {
    if (fd_ >= 0) close(fd_);
  }
  ArpWatch(const ArpWatch&) = delete;
  ArpWatch& operator=(const ArpWatch&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Takes in what has come.
  void read() {
    for (;;) {
      uint8_t f[128];
      char cbuf[128];
      sockaddr_ll from{};
      iovec iov{f, sizeof f};
      msghdr m{};
      m.msg_name = &from;
      m.msg_namelen = sizeof from;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = cbuf;
      m.msg_controllen = sizeof cbuf;
      const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
      if (n < 0) return;
      if (n < 42 || f[12] != 0x08 || f[13] != 0x06 || f[20] != 0) continue;
      static constexpr uint8_t kNone[4] = {0, 0, 0, 0};
      if (f[21] == 1 && std::memcmp(f + 28, kNone, 4) == 0 &&
          std::memcmp(f + 38, station_ip_, 4) == 0) {
        Check c;
        for (cmsghdr* h = CMSG_FIRSTHDR(&m); h != nullptr; h = CMSG_NXTHDR(&m, h))
          if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(h), sizeof ts);
            c.sent = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
          }
        checks_.push_back(c);
      } else if (f[21] == 2 && from.sll_pkttype == PACKET_OUTGOING &&
                 std::memcmp(f + 28, station_ip_, 4) == 0 && !checks_.empty()) {
        checks_.back().answered = true;
      }
    }
  }

  const std::vector<Check>& checks() const { return checks_; }

  // A check with this outcome was followed by the next one: the period after it is known.
  bool followed(bool answered) const {
    for (size_t i = 0; i + 1 < checks_.size(); ++i)
      if (checks_[i].answered == answered) return true;
    return false;
  }

 private:
  int fd_ = -1;
  uint8_t station_ip_[4] = {};
  std::vector<Check> checks_;
};

class FactoryRigs : public ::testing::Test {
 protected:
  FactoryRigs() : net_(peers()), view_(vorn_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    tool_ = socket_at(kRigIp, 10000);
    rig8400_ = socket_at(kRigIp, 5400);
    rig10008_ = socket_at(kRigIp, 10008);
    ASSERT_TRUE(tool_ >= 0 && rig8400_ >= 0 && rig10008_ >= 0);
    tool_peer_ = std::make_unique<ToolPeer>(tool_);
    view_.set_pump([this] { pump(); });
    ASSERT_EQ(save_station_config(), 0);
  }
  void TearDown() override {
    if (lumivex_ > 0) {
      kill(lumivex_, SIGKILL);
      waitpid(lumivex_, nullptr, 0);
    }
    vorn_.stop();
    tool_peer_.reset();
    for (int fd : {tool_, rig8400_, rig10008_})
      if (fd >= 0) close(fd);
  }

  int socket_at(const char* ip, uint16_t port) {
    int fd = net_.peer_socket(AF_INET, SOCK_DGRAM);
    return bind_to(fd, ip, port) ? fd : -1;
  }
  void start() {
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
  }
  // The video service beside the program, as the launcher runs it, on the simulated camera:
  // while its preview is on, every frame it captures lands on the panel.
  void start_video_service() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char* argv[] = {LUMIVEX_BIN, nullptr};
    lumivex_ = launcher_spawn(LUMIVEX_BIN, argv, null);
    if (null >= 0) close(null);
    ASSERT_GT(lumivex_, 0);
  }
  // The simulated camera's preview switches ("camera preview 0" or "1") since `from` bytes
  // of the board's event log.
  bool preview_switched(int on, size_t from) {
    return vorn_.wait_until([&] {
      const std::string ev = vorn_.events();
      return ev.size() > from &&
             ev.find("camera preview " + std::to_string(on), from) != std::string::npos;
    });
  }
  static std::string panel_format() {
    std::ifstream in(board_sim_path(kSimFbFormatFile));
    std::string f;
    in >> f;
    return f;
  }
  // Once the service has switched the preview off no camera frame can reach the panel: from
  // then on it must show the station's own idle screen, in RGB565.
  void expect_own_screen_after_preview_off(size_t from) {
    ASSERT_TRUE(preview_switched(0, from)) << "the preview stays on\n" << vorn_.under_way();
    EXPECT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
    EXPECT_EQ(panel_format(), "rgb565");
  }
  static void send_to(int fd, const Bytes& d, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // What every wait does meanwhile: read the program's output, and let a unit in a call
  // answer its heartbeat asks.
  void pump() {
    vorn_.output();
    if (unit_) unit_->answer_heartbeats();
  }
  // The next datagram on fd for which want() holds, or empty after the guard time.
  Bytes wait_on(int fd, const std::function<bool(const Bytes&)>& want, int guard_ms = kE2eBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (std::chrono::steady_clock::now() < until) {
      pump();
      Rx r = IndoorUnit::receive(fd, 20);
      if (!r.data.empty() && want(r.data)) return r.data;
    }
    return {};
  }
  // The tool's next answer with this command.
  Bytes tool_answer(uint8_t cmd) {
    return tool_peer_->next([cmd](const Bytes& d) { return d.size() >= 7 && d[4] == cmd; },
                            [this] { pump(); });
  }
  std::string rig_text() {
    Bytes d = wait_on(rig8400_, [](const Bytes&) { return true; });
    return std::string(d.begin(), d.end());
  }
  void rig_says(const std::string& text) {
    send_to(rig8400_, Bytes(text.begin(), text.end()), 8400);
  }
  bool gpio_becomes(const std::function<bool(const SimGpioState&)>& cond) {
    return vorn_.wait_until([&] {
      pump();
      return cond(board_sim_gpio_state());
    });
  }
  // The tool connects and is asked for its heartbeat at once.
  void tool_connects() {
    send_to(tool_, tool_dgram(0, cat({{1}, kTestCode})), 10000);
    ASSERT_FALSE(tool_answer(16).empty()) << "no heartbeat ask\n" << vorn_.under_way();
  }

  BuildingNet net_;
  VornRig vorn_;
  pid_t lumivex_ = -1;
  StationView view_;
  int tool_ = -1, rig8400_ = -1, rig10008_ = -1;
  std::unique_ptr<ToolPeer> tool_peer_;
  std::unique_ptr<IndoorUnit> unit_;  // the flat's unit, in the tests that call it
};

// Connect, item 19 (relay on), disconnect: the relay falls back with the session.
TEST_F(FactoryRigs, ProductionToolLeavesTheDoorLocked) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(tool_connects());
  send_to(tool_, tool_dgram(14, {19, 0}), 10000);
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {19, 0, 1, 0})) << vorn_.under_way();
  ASSERT_TRUE(gpio_becomes([](const SimGpioState& g) { return g.relay == 1; }))
      << vorn_.under_way();
  send_to(tool_, tool_dgram(0, cat({{0}, kTestCode})), 10000);
  EXPECT_EQ(tool_answer(1), tool_dgram(1, cat({{0}, kTestCode}))) << vorn_.under_way();
  EXPECT_TRUE(gpio_becomes([](const SimGpioState& g) { return g.relay == 0; }))
      << "the door stays unlocked\n" << vorn_.under_way();
}

// Entry, output, end: the relay falls back and the lights are what the station had them at
// before the rig switched them the other way.
TEST_F(FactoryRigs, TestModeRigLeavesTheDoorLockedAndTheLightsAsTheStationWants) {
  ASSERT_NO_FATAL_FAILURE(start());
  const SimGpioState before = board_sim_gpio_state();
  ASSERT_EQ(before.relay, 0);
  rig_says("<at=start:cmd=qz738 harbour pebbles glide wick lamp>");
  EXPECT_EQ(rig_text(), "<at=start:result=ok>") << vorn_.under_way();
  const std::string kl = before.keypad_light ? "0" : "1";
  const std::string cl = before.camera_light ? "0" : "1";
  const std::string out = "relay=1,keypad_light=" + kl + ",cam_light=" + cl;
  rig_says("<at=output:" + out + ">");
  EXPECT_EQ(rig_text(), "<at=output:" + out + ">") << vorn_.under_way();
  SimGpioState g = board_sim_gpio_state();
  EXPECT_EQ(g.relay, 1);
  EXPECT_NE(g.keypad_light, before.keypad_light);
  EXPECT_NE(g.camera_light, before.camera_light);
  rig_says("<at=end>");
  EXPECT_EQ(rig_text(), "<at=end:result=ok>") << vorn_.under_way();
  EXPECT_TRUE(gpio_becomes([&](const SimGpioState& s) {
    return s.relay == 0 && s.keypad_light == before.keypad_light &&
           s.camera_light == before.camera_light;
  })) << "relay " << board_sim_gpio_state().relay << " keypad light "
      << board_sim_gpio_state().keypad_light << " camera light "
      << board_sim_gpio_state().camera_light << "\n" << vorn_.under_way();
  EXPECT_EQ(vorn_.output().find("qz738"), std::string::npos) << "the entry phrase was printed";
}

// Item 18 (the camera preview over the idle window), then the tool says goodbye: the preview
// goes off with the session and the panel shows the station's idle screen again.
TEST_F(FactoryRigs, ProductionToolLeavesThePreviewOff) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_video_service());
  ASSERT_NO_FATAL_FAILURE(tool_connects());
  size_t mark = vorn_.events().size();
  send_to(tool_, tool_dgram(14, {18, 0}), 10000);
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {18, 0, 1, 0})) << vorn_.under_way();
  ASSERT_TRUE(preview_switched(1, mark)) << "no camera preview\n" << vorn_.under_way();
  ASSERT_TRUE(vorn_.wait_until([] { return panel_format() == "yuv422"; })) << panel_format()
      << "\n" << vorn_.under_way();
  mark = vorn_.events().size();
  send_to(tool_, tool_dgram(0, cat({{0}, kTestCode})), 10000);
  EXPECT_EQ(tool_answer(1), tool_dgram(1, cat({{0}, kTestCode}))) << vorn_.under_way();
  expect_own_screen_after_preview_off(mark);
}

// The test-mode rig's "video start", then its "end": the same.
TEST_F(FactoryRigs, TestModeRigLeavesThePreviewOff) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_video_service());
  rig_says("<at=start:cmd=qz738 harbour pebbles glide wick lamp>");
  EXPECT_EQ(rig_text(), "<at=start:result=ok>") << vorn_.under_way();
  size_t mark = vorn_.events().size();
  rig_says("<at=video:cmd=start>");
  EXPECT_EQ(rig_text(), "<at=video:result=ok>") << vorn_.under_way();
  ASSERT_TRUE(preview_switched(1, mark)) << "no camera preview\n" << vorn_.under_way();
  mark = vorn_.events().size();
  rig_says("<at=end>");
  EXPECT_EQ(rig_text(), "<at=end:result=ok>") << vorn_.under_way();
  expect_own_screen_after_preview_off(mark);
}

// A call ask of the 10008 rig while a visitor talks to flat 503: refused, the talk goes on.
TEST_F(FactoryRigs, ACallAskDuringATalkIsRefused) {
  unit_ = std::make_unique<IndoorUnit>(net_);
  IndoorUnit& unit = *unit_;
  ASSERT_TRUE(unit.ok());
  unit.set_pump([this] { vorn_.output(); });
  // A talk whose unit misses three heartbeat asks is dropped by the station: the unit
  // answers them in every wait of the test (the fixture's pump), and in its own waits.
  unit.answer_heartbeats_while_waiting(true);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(vorn_.wait_for(kKeypadReady)) << vorn_.under_way();
  ASSERT_NO_FATAL_FAILURE(tool_connects());  // the rig's session
  // Item 18 (video) takes the screen back to the idle window for the visitor.
  send_to(tool_, tool_dgram(14, {18, 0}), 10000);
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {18, 0, 1, 0})) << vorn_.under_way();
  // The item answers before it asks for the idle window, which the station already shows: a
  // key pressed before that switch is posted is typed for the window it replaces. The answer
  // to the next item (the exit button's level) comes once the item before it has ended.
  send_to(tool_, tool_dgram(14, {14, 0}), 10000);
  const Bytes exit_level = tool_answer(15);
  ASSERT_TRUE(exit_level.size() >= 9 && exit_level[7] == 14)
      << "no answer to item 14\n" << vorn_.under_way();
  ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
      << "\n" << vorn_.under_way();
  unit.forget();
  // The number in one piece on the idle screen, which stays until a key comes: the dialing
  // screen returns by itself when no key comes for 30 s, so no key waits for a look at it.
  ASSERT_TRUE(type_keys("503#"));
  Rx ask;
  do {
    ask = unit.wait_command(0x0301);
    ASSERT_FALSE(ask.data.empty()) << "no call ask\n" << vorn_.under_way();
  } while (ask.dest != kFlatGroup);
  unit.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
  unit.send_command(0x0303, {});
  ASSERT_FALSE(unit.wait_command(0x0383).data.empty())
      << "no pick-up answer\n" << vorn_.under_way();
  // The state ask: talking (2).
  const auto state = [&] {
    send_to(rig10008_, rig_ask(2, 3, {}), 10008);
    Bytes a = wait_on(rig10008_, [](const Bytes& d) { return d.size() == 43 && d[38] == 2; });
    return a.empty() ? -1 : int(a[42]);
  };
  ASSERT_EQ(state(), 2) << vorn_.under_way();
  unit.forget();
  // A call to flat 504 over the talk.
  send_to(rig10008_, rig_ask(1, 3, {0x61, 0x01, 0x02, 0x05, 0x04, 0x00}), 10008);
  EXPECT_EQ(state(), 2) << "the talk was replaced\n" << vorn_.under_way();
  unit.answer_heartbeats();
  EXPECT_TRUE(unit.wait_command(0x0302, 1000).data.empty()) << "the talk was hung up";
  EXPECT_TRUE(view_.wait_screen(Screen::kTalking)) << visitor::screen_name(view_.screen())
      << "\n" << vorn_.under_way();
}

// A host that takes the station's address: the idle screen's conflict icon shows at the next
// check, and goes again once the host has left; the checks come at their period.
//
// The period is timed by the stamps of the station's check requests on the link (ArpWatch).
// The check does not run on the station's 100 ms tick: it sends its request, listens for an
// answer until 2000 ms after the send (a fixed moment of the monotonic clock, with poll), and
// then sleeps 10 s; so the next request follows 10 s after a check the host answered, and
// 12 s after one nobody answered. A late wake-up on a busy machine delays the next request
// only by the two wake-ups (the end of the listening or the answer, the end of the sleep);
// nothing is made up later or carried into the next period. Half a second holds those
// wake-ups many times over on two busy cores; a pause or a listening time off by a second,
// or a period counted from the wrong end, falls outside. Never earlier than the period (the
// 20 ms only take in the system clock's slewing between the stamps).
TEST_F(FactoryRigs, AHostOnTheStationsAddressShowsTheConflictIcon) {
  ArpWatch arp(net_);
  ASSERT_TRUE(arp.ok()) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto icon_pixels = [&] {
    visitor::Pixels f = view_.frame();
    return visitor::Pixels(f.begin(), f.begin() + 39 * kSimFbWidth);
  };
  const auto icon_differs = [](const visitor::Pixels& a, const visitor::Pixels& b) {
    int n = 0;
    for (int r = 0; r < 39; ++r)
      for (int c = 0; c < 39; ++c) n += a[r * kSimFbWidth + c] != b[r * kSimFbWidth + c];
    return n;
  };
  const visitor::Pixels quiet = icon_pixels();
  ASSERT_EQ(net_.add_peer_address(kStationIp), 0);
  // A check every 12 s at most, the icon redrawn every second: that time, then the bound
  // (only the guard against an icon that never comes or never goes).
  constexpr int kIconMs = 13000 + kE2eBoundMs;
  EXPECT_TRUE(vorn_.wait_until([&] {
    arp.read();
    return icon_differs(quiet, icon_pixels()) > 200;
  }, kIconMs)) << "no conflict icon\n" << vorn_.under_way();
  arp.read();
  const auto answered = [&] {
    for (const auto& c : arp.checks())
      if (c.answered) return true;
    return false;
  };
  EXPECT_TRUE(answered()) << "the icon without a check the host answered";
  ASSERT_EQ(net_.del_peer_address(kStationIp), 0);
  EXPECT_TRUE(vorn_.wait_until([&] {
    arp.read();
    return icon_differs(quiet, icon_pixels()) == 0;
  }, kIconMs)) << "the conflict icon stayed\n" << vorn_.under_way();
  arp.read();
  ASSERT_FALSE(arp.checks().empty());
  EXPECT_FALSE(arp.checks().back().answered) << "the icon went while the host answered";

  // The period after each kind of check, seen once at least (the bound is the guard).
  constexpr auto kAnsweredPause = std::chrono::seconds(10);
  constexpr auto kUnansweredPause = std::chrono::seconds(12);
  constexpr auto kWakeUps = std::chrono::milliseconds(500);
  constexpr auto kSlew = std::chrono::milliseconds(20);
  ASSERT_TRUE(vorn_.wait_until([&] {
    arp.read();
    return arp.followed(true) && arp.followed(false);
  }, 2 * 12000 + kE2eBoundMs)) << arp.checks().size() << " checks seen\n" << vorn_.under_way();
  const auto& checks = arp.checks();
  for (size_t i = 0; i + 1 < checks.size(); ++i) {
    const auto period = checks[i + 1].sent - checks[i].sent;
    const auto want = checks[i].answered ? kAnsweredPause : kUnansweredPause;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(period).count();
    EXPECT_GE(period, want - kSlew) << "check " << i + 1 << " came " << ms << " ms after check "
                                    << i << (checks[i].answered ? " (answered)" : " (unanswered)");
    EXPECT_LE(period, want + kWakeUps) << "check " << i + 1 << " came " << ms
                                       << " ms after check " << i
                                       << (checks[i].answered ? " (answered)" : " (unanswered)");
  }
}

}  // namespace
