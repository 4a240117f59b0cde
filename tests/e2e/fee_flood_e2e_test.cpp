// Fee notices that flood in from the management centre's address leave calls and monitorings
// as they are, on the real program: `Vorn` on the simulated board in the test's own
// namespaces, the centre at 10.0.0.1 sending answers to unlock reports (family 4, code 0x81)
// with a fee notice, forty of them every half second, although no card was shown, and a
// scripted indoor unit of flat 503 on the building network.
//
// A visitor's call that nobody answers is asked as often with the notices as without them,
// and a monitoring during the notices ends at its limit with the station's own hang-up ask,
// although the unit answers every heartbeat.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "isolation/building_net.h"
#include "startup/vorn_rig.h"
#include "support/e2e_bound.h"
#include "support/indoor_unit.h"
#include "support/station_config.h"
#include "visitor_call/station_view.h"

namespace {

using namespace indoor;
using visitor::Screen;
using visitor::StationView;
using Ms = std::chrono::milliseconds;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kKeypadReady = "thread:keypad";
constexpr const char* kManageIp = "10.0.0.1";
const Bytes kManage = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kCentreCodes = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                            0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
constexpr int kNoticesPerBurst = 40;
constexpr auto kBurstEvery = Ms(500);
// Monitoring lasts 30 s (300 ticks of 100 ms). The hang-up ask must not come much earlier;
// the later bound is only a guard against a station that never ends it: its 30 s, then the
// bound of every wait.
constexpr auto kMonitorAtLeast = std::chrono::seconds(28);
constexpr auto kMonitorGuard = std::chrono::seconds(30) + kE2eBound;
// A call nobody picks up: 30 s of asks, then the "no answer" box and the idle screen.
constexpr int kNoAnswerMs = 30000;

// The centre's answer to an unlock report: sequence 0, reason 0x11, fee notice byte.
Bytes fee_notice(uint8_t notice) {
  return cat({kPrefix, kStation, kManage, kCentreCodes, {0x04, 0x81, 4, 0}, {0, 0, 0x11, notice}});
}

// Bursts of fee notices from the centre's address, until stopped.
class FeeFlood {
 public:
  explicit FeeFlood(const BuildingNet& net) {
    fd_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    ok_ = bind_to(fd_, kManageIp, 0);
  }
  ~FeeFlood() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  void start() {
    run_ = true;
    thread_ = std::thread([this] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(8300);
      inet_pton(AF_INET, kStationIp, &to.sin_addr);
      auto next = Clock::now();
      for (uint64_t burst = 0; run_; ++burst) {
        for (int i = 0; i < kNoticesPerBurst; ++i) {
          // Reminders and overdue notices in turn.
          const Bytes d = fee_notice((burst + i) % 2 ? 0x10 : 0x21);
          sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        sent_ += kNoticesPerBurst;
        std::function<void()> then;
        {
          std::lock_guard<std::mutex> l(mu_);
          then.swap(after_burst_);
        }
        if (then) then();
        next += kBurstEvery;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t sent() const { return sent_; }
  // Runs f once, on the flood's thread, right after the next burst: what f sends reaches
  // the station behind forty notices.
  void after_next_burst(std::function<void()> f) {
    std::lock_guard<std::mutex> l(mu_);
    after_burst_ = std::move(f);
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::atomic<bool> run_{false};
  std::atomic<uint64_t> sent_{0};
  std::mutex mu_;
  std::function<void()> after_burst_;
};

class FeeFloodE2e : public ::testing::Test {
 protected:
  FeeFloodE2e() : net_(building_peers()), unit_(net_), flood_(net_), view_(vorn_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(unit_.ok());
    ASSERT_TRUE(flood_.ok());
    // The screen waits read the program's output (it prints every notice) and let the unit
    // keep what reaches it.
    view_.set_pump([this] {
      vorn_.output();
      unit_.answer_heartbeats();
    });
    unit_.set_pump([this] { vorn_.output(); });
    ASSERT_EQ(indoor::save_station_config(), 0);
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
    ASSERT_TRUE(vorn_.wait_for(kKeypadReady)) << vorn_.under_way();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
  }

  void TearDown() override {
    flood_.stop();
    vorn_.stop();
  }

  // A visitor dials flat 503 and nobody answers: the number of call asks that reach the
  // flat's group until the station is back on its idle screen.
  int unanswered_call() {
    int asks = -1;
    [&] {
      ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
          << "\n" << vorn_.under_way();
      unit_.forget();
      ASSERT_TRUE(StationView::press('5'));
      ASSERT_TRUE(view_.wait_screen(Screen::kDialing)) << visitor::screen_name(view_.screen())
          << "\n" << vorn_.under_way();
      for (char k : {'0', '3', '#'}) ASSERT_TRUE(StationView::press(k));
      // The call screen, then the "no answer" box, then the idle screen again (a call that
      // could not go on leaves the dialing screen to its idle return).
      ASSERT_TRUE(view_.wait_screen(Screen::kHome, kNoAnswerMs + kE2eBoundMs))
          << visitor::screen_name(view_.screen()) << "\n" << vorn_.under_way();
      unit_.answer_heartbeats();
      asks = 0;
      for (Rx a; !(a = unit_.wait_command(0x0301, 0)).data.empty();)
        if (a.dest == kFlatGroup) ++asks;
    }();
    return asks;
  }

  BuildingNet net_;
  VornRig vorn_;
  IndoorUnit unit_;
  FeeFlood flood_;
  visitor::StationView view_;
};

TEST_F(FeeFloodE2e, CallsAreAskedAsOftenAndAMonitoringEndsAtItsLimit) {
  const int quiet = unanswered_call();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(quiet, 3) << "call asks without notices";

  flood_.start();
  // The notices reach the station and fill its log before the visitor comes.
  const size_t before = vorn_.output().size();
  ASSERT_TRUE(vorn_.wait_until([&] {
    const std::string& out = vorn_.output();
    size_t n = 0;
    for (size_t at = before; (at = out.find(">DoorCommonDeal : 0x481", at)) != std::string::npos;
         ++at)
      ++n;
    return n >= 3 * kNoticesPerBurst;
  })) << "the fee notices do not reach the station" << "\n" << vorn_.under_way();

  const int flooded = unanswered_call();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(flooded, quiet) << "call asks while fee notices arrive";

  // A monitoring during the notices: answered, and ended by the station at its limit.
  ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
      << "\n" << vorn_.under_way();
  Rx reply;
  // The ask comes right behind a burst, when the notices have had every chance to take the
  // free timers. The idle screen shows a moment before the station counts itself free: a
  // COM_BUSY then asks for another try, and so does an ask left without any answer for a
  // while. An answer however late still counts; the bound ends the tries.
  unit_.forget();
  const auto until = Clock::now() + kE2eBound;
  Clock::time_point asked{};
  while (reply.data.empty() && Clock::now() < until) {
    if (!unit_.wait_command(0x0350, 0).data.empty() || Clock::now() - asked > Ms(2000)) {
      flood_.after_next_burst([this] { unit_.send_command(0x0304, {0x02}); });
      asked = Clock::now();
    }
    reply = unit_.wait_command(0x0384, 20);
  }
  ASSERT_FALSE(reply.data.empty()) << "monitoring refused\n" << vorn_.under_way();
  const auto watched = reply.at;
  // The countdown runs: the time left is the monitoring's thirty seconds.
  unit_.send_command(0x0356, {});
  Rx left = unit_.wait_command(0x0357);
  ASSERT_EQ(left.data.size(), 43u) << "no time count answer\n" << vorn_.under_way();
  EXPECT_GE(int(left.data[42]), 25);
  EXPECT_LE(int(left.data[42]), 30);
  // The unit answers every heartbeat until the station hangs up.
  Rx handup;
  while (handup.data.empty() && Clock::now() - watched < kMonitorGuard) {
    unit_.answer_heartbeats();
    vorn_.output();
    handup = unit_.wait_command(0x0302, 0);
    if (handup.data.empty()) std::this_thread::sleep_for(Ms(20));
  }
  ASSERT_FALSE(handup.data.empty()) << "the monitoring never ended\n" << vorn_.under_way();
  EXPECT_EQ(handup.dest, kUnitIp);
  EXPECT_EQ(Bytes(handup.data.begin() + 40, handup.data.end()), (Bytes{1, 0, 0}))
      << "not the station's own hang-up ask";
  EXPECT_GE(handup.at - watched, kMonitorAtLeast);
  unit_.send_command(0x0382, {});
  flood_.stop();
  EXPECT_GE(flood_.sent(), uint64_t(60 * kNoticesPerBurst));
}

}  // namespace
