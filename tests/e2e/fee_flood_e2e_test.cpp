// Fee notices that flood in from the management centre's address leave calls and monitorings
// as they are, on the real program: `Vorn` on the simulated board in the test's own
// namespaces, the centre at 10.0.0.1 sending answers to unlock reports (family 4, code 0x81)
// with a fee notice, forty of them every half second, although no card was shown, and a
// scripted indoor unit of flat 503 on the building network.
//
// A visitor's call that nobody answers is asked as often with the notices as without them,
// and a monitoring during the notices is taken at once and ends at its limit with the
// station's own hang-up ask, although the unit answers every heartbeat. The limit is judged
// in the station's own count, the runs of its countdown; wall time only bounds it from below
// and guards against a monitoring that never ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isolation/building_net.h"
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
using Ms = std::chrono::milliseconds;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kKeypadReady = "thread:keypad";
constexpr const char* kManageIp = "10.0.0.1";
const Bytes kManage = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kCentreCodes = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                            0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
constexpr int kNoticesPerBurst = 40;
constexpr auto kBurstEvery = Ms(500);
// Monitoring lasts 30 runs of a 10-tick countdown on the station's 100 ms tick, started as
// the station takes the ask, right before it queues its answer. Its end is the station's own
// hang-up ask, sent at the countdown's last run. The station's console names every run with
// the runs left, so the monitoring's runs read 29 down to 0 and its end ("talk timeout",
// right behind the hang-up ask) follows the last: that count is the check, exactly. A station
// held up on its way out hangs up late by the clock, with its count still right.
//
// The clock bounds it from below only, from the moment the unit sent the ask (the station
// takes it later, and may answer later still): the tick thread sleeps to absolute 100 ms
// deadlines of the monotonic clock (a late wake-up is followed at once by the ticks it held
// up), so the 300th tick falls no sooner than 30 s less a tick (the start lies somewhere
// within a tick) after the start, less the lateness of a tick that was due before the start
// but came after it and so counts as the first; the wake-ups below hold that lateness. The
// hang-up ask is timed by its kernel stamp on the unit's socket (Rx::stamp), taken on the
// building network's link when the station sends it, however late the test reads it.
constexpr auto kMonitorLimit = Ms(30000);
constexpr int kMonitorRuns = 30;
constexpr auto kTickPhase = Ms(100);
constexpr const char* kCountdownRun = "T_CountDownTimeout Run and End ;Time count is ";
constexpr const char* kCountdownEnd = "talk timeout...";
constexpr const char* kTookCountAsk = "STA_MONITORSTAT_Deal...356\n";
// The wake-ups of the station's threads on two busy cores, many times over: a tick's
// lateness, the window manager's tick before the station's answer, a run before the answer
// that reports it.
constexpr auto kWakeUps = Ms(500);
// Only the guard against a station that never ends it: its 30 s, then the bound of every wait.
constexpr auto kMonitorGuard = kMonitorLimit + kE2eBound;
// The idle screen shows a moment before the station counts itself free: the window manager
// clears its busy flag at its next tick. A COM_BUSY stamped later than that (a late wake-up
// added) after the test saw the idle screen is a station that does not take the monitoring.
constexpr auto kFreeAfterIdle = kTickPhase + kWakeUps;
// A call nobody picks up: 30 s of asks, then the "no answer" box and the idle screen.
constexpr int kNoAnswerMs = 30000;

// Milliseconds, for the failure messages.
long long ms(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<Ms>(d).count();
}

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
    // Also while the test waits for something else: the unit answers every heartbeat.
    unit_.answer_heartbeats_while_waiting(true);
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
      // The number is typed on the idle screen, which stays until a key comes, in one piece:
      // the dialing screen it opens returns to the idle screen by itself when no key comes
      // for 30 s, so no key may wait for a look at it.
      ASSERT_TRUE(type_keys("503#"));
      // What follows the keys: the call's first ask to the flat's group (the cloud copy goes
      // elsewhere). From the dialing screen on, the idle screen shows again only at the end.
      asks = 0;
      while (asks == 0) {
        const Rx a = unit_.wait_command(0x0301);
        ASSERT_FALSE(a.data.empty()) << "no call ask\n" << vorn_.under_way();
        if (a.dest == kFlatGroup) ++asks;
      }
      // The call screen, then the "no answer" box, then the idle screen again (a call that
      // could not go on leaves the dialing screen to its idle return).
      ASSERT_TRUE(view_.wait_screen(Screen::kHome, kNoAnswerMs + kE2eBoundMs))
          << visitor::screen_name(view_.screen()) << "\n" << vorn_.under_way();
      unit_.answer_heartbeats();
      for (Rx a; !(a = unit_.wait_command(0x0301, 0)).data.empty();)
        if (a.dest == kFlatGroup) ++asks;
    }();
    return asks;
  }

  // The first of the unit's commands a or b to come, or an empty Rx after the guard time.
  Rx first_of(uint16_t a, uint16_t b) {
    const auto until = Clock::now() + kE2eBound;
    while (Clock::now() < until) {
      Rx r = unit_.wait_command(a, 20);
      if (r.data.empty()) r = unit_.wait_command(b, 0);
      if (!r.data.empty()) return r;
    }
    return {};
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

  // A monitoring during the notices: taken at once, and ended by the station at its limit.
  ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
      << "\n" << vorn_.under_way();
  const auto idle_seen = std::chrono::system_clock::now();
  // The ask comes right behind a burst, when the notices have had every chance to take the
  // free timers. Every ask is answered: the monitoring, or COM_BUSY; an ask left without an
  // answer is a failure, never asked again. A COM_BUSY asks for another try only while the
  // station may still count the idle screen as busy.
  unit_.forget();
  const size_t before_ask = vorn_.output().size();
  std::atomic<std::chrono::system_clock::time_point> asked{};
  Rx reply;
  while (reply.data.empty()) {
    flood_.after_next_burst([this, &asked] {
      asked = std::chrono::system_clock::now();
      unit_.send_command(0x0304, {0x02});
    });
    const Rx answer = first_of(0x0384, 0x0350);
    ASSERT_FALSE(answer.data.empty()) << "a monitoring ask without an answer\n"
                                      << vorn_.under_way();
    if (command_of(answer.data) == 0x0384) {
      reply = answer;
    } else {
      ASSERT_LE(answer.stamp - idle_seen, kFreeAfterIdle)
          << "monitoring refused (COM_BUSY) " << ms(answer.stamp - idle_seen)
          << " ms after the idle screen showed\n" << vorn_.under_way();
    }
  }
  EXPECT_EQ(Bytes(reply.data.begin() + 40, reply.data.end()), (Bytes{3, 0, 30, 1, 1}));
  const auto watched = reply.at;
  // The countdown runs, and it is the monitoring's: the runs left in the time count answer
  // are its 30 less the runs the station counted before it took the ask (checked below, in
  // its console), and never more runs than seconds since the answer, by the same stamps (a
  // run ends every second, a tick before at most).
  const auto count_asked = std::chrono::system_clock::now();
  unit_.send_command(0x0356, {});
  Rx handup;
  int count_left = -1;
  const Rx left = first_of(0x0357, 0x0302);
  ASSERT_FALSE(left.data.empty()) << "no time count answer\n" << vorn_.under_way();
  if (command_of(left.data) == 0x0357) {
    ASSERT_EQ(left.data.size(), 43u) << "time count answer\n" << vorn_.under_way();
    count_left = left.data[42];
    const double since_s =
        std::chrono::duration<double>(left.stamp - reply.stamp).count();
    EXPECT_LE(count_left, 30) << "not the monitoring's countdown";
    const double runs_done = 30.0 - count_left;
    const double wake_s = std::chrono::duration<double>(kWakeUps).count();
    const double phase_s = std::chrono::duration<double>(kTickPhase).count();
    EXPECT_LE(runs_done, since_s + phase_s + wake_s)
        << count_left << " runs left " << since_s << " s after the answer";
  } else {
    // The test was held up past the limit: the station hung up before it could have taken
    // the time count ask, which it then rightly leaves unanswered; the end is checked below.
    handup = left;
    ASSERT_GE(count_asked - reply.stamp, kMonitorLimit - kTickPhase - kWakeUps)
        << "the time count ask, sent " << ms(count_asked - reply.stamp)
        << " ms after the answer, was not answered\n" << vorn_.under_way();
  }
  // The unit answers every heartbeat until the station hangs up.
  while (handup.data.empty() && Clock::now() - watched < kMonitorGuard) {
    unit_.answer_heartbeats();
    vorn_.output();
    handup = unit_.wait_command(0x0302, 20);
  }
  ASSERT_FALSE(handup.data.empty()) << "the monitoring never ended\n" << vorn_.under_way();
  EXPECT_EQ(handup.dest, kUnitIp);
  EXPECT_EQ(Bytes(handup.data.begin() + 40, handup.data.end()), (Bytes{1, 0, 0}))
      << "not the station's own hang-up ask";
  // The runs of the countdown in the station's console, from the ask to the end of the
  // monitoring (no other countdown ran in this test before it).
  ASSERT_TRUE(vorn_.wait_until([&] {
    return vorn_.output().find(kCountdownEnd, before_ask) != std::string::npos;
  })) << "no end of the monitoring's countdown in the console\n" << vorn_.under_way();
  const std::string& out = vorn_.output();
  const size_t end = out.find(kCountdownEnd, before_ask);
  std::vector<int> runs_left;
  for (size_t at = before_ask; (at = out.find(kCountdownRun, at)) < end; ++at)
    runs_left.push_back(std::atoi(out.c_str() + at + std::strlen(kCountdownRun)));
  std::vector<int> thirty_runs;
  for (int left = kMonitorRuns - 1; left >= 0; --left) thirty_runs.push_back(left);
  EXPECT_EQ(runs_left, thirty_runs) << "the monitoring's countdown, run by run, to its end";
  if (count_left >= 0) {
    // Call control took the ask, and ran each run, under its lock: the answer holds the runs
    // left after the last run it logged before the ask.
    const size_t took = out.find(kTookCountAsk, before_ask);
    ASSERT_LT(took, end) << "the time count ask was answered, but not taken before the end\n"
                         << vorn_.under_way();
    int before = kMonitorRuns;
    for (size_t at = before_ask; (at = out.find(kCountdownRun, at)) < took; ++at)
      before = std::atoi(out.c_str() + at + std::strlen(kCountdownRun));
    EXPECT_EQ(count_left, before) << "the time count answer, against the runs the station "
                                     "had logged when it took the ask";
  }
  const auto lasted = handup.stamp - asked.load();
  EXPECT_GE(lasted, kMonitorLimit - kTickPhase - kWakeUps)
      << "the monitoring ended " << ms(lasted) << " ms after the unit asked for it ("
      << ms(handup.stamp - reply.stamp) << " ms after the station took it)";
  unit_.send_command(0x0382, {});
  flood_.stop();
  EXPECT_GE(flood_.sent(), uint64_t(60 * kNoticesPerBurst));
}

}  // namespace
