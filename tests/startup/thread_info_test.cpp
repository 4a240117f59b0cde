// Thread registry and the ready hand-over from start-up to the window manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/watchdog.h"
#include "support/test_root.h"

namespace {

// thread_info_add depends on the tracked memory list. thread_list_init is left to each test so a
// test can check behaviour without a list. The thread list is reset on both sides so entries never
// leak between tests.
class ThreadInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    thread_list_reset();
  }
  void TearDown() override { thread_list_reset(); }
};

struct NameCase {
  size_t length;
  int result;
};

TEST_F(ThreadInfoTest, NameLengthBoundAndLeakFreeRefusal) {
  ASSERT_EQ(thread_list_init(), 0);
  const uint32_t blocks_before = mem_live_blocks();
  // Names of up to 49 characters are accepted and names of 50 or more are refused, so 4 of these 6
  // cases are accepted.
  const NameCase cases[] = {{1, 0}, {48, 0}, {49, 0}, {50, -1}, {51, -1}, {200, -1}};
  uint32_t accepted = 0;
  for (const NameCase& c : cases) {
    const std::string name(c.length, 'n');
    EXPECT_EQ(thread_info_add(100, 1, name.c_str()), c.result) << "length " << c.length;
    if (c.result == 0) ++accepted;
  }
  // A null name is refused as well and must not change the count.
  EXPECT_EQ(thread_info_add(100, 1, nullptr), -1);
  EXPECT_EQ(thread_info_count(), accepted);
  // An accepted entry is two tracked blocks (entry and node); a refused one leaves nothing.
  EXPECT_EQ(mem_live_blocks(), blocks_before + 2 * accepted);
}

// Without thread_list_init the add fails, and the entry allocated for it is freed again, so the
// live block count is unchanged.
TEST_F(ThreadInfoTest, WithoutListTheEntryIsFreed) {
  const uint32_t blocks_before = mem_live_blocks();
  EXPECT_EQ(thread_info_add(7, 1, "timer"), -1);
  EXPECT_EQ(mem_live_blocks(), blocks_before);
  EXPECT_EQ(thread_info_count(), 0u);
}

// The list node is a tracked block named after the pid ("pid:4321") and the entry it points to is
// named "thread_info"; both names fit in kMemNameSize.
TEST_F(ThreadInfoTest, EntriesAndNodesAreNamedTrackedBlocks) {
  ASSERT_EQ(thread_list_init(), 0);
  ASSERT_EQ(thread_info_add(4321, 4000, "com_send"), 0);
  ASSERT_EQ(thread_info_count(), 1u);
  auto* node = reinterpret_cast<thread_info_node*>(thread_list_get()->head);
  ASSERT_NE(node, nullptr);
  char name[kMemNameSize];
  uint32_t size = 0;
  ASSERT_EQ(mem_get_info(node, name, &size), 0);
  EXPECT_STREQ(name, "pid:4321");
  ASSERT_EQ(mem_get_info(node->info, name, &size), 0);
  EXPECT_STREQ(name, "thread_info");
  EXPECT_EQ(node->info->pid, 4321);
  EXPECT_EQ(node->info->ppid, 4000);
  EXPECT_STREQ(node->info->name, "com_send");
}

// Joining the worker before registering main fixes the insertion order, which thread_info_for_each
// is expected to keep. ppid is the process id and pid the calling thread's own id.
TEST_F(ThreadInfoTest, SelfRegistrationUsesTheThreadsOwnIds) {
  ASSERT_EQ(thread_list_init(), 0);
  std::thread([] { EXPECT_EQ(thread_info_add_self("worker"), 0); }).join();
  ASSERT_EQ(thread_info_add_self("main"), 0);
  std::vector<thread_info> seen;
  thread_info_for_each(
      [](const thread_info* info, void* ctx) {
        static_cast<std::vector<thread_info>*>(ctx)->push_back(*info);
      },
      &seen);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_STREQ(seen[0].name, "worker");
  EXPECT_STREQ(seen[1].name, "main");
  // Both belong to this process, each under an id of its own.
  EXPECT_EQ(seen[0].ppid, getpid());
  EXPECT_EQ(seen[1].ppid, getpid());
  EXPECT_NE(seen[0].pid, seen[1].pid);
  EXPECT_EQ(seen[1].pid, getpid());  // the main thread's id is the process id
}

// 16 threads each add 25 entries at the same time, 400 in all. Every name is unique, so 400
// distinct names and a count of 400 show that no entry was lost or duplicated.
TEST_F(ThreadInfoTest, ConcurrentRegistrationLosesNothing) {
  ASSERT_EQ(thread_list_init(), 0);
  constexpr int kThreads = 16;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(thread_info_add(t, i, name.c_str()), 0);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> names;
  const uint32_t n = thread_info_for_each(
      [](const thread_info* info, void* ctx) {
        static_cast<std::set<std::string>*>(ctx)->insert(info->name);
      },
      &names);
  EXPECT_EQ(n, static_cast<uint32_t>(kThreads * kEach));
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
}

// ---- ready hand-over ----------------------------------------------------------------------

std::atomic<int> g_polls{0};
// Poll number at which start-up reports ready. Polls are counted from 1, so 0 means never.
std::atomic<int> g_ready_at{0};

// Stands in for the one-second pause; start-up "finishes" at the poll the test chose.
void fake_sleep() {
  // Each poll is printed so a death test can match the last poll reached before the program ended.
  const int n = ++g_polls;
  std::fprintf(stderr, "poll %d\n", n);
  if (n == g_ready_at.load()) system_state_set_ready();
}

// Scans the simulated watchdog file as key/value pairs and returns the value of "kicks", or -1 if
// it is absent or the file cannot be read.
long watchdog_kicks(const TestRoot& root) {
  std::ifstream in(root.sim("watchdog"));
  std::string key;
  long value = -1;
  while (in >> key >> value)
    if (key == "kicks") return value;
  return -1;
}

class ReadyHandOverTest : public ::testing::Test {
 protected:
  // Installs the fake pause so no poll really sleeps. TearDown passes nullptr to restore the
  // default pause.
  void SetUp() override {
    system_state_clear();
    g_polls = 0;
    system_wait_ready_set_sleep(fake_sleep);
    arm_watchdog_init();
  }
  void TearDown() override {
    system_wait_ready_set_sleep(nullptr);
    watchdog_close();
    system_state_clear();
  }
  TestRoot root_;
};

TEST_F(ReadyHandOverTest, ReadySeenAtAPollSetsUiAndKicksEveryPoll) {
  // For each ready point, the wait returns 0 after exactly that many polls and sets ui to 1. The
  // watchdog is kicked ready_at + 1 times; for example, ready at poll 3 gives 4 kicks.
  for (int ready_at : {1, 3, kSystemReadyPolls}) {
    system_state_clear();
    g_polls = 0;
    g_ready_at = ready_at;
    const long kicks_before = watchdog_kicks(root_);
    EXPECT_EQ(system_state.ui.load(), 0u);
    EXPECT_EQ(system_wait_ready(), 0);
    EXPECT_EQ(g_polls.load(), ready_at);
    EXPECT_EQ(system_state.ui.load(), 1u);
    // One kick before each pause, one once the user interface is marked ready.
    EXPECT_EQ(watchdog_kicks(root_) - kicks_before, ready_at + 1) << "ready at " << ready_at;
  }
}

// Ready is set before waiting, and g_ready_at is 0 so the fake never sets it again. One poll still
// happens, which shows that the state is checked only after a pause.
TEST_F(ReadyHandOverTest, AlreadyReadyStillPollsOnce) {
  g_ready_at = 0;
  system_state_set_ready();
  EXPECT_EQ(system_wait_ready(), 0);
  EXPECT_EQ(g_polls.load(), 1);
}

TEST_F(ReadyHandOverTest, NeverReadyEndsTheProgramAfterThe59thPoll) {
  g_ready_at = 0;
  // The 59th poll is the last: no 60th pause, and the user interface never marked ready.
  EXPECT_EXIT(
      {
        system_wait_ready();
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(1), "poll 59\n$");
  // Checked in the parent after the child has ended; "returned" was never printed, so the wait did
  // not return.
  EXPECT_EQ(system_state.ui.load(), 0u);
}

// Treats system_state as a run of atomic 32-bit words and checks that clearing zeroes each of the
// first 12.
TEST(SystemStateTest, ClearResetsEveryWord) {
  system_state.display = 1;
  system_state.fm1188 = 1;
  system_state.watchdog = 1;
  system_state_set_ready();
  EXPECT_TRUE(system_state_ready());
  system_state_clear();
  EXPECT_FALSE(system_state_ready());
  const auto* words = reinterpret_cast<const std::atomic<uint32_t>*>(&system_state);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i].load(), 0u) << "word " << i;
}

}  // namespace

void record_pause(unsigned seconds) { std::fprintf(stderr, "pause %u\n", seconds); }

// The pause hook is installed inside the child, so the parent keeps the default. Each status must
// be preceded by exactly one 3-second pause.
TEST(SystemStateTest, DelayedExitPausesThreeSecondsThenEndsWithTheStatus) {
  for (int status : {0, 1}) {
    EXPECT_EXIT(
        {
          system_exit_delayed_set_sleep(record_pause);
          system_exit_delayed(status);
        },
        ::testing::ExitedWithCode(status), "^pause 3\n$");
  }
}
