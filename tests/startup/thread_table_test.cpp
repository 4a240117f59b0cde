// The thread table of start-up and its failure rules, with thread creation replaced by a
// recorder that can refuse a chosen thread (no thread is really started).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/card_msg.h"
#include "access/card_xfer.h"
#include "access/shortcode.h"
#include "gui/win_main.h"
#include "media/video_send.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/keypad.h"
#include "media/mcu_link.h"
#include "net/arp.h"
#include "net/auto_test.h"
#include "net/test_mode.h"
#include "net/talkback_msg.h"
#include "net/udp.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "vorn/system_init.h"
#include "support/test_root.h"

namespace {

std::vector<void* (*)(void*)> g_created;  // every attempt, in order
// Because the count is checked right after a push, it is at least 1 there, so 0 never matches and
// nothing is refused.
int g_refuse_attempt = 0;                 // 1-based attempt to refuse; 0 = none

// Records every entry point handed to the create hook, refused ones included, in call order; the
// tests compare it with kExpected slot by slot.
int recording_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*),
                     void* arg) {
  EXPECT_EQ(attr, nullptr);  // default attributes
  EXPECT_EQ(arg, nullptr);   // no argument
  g_created.push_back(entry);
  std::fprintf(stderr, "attempt %zu\n", g_created.size());
  // With g_refuse_attempt = 3, the third call returns EAGAIN and leaves *thread as it was, while
  // attempts 4 onward succeed.
  if (static_cast<int>(g_created.size()) == g_refuse_attempt) return EAGAIN;
  *thread = pthread_t{};
  return 0;
}

// A missing file streams nothing and gives an empty string, so the log checks fail instead of
// throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ThreadTableTest : public ::testing::Test {
 protected:
  // The recorder is reset before the hook is installed, and the log is pointed at the sandbox, so
  // syslog() reads only what this test's Thread_Init wrote.
  void SetUp() override {
    g_created.clear();
    g_refuse_attempt = 0;
    startup_set_thread_create(recording_create);
    log_set_dir(root_.working().c_str());
    log_set_log_switch(kLogSwitchOn);
  }
  // Reverses each of SetUp's settings so that the next test starts from the same state.
  void TearDown() override {
    startup_set_thread_create(nullptr);
    log_set_log_switch(0);
    log_set_dir("");
  }
  std::string syslog() const { return read_file(root_.working() + "/syslog_1.log"); }

  TestRoot root_;
};

// The entries in slot order, as the station's service logs and status screen know them.
struct Row {
  void* (*entry)(void*);
  const char* fail_text;
};
// Indexed by slot - 1. The texts are compared with EXPECT_STREQ, so every space and "\r\n" must
// match the program's table exactly.
const Row kExpected[kServiceThreads] = {
    {ComSendThread_Fun, "[event:%d]@ ComSendThread_Fun failed\r\n"},
    {ComRecThread_Fun, "[event:%d]@ComRecThread_Fun failed\r\n"},
    {File_Stream_SendThread_Fun, "[event:%d]@File_Stream_SendThread_Fun failed\r\n"},
    {File_Stream_RecThread_Fun, "[event:%d]@File_Stream_RecThread_Fun failed\r\n"},
    {VideoSendThread_Fun, "[event:%d]@VideoSendThread_Fun failed\r\n"},
    {VideoRecThread_Fun, "[event:%d]@VideoRecThread_Fun failed\r\n"},
    {AudioSendThread_Fun, "[event:%d]@AudioSendThread_Fun failed\r\n"},
    {AudioPlayThread_Fun, "[event:%d]@AudioPlayThread_Fun failed\r\n"},
    {TimerThread_Fun, "[event:%d]@TimerThread_Fun failed\r\n"},
    {TalkbackMsg_Thread_Fun, "[event:%d]@TalkbackMsg_Thread_Fun failed\r\n"},
    {Card_Msg_Thread_Fun, "[event:%d]@Card_Msg_Thread_Fun failed\r\n"},
    {shortcode_msg_thread_fun, "[event:%d]@shortcode_msg_thread_fun failed\r\n"},
    {tcp_server, "[event:%d]@tcp_server  failed\r\n"},
    {thread_arpping, "[event:%d]@thread_arpping failed\r\n"},
    {ProductConfigRecThread_Fun, "[event:%d]@ ProductConfigRecThread_Fun failed\r\n"},
    {ProductConfigSendThread_Fun, "[event:%d]@ProductConfigSendThread_Fun failed\r\n"},
    {clasp_heads_mcu, "[event:%d]@clasp_heads_mcu failed\r\n"},
    {thread_id_boa_server, "[event:%d]@thread_id_boa_server failed\r\n"},
    {KeyRecThread_Fun, "[event:%d]@KeyRecThread_Fun failed\r\n"},
    {auto_test_send_fun, "[event:%d]@auto_test_send_fun failed\r\n"},
};

// slot is 1-based. The format is filled with EAGAIN, so the program is expected to log the
// creator's return value as the event number; slot 13, for example, gives "[event:" + EAGAIN +
// "]@tcp_server  failed\r\n".
std::string fail_line(int slot) {
  char text[128];
  std::snprintf(text, sizeof text, kExpected[slot - 1].fail_text, EAGAIN);
  return text;
}

TEST_F(ThreadTableTest, AllTwentyCreatedInSlotOrder) {
  Thread_Init();
  ASSERT_EQ(g_created.size(), static_cast<size_t>(kServiceThreads));
  for (int slot = 1; slot <= kServiceThreads; ++slot) {
    EXPECT_EQ(g_created[slot - 1], kExpected[slot - 1].entry) << "slot " << slot;
    const THREAD_SLOT_T* row = thread_table_slot(slot);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->slot, slot);
    EXPECT_STREQ(row->fail_text, kExpected[slot - 1].fail_text) << "slot " << slot;
  }
  // 0 and 21 are just outside the valid 1..20 range, and both must give no row.
  EXPECT_EQ(thread_table_slot(0), nullptr);
  EXPECT_EQ(thread_table_slot(21), nullptr);
  const std::string log = syslog();
  EXPECT_NE(log.find(">Thread init...\r\n"), std::string::npos);
  // No "failed" anywhere shows that no slot logged a failure when every creation succeeded.
  EXPECT_EQ(log.find("failed"), std::string::npos);
}

class ThreadFailureTest : public ThreadTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThreadFailureTest, RequiredSlotEndsTheProgramAfterAllAttemptsOptionalOnesDoNot) {
  const int slot = GetParam();
  g_refuse_attempt = slot;
  // Slots up to kServiceThreadsRequired end the program with status 1. Later slots let Thread_Init
  // return, with no "[error]" line in the log.
  if (slot <= kServiceThreadsRequired) {
    // Every slot is still tried before the end.
    EXPECT_EXIT(Thread_Init(), ::testing::ExitedWithCode(1), "attempt 20\n$");
    const std::string log = syslog();
    const size_t fail = log.find(fail_line(slot));
    const size_t end = log.find("[error].some threads have failed!\r\n");
    ASSERT_NE(fail, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    // The slot's own failure line must come before the closing error line.
    EXPECT_LT(fail, end);
  } else {
    Thread_Init();
    EXPECT_EQ(g_created.size(), static_cast<size_t>(kServiceThreads));
    const std::string log = syslog();
    EXPECT_NE(log.find(fail_line(slot)), std::string::npos) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  }
}

// Range is half-open, so this runs slots 1..kServiceThreads, named slot1, slot2 and so on.
INSTANTIATE_TEST_SUITE_P(EverySlot, ThreadFailureTest, ::testing::Range(1, kServiceThreads + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "slot" + std::to_string(info.param);
                         });

TEST_F(ThreadTableTest, SeveralFailuresAreEachLogged) {
  // Slots 19 and 20 failing beside slot 3 are logged too; the end comes after the last.
  g_created.clear();
  // A capture-less lambda converts to the hook's function-pointer type. It ignores attr and arg,
  // and TearDown still restores the hook afterwards.
  startup_set_thread_create([](pthread_t* t, const pthread_attr_t*, void* (*entry)(void*),
                               void*) -> int {
    g_created.push_back(entry);
    const size_t n = g_created.size();
    std::fprintf(stderr, "attempt %zu\n", n);
    // n counts from 1, so the 3rd, 19th and 20th attempts are refused.
    return (n == 3 || n == 19 || n == 20) ? EAGAIN : 0;
  });
  EXPECT_EXIT(Thread_Init(), ::testing::ExitedWithCode(1), "attempt 20\n$");
  const std::string log = syslog();
  const size_t a = log.find(fail_line(3));
  const size_t b = log.find(fail_line(19));
  const size_t c = log.find(fail_line(20));
  const size_t end = log.find("[error].some threads have failed!\r\n");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos &&
              end != std::string::npos)
      << log;
  // The three failure lines must appear in slot order, and the end line only after the last of
  // them.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, end);
}

// ---- event threads ---------------------------------------------------------------------------

struct EventCase {
  int refuse;
  const char* line;
};

// Makes gtest print the parameter as "refuse #N" instead of its raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << "refuse #" << c.refuse; }

class EventThreadTest : public ThreadTableTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventThreadTest, AFailedEventThreadEndsTheProgramAtOnce) {
  const EventCase& c = GetParam();
  g_refuse_attempt = c.refuse;
  char want[160];
  // Event threads log the strerror text of the code, not its number as the thread table does.
  std::snprintf(want, sizeof want, c.line, std::strerror(EAGAIN));
  // Nothing after the refused one is tried.
  const std::string last = "attempt " + std::to_string(c.refuse) + "\n$";
  // The pattern is anchored at the end of stderr, so no attempt after the refused one may have
  // been printed.
  EXPECT_EXIT(start_event_threads(), ::testing::ExitedWithCode(1), last);
  EXPECT_NE(syslog().find(want), std::string::npos) << syslog();
}

// Each case refuses the Nth creation; the numbers follow the order checked in EventThreadsInOrder.
INSTANTIATE_TEST_SUITE_P(
    Each, EventThreadTest,
    ::testing::Values(EventCase{1, "[event]@win_main failed,reason:%s\r\n"},
                      EventCase{2, "[event]@udp_server failed,reason:%s\r\n"},
                      EventCase{3, "[event]@thread_card_reader failed,reason:%s\r\n"},
                      EventCase{4, "[event]@thread_keypad failed,reason:%s\r\n"}),
    [](const ::testing::TestParamInfo<EventCase>& info) {
      return "refuse" + std::to_string(info.param.refuse);
    });

TEST_F(ThreadTableTest, EventThreadsInOrder) {
  start_event_threads();
  const std::vector<void* (*)(void*)> want = {win_main, udp_server,
                                              thread_card_reader, thread_keypad};
  // Vector equality checks both that exactly four threads were created and that they came in this
  // order.
  EXPECT_EQ(g_created, want);
}

}  // namespace
