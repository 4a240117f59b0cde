// Item 20 of the production test on the simulated codec: the tool's request, the recording
// from the microphone, the playback on the loudspeaker and the answer, with the sound clock
// moved by hand so the 10 s loop takes no real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_audio.h"
#include "board/tick.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/fm1188_ops.h"
#include "media/prodtest_audio.h"
#include "net/prodtest.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "runtime/timer.h"
#include "support/prodtest_tool.h"
#include "support/test_root.h"

namespace {

using prodtest_tool::Bytes;
using prodtest_tool::dgram;

const uint8_t kToolIp[4] = {10, 0, 0, 9};
const uint8_t kOwnIp[4] = {10, 0, 0, 50};
constexpr uint32_t kId = 0x11223344;

std::mutex g_mu;
std::vector<std::string> g_calls;
void note(std::string s) {
  std::lock_guard lk(g_mu);
  g_calls.push_back(std::move(s));
}
std::vector<std::string> take_calls() {
  std::lock_guard lk(g_mu);
  return std::exchange(g_calls, {});
}

void vp_mute(int on) { note(on ? "mute" : "unmute"); }
void vp_gain(int n) { note("gain " + std::to_string(n)); }
void vp_rec(int on) { note(on ? "rec on" : "rec off"); }
int vp_vctrl() { return 0; }  // the mixer sets the loudness
constexpr FM1188_OPS_T kVoiceOps{nullptr, vp_mute, vp_gain, vp_rec, vp_vctrl};

class ProdAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    board_sim_audio_manual(true);
    fm1188_ops_set(&kVoiceOps);
    StartupHooks sh{};
    sh.messagebox_popup = [](int title, int text, int, int) {
      note("box " + std::to_string(title) + "/" + std::to_string(text));
    };
    startup_set_hooks(sh);
    PRODTEST_HOOKS_T h{};
    h.goto_product = [] {};
    h.audio_loop = prodtest_audio_loop;
    prodtest_set_hooks(h);
    LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
    LocalCfg.Spk_TalkVolume = 0x5A5A;
    // A 1 kHz tone at half scale, as A-law, longer than the recording.
    tone_.resize(60000);
    for (size_t i = 0; i < tone_.size(); ++i)
      tone_[i] = board_alaw_encode(static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    ASSERT_EQ(board_sim_mic_samples(tone_.data(), tone_.size(), false), 0);
    ASSERT_EQ(Open_AudioRec_Device(), 0);
    prodtest_reset();
    test_code_load();
    udp_ring_reset(prodcfg_send_ring);
    // The tool connects: the heartbeat ask is its only answer.
    deal(dgram(kId, 0, {1, 'Q', '-', 'P', 'L', 'W'}));
    ASSERT_EQ(prodtest_tool::take_sent_data().size(), 1u);
    take_calls();
  }
  void TearDown() override {
    prodtest_reset();
    Close_AudioRec_Device();
    prodtest_set_hooks(PRODTEST_HOOKS_T{});
    startup_set_hooks(StartupHooks{});
    fm1188_ops_set(nullptr);
    board_sim_audio_manual(false);
    Timer_Shutdown();
  }

  static void deal(const Bytes& d) {
    test_common_deal(d.data(), kToolIp, kOwnIp, kProdTestPort, static_cast<int>(d.size()));
  }
  static uint64_t progress() {
    const SimAudioState s = board_sim_audio_state();
    return s.recorded + s.written;
  }
  // The tool's TEST_SETUP 20 handled on a receive thread of its own while this thread moves
  // the sound clock one block at a time, each time until the loop has taken or given the
  // block: the microphone never overruns and nothing waits for real time. false when the
  // loop stopped moving.
  bool run_item(uint8_t parameter) {
    std::atomic<bool> done{false};
    std::thread receive([&] {
      deal(dgram(kId, 14, {20, parameter}));
      done = true;
    });
    bool moving = true;
    rec_volume_seen_ = 0;
    while (moving && !done.load()) {
      rec_volume_seen_ = std::max(rec_volume_seen_, board_sim_audio_state().rec_pcm_volume);
      const uint64_t before = progress();
      board_sim_audio_advance_ms(64);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (progress() == before && !done.load()) {
        if (std::chrono::steady_clock::now() > until) {
          moving = false;
          board_sim_audio_interrupt();
          break;
        }
        std::this_thread::yield();
      }
    }
    receive.join();
    return moving;
  }
  static Bytes played() {
    const std::string s = board_sim_speaker_read();
    return Bytes(s.begin(), s.end());
  }

  TestRoot root_;
  Bytes tone_;
  int rec_volume_seen_ = 0;  // the highest capture level while the item ran
};

const Bytes kAnswer = {0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, 0x14, 0x05, 0x01, 0x00};
const Bytes kFailed = {0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, 0x14, 0x05, 0x00, 0x00};

TEST_F(ProdAudio, TheMicrophonesToneIsPlayedBackByteForByte) {
  ASSERT_TRUE(run_item(5));
  // 512-byte blocks until 40000 bytes are in: 79 blocks each way.
  constexpr size_t kMoved = 79 * 512;
  EXPECT_EQ(board_sim_audio_state().recorded, kMoved);
  EXPECT_EQ(played(), Bytes(tone_.begin(), tone_.begin() + kMoved));
  EXPECT_EQ(prodtest_tool::take_sent_data(), std::vector<Bytes>{kAnswer});
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"rec off", "gain 6", "unmute", "mute"}));
  const SimAudioState s = board_sim_audio_state();
  EXPECT_EQ(rec_volume_seen_, 0x6464);  // 0x7070 asked, the codec's channels end at 100
  EXPECT_EQ(s.rec_pcm_volume, int{kRecVolume}) << "every later call captures at the test's level";
  EXPECT_EQ(s.pcm_volume, 0x5A5A);
  EXPECT_FALSE(s.dsp_open);
  EXPECT_EQ(test_manage_get().state, 1);
}

TEST_F(ProdAudio, ADeadMicrophoneEndsTheProgramInOrderAndTheToolIsStillAnswered) {
  Close_AudioRec_Device();
  ASSERT_TRUE(run_item(5));
  // system_quit(2): the error box, and the program's end 50 ticks later.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"box 12/198", "rec off", "gain 6", "unmute",
                                                    "mute"}));
  const int quit = SeachTimer(system_quit_exit);
  EXPECT_GE(quit, 0);
  if (quit >= 0) Destroy_Timer(quit);
  // Nothing was recorded: the playback is silence, never what the heap held.
  EXPECT_EQ(played(), Bytes(79 * 512, kAlawSilence));
  EXPECT_EQ(prodtest_tool::take_sent_data(), std::vector<Bytes>{kFailed}) << "silence passed";
  EXPECT_EQ(test_manage_get().state, 1);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
}

// The playback device held by the audio player: the recording is not played, and the tool
// hears of it.
TEST_F(ProdAudio, NothingPlayedIsNotAPass) {
  ASSERT_EQ(Open_AudioPlay_Device(), 0);
  ASSERT_TRUE(run_item(5));
  Close_AudioPlay_Device();
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(prodtest_tool::take_sent_data(), std::vector<Bytes>{kFailed});
  EXPECT_EQ(board_sim_audio_state().rec_pcm_volume, int{kRecVolume});
  EXPECT_EQ(test_manage_get().state, 1);
}

// The ring-tone item and the audio loop take the ring and talk volumes under the record
// lock while another thread changes them and saves (the console's settings 1 to 6, the
// volume screen): the thread sanitizer finds no race, and the codec gets one volume whole.
TEST_F(ProdAudio, VolumesAreReadWhileAnotherThreadChangesThem) {
  AUDIO_PLAYER_T* player = audio_player_new();
  g_audio_player.store(player);
  PRODTEST_HOOKS_T h = prodtest_hooks();
  h.play_file_once = [](const char* file) { Start_PlayAudioFile(file, 0, 2, 8000); };
  prodtest_set_hooks(h);
  std::atomic<bool> done{false};
  // Counted down once the settings hold the thread's first pair: the item is sent only then,
  // so the ring volume it reads is one the thread set, never the record's value from before.
  std::latch first_set{1};
  std::thread settings([&] {
    for (int r = 0; !done.load(); ++r) {
      {
        auto lk = localcfg_lock();
        LocalCfg.Spk_RingVolume = r % 2 ? 0x5A5A : 0x3C3C;
        LocalCfg.Spk_TalkVolume = r % 2 ? 0x6464 : 0x5A5A;
      }
      if (r == 0) first_set.count_down();
      if (r % 64 == 0) {
        EXPECT_EQ(Save_CfgFile(), 0);
      }
      std::this_thread::yield();
    }
  });
  first_set.wait();
  std::thread receive([] { deal(dgram(kId, 14, {13, 0})); });  // the ring tone
  receive.join();
  const int ring = board_sim_audio_state().pcm_volume;
  player->audio_player_stop(player);  // the loop plays only on a device of its own
  const bool moved = run_item(5);
  const int talk = board_sim_audio_state().pcm_volume;
  done = true;
  settings.join();
  g_audio_player.store(nullptr);
  audio_player_delete(player);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(ring == 0x5A5A || ring == 0x3C3C) << std::hex << ring;
  EXPECT_TRUE(talk == 0x6464 || talk == 0x5A5A) << std::hex << talk;
  const Bytes kRingAnswer = {0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, 0x0D, 0x00, 0x01, 0x00};
  EXPECT_EQ(prodtest_tool::take_sent_data(), (std::vector<Bytes>{kRingAnswer, kAnswer}));
}

}  // namespace
