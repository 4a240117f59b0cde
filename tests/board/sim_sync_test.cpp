// The simulated board's flush and the locks SQLite holds on the files it writes out: a flush
// on one thread leaves another thread's transaction locked against every other program; the
// other threads' waits go on undisturbed; and the caller's errno is left as it was.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "board/board.h"
#include "isolation/fresh_program.h"
#include "support/test_root.h"

namespace {

// Runs sql on the file from another program; its exit status (0 ran, 5 locked out).
int probe(const std::string& db, const std::string& sql, std::string* said) {
  return run_fresh_program({SQL_PROBE_BIN, db, sql}, said);
}

int exec(sqlite3* c, const char* sql) {
  return sqlite3_exec(c, sql, nullptr, nullptr, nullptr);
}

struct HeldLock {
  const char* name;
  const char* begin;  // what the test's connection runs and keeps open
  const char* rows;   // the table at the end
};
void PrintTo(const HeldLock& h, std::ostream* os) { *os << h.name; }

class FlushKeepsLocks : public ::testing::TestWithParam<HeldLock> {};

// The store file is new (changed since any flush of this program), so the flush writes it
// out while the test's connection holds its lock; another program is kept out before, across
// and after the flush, and gets in once the transaction has ended.
TEST_P(FlushKeepsLocks, AnotherProgramStaysOutUntilTheTransactionEnds) {
  TestRoot r;
  const std::string db = r.working() + "/Resources/store.db";
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  ASSERT_EQ(exec(c, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"), SQLITE_OK);
  ASSERT_EQ(exec(c, GetParam().begin), SQLITE_OK) << sqlite3_errmsg(c);

  std::string said;
  EXPECT_EQ(probe(db, "INSERT INTO t VALUES (2)", &said), 5) << said;
  // The flush on another thread, as the station's threads flush while one holds the store.
  std::thread([] { board_sync(); }).join();
  said.clear();
  EXPECT_EQ(probe(db, "INSERT INTO t VALUES (3)", &said), 5) << "after the flush: " << said;

  EXPECT_EQ(exec(c, "COMMIT"), SQLITE_OK) << sqlite3_errmsg(c);
  said.clear();
  EXPECT_EQ(probe(db, "INSERT INTO t VALUES (4)", &said), 0) << said;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(c, "SELECT group_concat(v) FROM t", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  EXPECT_STREQ(text, GetParam().rows);
  sqlite3_finalize(st);
  sqlite3_close(c);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, FlushKeepsLocks,
    ::testing::Values(HeldLock{"write_lock", "BEGIN IMMEDIATE", "1,4"},
                      HeldLock{"exclusive_with_a_row_written",
                               "BEGIN EXCLUSIVE; INSERT INTO t VALUES (5)", "1,5,4"},
                      HeldLock{"read_lock", "BEGIN; SELECT count(*) FROM t", "1,4"}),
    [](const auto& info) { return std::string(info.param.name); });

// A flush on one thread never ends another thread's receive with a time-out (a signal the
// program ignores, such as the end of the flush's child, must not reach it as an interrupt).
TEST(FlushBesideAReceive, TheReceiveWaitsForItsData) {
  TestRoot r;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  timeval tv{30, 0};
  ASSERT_EQ(::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  std::atomic<int> got{-2}, err{0};
  std::thread receiver([&] {
    char c = 0;
    const ssize_t n = ::recv(fds[0], &c, 1, 0);
    err = n < 0 ? errno : 0;
    got = static_cast<int>(n);
  });
  // Files changed since the last flush, so each flush has a child write them out.
  for (int i = 0; i < 20; ++i) {
    std::ofstream(r.working() + "/changed" + std::to_string(i)) << i;
    board_sync();
  }
  ASSERT_EQ(::send(fds[1], "x", 1, 0), 1);
  receiver.join();
  EXPECT_EQ(got.load(), 1) << "the receive ended early: " << std::strerror(err.load());
  ::close(fds[0]);
  ::close(fds[1]);
}

// A flush leaves the caller's errno as it was, even when files it walks vanish under it:
// another thread makes and removes files in a folder of the station's tree throughout, so
// that the walk meets names read from the folder whose files are gone when it looks at them.
TEST(FlushBesideFilesComingAndGoing, LeavesTheCallersErrnoAlone) {
  TestRoot r;
  const std::string dir = r.working() + "/churn";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  constexpr int kWindow = 64;  // files present at once
  std::atomic<bool> flushes_done{false};
  std::atomic<long> removed{0};
  std::thread churn([&] {
    // File i is made, and file i - kWindow removed: the folder always holds about kWindow
    // files, each gone soon after a flush may have read its name.
    for (long i = 0; !flushes_done.load(); ++i) {
      const std::string made = dir + "/f" + std::to_string(i);
      const int fd = ::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      if (i >= kWindow) {
        ::unlink((dir + "/f" + std::to_string(i - kWindow)).c_str());
        removed.fetch_add(1);
      }
    }
  });
  // The first flush starts once files are being removed.
  while (removed.load() == 0) std::this_thread::yield();

  constexpr int kFlushes = 40;
  constexpr int kMark = ENOTRECOVERABLE;  // a value nothing in a flush would set
  int changed = 0, first_seen = kMark;
  for (int i = 0; i < kFlushes; ++i) {
    errno = kMark;
    board_sync();
    const int after = errno;
    if (after != kMark && changed++ == 0) first_seen = after;
  }
  flushes_done.store(true);
  churn.join();
  EXPECT_EQ(changed, 0) << "flushes that changed errno, the first to " << first_seen << " ("
                        << std::strerror(first_seen) << ")";
  EXPECT_GT(removed.load(), 0);
}

}  // namespace
