// A visitor's call end to end: the real `Vorn` on the simulated board in the test's own
// network namespace, wired to a building network where a scripted indoor unit of flat 503
// lives. The visitor types the room on the keypad and "#"; the unit answers, picks up, and
// the two talk: a tone fed to the station's microphone reaches the unit, and the unit's
// audio is played by the station's loudspeaker (compared sample by sample after decoding).
// A stranger's audio, short datagrams and a flood change nothing. "*" (or the unit) ends
// the call and the screens go back to idle. The screens are checked at every step. The voice
// processor follows the ring and the talk; a tuning tool on the building network serves it
// and reboots the station; a processor that does not answer leaves the loudness to the mixer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_audio.h"
#include "board/sim_keypad.h"
#include "board/sim_voice.h"
#include "support/indoor_unit.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "startup/vorn_rig.h"
#include "support/call_console.h"
#include "support/e2e_bound.h"
#include "station_view.h"
#include "support/station_config.h"
#include "support/type_keys.h"

namespace {

using namespace visitor;
using namespace indoor;

constexpr double kMicHz = 1000, kMicLevel = 0.5;     // what the visitor says
constexpr double kUnitHz = 800, kUnitLevel = 0.4;    // what the resident says
// Decoded samples within one and a half A-law steps of the tone (the half covers the fitted
// phase); another tone, a gap or a jump is tens of steps off.
constexpr double kMisfitMax = 1.5;
constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kKeypadReady = "thread:keypad";

// The command head the station sends to the unit: prefix, the unit (or the dialled flat),
// the station; the challenge and response of the station's boot are its own.
void expect_station_head(const Bytes& d, const Bytes& dest, uint16_t cmd) {
  ASSERT_GE(d.size(), 42u);
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 10), kPrefix);
  EXPECT_EQ(Bytes(d.begin() + 10, d.begin() + 16), dest);
  EXPECT_EQ(Bytes(d.begin() + 16, d.begin() + 22), kStation);
  EXPECT_EQ(command_of(d), cmd);
}

// The resident's side of the talk: 64 samples every 8 ms, as an indoor unit sends them.
class UnitVoice {
 public:
  explicit UnitVoice(IndoorUnit& unit) : unit_(unit) {}
  ~UnitVoice() { stop(); }
  void start() {
    run_ = true;
    thread_ = std::thread([this] {
      auto next = Clock::now();
      while (run_) {
        const uint64_t seq = sent_.load();
        unit_.send_audio(audio_datagram(kUnit, static_cast<uint16_t>(seq),
                                        sine_alaw(kUnitHz, kUnitLevel, seq * 64, 64)));
        sent_.fetch_add(1);
        next += std::chrono::milliseconds(8);  // the unit's own sound clock
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stop() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t sent() const { return sent_.load(); }

 private:
  IndoorUnit& unit_;
  std::thread thread_;
  std::atomic<bool> run_{false};
  std::atomic<uint64_t> sent_{0};
};

class VisitorCallTest : public ::testing::Test {
 protected:
  VisitorCallTest() : net_(building_peers()), unit_(net_), view_(vorn_.root().working()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(unit_.ok());
    view_.set_pump([this] { vorn_.output(); });
    unit_.set_pump([this] { vorn_.output(); });
    // A configured unit door station (building 01, unit 2, station 2 at 10.3.0.8) that has
    // started before, so it goes straight to its idle screen.
    ASSERT_EQ(indoor::save_station_config(), 0);
    ASSERT_EQ(board_sim_mic_tone(kMicHz, kMicLevel), 0);
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
    // Keys count from the moment the keypad thread has registered: it reads its device and
    // posts what it reads.
    ASSERT_TRUE(vorn_.wait_for(kKeypadReady)) << vorn_.under_way();
    ASSERT_TRUE(view_.wait_screen(Screen::kHome))
        << screen_name(view_.screen()) << "\n" << vorn_.under_way();
  }

  void TearDown() override {
    voice_.stop();
    vorn_.stop();
  }

  // ---- a call, and what the station does by itself meanwhile ------------------------------
  //
  // Each step of a call lasts a time of the station's own (tests/support/call_console.h), and
  // the dialing window dials what it holds 5 s after the last digit. On a busy machine the
  // test's look, the unit's answer, its pick-up or the visitor's "*" can come after that. The
  // station's console tells what became of each act: the window that took a key, the state in
  // which call control took a datagram of the unit, the end of the call. A call that ended
  // before the act landed counts only when the station ended it on its own time; then the
  // visitor calls again. A call ended any other way fails the test.

  size_t console_mark() { return vorn_.output().size(); }
  bool console_has(const char* text, size_t from) {
    return vorn_.output().find(text, from) != std::string::npos;
  }

  // The state in which call control took the unit's datagram `cmd` after console byte `from`;
  // empty while it has not.
  std::string state_that_took(size_t from, uint16_t cmd) {
    const std::vector<std::string> states = call_states_that_took(vorn_.output(), from, cmd);
    return states.empty() ? "" : states.front();
  }
  // The same, waited for (empty after the bound).
  std::string taken_in(size_t from, uint16_t cmd) {
    std::string state;
    vorn_.wait_until([&] { return !(state = state_that_took(from, cmd)).empty(); });
    return state;
  }

  // The window manager has handled every key pressed so far: the keypad's FIFO holds none, and
  // its queue (System V key 3211) has taken a message sent after that (its 100 ms tick at the
  // latest), so everything queued before it is done.
  bool keys_handled() {
    const int fifo =
        open(board_sim_path(kSimKeypadFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    int pending = -1;
    if (fifo >= 0) {
      ioctl(fifo, FIONREAD, &pending);
      close(fifo);
    }
    if (pending != 0) return false;
    const int queue = msgget(kWinMsgKey, 0);
    msqid_ds before{};
    if (queue < 0 || msgctl(queue, IPC_STAT, &before) != 0) return false;
    return vorn_.wait_until([&] {
      msqid_ds now{};
      return msgctl(queue, IPC_STAT, &now) == 0 && now.msg_stime > before.msg_stime &&
             now.msg_qnum == 0;
    });
  }

  // The call placed at console byte `call_from` ended before the test's act landed: the station
  // must have ended it on its own time; then its box closes by itself and the idle screen comes
  // back for the next call. A "#" the visitor pressed after `hash_from` may have come after the
  // end: a lone "#" on the idle screen opens the "function disabled" box about a second later,
  // which takes the keys after it, so that box is waited out too.
  void expect_ended_on_its_own_time(size_t call_from, const CallSteps& steps,
                                    size_t hash_from = std::string::npos) {
    EXPECT_EQ(call_end_unkept(vorn_.output(), call_from, unit_, steps), "") << vorn_.under_way();
    if (hash_from != std::string::npos) {
      ASSERT_TRUE(vorn_.wait_until([&] { return keys_handled(); }))
          << "the keys not taken\n" << vorn_.under_way();
      const size_t lone = vorn_.output().find("process_input:#", hash_from);
      if (lone != std::string::npos) {
        ASSERT_TRUE(vorn_.wait_until([&] { return console_has("msgbox close auto", lone); }))
            << "the box of the lone \"#\" stays\n" << vorn_.under_way();
      }
    }
    ASSERT_TRUE(view_.wait_screen(Screen::kHome))
        << screen_name(view_.screen()) << "\n" << vorn_.under_way();
  }

  // One call from the idle screen to unit 1 of flat 503 and its pick-up; false (with the
  // station idle again) when the call ended on the station's own time before an act of the
  // test landed.
  bool call_once(CallSteps* steps) {
    const size_t call_from = console_mark();
    unit_.forget();
    *steps = CallSteps{};
    bool picked = false;
    [&] {
      // "503" in one piece (tests/support/type_keys.h): the dialing window shows after the
      // first digit and the window manager holds the others for it. It dials what it holds by
      // itself 5 s after the last digit (its own "#", "dialing_indoor:#" in its log), as the
      // visitor's "#" does: a look held up that long finds the call placed, and the window's
      // log says it took the digits.
      ASSERT_TRUE(type_keys("503")) << std::strerror(errno) << "\n" << vorn_.under_way();
      bool own_dial = false;
      ASSERT_TRUE(vorn_.wait_until([&] {
        own_dial = console_has("dialing_indoor:#", call_from);
        return own_dial || view_.screen() == Screen::kDialing;
      })) << "after \"503\": " << screen_name(view_.screen()) << "\n" << vorn_.under_way();
      // "#" dials, unless the window did already. Where it comes after the window dialled by
      // itself it is the calling window's, which ignores it; should the call have ended too
      // (its asks run out unanswered), the idle screen's: that is waited out below.
      const size_t hash_from = console_mark();
      if (own_dial) {
        const std::string& out = vorn_.output();
        const size_t d0 = out.find("dialing_indoor:0", call_from);
        const size_t d3 = out.find("dialing_indoor:3", call_from);
        EXPECT_TRUE(d0 < d3 && d3 < out.find("dialing_indoor:#", call_from))
            << "the dialing window dialled before it had the room\n" << vorn_.under_way();
      } else {
        ASSERT_TRUE(StationView::press('#')) << std::strerror(errno) << "\n" << vorn_.under_way();
      }
      // The calling window, with the room: building and unit, and the room, are written. It
      // goes when the call ends, so what the looks found is judged once the unit's reply
      // shows the call was still being placed after them.
      bool calling = false;
      ASSERT_TRUE(vorn_.wait_until([&] {
        calling = view_.screen() == Screen::kCalling;
        return calling || console_has(kCallEnded, call_from);
      })) << "after \"#\": " << screen_name(view_.screen()) << "\n" << vorn_.under_way();
      const bool units_field = calling && view_.drawn_over_call(90, 96, 123, 270);
      const bool room_field = calling && view_.drawn_over_call(145, 96, 178, 270);

      // COM_CALLASK 0x0301 to the flat's group: 15 data bytes, 0, 20 6F, first send, new call,
      // 0, 30 s, callee a flat, 1, no origin.
      Rx ask = unit_.wait_command(0x0301);
      ASSERT_FALSE(ask.data.empty()) << vorn_.under_way();
      EXPECT_EQ(ask.dest, kFlatGroup);
      EXPECT_EQ(ask.src, kStationIp);
      expect_station_head(ask.data, kFlat, 0x0301);
      EXPECT_EQ(Bytes(ask.data.begin() + 40, ask.data.end()),
                (Bytes{15, 0, 0x00, 0x20, 0x6F, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x01, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00}));
      steps->asks.push_back(ask);

      // COM_CALLREPLY 0x0381 (no video): the ring-back tone starts.
      const size_t before_ring = StationView::speaker().size();
      size_t from = console_mark();
      steps->replied = std::chrono::system_clock::now();
      unit_.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
      std::string state = taken_in(from, 0x0381);
      ASSERT_FALSE(state.empty()) << "the reply not taken\n" << vorn_.under_way();
      if (state != "STA_WAITCALLREPLY")
        return expect_ended_on_its_own_time(call_from, *steps, hash_from);
      ASSERT_TRUE(calling) << "after \"#\": " << screen_name(view_.screen());
      EXPECT_TRUE(units_field);
      EXPECT_TRUE(room_field);
      const std::string ring = view_.pack_file("audio/ringtone.pcm");
      ASSERT_GE(ring.size(), 4096u);
      ASSERT_TRUE(vorn_.wait_until([&] {
        return StationView::speaker().size() >= before_ring + 4096 ||
               console_has(kCallEnded, from);
      })) << "no ring tone\n" << vorn_.under_way();
      const bool rang =
          StationView::speaker().find(ring.substr(0, 2048), before_ring) != std::string::npos;
      const Screen ringing = view_.screen();

      // COM_PICK 0x0303: COM_PICKREPLY 0x0383 to the unit, and the talk window.
      from = console_mark();
      const SysTime pick_at = std::chrono::system_clock::now();
      unit_.send_command(0x0303, {});
      state = taken_in(from, 0x0303);
      ASSERT_FALSE(state.empty()) << "the pick-up not taken\n" << vorn_.under_way();
      if (state != "STA_WAITCALLREPLY" && state != "STA_WAITPICKASK")
        return expect_ended_on_its_own_time(call_from, *steps, hash_from);
      steps->picked = pick_at;
      EXPECT_TRUE(rang) << "the loudspeaker does not play the ring tone";
      EXPECT_EQ(ringing, Screen::kCalling) << screen_name(ringing);
      Rx pick = unit_.wait_command(0x0383);
      ASSERT_FALSE(pick.data.empty()) << vorn_.under_way();
      EXPECT_EQ(pick.dest, kUnitIp);
      expect_station_head(pick.data, kUnit, 0x0383);
      steps->pick_reply = pick;
      // The talk window (a silent unit's talk ends once it missed three heartbeats).
      ASSERT_TRUE(vorn_.wait_until([&] {
        return view_.screen() == Screen::kTalking || console_has(kCallEnded, from);
      })) << screen_name(view_.screen()) << "\n" << vorn_.under_way();
      if (console_has(kCallEnded, from))
        return expect_ended_on_its_own_time(call_from, *steps, hash_from);
      picked = true;
    }();
    return picked;
  }

  // From the idle screen to a talk with unit 1 of flat 503, the unit's voice on.
  void call_and_pick_up() {
    // A call the station ends on its own time lasts its ring at most.
    const auto until = Clock::now() + kE2eBound + kRingTime;
    for (;;) {
      ASSERT_LT(Clock::now(), until) << "no call came to the talk\n" << vorn_.under_way();
      talk_from_ = console_mark();
      const bool picked = call_once(&steps_);
      if (HasFatalFailure()) return;
      if (picked) break;
    }
    drops_at_pick_up_ = station_audio_drops();
    voice_.start();
  }

  // A talk with unit 1 of flat 503 from the idle screen: `talk` checks it, the unit's voice
  // stops, and the test's hang-up `act` is made; `landed(from)` says from the console after
  // byte `from` whether the talk took it. When the talk had ended on the station's own time
  // before the hang-up landed, a new call comes to the talk and all of it is done again.
  void talk_and_hang_up(const std::function<void()>& talk, const std::function<void()>& act,
                        const std::function<bool(size_t)>& landed) {
    // A talk the station ends on its own time lasts its time at most, after its ring.
    const auto until = Clock::now() + kE2eBound + kRingTime + kTalkTime;
    for (;;) {
      ASSERT_LT(Clock::now(), until) << "no talk took the hang-up\n" << vorn_.under_way();
      ASSERT_NO_FATAL_FAILURE(call_and_pick_up());
      ASSERT_NO_FATAL_FAILURE(talk());
      voice_.stop();
      const size_t from = console_mark();
      act();
      bool took = false;
      ASSERT_TRUE(vorn_.wait_until([&] {
        took = landed(from);
        return took || console_has(kCallEnded, talk_from_);
      })) << "the hang-up not taken\n" << vorn_.under_way();
      // The hang-up ends the call too, logged after the line that took it.
      if (took || landed(from)) return;
      ASSERT_NO_FATAL_FAILURE(expect_ended_on_its_own_time(talk_from_, steps_));
    }
  }

  // Where the simulated codec lost microphone samples the station did not read in time (a
  // loaded machine held up the capture thread; the samples are gone from the microphone's
  // signal, as on the board): the count of bytes handed out before each gap.
  static std::set<uint64_t> mic_gaps() {
    std::set<uint64_t> gaps;
    std::ifstream in(board_sim_path(kSimMicOverrunFile));
    uint64_t at = 0, lost = 0;
    while (in >> at >> lost) gaps.insert(at);
    return gaps;
  }

  // The station's audio datagrams as they reach the unit: heads from the table, each one the
  // tone fed to the microphone, numbered one after the other, and one unbroken tone across
  // consecutive datagrams. A boundary is judged only where both sides arrived and the codec
  // handed out the samples without a gap between them: the station reads its microphone only
  // while it sends, 64 bytes a datagram numbered from 0 at the start of the capture (this
  // test's first), so datagram s starts after 64 s bytes handed out. Datagrams are taken
  // until `boundaries` could be judged (a guard of 2000 keeps a station that never lets one
  // be judged from running on).
  void expect_station_audio(int boundaries) {
    Bytes prev;
    int prev_seq = -1;
    uint32_t prev_drops = 0;
    int judged = 0;
    for (int i = 0; judged < boundaries; ++i) {
      ASSERT_LT(i, 2000) << "only " << judged << " boundaries could be judged";
      vorn_.output();
      Rx a = unit_.receive_audio(20000);
      ASSERT_EQ(a.data.size(), 106u) << "datagram " << i << "\n" << vorn_.under_way();
      EXPECT_EQ(a.src, kStationIp);
      Bytes head = cat({kPrefix, kUnit, kStation});
      const int seq = a.data[24] | a.data[25] << 8;
      const Bytes rest = {0, 0, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8),
                          64, 0, 0, 0, 1, 0, 1, 0, 64, 0, 64, 0, 0, 0, 0, 0};
      head.insert(head.end(), rest.begin(), rest.end());
      EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 42), head) << "datagram " << i;
      const Bytes samples(a.data.begin() + 42, a.data.end());
      EXPECT_LE(sine_misfit(samples, kMicHz, kMicLevel), kMisfitMax) << "datagram " << i;
      if (prev_seq >= 0 && a.drops == prev_drops) {
        // Nothing lost on the way: the next number.
        EXPECT_EQ(seq, (prev_seq + 1) & 0xFFFF) << "datagram " << i;
        if (seq == ((prev_seq + 1) & 0xFFFF) && mic_gaps().count(64u * uint64_t(seq)) == 0) {
          const Bytes pair = cat({prev, samples});
          EXPECT_LE(sine_misfit(pair, kMicHz, kMicLevel), kMisfitMax)
              << "datagrams " << prev_seq << " and " << seq << " are not one tone";
          ++judged;
        }
      }
      prev = samples;
      prev_seq = seq;
      prev_drops = a.drops;
    }
  }

  // Datagrams the kernel dropped at the station's audio socket (port 8302, in this test's
  // namespace) because its buffer was full: the station's receive step was held up.
  static uint64_t station_audio_drops() {
    std::ifstream in("/proc/self/net/udp");
    std::string line;
    std::getline(in, line);  // the column heads
    uint64_t drops = 0;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local;
      f >> slot >> local;
      if (local.size() < 5 || local.substr(local.size() - 5) != ":206E") continue;
      std::string field, last;
      while (f >> field) last = field;
      drops += std::stoull(last);
    }
    return drops;
  }

  // The 800 Hz voice at 8000 samples a second repeats every 10 samples: a stretch of the
  // unit's stream is that period at one phase (the same decoded samples). The played bytes
  // from `from` on cut into such stretches: where each one starts.
  static std::vector<size_t> unit_stretches(const std::string& rec, size_t from) {
    constexpr size_t kPeriod = 10;
    const Bytes period = sine_alaw(kUnitHz, kUnitLevel, 0, kPeriod);
    const auto phase_of = [&](size_t i, size_t* phase) {
      for (size_t ph = 0; ph < kPeriod; ++ph)
        if (alaw_to_linear(static_cast<uint8_t>(rec[i])) == alaw_to_linear(period[ph]) &&
            alaw_to_linear(static_cast<uint8_t>(rec[i + 1])) ==
                alaw_to_linear(period[(ph + 1) % kPeriod])) {
          *phase = ph;
          return true;
        }
      return false;
    };
    std::vector<size_t> starts;
    bool in_run = false;
    size_t phase = 0;
    for (size_t i = from; i + 1 < rec.size(); ++i) {
      size_t ph = 0;
      const bool pair = phase_of(i, &ph);
      if (!pair) {
        in_run = false;
      } else if (!in_run || ph != phase) {
        starts.push_back(i);
        in_run = true;
      }
      phase = (ph + 1) % kPeriod;
    }
    starts.push_back(rec.size());
    return starts;
  }

  // What the loudspeaker plays during the talk is the unit's voice, sample for sample, with
  // no break (where it starts after `from`, the ring tone's last bytes come before it).
  // After the flood, or where the kernel dropped the unit's datagrams at the station's
  // socket, a break is the network's: then it must play 256 ms of the voice unbroken since
  // then. Not the latest 256 ms at some moment: what the station queued before plays as late
  // as its queue is long, and that length is the machine's, not the station's.
  void expect_unit_voice_played(bool disturbed) {
    const size_t from = StationView::speaker().size();
    ASSERT_TRUE(view_.wait_speaker(from, 4096)) << "the talk is not played\n" << vorn_.under_way();
    const auto longest = [](const std::vector<size_t>& starts) {
      size_t best = 0;
      for (size_t k = 0; k + 1 < starts.size(); ++k)
        best = std::max(best, starts[k + 1] - starts[k]);
      return best;
    };
    const auto until = Clock::now() + kE2eBound;
    std::string rec;
    std::vector<size_t> starts;
    for (;;) {
      rec = StationView::speaker();
      starts = unit_stretches(rec, from);
      if (longest(starts) >= 2048 || Clock::now() > until) break;
      vorn_.output();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(longest(starts), 2048u) << "the loudspeaker played something else than the unit sent\n"
                                      << vorn_.under_way();
    if (!disturbed && station_audio_drops() == drops_at_pick_up_) {
      // One stretch from where the voice starts (the first 8 ms of it) to the end.
      size_t k = 0;
      while (k + 1 < starts.size() && starts[k + 1] - starts[k] < 64) ++k;
      EXPECT_EQ(k + 2, starts.size())
          << "the unit's voice played with breaks, the first " << starts[k + 1] - from
          << " bytes after the check began";
    }
  }

  uint64_t drops_at_pick_up_ = 0;
  size_t talk_from_ = 0;  // the console when the call that came to the talk was placed
  CallSteps steps_;
  BuildingNet net_;
  VornRig vorn_;
  IndoorUnit unit_;
  StationView view_;
  UnitVoice voice_{unit_};
};

TEST_F(VisitorCallTest, VisitorCallsTalksAndHangsUpWithStar) {
  Screen during = Screen::kHome;
  const auto talk = [&] {
    expect_station_audio(40);
    expect_unit_voice_played(/*disturbed=*/false);

    // Bad input while the talk goes on: a stranger's loud audio (a flood of it), short
    // datagrams from the unit itself, a datagram whose length field claims more than it holds.
    const Bytes loud(64, 0x2A);
    for (int i = 0; i < 2000; ++i) unit_.stranger_send(audio_datagram(kUnit, 0, loud));
    for (int i = 0; i < 50; ++i) unit_.send_audio(Bytes(20, 0x2A));
    Bytes liar = audio_datagram(kUnit, 0, Bytes(64, 0xD5));
    liar[34] = 0x00, liar[35] = 0x08;  // chunk length 2048 over 64 samples
    unit_.send_audio(liar);
    unit_.answer_heartbeats();
    // The call goes on: audio both ways, the talk window, and nothing of the stranger played.
    // (The talk window is judged once the "*" below shows the talk was still on after the
    // look: a talk ends by itself.)
    expect_station_audio(20);
    expect_unit_voice_played(/*disturbed=*/true);
    during = view_.screen();
    EXPECT_EQ(StationView::speaker().find(std::string(64, '\x2A')), std::string::npos)
        << "the stranger's audio was played";
  };
  // "*": COM_HANDUPASK 0x0302 to the unit, which answers COM_HANDUPREPLY 0x0382.
  ASSERT_NO_FATAL_FAILURE(talk_and_hang_up(
      talk, [] { ASSERT_TRUE(StationView::press('*')) << std::strerror(errno); },
      [&](size_t from) { return console_has("input_old_password:*", from); }));
  EXPECT_EQ(during, Screen::kTalking) << screen_name(during);
  Rx hangup = unit_.wait_command(0x0302);
  ASSERT_FALSE(hangup.data.empty()) << vorn_.under_way();
  EXPECT_EQ(hangup.dest, kUnitIp);
  expect_station_head(hangup.data, kUnit, 0x0302);
  unit_.send_command(0x0382, {});
  ASSERT_TRUE(view_.wait_screen(Screen::kHome))
      << screen_name(view_.screen()) << "\n" << vorn_.under_way();
  // The end of the talk is marked by the refusal tone, and the microphone is off.
  const std::string deny = view_.pack_file("audio/deny.pcm");
  ASSERT_FALSE(deny.empty());
  ASSERT_TRUE(view_.wait_speaker(0, 1)) << vorn_.under_way();
  const auto has_deny = [&] { return StationView::speaker().find(deny) != std::string::npos; };
  const auto until = Clock::now() + kE2eBound;
  while (!has_deny() && Clock::now() < until) {
    vorn_.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has_deny()) << "the end of the talk was not marked\n" << vorn_.under_way();
  while (!unit_.receive_audio(0).data.empty()) {
  }
  EXPECT_TRUE(unit_.receive_audio(300).data.empty()) << "the microphone still sends";
}

TEST_F(VisitorCallTest, TheUnitHangsUp) {
  // COM_HANDUPASK 0x0302 {0} from the unit: COM_HANDUPREPLY 0x0382 back, and idle.
  ASSERT_NO_FATAL_FAILURE(talk_and_hang_up(
      [&] {
        expect_station_audio(10);
        expect_unit_voice_played(/*disturbed=*/false);
      },
      [&] { unit_.send_command(0x0302, {0x00}); },
      [&](size_t from) { return state_that_took(from, 0x0302) == "STA_CALLING"; }));
  Rx reply = unit_.wait_command(0x0382);
  ASSERT_FALSE(reply.data.empty()) << vorn_.under_way();
  EXPECT_EQ(reply.dest, kUnitIp);
  expect_station_head(reply.data, kUnit, 0x0382);
  ASSERT_TRUE(view_.wait_screen(Screen::kHome))
      << screen_name(view_.screen()) << "\n" << vorn_.under_way();
}

// ---- the voice processor --------------------------------------------------------------------

// The simulated chip's record from the end of the station's start-up configuration on (its
// start register cleared, amplifier off, speaker muted).
std::vector<std::string> voice_record_after_init() {
  std::vector<std::string> lines;
  std::istringstream in(board_sim_voice_record());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == "write 1E3A 0000" && lines[i + 1] == "amp off" &&
        lines[i + 2] == "write 1E3F 0000")
      return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 3, lines.end());
  }
  return {};
}

// Whether `want` appear in this order (not necessarily next to each other).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  size_t w = 0;
  for (const std::string& l : lines)
    if (w < want.size() && l == want[w]) ++w;
  return w == want.size();
}

TEST_F(VisitorCallTest, VoiceProcessorFollowsTheRingAndTheTalk) {
  EXPECT_NE(vorn_.output().find(">fm1188 init ok!"), std::string::npos) << vorn_.output();
  EXPECT_NE(vorn_.output().find("thread:fm1188_recv"), std::string::npos);
  call_and_pick_up();
  expect_station_audio(10);
  // The ring: speaker open and amplifier on, then the gain preset of the ring volume (0x5050:
  // preset 1, 0x0200); the talk: the preset of the talk volume (0x6060: preset 4, 0x1200) and
  // the record preset while the microphone is on.
  EXPECT_TRUE(vorn_.wait_until([] {
    const auto rec = voice_record_after_init();
    return in_order(rec, {"write 1E3F FFFF", "amp on", "write 1E3E 0200", "write 1E44 00B1"}) &&
           in_order(rec, {"write 1E3E 0200", "write 1E3E 1200"});
  })) << board_sim_voice_record() << vorn_.under_way();
  // However the talk ends (the unit, or the station's own time before the unit's hang-up
  // landed: then on its own time), the record preset goes off with it.
  voice_.stop();
  const size_t from = console_mark();
  unit_.send_command(0x0302, {0x00});
  const std::string took = taken_in(from, 0x0302);
  ASSERT_FALSE(took.empty()) << "the hang-up not taken\n" << vorn_.under_way();
  if (took != "STA_CALLING") {
    ASSERT_NO_FATAL_FAILURE(expect_ended_on_its_own_time(talk_from_, steps_));
  }
  ASSERT_TRUE(view_.wait_screen(Screen::kHome))
      << screen_name(view_.screen()) << "\n" << vorn_.under_way();
  EXPECT_TRUE(vorn_.wait_until([] {
    return in_order(voice_record_after_init(), {"write 1E44 00B1", "write 1E44 0091"});
  })) << board_sim_voice_record() << vorn_.under_way();
}

// A tuning tool on the building network, written from the packet table.
class TuningTool {
 public:
  explicit TuningTool(const BuildingNet& net) : fd_(net.peer_socket(AF_INET, SOCK_DGRAM)) {
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1188);
    inet_pton(AF_INET, kUnitIp, &a.sin_addr);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TuningTool() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  // Sends code and data (length field true) and returns the reply ({} after the bound).
  Bytes ask(uint8_t code, const Bytes& data, const char* to = kStationIp) {
    Bytes d = {'F', 'M', '_', 'D', 'E', 'B', 'U', 'G', '*', 0, code,
               static_cast<uint8_t>(13 + data.size()), static_cast<uint8_t>((13 + data.size()) >> 8)};
    d.insert(d.end(), data.begin(), data.end());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1188);
    inet_pton(AF_INET, to, &a.sin_addr);
    if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
      return {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kE2eBoundMs) != 1) return {};
    uint8_t buf[2048];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

 private:
  int fd_;
  bool ok_ = false;
};

Bytes tag_and(std::initializer_list<uint8_t> rest) {
  return cat({Bytes{'F', 'M', '_', 'D', 'E', 'B', 'U', 'G', '*', 0}, Bytes(rest)});
}

TEST_F(VisitorCallTest, TuningToolIdentifiesReadsWritesDumpsLoadsAndReboots) {
  TuningTool tool(net_);
  ASSERT_TRUE(tool.ok());
  // The own address code 32 01 02 00 ...: its text ends at the first zero byte.
  EXPECT_EQ(tool.ask(0, {}, "10.255.255.255"), tag_and({1, 17, 0, 0x32, 0x01, 0x02, 0}))
      << vorn_.under_way();
  EXPECT_EQ(tool.ask(6, {0x1E, 0x70, 0x42, 0x43}), tag_and({7, 18, 0, 0x70, 0x1E, 0x43, 0x42, 1}))
      << vorn_.under_way();
  EXPECT_EQ(tool.ask(4, {0x1E, 0x70, 0x5A}), tag_and({5, 18, 0, 0x70, 0x1E, 0x43, 0x42, 0x5A}))
      << vorn_.under_way();
  const Bytes dump = tool.ask(10, {});
  ASSERT_EQ(dump.size(), 534u) << vorn_.under_way();
  EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 13), tag_and({11, 0x16, 0x02}));
  EXPECT_GE(dump[13], 52);  // the 49 built-in registers, 0x1E3A, 0x1E3F, 0x1E70, ...
  EXPECT_EQ(Bytes(dump.begin() + 14, dump.begin() + 18), (Bytes{0x34, 0x1E, 0x0B, 0x00}));

  // Load one register: the reply first, then the processor powered up again and loaded.
  const size_t before = board_sim_voice_record().size();
  EXPECT_EQ(tool.ask(8, {1, 0x71, 0x1E, 0x34, 0x12}), tag_and({9, 14, 0, 1})) << vorn_.under_way();
  EXPECT_TRUE(vorn_.wait_until([&] {
    std::istringstream in(board_sim_voice_record().substr(before));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return in_order(lines, {"power off mcu", "power on mcu", "reset 3", "write 1E71 1234",
                            "write 1E3A 0000"});
  })) << board_sim_voice_record() << vorn_.under_way();

  // Reboot: the reply, then the MCU's reboot and the board's; the program ends with 0 and,
  // started again, comes up with the processor configured.
  EXPECT_EQ(tool.ask(2, {}), tag_and({3, 13, 0})) << vorn_.under_way();
  const int status = vorn_.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << vorn_.under_way();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string ev = vorn_.events();
  ASSERT_NE(ev.find("mcu-reboot"), std::string::npos) << ev;
  EXPECT_LT(ev.find("mcu-reboot"), ev.rfind("reboot"));
  vorn_.stop();
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  EXPECT_NE(vorn_.output().find(">fm1188 init ok!"), std::string::npos);
}

// The station started with a voice processor that does not answer (three power-up rounds).
class SilentVoiceCallTest : public VisitorCallTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(board_sim_voice_set_silent(true), 0);
    VisitorCallTest::SetUp();
  }
};

TEST_F(SilentVoiceCallTest, CallsLoudnessIsTheMixers) {
  const std::string out = vorn_.output();
  EXPECT_NE(out.find(">>>WARNING.....FM1188 init failed!fm1188 is not in ready state"),
            std::string::npos)
      << out;
  // Leaving the first window shows the warning box.
  EXPECT_NE(out.find("Fm1188 init error! Show Msgbox!"), std::string::npos) << out;
  // The box is modal: a key pressed while it shows closes it and dials nothing. The visitor
  // types once it has closed by itself.
  ASSERT_TRUE(vorn_.wait_for("msgbox close auto")) << vorn_.under_way();
  call_and_pick_up();
  expect_station_audio(5);
  expect_unit_voice_played(/*disturbed=*/false);
  // The talk volume (0x6060) is set at the mixer, since the processor cannot set it.
  std::ifstream in(board_sim_path("audio"));
  std::string key;
  int pcm = -1;
  while (in >> key)
    if (key == "mixer_pcm" && (in >> pcm)) break;
  EXPECT_EQ(pcm, 0x6060);
}

}  // namespace
