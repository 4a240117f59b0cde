// The card-copy receiver's merge while the station flushes and another program writes to the
// store (the sqlite3 tool a developer adds cards with): the other program's write is refused
// or kept, and the sender is told the copy was merged. The other program is started fresh
// (sql_probe), so it sees the store's locks as the kernel holds them.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "access/card_xfer.h"
#include "access_test_support.h"
#include "board/board.h"
#include "card_xfer_support.h"
#include "isolation/fresh_program.h"

namespace {

const char* kPeerFile = "./peer_card.db";

std::string tool_card(int64_t id) {
  return "INSERT INTO card VALUES(" + std::to_string(id) +
         ", 1, 'tool', '0', 3, '0000000000000000000', '2016-01-05', '1970-01-01', 'by hand')";
}

// The other program's two writes: one as the merge opens the store, one as it commits.
struct ToolWrites {
  std::atomic<bool> armed{false};
  std::atomic<int> opened{0};
  std::atomic<bool> at_commit{false};
  std::string store;  // absolute path of "card.db"
  int first_status = -1, second_status = -1;
  std::string said;
};
ToolWrites g_tool;

int tool_write(int64_t id) {
  return run_fresh_program({SQL_PROBE_BIN, g_tool.store, tool_card(id)}, &g_tool.said);
}

// On the merging thread, just before its COMMIT: a flush on another thread of the station,
// then the other program's second write.
int on_commit(void*) {
  if (g_tool.at_commit.exchange(true)) return 0;
  std::thread([] { board_sync(); }).join();
  g_tool.second_status = tool_write(50001);
  return 0;
}

// The first connection the process opens to "card.db" while armed (the merge's, after the
// receiver's flush of the received file): the other program adds a card before the merge
// takes the store, so the store has changed since the latest flush; the commit hook is set.
int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const char* file = sqlite3_db_filename(db, "main");
  const std::string name = file ? file : "";
  if (!g_tool.armed || name.size() < 8 || name.compare(name.size() - 8, 8, "/card.db") != 0 ||
      g_tool.opened.fetch_add(1) != 0)
    return SQLITE_OK;
  g_tool.first_status = tool_write(50000);
  sqlite3_commit_hook(db, on_commit, nullptr);
  return SQLITE_OK;
}

class CardXferFlush : public CardStoreTest {
 protected:
  void SetUp() override {
    CardStoreTest::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"), 0);
    card_xfer_set_timeouts(5000, 60000);
    listen_fd_ = tcp_server_listen();
    ASSERT_GE(listen_fd_, 0);
    server_ = std::thread(tcp_server_serve, listen_fd_);
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(on_open)), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(on_open));
    g_tool.armed = false;
    if (server_.joinable()) {
      tcp_server_stop(listen_fd_);
      server_.join();
    }
    EXPECT_TRUE(tcp_server_wait_idle(60000));
    card_xfer_set_timeouts(0, 0);
    CardStoreTest::TearDown();
  }

  BuildingNet net_{{kDoorPeerIp, kGatePeerIp, kManageIp, kIndoorIp, "10.0.0.100"}};
  int listen_fd_ = -1;
  std::thread server_;
};

// A copy of 19999 cards, each changed (another floor), into a store that holds them all. As
// the merge opens the store, another program adds card 50000; just before the merge commits,
// the station flushes on another thread and the other program adds card 50001.
TEST_F(CardXferFlush, AnotherProgramsWriteDuringACopyIsRefusedOrKeptAndTheCopyMerged) {
  constexpr int64_t kCards = 19999;
  sql(cards_sql(1, kCards));
  make_card_file(kPeerFile, cards_sql(1, kCards, 12));
  const std::vector<uint8_t> file = file_bytes(kPeerFile);
  g_tool.store = std::filesystem::absolute(CARD_DB_PATH).string();
  g_tool.first_status = g_tool.second_status = -1;
  g_tool.said.clear();
  g_tool.opened = 0;
  g_tool.at_commit = false;
  g_tool.armed = true;

  const int fd = peer_connect(net_, kDoorPeerIp);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(send_bytes(fd, head_bytes(1, static_cast<uint32_t>(file.size()))));
  ASSERT_EQ(read_some(fd, 60000).bytes, std::vector<uint8_t>{2});
  ASSERT_TRUE(send_bytes(fd, file));
  const ReadResult answer = read_some(fd, 60000);
  ::close(fd);
  ASSERT_TRUE(tcp_server_wait_idle(60000));
  g_tool.armed = false;
  ASSERT_TRUE(g_tool.at_commit) << "the merge never committed";

  EXPECT_EQ(answer.bytes, std::vector<uint8_t>{5}) << "the sender is not told the copy merged";
  // Before the merge took the store, the other program's card went in.
  EXPECT_EQ(g_tool.first_status, 0) << g_tool.said;
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card WHERE ID = 50000"), 1);
  // During the merge: 0, the tool was told its card is stored; 5, that the store is locked.
  ASSERT_TRUE(g_tool.second_status == 0 || g_tool.second_status == 5) << g_tool.said;
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card WHERE ID = 50001"),
            g_tool.second_status == 0 ? 1 : 0)
      << "the tool said: " << g_tool.said;
  EXPECT_EQ(count_on(CARD_DB_PATH, "SELECT count(*) FROM card WHERE ID <= 19999 AND FLOOR = 12"),
            kCards);
  std::string check;
  for (const auto& row : rows("PRAGMA integrity_check")) check += row.at(0);
  EXPECT_EQ(check, "ok");
}

}  // namespace
