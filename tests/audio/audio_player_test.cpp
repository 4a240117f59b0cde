// The audio player against the simulated codec on the manual sound clock: one-shot, loop
// and stream modes, the start rules, the 512-byte blocks, volumes through the mixer and the
// speaker amplifier. The playback step is run by the test, as the player thread runs it.
#include <fcntl.h>
#include <linux/soundcard.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_audio.h"
#include "board/tick.h"
#include "media/audio_player.h"
#include "media/fm1188_ops.h"
#include "net/talkback.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "sim/sim_device.h"
#include "support/test_root.h"

namespace {

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A voice processor that only records what it is asked.
struct FakeVp {
  static inline std::vector<std::string> calls;
  static inline int volume_ctrl = 0;
  // Runs at the unmute, when the device has just opened (nullptr: nothing).
  static inline void (*on_unmute)() = nullptr;
  static void mute(int on) {
    calls.push_back(on ? "mute" : "unmute");
    if (!on && on_unmute) on_unmute();
  }
  static void gain(int n) { calls.push_back("gain " + std::to_string(n)); }
  static void rec(int on) { calls.push_back(on ? "rec on" : "rec off"); }
  static int vctrl() { return volume_ctrl; }
  static constexpr FM1188_OPS_T ops{nullptr, mute, gain, rec, vctrl};
};

void no_sleep(unsigned) {}
std::atomic<int> g_pauses{0};
void count_pause(unsigned) { ++g_pauses; }

// A loudspeaker whose writes fail (a codec in trouble) and whose descriptor can be put high,
// where select() could not take it; it always has room.
class BrokenDsp : public SimDevice {
 public:
  int min_fd = 0;
  int writes = 0;
  int open(int) override {
    const int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0 || min_fd == 0) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, min_fd);
    ::close(fd);
    return high;
  }
  ssize_t write(int, const void*, size_t) override {
    ++writes;
    errno = EIO;
    return -1;
  }
  int ioctl(int, unsigned long request, void* arg) override {
    if (request == SNDCTL_DSP_GETOSPACE) {
      audio_buf_info info{};
      info.bytes = 1024;
      std::memcpy(arg, &info, sizeof info);
    }
    return 0;
  }
};

class AudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    board_sim_audio_manual(true);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    audio_player_set_sleep(no_sleep);
    FakeVp::calls.clear();
    FakeVp::volume_ctrl = 0;
    FakeVp::on_unmute = nullptr;
    fm1188_ops_set(&FakeVp::ops);
    Local.Status = STA_NORMALSTANDBY;
    LocalCfg.Spk_RingVolume = 0x5050;
    LocalCfg.Spk_TalkVolume = 0x6464;
    player_ = audio_player_new();
    g_audio_player.store(player_);
    opens0_ = board_sim_audio_state().dsp_opens;
  }
  void TearDown() override {
    player_->audio_player_stop(player_);
    Audio_StreamFlag = 0;
    g_audio_player.store(nullptr);
    audio_player_delete(player_);
    Timer_Shutdown();
    fm1188_ops_set(nullptr);
    audio_player_set_sleep(nullptr);
    board_sim_audio_manual(false);
    Local.Status = STA_NORMALSTANDBY;
  }

  // Runs the playback step as the player thread does, moving the sound clock by one block
  // whenever the device has no room, until the step reports nothing more to do.
  int pump(int max_steps = 20000) {
    for (int i = 0; i < max_steps; ++i) {
      const uint64_t before = board_sim_audio_state().written;
      if (player_->audio_player_run(player_) != 0) return 0;
      if (board_sim_audio_state().written == before) board_sim_audio_advance_ms(64);
    }
    return -1;
  }
  // n steps with the clock moving 8 ms after each (a stream never ends by itself).
  void steps(int n) {
    for (int i = 0; i < n; ++i) {
      player_->audio_player_run(player_);
      board_sim_audio_advance_ms(8);
    }
  }
  // Everything played, once the device has been drained.
  std::string played() {
    board_sim_audio_advance_ms(1000);
    return board_sim_speaker_read();
  }
  void tick(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      tick_step(1);
      timer_run_pending();
    }
  }
  std::string audio_file(const char* name, const std::string& bytes) {
    std::string path = std::string("./Resources/audio/") + name;
    write_file(path, bytes);
    return path;
  }

  TestRoot root_;
  AUDIO_PLAYER_T* player_ = nullptr;
  uint32_t opens0_ = 0;
};

TEST_F(AudioPlayerTest, OneShotPlaysTheFileOnceInBlocksAndClosesTheDevice) {
  const std::string tone = pattern(1500, 1);
  EXPECT_EQ(Start_PlayAudioFile(audio_file("1-1.pcm.alaw", tone).c_str(), 0, 2, 8000), 0);
  EXPECT_EQ(player_->mode.load(), APM_ONESHOT);
  EXPECT_EQ(Audio_PlayFlag.load(), 1);
  SimAudioState s = board_sim_audio_state();
  EXPECT_TRUE(s.dsp_open);
  EXPECT_EQ(s.frag_count, 2u);
  EXPECT_EQ(s.frag_size, 512u);
  EXPECT_EQ(s.format, 2);  // A-law
  EXPECT_EQ(s.speed, 8000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.pcm_volume, 0x5050);  // the ring volume, through the mixer

  ASSERT_EQ(pump(), 0);
  EXPECT_EQ(played(), tone);
  EXPECT_EQ(player_->mode.load(), APM_IDLE);
  EXPECT_EQ(Audio_PlayFlag.load(), 0);
  EXPECT_FALSE(board_sim_audio_state().dsp_open);
  EXPECT_EQ(board_sim_audio_state().dsp_opens - opens0_, 1u);
}

// A file whose block the device keeps refusing: every failed write pauses for a block's time
// before the step is tried again, rather than spinning the player thread.
TEST_F(AudioPlayerTest, AFailingDeviceWriteIsFollowedByAPause) {
  BrokenDsp dsp;
  sim_device_override("/dev/dsp", &dsp);
  Start_PlayAudioFile(audio_file("ringtone.pcm", pattern(1500, 3)).c_str(), 1, 2, 8000);
  audio_player_set_sleep(count_pause);
  g_pauses = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(player_->audio_player_run(player_), 0);
  EXPECT_EQ(dsp.writes, 10);
  EXPECT_EQ(g_pauses.load(), 10);
  player_->audio_player_stop(player_);
  sim_device_override("/dev/dsp", nullptr);
}

// The free space is asked with poll(): a descriptor above FD_SETSIZE works as any other.
TEST_F(AudioPlayerTest, FreeSpaceOfADescriptorAboveFdSetSize) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < FD_SETSIZE + 64)
    GTEST_SKIP() << "descriptors are limited to " << lim.rlim_max;
  const rlimit old = lim;
  lim.rlim_cur = FD_SETSIZE + 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  BrokenDsp dsp;
  dsp.min_fd = FD_SETSIZE + 10;
  sim_device_override("/dev/dsp", &dsp);
  ASSERT_EQ(Open_AudioPlay_Device(), 0);
  EXPECT_EQ(audio_play_free_space(), 1024);
  Close_AudioPlay_Device();
  sim_device_override("/dev/dsp", nullptr);
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(AudioPlayerTest, LoopStartsAgainFromTheFirstByteWithTheDeviceReopened) {
  const std::string ring = pattern(700, 2);
  Start_PlayAudioFile(audio_file("ringtone.pcm", ring).c_str(), 1, 2, 8000);
  EXPECT_EQ(player_->mode.load(), APM_LOOP);
  for (int turn = 0; turn < 3; ++turn) {
    // One turn: a 512-byte block, then the 188-byte tail and the end of the file.
    for (int step = 0; step < 2; ++step) {
      ASSERT_EQ(player_->audio_player_run(player_), 0);
      board_sim_audio_advance_ms(64);
    }
  }
  EXPECT_EQ(played(), ring + ring + ring);
  EXPECT_EQ(player_->mode.load(), APM_LOOP);
  EXPECT_EQ(board_sim_audio_state().dsp_opens - opens0_, 4u);  // first open + one per turn
  EXPECT_EQ(Stop_PlayAudioFile(), 0);
  EXPECT_EQ(player_->mode.load(), APM_IDLE);
  EXPECT_FALSE(board_sim_audio_state().dsp_open);
}

TEST_F(AudioPlayerTest, ALongFilePlaysItsFirst262144Bytes) {
  const std::string big = pattern(300000, 3);
  Start_PlayAudioFile(audio_file("fee_notify_en.pcm.alaw", big).c_str(), 0, 2, 8000);
  ASSERT_EQ(pump(), 0);
  const std::string out = played();
  ASSERT_EQ(out.size(), 262144u);
  EXPECT_EQ(out, big.substr(0, 262144));
  EXPECT_EQ(player_->mode.load(), APM_IDLE);
}

TEST_F(AudioPlayerTest, AMissingFilePlaysNothing) {
  EXPECT_EQ(Start_PlayAudioFile("./Resources/audio/none.pcm", 0, 2, 8000), 0);
  EXPECT_EQ(player_->audio_player_run(player_), -1);
  EXPECT_EQ(played(), "");
}

TEST_F(AudioPlayerTest, StoppingAnIdlePlayerIsHarmless) {
  EXPECT_EQ(player_->audio_player_stop(player_), 0);
  EXPECT_EQ(player_->mode.load(), APM_IDLE);
  EXPECT_EQ(player_->audio_player_run(player_), -1);
  EXPECT_EQ(Audio_PlayFlag.load(), 0);
}

// Which sound wins: the running sound, the call state, the new sound.
struct StartRule {
  const char* name;
  uint32_t current;  // APM_IDLE, APM_ONESHOT, APM_LOOP or APM_STREAM
  uint16_t status;
  uint32_t next;     // APM_ONESHOT or APM_STREAM
  int result;
  uint32_t mode_after;
  bool new_sound_plays;
};

class StartRulesTest : public AudioPlayerTest,
                       public ::testing::WithParamInterface<StartRule> {};

TEST_P(StartRulesTest, Apply) {
  const StartRule& r = GetParam();
  const std::string old_sound = pattern(2048, 4), new_sound = pattern(600, 5);
  const std::string old_file = audio_file("ringtone.pcm", old_sound);
  const std::string new_file = audio_file("2-2.pcm.alaw", new_sound);
  if (r.current == APM_STREAM) {
    ASSERT_EQ(player_->audio_player_start(player_, nullptr, APM_STREAM), 0);
  } else if (r.current != APM_IDLE) {
    ASSERT_EQ(player_->audio_player_start(player_, old_file.c_str(), r.current), 0);
  }
  Local.Status = r.status;
  const char* file = r.next == APM_STREAM ? nullptr : new_file.c_str();
  EXPECT_EQ(player_->audio_player_start(player_, file, r.next), r.result);
  EXPECT_EQ(player_->mode.load(), r.mode_after);
  steps(2);
  const std::string out = played();
  if (r.mode_after == APM_STREAM) {
    EXPECT_EQ(out, "");  // nothing received yet
  } else if (r.new_sound_plays) {
    EXPECT_EQ(out.substr(0, 512), new_sound.substr(0, 512));
  } else {
    EXPECT_EQ(out.substr(0, 512), old_sound.substr(0, 512));  // the running sound goes on
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StartRulesTest,
    ::testing::Values(
        StartRule{"IdleStartsAFile", APM_IDLE, STA_NORMALSTANDBY, APM_ONESHOT, 0, APM_ONESHOT, true},
        StartRule{"IdleStartsTheStream", APM_IDLE, STA_CALLING, APM_STREAM, 0, APM_STREAM, true},
        StartRule{"AFileReplacesAFile", APM_ONESHOT, STA_NORMALSTANDBY, APM_ONESHOT, -1,
                  APM_ONESHOT, true},
        StartRule{"KeyToneWhileRingingACalleeIsNotHeard", APM_LOOP, STA_WAITCALLREPLY,
                  APM_ONESHOT, -1, APM_LOOP, false},
        StartRule{"KeyToneWhileTheCalleeRingsIsNotHeard", APM_LOOP, STA_WAITPICKASK, APM_ONESHOT,
                  -1, APM_LOOP, false},
        StartRule{"TheStreamStopsTheRingTone", APM_LOOP, STA_WAITPICKASK, APM_STREAM, -1,
                  APM_STREAM, true},
        StartRule{"APromptDuringTheStreamIsRefused", APM_STREAM, STA_CALLING, APM_ONESHOT, -1,
                  APM_STREAM, false},
        StartRule{"TheStreamDoesNotRestart", APM_STREAM, STA_CALLING, APM_STREAM, -1, APM_STREAM,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPlayerTest, StreamPlaysOnlyWholeBlocksWithTheTalkVolume) {
  ASSERT_EQ(Start_PlayAudioStream(), 0);
  EXPECT_EQ(Audio_StreamFlag.load(), 1);
  EXPECT_EQ(player_->mode.load(), APM_STREAM);
  EXPECT_EQ(board_sim_audio_state().pcm_volume, 0x6464);
  const std::string voice = pattern(1024, 6);
  // Seven 64-byte datagrams: 448 bytes, not yet a block.
  for (int i = 0; i < 7; ++i)
    player_->audio_player_write(player_, 0, reinterpret_cast<const uint8_t*>(voice.data()) + 64 * i, 64);
  const uint64_t written = board_sim_audio_state().written;
  steps(10);
  EXPECT_EQ(board_sim_audio_state().written, written);
  // The eighth makes 512 bytes: one block plays.
  player_->audio_player_write(player_, 0, reinterpret_cast<const uint8_t*>(voice.data()) + 448, 64);
  steps(10);
  EXPECT_EQ(played(), voice.substr(0, 512));
  // Starting the stream again changes nothing.
  EXPECT_EQ(Start_PlayAudioStream(), 0);
  EXPECT_EQ(player_->mode.load(), APM_STREAM);
}

// The receive step writes the peer's datagrams as soon as the device is open: at pick-up the
// first ones may be in the ring before the stream start has returned. They play first, in
// order, and nothing of them is thrown away (the peer's voice would jump at every talk).
TEST_F(AudioPlayerTest, DatagramsWrittenWhileTheStreamStartsPlayFirst) {
  static std::string voice;
  voice = pattern(1024, 5);
  // The receive step (its own thread, as in the station) writes while the start is inside
  // the device's opening.
  FakeVp::on_unmute = [] {
    std::thread receive([] {
      AUDIO_PLAYER_T* p = g_audio_player.load();
      for (int i = 0; i < 4; ++i)
        p->audio_player_write(p, 0, reinterpret_cast<const uint8_t*>(voice.data()) + 64 * i, 64);
    });
    receive.join();
  };
  ASSERT_EQ(Start_PlayAudioStream(), 0);
  FakeVp::on_unmute = nullptr;
  for (int i = 4; i < 16; ++i)
    player_->audio_player_write(player_, 0, reinterpret_cast<const uint8_t*>(voice.data()) + 64 * i, 64);
  steps(40);
  const std::string out = played();
  EXPECT_EQ(out.size(), voice.size());
  EXPECT_TRUE(out == voice) << "the datagrams did not play in order";
}

TEST_F(AudioPlayerTest, TheRingWrapsAndAWriterOverrunsUnreadBytes) {
  ASSERT_EQ(player_->audio_player_start(player_, nullptr, APM_STREAM), 0);
  std::vector<uint8_t> chunk(4096);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
  // 262144 + 4096 bytes: the last 4096 overwrite the first, and the ring reads as 4096.
  for (int i = 0; i < 65; ++i) player_->audio_player_write(player_, 0, chunk.data(), 4096);
  std::lock_guard lk(player_->ring.mutex);
  EXPECT_EQ(player_->ring.write, 4096u);
  EXPECT_EQ(audio_ring_level(&player_->ring), 4096u);
  // n <= 0 appends nothing.
  player_->ring.mutex.unlock();
  player_->audio_player_write(player_, 0, chunk.data(), 0);
  player_->audio_player_write(player_, 0, chunk.data(), -5);
  player_->ring.mutex.lock();
  EXPECT_EQ(player_->ring.write, 4096u);
}

TEST_F(AudioPlayerTest, EndingATalkPlaysTheRefusalToneButEndingAMonitoringDoesNot) {
  const std::string deny = pattern(900, 7);
  write_file(kDenyFile, deny);
  struct Case {
    uint16_t status;
    bool deny_plays;
  } cases[] = {{STA_CALLING, true}, {STA_SUSPEND, true}, {STA_MONITORSTAT, false}};
  for (const Case& c : cases) {
    board_sim_speaker_clear();
    ASSERT_EQ(Start_PlayAudioStream(), 0);
    Local.Status = c.status;
    EXPECT_EQ(Stop_PlayAudioStream(), 0);
    EXPECT_EQ(Audio_StreamFlag.load(), 0);
    ASSERT_EQ(pump(), 0);
    EXPECT_EQ(played(), c.deny_plays ? deny : "") << c.status;
    player_->audio_player_stop(player_);
  }
}

TEST_F(AudioPlayerTest, SpeakerIsMutedTwoTicksAfterTheDeviceClosed) {
  const std::string tone = pattern(100, 8);
  const std::string file = audio_file("3-3.pcm.alaw", tone);
  Start_PlayAudioFile(file.c_str(), 0, 2, 8000);
  EXPECT_EQ(FakeVp::calls, (std::vector<std::string>{"unmute", "gain 1"}));
  ASSERT_EQ(pump(), 0);  // the tail, end of file, device closed
  FakeVp::calls.clear();
  tick(1);
  EXPECT_TRUE(FakeVp::calls.empty());
  tick(1);
  EXPECT_EQ(FakeVp::calls, (std::vector<std::string>{"mute"}));

  // A key tone right after another cancels the pending mute: the amplifier stays on.
  FakeVp::calls.clear();
  Start_PlayAudioFile(file.c_str(), 0, 2, 8000);
  ASSERT_EQ(pump(), 0);
  tick(1);
  Start_PlayAudioFile(file.c_str(), 0, 2, 8000);
  tick(5);
  EXPECT_EQ(FakeVp::calls, (std::vector<std::string>{"unmute", "gain 1", "unmute", "gain 1"}));
}

TEST_F(AudioPlayerTest, TheVoiceProcessorSetsTheLoudnessWhenItControlsTheVolume) {
  FakeVp::volume_ctrl = 1;
  ASSERT_EQ(Start_PlayAudioStream(), 0);
  // The mixer keeps the level the device was opened with; the processor gets preset 5.
  EXPECT_EQ(board_sim_audio_state().pcm_volume, 0x4B4B);
  EXPECT_EQ(FakeVp::calls, (std::vector<std::string>{"unmute", "gain 5"}));
}

// A key tone pressed at the moment the callee picks up: the key thread and the call thread
// start a sound at once. Whatever order they meet in, the talk's stream is what plays (the
// tone is refused, or stopped by the stream); a stream lost to the tone leaves the whole
// call silent. Both starts are released while the player lock is held, so both can read
// the start rules before either has changed the mode.
TEST_F(AudioPlayerTest, AKeyToneAtPickUpNeverTakesTheStreamsPlace) {
  const std::string tone = audio_file("1-1.pcm.alaw", pattern(800, 3));
  Local.Status = STA_CALLING;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> started{0};
    std::thread key, call;
    {
      std::unique_lock held(player_->lock);
      key = std::thread([&] {
        started.fetch_add(1);
        player_->audio_player_start(player_, tone.c_str(), APM_ONESHOT);
      });
      call = std::thread([&] {
        started.fetch_add(1);
        Start_PlayAudioStream();
      });
      // Both callers are on their way before the lock is let go (this only makes the meeting
      // likely; the outcome must be the same in every order).
      while (started.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    }
    key.join();
    call.join();
    ASSERT_EQ(player_->mode.load(), APM_STREAM) << "the key tone took the talk's place";
    player_->audio_player_stop(player_);
    Audio_StreamFlag = 0;
  }
}

// The player thread: every start is served, also one asked for while the thread is still
// busy with the sound before.
TEST(AudioPlayerThread, ServesEveryStart) {
  TestRoot root;
  ASSERT_EQ(mem_list_init(), 0);
  board_sim_audio_manual(false);
  audio_threads_reset();
  const std::string a = pattern(300, 9), b = pattern(200, 10);
  write_file("./Resources/audio/a.pcm", a);
  write_file("./Resources/audio/b.pcm", b);
  pthread_t tid;
  ASSERT_EQ(pthread_create(&tid, nullptr, thread_audio_player, nullptr), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto wait_for = [&](auto cond) {
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  ASSERT_TRUE(wait_for([] { return g_audio_player.load() != nullptr; }));
  for (int round = 0; round < 5; ++round) {
    Start_PlayAudioFile("./Resources/audio/a.pcm", 0, 2, 8000);
    Start_PlayAudioFile("./Resources/audio/b.pcm", 0, 2, 8000);
    ASSERT_TRUE(wait_for([] { return g_audio_player.load()->mode.load() == APM_IDLE; }));
  }
  audio_threads_stop();
  pthread_join(tid, nullptr);
  audio_threads_reset();
  // Every round ends with b, whole (a may have been cut short by it).
  const std::string out = board_sim_speaker_read();
  ASSERT_GE(out.size(), b.size());
  EXPECT_EQ(out.substr(out.size() - b.size()), b);
  audio_player_delete(g_audio_player.exchange(nullptr));
}

}  // namespace
