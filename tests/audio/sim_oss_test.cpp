// The simulated codec: pacing of the loudspeaker and the microphone on the manual sound
// clock, what is played and heard, the mixers, and the A-law codec of the tools.
#include <fcntl.h>
#include <linux/soundcard.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_audio.h"
#include "support/test_root.h"

namespace {

class SimOssTest : public ::testing::Test {
 protected:
  void SetUp() override { board_sim_audio_manual(true); }
  void TearDown() override {
    for (int fd : fds_) board_close(fd);
    board_sim_audio_manual(false);
  }
  int open_dev(const char* path, int flags) {
    int fd = board_open(path, flags);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  void close_dev(int fd) {
    std::erase(fds_, fd);
    board_close(fd);
  }
  static int ospace(int fd) {
    audio_buf_info info{};
    EXPECT_EQ(board_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info), 0);
    return info.bytes;
  }
  TestRoot root_;
  std::vector<int> fds_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

TEST(AlawCodec, GoldenValuesOfTheStandard) {
  struct Case {
    uint8_t code;
    int16_t linear;
  } cases[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}, {0xD4, 24}, {0x80, 5504}};
  for (const Case& c : cases) {
    EXPECT_EQ(board_alaw_decode(c.code), c.linear) << std::hex << int(c.code);
    EXPECT_EQ(board_alaw_encode(c.linear), c.code) << c.linear;
  }
  EXPECT_EQ(board_alaw_encode(0), kAlawSilence);
  // Every code survives decode and encode.
  for (int a = 0; a < 256; ++a)
    EXPECT_EQ(board_alaw_encode(board_alaw_decode(static_cast<uint8_t>(a))), a);
}

TEST_F(SimOssTest, LoudspeakerPlaysEightThousandBytesASecond) {
  int dsp = open_dev("/dev/dsp", O_WRONLY);
  ASSERT_GE(dsp, 0);
  int frag = 0x00020009;  // 2 x 512
  ASSERT_EQ(board_ioctl(dsp, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
  int blk = 0;
  ASSERT_EQ(board_ioctl(dsp, SNDCTL_DSP_GETBLKSIZE, &blk), 0);
  EXPECT_EQ(blk, 512);
  EXPECT_EQ(ospace(dsp), 1024);

  std::string a = pattern(1024, 1);
  ASSERT_EQ(board_write(dsp, a.data(), a.size()), 1024);
  EXPECT_EQ(ospace(dsp), 0);
  EXPECT_EQ(board_sim_speaker_read(), "");

  board_sim_audio_advance_ms(32);  // 256 bytes
  EXPECT_EQ(ospace(dsp), 256);
  EXPECT_EQ(board_sim_speaker_read(), a.substr(0, 256));
  board_sim_audio_advance_ms(96);  // the rest
  EXPECT_EQ(ospace(dsp), 1024);
  EXPECT_EQ(board_sim_speaker_read(), a);

  // Idle time earns no credit: a write after a pause starts playing when it is written.
  board_sim_audio_advance_ms(1000);
  std::string b = pattern(512, 9);
  ASSERT_EQ(board_write(dsp, b.data(), b.size()), 512);
  EXPECT_EQ(ospace(dsp), 512);
  board_sim_audio_advance_ms(8);
  EXPECT_EQ(board_sim_speaker_read(), a + b.substr(0, 64));
}

TEST_F(SimOssTest, DrainPlaysWhatIsQueuedAndCloseDrainsToo) {
  int dsp = open_dev("/dev/dsp", O_WRONLY);
  ASSERT_GE(dsp, 0);
  int frag = 0x00020009;
  board_ioctl(dsp, SNDCTL_DSP_SETFRAGMENT, &frag);
  std::string a = pattern(700, 3);
  ASSERT_EQ(board_write(dsp, a.data(), a.size()), 700);
  ASSERT_EQ(board_ioctl(dsp, SNDCTL_DSP_SYNC, nullptr), 0);
  EXPECT_EQ(board_sim_speaker_read(), a);
  std::string b = pattern(300, 5);
  ASSERT_EQ(board_write(dsp, b.data(), b.size()), 300);
  const SimAudioState before = board_sim_audio_state();
  EXPECT_TRUE(before.dsp_open);
  EXPECT_EQ(before.queued, 300u);
  close_dev(dsp);
  EXPECT_EQ(board_sim_speaker_read(), a + b);
  EXPECT_FALSE(board_sim_audio_state().dsp_open);
}

TEST_F(SimOssTest, OneOpenerAtATimeAndTheRightDirection) {
  int dsp = open_dev("/dev/dsp", O_WRONLY);
  ASSERT_GE(dsp, 0);
  EXPECT_EQ(board_open("/dev/dsp", O_WRONLY), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(board_open("/dev/dsp1", O_WRONLY), -1);
  EXPECT_EQ(errno, EINVAL);
  char c;
  EXPECT_EQ(board_read(dsp, &c, 1), -1);
}

TEST_F(SimOssTest, PlayTimeOfAWrittenByteFollowsTheQueue) {
  int dsp = open_dev("/dev/dsp", O_WRONLY);
  int frag = 0x00020009;
  board_ioctl(dsp, SNDCTL_DSP_SETFRAGMENT, &frag);
  const uint64_t base = board_sim_audio_state().written;
  std::string a = pattern(1024, 2);
  ASSERT_EQ(board_write(dsp, a.data(), a.size()), 1024);
  const int64_t t0 = board_sim_speaker_play_time_ns(base);
  ASSERT_GE(t0, 0);
  // Byte 512 plays 64 ms after byte 0.
  EXPECT_EQ(board_sim_speaker_play_time_ns(base + 512) - t0, 64000000);
  EXPECT_EQ(board_sim_speaker_play_time_ns(base + 1024), -1);
}

TEST_F(SimOssTest, MicrophoneRecordsEightThousandBytesASecondAndOverruns) {
  ASSERT_EQ(board_sim_mic_tone(1000, 0.5), 0);
  int dsp1 = open_dev("/dev/dsp1", O_RDONLY);
  ASSERT_GE(dsp1, 0);
  int frag = 0x00020008;  // 2 x 256
  ASSERT_EQ(board_ioctl(dsp1, SNDCTL_DSP_SETFRAGMENT, &frag), 0);
  audio_buf_info info{};
  ASSERT_EQ(board_ioctl(dsp1, SNDCTL_DSP_GETISPACE, &info), 0);
  EXPECT_EQ(info.bytes, 0);
  board_sim_audio_advance_ms(8);
  uint8_t buf[64];
  ASSERT_EQ(board_read(dsp1, buf, 64), 64);
  // A 1000 Hz tone at half scale: sample i is 0.5 sin(2 pi i / 8).
  for (int i = 0; i < 64; ++i) {
    double want = 0.5 * 32767 * std::sin(2 * M_PI * 1000.0 * i / 8000.0);
    // A-law keeps 5 bits of each segment: the error is at most 1/32 of the value.
    EXPECT_NEAR(board_alaw_decode(buf[i]), want, 16 + std::fabs(want) / 32) << i;
  }
  // A second unread: only the fragments' 512 bytes are kept.
  board_sim_audio_advance_ms(1000);
  ASSERT_EQ(board_ioctl(dsp1, SNDCTL_DSP_GETISPACE, &info), 0);
  EXPECT_EQ(info.bytes, 512);
  EXPECT_EQ(board_sim_audio_state().overruns, 8000u - 512u);
  // The log tells where the handed-out stream has its gap: after the 64 bytes read, 7488
  // samples lost; the next read goes on in the tone 7488 samples later.
  EXPECT_EQ(read_file(board_sim_path(kSimMicOverrunFile)), "64 7488\n");
  ASSERT_EQ(board_read(dsp1, buf, 64), 64);
  for (int i = 0; i < 64; ++i) {
    double want = 0.5 * 32767 * std::sin(2 * M_PI * 1000.0 * (64 + 7488 + i) / 8000.0);
    EXPECT_NEAR(board_alaw_decode(buf[i]), want, 16 + std::fabs(want) / 32) << i;
  }
}

TEST_F(SimOssTest, MicrophoneFromSamplesOnceThenSilenceOrInALoop) {
  const std::vector<uint8_t> s = {1, 2, 3, 4, 5};
  struct Case {
    bool loop;
    std::vector<uint8_t> want;
  } cases[] = {{false, {1, 2, 3, 4, 5, 0xD5, 0xD5, 0xD5}}, {true, {1, 2, 3, 4, 5, 1, 2, 3}}};
  for (const Case& c : cases) {
    ASSERT_EQ(board_sim_mic_samples(s.data(), s.size(), c.loop), 0);
    int dsp1 = open_dev("/dev/dsp1", O_RDONLY);
    ASSERT_GE(dsp1, 0);
    board_sim_audio_advance_ms(1);
    uint8_t buf[8];
    ASSERT_EQ(board_read(dsp1, buf, 8), 8);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), c.want) << c.loop;
    close_dev(dsp1);
  }
}

TEST_F(SimOssTest, InterruptEndsABlockedMicrophoneRead) {
  int dsp1 = open_dev("/dev/dsp1", O_RDONLY);
  ASSERT_GE(dsp1, 0);
  // An interrupt wakes the readers blocked at that moment: keep interrupting until the
  // read has come back.
  std::atomic<bool> done{false};
  std::thread t([&] {
    while (!done.load()) {
      board_sim_audio_interrupt();
      std::this_thread::yield();
    }
  });
  uint8_t buf[64];
  // The clock stands still: only the interrupt can end this read.
  const ssize_t n = board_read(dsp1, buf, 64);
  const int e = errno;
  done = true;
  t.join();
  EXPECT_EQ(n, -1);
  EXPECT_EQ(e, EINTR);
}

TEST_F(SimOssTest, MixersKeepTheirVolumes) {
  int mixer = open_dev("/dev/mixer", O_WRONLY);
  int mixer1 = open_dev("/dev/mixer1", O_RDONLY);
  ASSERT_GE(mixer, 0);
  ASSERT_GE(mixer1, 0);
  int v = 0x4B4B;
  ASSERT_EQ(board_ioctl(mixer, SOUND_MIXER_WRITE_PCM, &v), 0);
  v = 0x3C3C;
  ASSERT_EQ(board_ioctl(mixer1, SOUND_MIXER_WRITE_PCM, &v), 0);
  v = 0x2020;
  ASSERT_EQ(board_ioctl(mixer1, SOUND_MIXER_WRITE_MIC, &v), 0);
  v = 0x2020;
  EXPECT_EQ(board_ioctl(mixer, SOUND_MIXER_WRITE_MIC, &v), -1);  // the loudspeaker has no mic
  SimAudioState s = board_sim_audio_state();
  EXPECT_EQ(s.pcm_volume, 0x4B4B);
  EXPECT_EQ(s.rec_pcm_volume, 0x3C3C);
  EXPECT_EQ(s.mic_volume, 0x2020);
  int r = 0;
  ASSERT_EQ(board_ioctl(mixer, SOUND_MIXER_READ_PCM, &r), 0);
  EXPECT_EQ(r, 0x4B4B);
}

}  // namespace
