// The card worker's thread against the window thread's lookups: a lookup that comes while
// the worker commits a register request waits for the COMMIT and finds the card, instead of
// refusing a card that is being stored.
#include <sqlite3.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "access/card_msg.h"
#include "access_test_support.h"

namespace {

// SQLite's default file layer with its sleep watched: a connection that waits for another
// connection's lock sleeps through it, so the test sees which threads are waiting.
struct SleepWatch {
  static inline sqlite3_vfs* real = nullptr;
  static inline sqlite3_vfs wrap{};
  static inline std::mutex mu;
  static inline std::set<std::thread::id> sleepers;

  static int xSleep(sqlite3_vfs*, int us) {
    {
      std::lock_guard<std::mutex> lk(mu);
      sleepers.insert(std::this_thread::get_id());
    }
    return real->xSleep(real, us);
  }
  static void install() {
    real = sqlite3_vfs_find(nullptr);
    wrap = *real;
    wrap.zName = "sleepwatch";
    wrap.xSleep = xSleep;
    sqlite3_vfs_register(&wrap, 1);
  }
  static void remove() {
    sqlite3_vfs_unregister(&wrap);
    sqlite3_vfs_register(real, 1);
  }
  static bool slept(std::thread::id id) {
    std::lock_guard<std::mutex> lk(mu);
    return sleepers.count(id) != 0;
  }
};

// Waits for a condition another thread makes true; the deadline only ends a broken run.
template <class F>
bool eventually(F f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

using CardThreads = CardStoreTest;

TEST_F(CardThreads, ALookupDuringTheWorkersCommitWaitsAndFindsTheCard) {
  SleepWatch::install();
  db_set_busy_timeout(15000);
  ASSERT_EQ(card_msg_init(), 0);
  std::thread worker(Card_Msg_Thread_Fun, nullptr);

  // A reader holds the file, so the worker's COMMIT has to wait for it.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM card;", nullptr, nullptr, nullptr),
            SQLITE_OK);

  const std::vector<uint8_t> data = {0, 1, 1, 0, 1, 0x00, 0x00, 0x30, 0x39};  // card 12345
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_REGISTER;
  m.data = card_msg_data_dup(data.data(), static_cast<uint32_t>(data.size()));
  m.data_len = static_cast<uint32_t>(data.size());
  m.sender_addr[0] = 0x11;
  ASSERT_EQ(card_snd_msg(1, &m), 0);
  ASSERT_TRUE(eventually([&] { return SleepWatch::slept(worker.get_id()); }));

  // The window thread looks the card up while the COMMIT is pending.
  std::atomic<int> found{-1};
  std::thread lookup([&] {
    CARD_TABLE_T rec;
    found = card_validate(12345, &rec);
  });
  ASSERT_TRUE(eventually([&] { return SleepWatch::slept(lookup.get_id()); }));
  EXPECT_EQ(found.load(), -1);  // still waiting

  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  lookup.join();
  EXPECT_EQ(found.load(), 1);

  card_msg_stop();
  worker.join();
  card_msg_shutdown();
  db_set_busy_timeout(0);
  SleepWatch::remove();
  auto p = posted();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].bytes, padded52({8, 52, 1, 1, 1}));
}

// Any process of the board can write to the card queue. A body naming memory of its own
// making (the worker would read a request there and free its data), and a body carrying the
// worker's own stop (type 99), are dropped: the worker goes on and answers the next request
// of the command thread.
TEST_F(CardThreads, MessagesFromAnotherProcessLeaveTheWorkerRunning) {
  ASSERT_EQ(card_msg_init(), 0);
  std::thread worker(Card_Msg_Thread_Fun, nullptr);
  struct Raw {
    long mtype;
    unsigned char body[kQvMsgBodySize];
  } reads{1, {}}, stop{99, {}};
  const uint32_t len = sizeof(CARD_MSG_T);
  const uint64_t made_up = 0x1000;
  std::memcpy(reads.body, &len, sizeof len);  // length, ticket 0, address
  std::memcpy(reads.body + 8, &made_up, sizeof made_up);
  const int id = msgget(kCardMsgKey, 0);
  ASSERT_GE(id, 0);
  // Posted by another process: a copy of this one that gtest forks where the statement runs.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        const bool sent = msgsnd(id, &reads, sizeof reads.body, IPC_NOWAIT) == 0 &&
                          msgsnd(id, &stop, sizeof stop.body, IPC_NOWAIT) == 0;
        _exit(sent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);

  CARD_MSG_T m{};
  m.cmd = CARD_MSG_COUNT;
  m.type = 4;
  ASSERT_EQ(card_snd_msg(1, &m), 0);
  std::vector<uint8_t> count;
  EXPECT_TRUE(eventually([&] {
    for (const auto& msg : posted())
      if (!msg.bytes.empty() && msg.bytes[0] == MSG_CARD_COUNT_RESULT) count = msg.bytes;
    return !count.empty();
  })) << "the worker stopped answering";
  card_msg_stop();
  worker.join();
  card_msg_shutdown();
}

// A card copy holds the write lock while it merges: the worker's register transaction waits
// its busy time for it (it takes the write lock first), instead of reading first and failing
// every insert at once, which the centre would hear as result 10 for each card.
TEST_F(CardThreads, ARegisterDuringAMergeWaitsForItAndStoresTheCards) {
  SleepWatch::install();
  db_set_busy_timeout(15000);
  sqlite3* merge = nullptr;
  ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &merge), SQLITE_OK);
  sqlite3_busy_timeout(merge, 15000);
  ASSERT_EQ(sqlite3_exec(merge,
                         "BEGIN IMMEDIATE; INSERT INTO card VALUES(500, 1, 'resident', '0', "
                         "9999, '0000000000000000000', '2016-01-05', '1970-01-01', 'not set');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Two new cards, without lift authority.
  const std::vector<uint8_t> data = {0, 1, 1, 0, 2, 0x00, 0x00, 0x30, 0x39, 0x00, 0x00, 0x30, 0x3A};
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_REGISTER;
  m.data = card_msg_data_dup(data.data(), static_cast<uint32_t>(data.size()));
  m.data_len = static_cast<uint32_t>(data.size());
  m.sender_addr[0] = 0x11;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    card_msg_deal(&m);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load() || SleepWatch::slept(worker.get_id()); }));
  EXPECT_FALSE(done.load()) << "the register did not wait for the merge";
  EXPECT_EQ(sqlite3_exec(merge, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(merge);
  worker.join();
  db_set_busy_timeout(0);
  SleepWatch::remove();

  auto p = posted();
  std::vector<uint8_t> results;
  for (const auto& msg : p)
    if (!msg.bytes.empty() && msg.bytes[0] == 8) results = msg.bytes;
  EXPECT_EQ(results, padded52({8, 52, 1, 2, 1, 1}));
  EXPECT_EQ(rows("SELECT count(*) FROM card WHERE ID IN (500, 12345, 12346)"),
            (std::vector<std::vector<std::string>>{{"3"}}));
}

}  // namespace
