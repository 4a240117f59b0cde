// The factory rigs end to end: the real `Vorn` in the test's namespaces, with a
// production-test tool (port 10000), a test-mode rig (port 8400) and an automatic-test rig
// (port 10008) at 10.0.0.9, an indoor unit of flat 503, and a host that takes the station's
// own address. Every datagram of the rigs is written here from the protocol tables; the relay
// and the lights are the simulated board's GPIO lines, the screen its frame buffer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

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

class FactoryRigs : public ::testing::Test {
 protected:
  FactoryRigs() : net_(peers()), view_(vorn_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    tool_ = socket_at(kRigIp, 10000);
    rig8400_ = socket_at(kRigIp, 5400);
    rig10008_ = socket_at(kRigIp, 10008);
    ASSERT_TRUE(tool_ >= 0 && rig8400_ >= 0 && rig10008_ >= 0);
    view_.set_pump([this] { vorn_.output(); });
    ASSERT_EQ(save_station_config(), 0);
  }
  void TearDown() override {
    if (lumivex_ > 0) {
      kill(lumivex_, SIGKILL);
      waitpid(lumivex_, nullptr, 0);
    }
    vorn_.stop();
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
  // The next datagram on fd for which want() holds, or empty after the guard time.
  Bytes wait_on(int fd, const std::function<bool(const Bytes&)>& want, int guard_ms = kE2eBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (std::chrono::steady_clock::now() < until) {
      vorn_.output();
      Rx r = IndoorUnit::receive(fd, 20);
      if (!r.data.empty() && want(r.data)) return r.data;
    }
    return {};
  }
  // The tool's next answer with this command.
  Bytes tool_answer(uint8_t cmd) {
    return wait_on(tool_, [cmd](const Bytes& d) { return d.size() >= 7 && d[4] == cmd; });
  }
  std::string rig_text() {
    Bytes d = wait_on(rig8400_, [](const Bytes&) { return true; });
    return std::string(d.begin(), d.end());
  }
  void rig_says(const std::string& text) {
    send_to(rig8400_, Bytes(text.begin(), text.end()), 8400);
  }
  bool gpio_becomes(const std::function<bool(const SimGpioState&)>& cond) {
    return vorn_.wait_until([&] { return cond(board_sim_gpio_state()); });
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
};

// Connect, item 19 (relay on), disconnect: the relay falls back with the session.
TEST_F(FactoryRigs, ProductionToolLeavesTheDoorLocked) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(tool_connects());
  send_to(tool_, tool_dgram(14, {19, 0}), 10000);
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {19, 0, 1, 0}));
  ASSERT_TRUE(gpio_becomes([](const SimGpioState& g) { return g.relay == 1; }))
      << vorn_.under_way();
  send_to(tool_, tool_dgram(0, cat({{0}, kTestCode})), 10000);
  EXPECT_EQ(tool_answer(1), tool_dgram(1, cat({{0}, kTestCode})));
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
  EXPECT_EQ(rig_text(), "<at=start:result=ok>");
  const std::string kl = before.keypad_light ? "0" : "1";
  const std::string cl = before.camera_light ? "0" : "1";
  const std::string out = "relay=1,keypad_light=" + kl + ",cam_light=" + cl;
  rig_says("<at=output:" + out + ">");
  EXPECT_EQ(rig_text(), "<at=output:" + out + ">");
  SimGpioState g = board_sim_gpio_state();
  EXPECT_EQ(g.relay, 1);
  EXPECT_NE(g.keypad_light, before.keypad_light);
  EXPECT_NE(g.camera_light, before.camera_light);
  rig_says("<at=end>");
  EXPECT_EQ(rig_text(), "<at=end:result=ok>");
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
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {18, 0, 1, 0}));
  ASSERT_TRUE(preview_switched(1, mark)) << "no camera preview\n" << vorn_.under_way();
  ASSERT_TRUE(vorn_.wait_until([] { return panel_format() == "yuv422"; })) << panel_format()
      << "\n" << vorn_.under_way();
  mark = vorn_.events().size();
  send_to(tool_, tool_dgram(0, cat({{0}, kTestCode})), 10000);
  EXPECT_EQ(tool_answer(1), tool_dgram(1, cat({{0}, kTestCode})));
  expect_own_screen_after_preview_off(mark);
}

// The test-mode rig's "video start", then its "end": the same.
TEST_F(FactoryRigs, TestModeRigLeavesThePreviewOff) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(start_video_service());
  rig_says("<at=start:cmd=qz738 harbour pebbles glide wick lamp>");
  EXPECT_EQ(rig_text(), "<at=start:result=ok>");
  size_t mark = vorn_.events().size();
  rig_says("<at=video:cmd=start>");
  EXPECT_EQ(rig_text(), "<at=video:result=ok>");
  ASSERT_TRUE(preview_switched(1, mark)) << "no camera preview\n" << vorn_.under_way();
  mark = vorn_.events().size();
  rig_says("<at=end>");
  EXPECT_EQ(rig_text(), "<at=end:result=ok>");
  expect_own_screen_after_preview_off(mark);
}

// A call ask of the 10008 rig while a visitor talks to flat 503: refused, the talk goes on.
TEST_F(FactoryRigs, ACallAskDuringATalkIsRefused) {
  IndoorUnit unit(net_);
  ASSERT_TRUE(unit.ok());
  unit.set_pump([this] { vorn_.output(); });
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(vorn_.wait_for(kKeypadReady)) << vorn_.under_way();
  ASSERT_NO_FATAL_FAILURE(tool_connects());  // the rig's session
  // Item 18 (video) takes the screen back to the idle window for the visitor.
  send_to(tool_, tool_dgram(14, {18, 0}), 10000);
  EXPECT_EQ(tool_answer(15), tool_dgram(15, {18, 0, 1, 0}));
  // The item answers before it asks for the idle window, which the station already shows: a
  // key pressed before that switch is posted is typed for the window it replaces. The answer
  // to the next item (the exit button's level) comes once the item before it has ended.
  send_to(tool_, tool_dgram(14, {14, 0}), 10000);
  const Bytes exit_level = tool_answer(15);
  ASSERT_TRUE(exit_level.size() >= 9 && exit_level[7] == 14) << "no answer to item 14";
  ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
      << "\n" << vorn_.under_way();
  ASSERT_TRUE(StationView::press('5'));
  ASSERT_TRUE(view_.wait_screen(Screen::kDialing)) << "\n" << vorn_.under_way();
  for (char k : {'0', '3'}) ASSERT_TRUE(StationView::press(k));
  unit.forget();
  ASSERT_TRUE(StationView::press('#'));
  Rx ask;
  do {
    ask = unit.wait_command(0x0301);
    ASSERT_FALSE(ask.data.empty()) << "no call ask\n" << vorn_.under_way();
  } while (ask.dest != kFlatGroup);
  unit.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
  unit.send_command(0x0303, {});
  ASSERT_FALSE(unit.wait_command(0x0383).data.empty())
      << "no pick-up answer\n" << vorn_.under_way();
  send_to(tool_, tool_dgram(16, {}), 10000);
  // The state ask: talking (2).
  const auto state = [&] {
    send_to(rig10008_, rig_ask(2, 3, {}), 10008);
    Bytes a = wait_on(rig10008_, [](const Bytes& d) { return d.size() == 43 && d[38] == 2; });
    return a.empty() ? -1 : int(a[42]);
  };
  ASSERT_EQ(state(), 2);
  unit.forget();
  // A call to flat 504 over the talk.
  send_to(rig10008_, rig_ask(1, 3, {0x61, 0x01, 0x02, 0x05, 0x04, 0x00}), 10008);
  send_to(tool_, tool_dgram(16, {}), 10000);
  EXPECT_EQ(state(), 2) << "the talk was replaced\n" << vorn_.output();
  unit.answer_heartbeats();
  EXPECT_TRUE(unit.wait_command(0x0302, 1000).data.empty()) << "the talk was hung up";
  EXPECT_EQ(view_.screen(), Screen::kTalking);
}

// A host that takes the station's address: the idle screen's conflict icon shows at the next
// check, and goes again once the host has left.
TEST_F(FactoryRigs, AHostOnTheStationsAddressShowsTheConflictIcon) {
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
  // A check every 12 s at most, the icon redrawn every second: that time, then the bound.
  constexpr int kIconMs = 13000 + kE2eBoundMs;
  EXPECT_TRUE(vorn_.wait_until([&] { return icon_differs(quiet, icon_pixels()) > 200; }, kIconMs))
      << "no conflict icon\n" << vorn_.under_way();
  ASSERT_EQ(net_.del_peer_address(kStationIp), 0);
  EXPECT_TRUE(vorn_.wait_until([&] { return icon_differs(quiet, icon_pixels()) == 0; }, kIconMs))
      << "the conflict icon stayed\n" << vorn_.under_way();
}

}  // namespace
