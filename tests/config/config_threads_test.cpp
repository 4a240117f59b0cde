// Saves of the configuration record from several threads at once (the screens, call control
// and the card worker all save after their own changes).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config_support.h"
#include "runtime/local_config.h"

namespace {

class ConfigThreads : public ConfigSandbox {};

TEST_F(ConfigThreads, ConcurrentChangesAndSavesLeaveTheLastStateOnDisk) {
  Rest_CfgFile();
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int r = 0; r < kRounds; ++r) {
        {
          auto lk = localcfg_lock();
          LocalCfg.Reserved_4A6[t] = static_cast<uint8_t>(r + 1);
          std::snprintf(LocalCfg.Welcome_Text.data() + 100 * t, 100, "thread %d round %d", t, r);
        }
        EXPECT_EQ(Save_CfgFile(), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  Bytes file = read_bytes(work("config.ini"));
  ASSERT_EQ(file.size(), kLocalCfgSize);
  Bytes record(kLocalCfgSize);
  localcfg_encode(LocalCfg, std::span<uint8_t, kLocalCfgSize>(record.data(), kLocalCfgSize));
  EXPECT_EQ(file, record) << "the last save holds every thread's last change";
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(file[0x4A6 + t], kRounds);
  EXPECT_FALSE(file_exists(work("config.ini.tmp")));
}

}  // namespace
