// A visitor's call in the sandbox, timed: the real program on the simulated board in this
// process's network namespace, a scripted indoor unit on the building network behind "eth0".
//
// Per call (one iteration):
//   hash_to_query_ms   "#" on the keypad until the guard unit's group has the first
//                      intercept query (keypad, dialing window and talkback thread), and its
//                      parts, timed by the lines the program prints as it goes ("0", "3" and
//                      "#" are pressed back to back, as a quick visitor types):
//     keys_before_ms     until the keypad thread starts the tone of "#" ("current mode ="):
//                        it is still sounding the keys before it
//     tone_wait_ms       until the tone of "#" has the device ("Open_AudioPlay_Device....OK"):
//                        the start waits while the tone before drains
//     tone_to_window_ms  until the dialing window has the key ("dialing_indoor:#"): the rest of
//                        the tone start, MSG_KEY and the window queue
//     window_to_talkback_ms  until the talkback thread takes the call ("CALLOUT: addr=")
//     talkback_to_wire_ms    until the query reaches the group
//   hash_to_ask_ms     "#" on the keypad until the indoor unit has the call ask (this holds
//                      the station's 1.5 s wait for the guard devices' intercept answer)
//   handup_to_reply_ms the unit's COM_HANDUPASK {0} during the talk until the station's
//                      COM_HANDUPREPLY reaches it (the station stops its microphone, stream
//                      and video first)
//   pick_to_audio_ms   the unit's pick-up sent until its first audio datagram arrives
//   mic_to_wire_ms     the microphone switched from silence to a tone until the first
//                      datagram carrying it reaches the unit (median of several onsets)
//   wire_to_speaker_ms a marked datagram sent by the unit into its steady 8 ms stream until
//                      the loudspeaker plays it (median of several marks)
// and, in the same run on the same veth, a bare UDP round trip between a socket on the
// station's side and one on the building side (bare_udp_rtt_ms, median).
//
// Binds the station's ports and makes its System V objects: run it in a namespace of its
// own, build/<dir>/tests/isolation/isolate build/<dir>/bench/visitor_call_bench
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_iterations.h"
#include "board/board.h"
#include "board/sim_audio.h"
#include "isolation/building_net.h"
#include "sandbox_station.h"
#include "support/indoor_unit.h"
#include "support/station_config.h"
#include "support/test_root.h"
#include "visitor_call/station_view.h"

namespace {

using namespace visitor;
using namespace indoor;
using sandbox::median;
using sandbox::Ms;

// The program running in a sandbox root, its output drained on a thread of its own.
class Station {
 public:
  Station() : unit(net) {}

  bool start() {
    if (!net.ok()) return fail("building network: " + net.error());
    if (!unit.ok()) return fail("indoor unit sockets");
    // The guard unit's group (the station's default guard-unit endpoint): the intercept
    // queries go there first.
    if (!unit.join("238.0.0.2")) return fail("guard unit group");
    sandbox::install_program(root, VORN_BIN, PACK_DIR);
    view.emplace(root.working());
    if (save_station_config() != 0) return fail("config");
    board_sim_mic_silence();
    program_.watch({kToneStart, kToneOpen, kWindowKey, kCallOut});
    // Keys count from the moment the keypad thread has registered.
    if (!program_.start(root, "thread:keypad")) return fail("pipe");
    if (!program_.wait_marker(60000)) return fail("the keypad never came up");
    return view->wait_screen(Screen::kHome, 60000) || fail("no idle screen");
  }

  bool fail(const std::string& why) {
    std::fprintf(stderr, "visitor_call_bench: %s\n", why.c_str());
    return false;
  }

  TestRoot root;
  BuildingNet net{building_peers()};
  IndoorUnit unit;
  std::optional<StationView> view;  // made once the pack is in place
  sandbox::Program program_;

  static constexpr const char* kToneStart = "current mode =";
  static constexpr const char* kToneOpen = ">Open_AudioPlay_Device....OK";
  static constexpr const char* kWindowKey = "dialing_indoor:#";
  static constexpr const char* kCallOut = "CALLOUT: addr=";
};

// The parts of "#" to the first intercept query, from the program's lines since "#".
struct HashParts {
  double keys_before = 0, tone_wait = 0, tone_to_window = 0, window_to_talkback = 0,
         talkback_to_wire = 0;
};
std::optional<HashParts> hash_parts(const std::vector<sandbox::Program::Line>& lines,
                                    Clock::time_point hash, Clock::time_point query) {
  auto has = [](const sandbox::Program::Line& l, const char* text) {
    return l.text.find(text) != std::string::npos;
  };
  size_t w = 0;
  while (w < lines.size() && !has(lines[w], Station::kWindowKey)) ++w;
  size_t c = w;
  while (c < lines.size() && !has(lines[c], Station::kCallOut)) ++c;
  if (c >= lines.size()) return std::nullopt;
  // The tone of "#": the last start and device opening before the window has the key
  // (none when key tones are off).
  Clock::time_point start = hash, open = hash;
  for (size_t i = w; i-- > 0;) {
    if (has(lines[i], Station::kToneOpen)) {
      open = lines[i].at;
      for (size_t j = i; j-- > 0;)
        if (has(lines[j], Station::kToneStart)) {
          start = lines[j].at;
          break;
        }
      break;
    }
  }
  if (start == hash) start = open;
  HashParts p;
  p.keys_before = Ms(start - hash).count();
  p.tone_wait = Ms(open - start).count();
  p.tone_to_window = Ms(lines[w].at - open).count();
  p.window_to_talkback = Ms(lines[c].at - lines[w].at).count();
  p.talkback_to_wire = Ms(query - lines[c].at).count();
  return p;
}

// The unit's voice: silence, with a marked datagram whenever asked.
class Voice {
 public:
  explicit Voice(IndoorUnit& u) : unit_(u) {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      uint16_t seq = 0;
      while (run_) {
        const bool mark = mark_.exchange(false);
        if (mark) marked_at_ = Clock::now();
        unit_.send_audio(audio_datagram(kUnit, seq++, Bytes(64, mark ? 0x2A : kAlawSilence)));
        next += std::chrono::milliseconds(8);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Voice() {
    run_ = false;
    thread_.join();
  }
  void mark() { mark_ = true; }
  bool marked() const { return !mark_.load(); }
  Clock::time_point marked_at() const { return marked_at_; }

 private:
  IndoorUnit& unit_;
  std::thread thread_;
  std::atomic<bool> run_{true};
  std::atomic<bool> mark_{false};
  std::atomic<Clock::time_point> marked_at_{};
};

size_t speaker_size() {
  struct stat st{};
  return ::stat(board_sim_path(kSimSpeakerFile).c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

// The loudspeaker record from byte `from` on.
std::string speaker_from(size_t from) {
  std::ifstream in(board_sim_path(kSimSpeakerFile), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool all_silent(const Bytes& d) {
  for (size_t i = 42; i < d.size(); ++i)
    if (d[i] != kAlawSilence) return false;
  return true;
}

std::unique_ptr<Station> g_station;

void BM_VisitorCall(benchmark::State& state) {
  if (!g_station) {
    g_station = std::make_unique<Station>();
    if (!g_station->start()) {
      state.SkipWithError("the station did not start");
      return;
    }
  }
  Station& s = *g_station;
  IndoorUnit& unit = s.unit;
  std::vector<double> hash_query, hash_ask, pick_audio, mic_wire, wire_spk, handup_reply;
  std::vector<double> keys_before, tone_wait, tone_window, window_talkback, talkback_wire;

  for (auto _ : state) {
    // Dial 503 and time "#" to the call ask at the unit.
    const bool pressed = StationView::press('5');
    if (!s.view->wait_screen(Screen::kDialing)) {
      std::fprintf(stderr, "pressed %d (%s), screen %s\n", pressed, std::strerror(errno),
                   screen_name(s.view->screen()));
      state.SkipWithError("no dialing screen");
      return;
    }
    StationView::press('0');
    StationView::press('3');
    unit.forget();
    const auto hash = Clock::now();
    StationView::press('#');
    Rx query = unit.wait_command(0x0358);
    if (query.data.empty()) {
      state.SkipWithError("no intercept query");
      return;
    }
    hash_query.push_back(Ms(query.at - hash).count());
    Rx ask = unit.wait_command(0x0301);
    if (ask.data.empty()) {
      state.SkipWithError("no call ask");
      return;
    }
    hash_ask.push_back(Ms(ask.at - hash).count());
    // The program's lines up to the query have long been read by now.
    if (auto p = hash_parts(s.program_.lines_since(hash), hash, query.at)) {
      keys_before.push_back(p->keys_before);
      tone_wait.push_back(p->tone_wait);
      tone_window.push_back(p->tone_to_window);
      window_talkback.push_back(p->window_to_talkback);
      talkback_wire.push_back(p->talkback_to_wire);
    }
    state.SetIterationTime(std::chrono::duration<double>(ask.at - hash).count());

    // Answer, pick up, and time the first audio datagram.
    unit.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
    while (!unit.receive_audio(0).data.empty()) {
    }
    const auto pick = Clock::now();
    unit.send_command(0x0303, {});
    Rx first = unit.receive_audio(10000);
    if (first.data.empty()) {
      state.SkipWithError("no audio after the pick-up");
      return;
    }
    pick_audio.push_back(Ms(first.at - pick).count());

    {
      Voice voice(unit);
      // Microphone onsets: silence, then a tone; the first datagram that carries it.
      for (int k = 0; k < 8; ++k) {
        board_sim_mic_silence();
        for (int i = 0; i < 20; ++i) unit.receive_audio(100);  // settle on silence
        while (!unit.receive_audio(0).data.empty()) {
        }
        const auto on = Clock::now();
        board_sim_mic_tone(1000, 0.5);
        for (;;) {
          Rx a = unit.receive_audio(2000);
          if (a.data.empty()) break;
          if (!all_silent(a.data)) {
            mic_wire.push_back(Ms(a.at - on).count());
            break;
          }
        }
      }
      board_sim_mic_silence();
      // Marks in the unit's stream, until the loudspeaker plays them.
      for (int k = 0; k < 8; ++k) {
        size_t seen = speaker_size();
        voice.mark();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until) {
          const std::string fresh = speaker_from(seen > 64 ? seen - 64 : 0);
          if (voice.marked() && fresh.find(std::string(64, '\x2A')) != std::string::npos) {
            // The record grows as the codec plays: the mark plays when it shows up there.
            wire_spk.push_back(Ms(Clock::now() - voice.marked_at()).count());
            break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    // The unit hangs up while the microphone streams: its ask until the station's answer.
    unit.forget();
    const auto handup = Clock::now();
    unit.send_command(0x0302, {0x00});
    Rx reply = unit.wait_command(0x0382);
    if (reply.data.empty()) {
      state.SkipWithError("the hang-up was not answered");
      return;
    }
    handup_reply.push_back(Ms(reply.at - handup).count());
    if (!s.view->wait_screen(Screen::kHome)) {
      state.SkipWithError("the screen did not return to idle");
      return;
    }
  }

  // The bare round trip on the same veth: a socket on the station's side echoes what a
  // socket on the building side sends.
  const std::vector<double> rtt = sandbox::bare_udp_rtt(s.net, 106);

  state.counters["hash_to_query_ms"] = median(hash_query);
  state.counters["keys_before_ms"] = median(keys_before);
  state.counters["tone_wait_ms"] = median(tone_wait);
  state.counters["tone_to_window_ms"] = median(tone_window);
  state.counters["window_to_talkback_ms"] = median(window_talkback);
  state.counters["talkback_to_wire_ms"] = median(talkback_wire);
  state.counters["hash_to_ask_ms"] = median(hash_ask);
  state.counters["handup_to_reply_ms"] = median(handup_reply);
  state.counters["pick_to_audio_ms"] = median(pick_audio);
  state.counters["mic_to_wire_ms"] = median(mic_wire);
  state.counters["wire_to_speaker_ms"] = median(wire_spk);
  state.counters["bare_udp_rtt_ms"] = median(rtt);
  std::printf("medians over %zu calls: # to the first intercept query %.2f ms, # to call ask "
              "%.2f ms, pick-up to first audio %.2f ms, microphone to wire %.2f ms (%zu onsets), "
              "wire to loudspeaker %.2f ms (%zu marks), hang-up ask to its answer %.2f ms, "
              "bare UDP round trip on the veth %.3f ms\n",
              hash_ask.size(), median(hash_query), median(hash_ask), median(pick_audio),
              median(mic_wire), mic_wire.size(), median(wire_spk), wire_spk.size(),
              median(handup_reply), median(rtt));
  std::printf("# to the first intercept query %.2f ms beside the bare round trip of %.3f ms: "
              "keypad still sounding the keys before it %.2f ms, its tone waiting for the tone "
              "before to drain %.2f ms, tone start to the dialing window %.2f ms, window to "
              "talkback thread %.2f ms, talkback thread to the wire %.2f ms (medians over %zu "
              "calls)\n",
              median(hash_query), median(rtt), median(keys_before), median(tone_wait),
              median(tone_window), median(window_talkback), median(talkback_wire),
              keys_before.size());
}

BENCHMARK(BM_VisitorCall)
    ->UseManualTime()
    ->Iterations(bench_iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_station.reset();
  return 0;
}
