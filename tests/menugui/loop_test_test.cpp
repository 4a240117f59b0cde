// The audio loop test on the simulated codec with the manual sound clock: what the recorder
// keeps and the player plays, the variants' lengths and texts, the voice-processor switches,
// refusals, a dead microphone, and a record freed while its thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_audio.h"
#include "gui/lcd.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/fm1188_ops.h"
#include "media/spectrum_view.h"
#include "menugui/loop_test.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
  static inline std::mutex mu;
  static inline std::vector<std::string> calls;
  static void add(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  static std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(calls, {});
  }
  static void mute(int on) { add(on ? "mute" : "unmute"); }
  static void gain(int n) { add("gain " + std::to_string(n)); }
  static void rec(int on) { add(on ? "rec on" : "rec off"); }
  static int vctrl() { return 0; }
  static void phase(TTT_T*, int p) {
    static const char* names[] = {"text record start", "text record end", "text play start",
                                  "text play end"};
    add(names[p]);
  }
  static inline std::atomic<int> fatal_kind{0};
  static void fatal(int kind) {
    fatal_kind.store(kind);
    add("quit " + std::to_string(kind));
  }
  static constexpr FM1188_OPS_T ops{nullptr, mute, gain, rec, vctrl};
};

std::atomic<int> g_frames{0};
void count_frame() { g_frames.fetch_add(1); }

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    board_sim_audio_manual(true);
    fm1188_ops_set(&Record::ops);
    ttt_set_fatal_fn(Record::fatal);
    lcd_spectrum_install();
    vpost.refresh = count_frame;
    g_frames = 0;
    LocalCfg.Spk_TalkVolume = 0x6464;
    std::mt19937 gen(28);
    mic_.resize(100000);
    for (uint8_t& b : mic_) b = static_cast<uint8_t>(gen());
    ASSERT_EQ(board_sim_mic_samples(mic_.data(), mic_.size(), false), 0);
    ASSERT_EQ(Open_AudioRec_Device(), 0);
    Record::take();
    Record::fatal_kind = 0;
    // The simulated codec counts since the program started: this test counts from here.
    start_ = board_sim_audio_state();
  }
  void TearDown() override {
    Close_AudioRec_Device();
    ttt_set_thread_fail(false);
    ttt_set_fatal_fn(nullptr);
    fm1188_ops_set(nullptr);
    spectrum_set_lcd(nullptr);
    vpost.refresh = vpost_refresh;
    board_sim_audio_manual(false);
  }

  TTT_T* make(int variant) {
    TTT_T* t = ttt_new(variant);
    if (t) t->on_phase = Record::phase;
    return t;
  }

  static uint64_t progress() {
    const SimAudioState s = board_sim_audio_state();
    return s.recorded + s.written;
  }
  // Bytes the microphone handed out and bytes written to the loudspeaker in this test.
  uint64_t recorded() const { return board_sim_audio_state().recorded - start_.recorded; }
  uint64_t written() const { return board_sim_audio_state().written - start_.written; }
  // Moves the sound clock one block at a time, each time waiting until the test thread has
  // taken the block (or written one), until the record is idle: the microphone never
  // overruns and nothing waits for real time. false when the thread stopped moving.
  bool run_until_idle(TTT_T* t, int max_blocks = 400) {
    for (int i = 0; i < max_blocks; ++i) {
      if (ttt_state(t) == TTT_IDLE) return true;
      if (!advance_block(t)) return false;
    }
    return ttt_state(t) == TTT_IDLE;
  }
  bool advance_block(TTT_T* t) {
    const uint64_t before = progress();
    board_sim_audio_advance_ms(64);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (progress() == before && ttt_state(t) != TTT_IDLE) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  static Bytes played() {
    board_sim_audio_advance_ms(10000);
    const std::string s = board_sim_speaker_read();
    return Bytes(s.begin(), s.end());
  }

  TestRoot root_;
  Bytes mic_;
  SimAudioState start_;
};

TEST_F(LoopTest, TalkToneRecordsFiveSecondsAndPlaysThemBackByteForByte) {
  TTT_T* t = make(TTT_TALKTONE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->buf_size, 48000u);
  ASSERT_EQ(t->record(t), 0);
  EXPECT_EQ(t->last_action, 0);
  ASSERT_TRUE(run_until_idle(t));
  EXPECT_EQ(recorded(), 40000u);
  EXPECT_EQ(Bytes(t->buf, t->buf + 40000), Bytes(mic_.begin(), mic_.begin() + 40000));
  EXPECT_EQ(Record::take(),
            (std::vector<std::string>{"text record start", "rec on", "rec off", "text record end"}));
  EXPECT_EQ(g_frames.load(), 79);  // 78 blocks of 512 and the last 64 bytes

  board_sim_speaker_clear();
  ASSERT_EQ(t->play(t), 0);
  EXPECT_EQ(t->last_action, 1);
  ASSERT_TRUE(run_until_idle(t));
  EXPECT_EQ(played(), Bytes(mic_.begin(), mic_.begin() + 40000));
  EXPECT_EQ(Record::take(), (std::vector<std::string>{"text play start", "unmute", "gain 5",
                                                      "mute", "text play end"}));
  const SimAudioState s = board_sim_audio_state();
  EXPECT_FALSE(s.dsp_open);
  EXPECT_EQ(s.format, 2);  // A-law
  EXPECT_EQ(s.speed, 8000);
  EXPECT_EQ(g_frames.load(), 158);
  ttt_delete(t);
}

TEST_F(LoopTest, TalkVolumePicksTheGainPreset) {
  const struct {
    uint16_t volume;
    std::vector<std::string> calls;
  } cases[] = {{0x6060, {"unmute", "gain 4", "mute"}},
               {0x5A5A, {"unmute", "gain 3", "mute"}},
               {0x5050, {"unmute", "mute"}}};
  for (const auto& c : cases) {
    LocalCfg.Spk_TalkVolume = c.volume;
    TTT_T* t = ttt_new(TTT_TALKTONE);
    ASSERT_EQ(t->play(t), 0);
    ASSERT_TRUE(run_until_idle(t));
    EXPECT_EQ(Record::take(), c.calls) << std::hex << c.volume;
    EXPECT_EQ(board_sim_audio_state().pcm_volume, c.volume) << std::hex << c.volume;
    ttt_delete(t);
  }
}

TEST_F(LoopTest, ASecondStartWhileRunningIsRefused) {
  // Talk-tone: refused, the recording goes on to its end.
  TTT_T* t = make(TTT_TALKTONE);
  ASSERT_EQ(t->record(t), 0);
  ASSERT_TRUE(advance_block(t));
  EXPECT_EQ(t->record(t), -1);
  EXPECT_EQ(t->play(t), -1);
  ASSERT_TRUE(run_until_idle(t));
  EXPECT_EQ(recorded(), 40000u);
  ttt_delete(t);
}

TEST_F(LoopTest, TheServiceScreensSecondStartStopsTheLiveView) {
  TTT_T* s = make(TTT_SERVICE);
  ASSERT_EQ(s->record(s), 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(advance_block(s));
  EXPECT_EQ(ttt_state(s), TTT_RECORDING);
  EXPECT_EQ(s->record(s), -1);
  ASSERT_TRUE(run_until_idle(s, 3));
  EXPECT_EQ(s->stop.load(), 0);  // the thread cleared it
  // Only the latest block is kept, at the buffer's start.
  const uint64_t got = recorded();
  EXPECT_GE(got, 5u * 512);
  EXPECT_LE(got, 7u * 512);
  EXPECT_EQ(Bytes(s->buf, s->buf + 512), Bytes(mic_.begin() + got - 512, mic_.begin() + got));
  EXPECT_EQ(Record::take(), (std::vector<std::string>{"text record start", "rec on", "rec off",
                                                      "text record end"}));
  // The service screen never plays.
  EXPECT_EQ(s->play(s), -1);
  ttt_delete(s);
}

TEST_F(LoopTest, TestModePlaysItsRecordingBackAndAStopSkipsThePlayback) {
  TTT_T* t = make(TTT_TEST_MODE);
  EXPECT_EQ(t->buf_size, 81024u);
  ASSERT_EQ(t->record(t), 0);
  ASSERT_TRUE(run_until_idle(t, 800));
  EXPECT_EQ(played(), Bytes(mic_.begin(), mic_.begin() + 80000));
  EXPECT_EQ(Record::take(), (std::vector<std::string>{"text record start", "rec on", "rec off",
                                                      "text play start", "unmute", "gain 5",
                                                      "mute", "text play end"}));
  // A stop during the recording ends it at the next block; no playback follows.
  board_sim_speaker_clear();
  ASSERT_EQ(t->record(t), 0);
  ASSERT_TRUE(advance_block(t));
  t->stop.store(1);
  ASSERT_TRUE(run_until_idle(t, 3));
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(Record::take(), (std::vector<std::string>{"text record start", "rec on", "rec off",
                                                      "text play end"}));
  // A stop during the playback ends it with the speaker muted and the device closed.
  ASSERT_EQ(t->record(t), 0);
  while (ttt_state(t) == TTT_RECORDING) ASSERT_TRUE(advance_block(t));
  ASSERT_TRUE(advance_block(t));
  t->stop.store(1);
  ASSERT_TRUE(run_until_idle(t, 3));
  EXPECT_LT(played().size(), 80000u);
  const auto calls = Record::take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "mute");
  EXPECT_EQ(calls.back(), "text play end");
  EXPECT_FALSE(board_sim_audio_state().dsp_open);
  ttt_delete(t);
}

TEST_F(LoopTest, AFailedMicrophoneReadEndsTheProgramInOrder) {
  Close_AudioRec_Device();
  TTT_T* t = make(TTT_TALKTONE);
  ASSERT_EQ(t->record(t), 0);
  ASSERT_TRUE(run_until_idle(t, 2));
  EXPECT_EQ(Record::fatal_kind.load(), 2);
  EXPECT_EQ(Record::take(), (std::vector<std::string>{"text record start", "rec on", "rec off",
                                                      "quit 2", "text record end"}));
  ttt_delete(t);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
}

TEST_F(LoopTest, NoThreadLeavesTheRecordIdle) {
  TTT_T* t = make(TTT_TALKTONE);
  ttt_set_thread_fail(true);
  EXPECT_EQ(t->record(t), -1);
  EXPECT_EQ(ttt_state(t), TTT_IDLE);
  ttt_set_thread_fail(false);
  EXPECT_EQ(t->record(t), 0);
  ASSERT_TRUE(run_until_idle(t));
  ttt_delete(t);
}

// A microphone that delivers nothing more (the sound clock stands still) does not keep the
// screen that leaves in the join: the recorder's waiting read ends and the thread with it.
TEST_F(LoopTest, FreeingARecorderWaitingForTheMicrophoneEndsIt) {
  const uint32_t blocks = mem_live_blocks();
  for (int variant : {TTT_SERVICE, TTT_TALKTONE, TTT_TEST_MODE}) {
    SCOPED_TRACE(variant);
    TTT_T* t = make(variant);
    ASSERT_EQ(t->record(t), 0);
    ASSERT_TRUE(advance_block(t));  // one block taken; the next read waits
    ASSERT_EQ(ttt_state(t), TTT_RECORDING);
    std::atomic<bool> freed{false};
    std::thread leave([&] {
      ttt_delete(t);
      freed = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!freed.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(freed.load()) << "the recorder still waits for the microphone";
    // A recorder that did not end gets its samples, so that the program can go on.
    while (!freed.load()) {
      board_sim_audio_advance_ms(64);
      std::this_thread::yield();
    }
    leave.join();
    EXPECT_EQ(mem_live_blocks(), blocks);
  }
}

// A thread that cannot be made shows no start text and leaves the last action as it was:
// the talk-tone test's next "#" still plays the recording back.
TEST_F(LoopTest, NoThreadShowsNoStartTextAndKeepsTheLastAction) {
  TTT_T* t = make(TTT_TALKTONE);
  ASSERT_EQ(t->record(t), 0);
  ASSERT_TRUE(run_until_idle(t));
  ASSERT_EQ(t->last_action, 0);
  Record::take();
  ttt_set_thread_fail(true);
  EXPECT_EQ(t->play(t), -1);
  EXPECT_EQ(t->last_action, 0);
  EXPECT_EQ(t->record(t), -1);
  EXPECT_EQ(t->last_action, 0);
  EXPECT_TRUE(Record::take().empty());
  EXPECT_EQ(ttt_state(t), TTT_IDLE);
  ttt_set_thread_fail(false);
  ttt_delete(t);
}

// Leaving the screen while a thread runs: the record asks it to stop and joins it before
// the buffer goes; the block list is as before.
TEST_F(LoopTest, FreeingWhileRunningStopsAndJoins) {
  const uint32_t blocks = mem_live_blocks();
  // The sound clock runs on while the screen's thread waits in the join.
  std::atomic<bool> done{false};
  std::atomic<bool> held{false};  // while held, only this thread moves the clock
  std::thread clock([&] {
    while (!done.load()) {
      if (!held.load()) board_sim_audio_advance_ms(16);
      std::this_thread::yield();
    }
  });
  for (int variant : {TTT_SERVICE, TTT_TALKTONE, TTT_TEST_MODE}) {
    TTT_T* t = make(variant);
    ASSERT_EQ(t->record(t), 0);
    const uint64_t from = recorded();
    while (recorded() < from + 1024) std::this_thread::yield();
    EXPECT_EQ(ttt_state(t), TTT_RECORDING);
    ttt_delete(t);
    EXPECT_EQ(mem_live_blocks(), blocks) << variant;
  }
  // Freeing while playing, too.
  // The clock is held so that the sound cannot run out before the state is read.
  held = true;
  TTT_T* t = make(TTT_TALKTONE);
  ASSERT_EQ(t->play(t), 0);
  while (written() < 1024) {
    board_sim_audio_advance_ms(16);
    std::this_thread::yield();
  }
  EXPECT_EQ(ttt_state(t), TTT_PLAYING);
  held = false;
  ttt_delete(t);
  done = true;
  clock.join();
  EXPECT_FALSE(board_sim_audio_state().dsp_open);
  EXPECT_EQ(mem_live_blocks(), blocks);
}

}  // namespace
