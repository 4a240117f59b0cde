// The audio path, a window and the tuning port on the processor at once: each read gets its
// own register's value (replies are matched to requests only by order, so one access must
// never slip into another), and the cache keeps every register once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/fm1188_debug.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "voice_fixture.h"

namespace {

using Fm1188Threads = VoiceTest;

TEST_F(Fm1188Threads, AudioWindowAndTuningThreadsShareTheLine) {
  ASSERT_EQ(0, fm1188_init());
  {
    auto cfg = localcfg_lock();
    LocalCfg.IP_Addr = {10, 3, 0, 8};
  }
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};

  // The player: amplifier and gain presets, as a sound starts and stops.
  std::thread audio([] {
    for (int i = 0; i < kRounds; ++i) {
      fm1188_speaker_mute(i & 1);
      fm1188_set_gain_preset(i % 7);
      fm1188_set_record_preset(i & 1);
    }
  });
  // A window reading back what it wrote, on registers of its own.
  std::thread window([&] {
    for (int i = 0; i < kRounds; ++i) {
      const uint16_t reg = static_cast<uint16_t>(0x1F80 + i % 8);
      const uint16_t val = static_cast<uint16_t>(0x1000 + i);
      fm1188_write(reg, val);
      if (fm1188_read(reg) != val) ++wrong;
    }
  });
  // The tuning tool writing and reading its registers and dumping the cache.
  std::thread tuning([&] {
    const uint8_t src[4] = {10, 3, 0, 77}, dst[4] = {10, 3, 0, 8};
    for (int i = 0; i < kRounds; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      const uint8_t write[17] = {'F', 'M', '_', 'D', 'E', 'B', 'U', 'G', '*', 0,
                                 6,   17,  0,   0x1F, 0x90, 0xA5, v};
      FM1188_Debug_Port_Deal(write, sizeof write, src, dst);
      if (fm1188_read(0x1F90) != (0xA500 | v)) ++wrong;
      const uint8_t dump[13] = {'F', 'M', '_', 'D', 'E', 'B', 'U', 'G', '*', 0, 10, 13, 0};
      FM1188_Debug_Port_Deal(dump, sizeof dump, src, dst);
      udp_ring_reset(cmd_send_ring);
    }
  });
  audio.join();
  window.join();
  tuning.join();
  EXPECT_EQ(0, wrong.load());

  const FM1188_CACHE_T c = fm1188_cache();
  for (int i = 0; i < c.count; ++i)
    for (int j = i + 1; j < c.count; ++j) ASSERT_NE(c.entry[i].reg, c.entry[j].reg);
}

// Two threads writing one register at the same moment, round after round: the cache ends
// each round with the value the processor got last, the one a reload writes back. (Cached
// outside the line lock, the two could cross: the processor keeping one value, the cache the
// other.) A reader of the cache (the tuning port's dump) keeps the cache's lock busy meanwhile.
TEST_F(Fm1188Threads, TheCacheKeepsWhatTheProcessorGotLast) {
  ASSERT_EQ(0, fm1188_init());
  constexpr uint16_t kReg = 0x1F88;
  constexpr int kRounds = 200;
  std::atomic<int> round{-1}, wrote{0};
  std::atomic<bool> done{false};
  auto writer = [&](uint16_t base) {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() != r) std::this_thread::yield();
      fm1188_write(kReg, static_cast<uint16_t>(base + r));
      ++wrote;
    }
  };
  std::thread a(writer, 0x1000), b(writer, 0x4000);
  std::thread dump([&] {
    while (!done.load()) fm1188_cache();
  });
  int crossed = 0;
  for (int r = 0; r < kRounds; ++r) {
    wrote = 0;
    round = r;
    while (wrote.load() != 2) std::this_thread::yield();
    // The processor takes the line's frames in order, on its own time: once a later frame
    // has arrived, so have both writers'.
    const uint16_t mark = static_cast<uint16_t>(0x7000 + r);
    fm1188_write(0x1F89, mark);
    ASSERT_TRUE(eventually([&] { return board_sim_voice_reg(0x1F89) == mark; }));
    const FM1188_CACHE_T c = fm1188_cache();
    for (int i = 0; i < c.count; ++i)
      if (c.entry[i].reg == kReg && c.entry[i].val != board_sim_voice_reg(kReg)) ++crossed;
  }
  done = true;
  a.join();
  b.join();
  dump.join();
  EXPECT_EQ(crossed, 0);
}

}  // namespace
