// Saves of the configuration record from several threads at once (the screens, call control
// and the card worker all save after their own changes), and the record while a save writes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Write hook: while the save writes, another thread changes the record under its lock.
std::mutex g_other_mu;
std::condition_variable g_other_cv;
bool g_other_done = false;
bool g_other_done_during_write = false;
std::thread g_other;
ssize_t write_while_another_thread_changes(int fd, const void* buf, size_t n) {
  if (!g_other.joinable()) {
    g_other = std::thread([] {
      auto lk = localcfg_lock();
      LocalCfg.Unlock_Time = 77;
      std::lock_guard g(g_other_mu);
      g_other_done = true;
      g_other_cv.notify_all();
    });
    std::unique_lock lk(g_other_mu);
    // The bound only keeps a record lock held over the write from hanging the test.
    g_other_done_during_write =
        g_other_cv.wait_for(lk, std::chrono::seconds(10), [] { return g_other_done; });
  }
  return ::write(fd, buf, n);
}

TEST_F(ConfigThreads, TheRecordIsFreeWhileASaveWrites) {
  LocalCfg.Unlock_Time = 5;
  file_helper_set_write_fn(write_while_another_thread_changes);
  EXPECT_EQ(Save_CfgFile(), 0);
  file_helper_set_write_fn(nullptr);
  g_other.join();
  EXPECT_TRUE(g_other_done_during_write) << "the record lock was held over the write";
  EXPECT_EQ(read_bytes(work("config.ini"))[0x78], 5) << "the save writes the record as it was encoded";
  EXPECT_EQ(LocalCfg.Unlock_Time, 77);
}

}  // namespace
