// Calls that always end, on the real program: `Vorn` on the simulated board in the test's own
// namespaces, a scripted indoor unit of flat 503 on the building network. Twenty calls and
// twenty monitorings in a row; in each the unit streams its voice to port 8302 while it
// talks, answers the heartbeat ask, and hangs up (COM_HANDUPASK {0}) in the same moment it
// has what it waited for: a stretch of the station's microphone audio. Every hang-up must be
// answered (COM_HANDUPREPLY, and for a call its record to the management centre) in time,
// and the station stops its microphone before it answers: no audio datagram it sent after
// the answer, by the kernel's stamps of both.
//
// The station's own pace sets the length: the 1.5 s it asks the guard devices before each
// call, and the second its "hung up" box stays after each.
//
// Every key and ask waits for a state the station cannot leave by itself, or reads the
// station's answer: the visitor types a room in one go (the dialing window dials by itself 5 s
// after its last digit), the next call waits for the idle screen the "hung up" box closes to,
// and a monitoring ask answered COM_BUSY is asked again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>

#include "board/board.h"
#include "board/sim_audio.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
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
using SysTime = std::chrono::system_clock::time_point;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kKeypadReady = "thread:keypad";
constexpr const char* kManageIp = "10.0.0.1";
const Bytes kManage = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
// What the unit waits for before it hangs up: about 100 ms of the station's microphone.
constexpr int kHeardDatagrams = 12;
// A hang-up answer later than this is the fault this test is about (the answer came about
// 2 s late, or never); the station's own hang-up ask is repeated every 500 ms.
constexpr auto kAnswerIn = Ms(1500);
// How long the unit listens for audio after the answer: a microphone that still ran would
// send a datagram every 8 ms.
constexpr int kQuietMs = 120;
// What the station prints at each run of its talk countdown, one a second: the runs from the
// pick-up to the hang-up are the seconds its call record counts.
constexpr std::string_view kCountdownRun = "T_CountDownTimeout Run and End ;";
constexpr std::string_view kPickedUp = "COM_PICK...\n";
constexpr std::string_view kHungUp = "HandUp_Ask_Deal...\n";
// The station's timers count 100 ms ticks, the first at whatever phase the tick has when the
// timer starts: a run of ten ticks comes up to one tick short of its second.
constexpr auto kTick = Ms(100);

// The resident's voice while the unit talks: 64 A-law samples every 8 ms.
class Voice {
 public:
  explicit Voice(IndoorUnit& unit) : unit_(unit) {}
  ~Voice() { stop(); }
  void start() {
    run_ = true;
    thread_ = std::thread([this] {
      auto next = Clock::now();
      uint64_t seq = 0;
      while (run_) {
        unit_.send_audio(audio_datagram(kUnit, static_cast<uint16_t>(seq),
                                        sine_alaw(800, 0.4, seq * 64, 64)));
        ++seq;
        next += Ms(8);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  IndoorUnit& unit_;
  std::thread thread_;
  std::atomic<bool> run_{false};
};

class CallSoak : public ::testing::Test {
 protected:
  CallSoak() : net_(building_peers()), unit_(net_), view_(vorn_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(unit_.ok());
    // The management centre answers the call records from its own address.
    manage_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, kManageIp, &me.sin_addr);
    ASSERT_EQ(bind(manage_, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    view_.set_pump([this] { vorn_.output(); });
    unit_.set_pump([this] { vorn_.output(); });
    ASSERT_EQ(indoor::save_station_config(), 0);
    ASSERT_EQ(board_sim_mic_tone(1000, 0.5), 0);
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
    ASSERT_TRUE(vorn_.wait_for(kKeypadReady)) << vorn_.under_way();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
  }

  void TearDown() override {
    voice_.stop();
    vorn_.stop();
    if (manage_ >= 0) close(manage_);
  }

  // The unit listens to the station's microphone until it has n datagrams, answering the
  // heartbeat meanwhile.
  void hear_station(int n) {
    for (int got = 0; got < n;) {
      unit_.answer_heartbeats();
      vorn_.output();
      Rx a = unit_.receive_audio(5000);
      ASSERT_FALSE(a.data.empty()) << "the station's microphone is silent\n" << vorn_.output();
      ASSERT_EQ(a.data.size(), 106u);
      ++got;
    }
  }

  // When the unit asked to hang up (just before and just after its send) and when the station
  // answered: the answer's kernel stamp, the moment the station sent it, however late this
  // thread reads it. A busy machine can only make the checks below more lenient.
  struct HangUp {
    SysTime before, after, answered;
  };

  // COM_HANDUPASK {0} the moment the unit has heard the station; the answer must come in
  // time, and after it no audio.
  HangUp hang_up_and_expect_answer() {
    unit_.forget();
    HangUp h;
    h.before = std::chrono::system_clock::now();
    unit_.send_command(0x0302, {0x00});
    h.after = h.answered = std::chrono::system_clock::now();
    Rx reply = unit_.wait_command(0x0382);
    EXPECT_FALSE(reply.data.empty()) << "the hang-up was not answered\n" << vorn_.under_way();
    if (reply.data.empty()) return h;
    h.answered = reply.stamp;
    EXPECT_EQ(reply.dest, kUnitIp);
    EXPECT_LE(reply.stamp - h.after, kAnswerIn)
        << "answered after "
        << std::chrono::duration_cast<Ms>(reply.stamp - h.after).count() << " ms";
    return h;
  }

  // The station stops its microphone before it answers the hang-up, so every audio datagram
  // it sent is stamped no later than the answer: both stamps are the kernel's, taken in the
  // station's own send calls on one clock, and its stop returns only once its last send has.
  // Whatever it had sent by then is taken, however late this thread reads it; then the unit
  // listens on until the microphone has been quiet for a while.
  void expect_no_more_audio(SysTime answered) {
    int before = 0;
    for (;;) {
      Rx a = unit_.receive_audio(kQuietMs);
      if (a.data.empty()) return;
      ASSERT_TRUE(a.stamp != SysTime{}) << "the unit's audio socket gives no stamp";
      ASSERT_TRUE(a.stamp <= answered)
          << "audio from the station "
          << std::chrono::duration_cast<std::chrono::microseconds>(a.stamp - answered).count()
          << " us after its hang-up answer (" << before << " datagrams sent before it)";
      ++before;
    }
  }

  // How often the station's talk countdown ran between from and to in its output.
  size_t countdown_runs(size_t from, size_t to) {
    size_t n = 0;
    for (size_t at = vorn_.output().find(kCountdownRun, from); at < to;
         at = vorn_.output().find(kCountdownRun, at + 1))
      ++n;
    return n;
  }

  // The station printed each text in turn, from offset `from` of its output on.
  ::testing::AssertionResult printed_in_turn(size_t from,
                                             std::initializer_list<std::string_view> texts) {
    size_t at = from;
    for (std::string_view t : texts) {
      const size_t found = vorn_.output().find(t, at);
      if (found == std::string::npos)
        return ::testing::AssertionFailure()
               << "not printed in turn: \"" << t << "\"\n" << vorn_.under_way();
      at = found + t.size();
    }
    return ::testing::AssertionSuccess();
  }

  void manage_answers(uint8_t call_id) {
    const Bytes d = cat({kPrefix, kStation, kManage, kUnitCodes, {0x03, 0x90, 1, 0}, {call_id}});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8300);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    sendto(manage_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // One visitor call to flat 503 that the unit picks up, talks on until the station has
  // counted talk_runs seconds of it (its countdown's runs) after the microphone reached it,
  // and hangs up.
  void call(size_t talk_runs) {
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
    // The room and "#" in one go: the dialing window dials by itself once its last digit has
    // waited 5 s, so a digit typed after it showed could come after a number it dialled
    // meanwhile. The keys after the "5" reach that window in the order typed, whether it has
    // opened by then or not: the window manager holds them for it.
    const size_t typed_at = vorn_.output().size();
    unit_.forget();
    ASSERT_TRUE(type_keys("503#"));
    Rx ask;
    do {
      ask = unit_.wait_command(0x0301);
      ASSERT_FALSE(ask.data.empty()) << "no call ask\n" << vorn_.under_way();
    } while (ask.dest != kFlatGroup);  // the cloud copy goes elsewhere
    // The dialing window shows only while it takes those keys: the station's own account
    // says the idle screen opened it with the "5" and it took the rest.
    ASSERT_TRUE(printed_in_turn(typed_at, {"process_input:5", "dialing on create!!!",
                                           "dialing_indoor:0", "dialing_indoor:3",
                                           "dialing_indoor:#"}));
    unit_.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
    // The station starts counting when it has the pick-up, after the unit asked.
    const SysTime pick_asked = std::chrono::system_clock::now();
    unit_.send_command(0x0303, {});
    Rx pick = unit_.wait_command(0x0383);
    ASSERT_FALSE(pick.data.empty()) << "no pick-up answer\n" << vorn_.under_way();
    voice_.start();
    ASSERT_NO_FATAL_FAILURE(hear_station(kHeardDatagrams));
    // The station's pick-up starts its countdown: its runs after the pick-up's line are the
    // talk's seconds. The bound is only the guard for a countdown that never runs.
    ASSERT_TRUE(vorn_.wait_until([&] {
      return vorn_.output().find(kPickedUp, typed_at) != std::string::npos;
    })) << "no pick-up in the station's account\n" << vorn_.under_way();
    const size_t picked_at = vorn_.output().find(kPickedUp, typed_at);
    const auto talk_until = Clock::now() + kE2eBound;
    while (countdown_runs(picked_at, std::string::npos) < talk_runs) {
      ASSERT_TRUE(Clock::now() < talk_until) << "the talk countdown stands\n" << vorn_.under_way();
      ASSERT_NO_FATAL_FAILURE(hear_station(1));
    }
    const HangUp asked = hang_up_and_expect_answer();
    // The call record: picked up (0x10), the seconds talked, no snapshot.
    Rx record = unit_.wait_command(0x0310);
    ASSERT_FALSE(record.data.empty()) << "no call record\n" << vorn_.under_way();
    EXPECT_LE(record.stamp - asked.after, kAnswerIn);
    EXPECT_EQ(record.dest, kManageIp);
    ASSERT_EQ(record.data.size(), 42u + 16u);
    EXPECT_EQ(Bytes(record.data.begin() + 43, record.data.begin() + 49), kStation);
    EXPECT_EQ(Bytes(record.data.begin() + 49, record.data.begin() + 55), kUnit);
    EXPECT_EQ(record.data[55], 0x10);
    // The seconds talked are the runs the station's countdown made from its pick-up to its
    // hang-up, exactly, whenever a held-up thread let each run happen. By the clock each run
    // comes no sooner than its second (less the tick's phase) after the pick-up: no more of
    // them than fit between the unit's pick-up ask and the station's hang-up answer.
    ASSERT_TRUE(vorn_.wait_until([&] {
      return vorn_.output().find(kHungUp, picked_at) != std::string::npos;
    })) << "no hang-up in the station's account\n" << vorn_.under_way();
    const size_t hung_up_at = vorn_.output().find(kHungUp, picked_at);
    const size_t runs = countdown_runs(picked_at, hung_up_at);
    EXPECT_EQ(size_t{record.data[56]}, runs)
        << "talk seconds in the record against the runs counted";
    const auto talked = std::chrono::duration_cast<Ms>(asked.answered - pick_asked);
    EXPECT_LE(std::chrono::seconds(record.data[56]) - kTick, talked)
        << record.data[56] + 0 << " talk seconds counted in " << talked.count() << " ms";
    manage_answers(record.data[42]);
    voice_.stop();
    ASSERT_NO_FATAL_FAILURE(expect_no_more_audio(asked.answered));
    // The "hung up" box covers the talk window and closes by itself after its second, to the
    // idle screen; nothing is pressed on it. A key meant for the box could land after it had
    // closed, on the idle screen: there a lone "#" starts a door code, and with door codes off
    // it opens the "function disabled" box, which takes the next call's keys.
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
  }

  // The unit watches the station's camera, hears its microphone and hangs up.
  void monitoring() {
    ASSERT_TRUE(view_.wait_screen(Screen::kHome)) << visitor::screen_name(view_.screen())
        << "\n" << vorn_.under_way();
    // The idle screen shows a moment before the station counts itself free (on its next
    // tick): an ask before that is answered COM_BUSY, and the unit asks again on that answer.
    // Every ask is answered one way or the other, so one ask at a time is under way and no
    // answer is left over for later; an answer however late counts, the bound ends the wait.
    unit_.forget();
    const auto until = Clock::now() + kE2eBound;
    unit_.send_command(0x0304, {0x02});
    Rx reply;
    while (Clock::now() < until) {
      reply = unit_.wait_command(0x0384, 20);
      if (!reply.data.empty()) break;
      if (!unit_.wait_command(0x0350, 0).data.empty()) unit_.send_command(0x0304, {0x02});
    }
    ASSERT_FALSE(reply.data.empty()) << "monitoring refused\n" << vorn_.under_way();
    EXPECT_EQ(Bytes(reply.data.begin() + 40, reply.data.end()), (Bytes{3, 0, 30, 1, 1}));
    ASSERT_NO_FATAL_FAILURE(hear_station(kHeardDatagrams));
    const HangUp asked = hang_up_and_expect_answer();
    ASSERT_NO_FATAL_FAILURE(expect_no_more_audio(asked.answered));
  }

  BuildingNet net_;
  VornRig vorn_;
  IndoorUnit unit_;
  visitor::StationView view_;
  Voice voice_{unit_};
  int manage_ = -1;
};

TEST_F(CallSoak, TwentyCallsAndTwentyMonitoringsEachEndAtOnce) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    // One call, after several monitorings, talks long enough to count its seconds: the
    // station counts them from the moment it handles the pick-up, which a stop still held
    // up by the microphone would delay.
    ASSERT_NO_FATAL_FAILURE(call(i == 5 ? 2 : 0));
    ASSERT_NO_FATAL_FAILURE(monitoring());
    if (HasFailure()) break;
  }
}

}  // namespace
