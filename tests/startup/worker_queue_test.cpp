// The three queue workers (talkback requests, card commands, short codes) without their queue:
// one whose queue cannot be made at start, or is removed under it later, ends the program
// with status 1 so that the launcher starts it afresh, as the timer thread does. A worker
// that silently returned would leave a station that looks alive and never calls.
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "access/card_msg.h"
#include "access/shortcode.h"
#include "net/talkback_msg.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "support/test_root.h"

namespace {

struct Worker {
  const char* name;
  void* (*entry)(void*);
  key_t key;
};
void PrintTo(const Worker& w, std::ostream* os) { *os << w.name; }

// The program is expected to end by itself; one still running at the deadline ends with 3,
// which the death test's status check reports.
[[noreturn]] void still_running_after_deadline() {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, std::chrono::seconds(20));
  std::fprintf(stderr, "still running\n");
  std::_Exit(3);
}

class WorkerQueue : public ::testing::TestWithParam<Worker> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  TestRoot root_;  // the log's folder
};

TEST_P(WorkerQueue, QueueRemovedWhileItWaitsEndsTheProgramWithStatusOne) {
  const Worker w = GetParam();
  EXPECT_EXIT(
      {
        std::thread(w.entry, nullptr).detach();
        // The worker makes its queue as it starts; another process then removes it.
        int id = -1;
        for (long spin = 0; spin < 100000000L && (id = msgget(w.key, 0)) < 0; ++spin)
          std::this_thread::yield();
        if (id < 0 || msgctl(id, IPC_RMID, nullptr) != 0) std::_Exit(4);
        still_running_after_deadline();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_P(WorkerQueue, QueueThatCannotBeMadeEndsTheProgramWithStatusOne) {
  const Worker w = GetParam();
  EXPECT_EXIT(
      {
        // An IPC namespace of the child's own, every queue it allows taken.
        if (unshare(CLONE_NEWIPC) != 0) std::_Exit(4);
        int made = 0;
        while (made < 1000000 && msgget(IPC_PRIVATE, IPC_CREAT | 0600) >= 0) ++made;
        if (msgget(IPC_PRIVATE, IPC_CREAT | 0600) >= 0) std::_Exit(5);
        w.entry(nullptr);
        std::fprintf(stderr, "the worker returned\n");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Each, WorkerQueue,
    ::testing::Values(Worker{"talkback", TalkbackMsg_Thread_Fun, kTalkbackMsgKey},
                      Worker{"card", Card_Msg_Thread_Fun, kCardMsgKey},
                      Worker{"shortcode", shortcode_msg_thread_fun, kShortcodeMsgKey}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
