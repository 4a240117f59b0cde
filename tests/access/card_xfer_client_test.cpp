// The card-copy sender against scripted receivers written from the wire table: its result,
// the progress messages it posts to the screens, and what arrives at the target.
#include <sys/msg.h>

#include <mutex>
#include <thread>

#include "access/card_xfer.h"
#include "access_test_support.h"
#include "board/board.h"
#include "card_xfer_support.h"
#include "runtime/win_msg.h"

namespace {

// MSG_TCP_CLIENT payloads, 56 bytes: the step as a 32-bit number in the PC's order (low byte
// first), then the text, zero-filled.
template <size_t N>
std::vector<uint8_t> golden(const char (&bytes)[N]) {
  std::vector<uint8_t> v(bytes, bytes + N - 1);
  v.resize(56, 0);
  return v;
}
const std::vector<std::vector<uint8_t>> kProgress = {
    golden("\x01\x00\x00\x00socket created"),
    golden("\x02\x00\x00\x00" "bind done"),
    golden("\x03\x00\x00\x00" "connection established"),
    golden("\x04\x00\x00\x00" "file size indication"),
    golden("\x05\x00\x00\x00" "file size confirm"),
    golden("\x06\x00\x00\x00server is ready to receive file"),
    golden("\x07\x00\x00\x00" "file has been sent"),
    golden("\x08\x00\x00\x00server has confirmed"),
    golden("\x09\x00\x00\x00transmission is successful"),
};

// What the scripted receiver saw.
struct Seen {
  std::vector<uint8_t> head;
  std::vector<uint8_t> file;
  int connections = 0;
};

enum class Final { kAnswer, kSilent };

struct ReceiverScript {
  std::vector<uint8_t> head_answer;  // empty: close right after the head
  Final final = Final::kAnswer;
  std::vector<uint8_t> final_answer;
};

// A receiver at the door-station peer's port 8000 in the building network, serving one
// connection by the script on a thread of its own.
class ScriptedReceiver {
 public:
  ScriptedReceiver(const BuildingNet& net, ReceiverScript script) : script_(std::move(script)) {
    listen_fd_ = net.peer_socket(AF_INET, SOCK_STREAM);
    const int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = endpoint(kDoorPeerIp, 8000);
    ok_ = listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(listen_fd_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedReceiver() {
    release();
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  bool ok() const { return ok_; }
  // Holds the receiver before it answers the head, until release().
  void hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  bool wait_head() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return seen_.head.size() == 6; });
  }
  Seen seen() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  bool read_exactly(int fd, size_t n, std::vector<uint8_t>* out) {
    while (out->size() < n) {
      const ReadResult r = read_some(fd, 20000);
      if (r.closed || r.timed_out) return false;
      out->insert(out->end(), r.bytes.begin(), r.bytes.end());
    }
    return true;
  }
  void serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<uint8_t> head;
    const bool got_head = read_exactly(fd, 6, &head);
    {
      std::unique_lock lk(mu_);
      ++seen_.connections;
      seen_.head = head;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !held_; });
    }
    if (got_head && !script_.head_answer.empty() && send_bytes(fd, script_.head_answer)) {
      const uint32_t size = (uint32_t(head[2]) << 24) | (uint32_t(head[3]) << 16) |
                            (uint32_t(head[4]) << 8) | head[5];
      std::vector<uint8_t> file;
      read_exactly(fd, size, &file);
      {
        std::lock_guard lk(mu_);
        seen_.file = file;
      }
      if (script_.final == Final::kAnswer) send_bytes(fd, script_.final_answer);
      else while (!read_some(fd, 20000).closed) {}  // until the sender gives up
    }
    ::close(fd);
  }

  ReceiverScript script_;
  int listen_fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  Seen seen_;
};

class CardXferClient : public CardStoreTest {
 protected:
  void SetUp() override {
    CardStoreTest::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"), 0);
    card_xfer_set_timeouts(5000, 20000);
    tcp_client_result.store(kTcpClientNoResult);
    // The window manager's queue, so that the progress messages can be read back.
    win_q_ = qv_msg_q_new(kWinMsgKey);
    ASSERT_EQ(qv_msg_q_create(win_q_), 0);
    win_msg_q.store(win_q_);
  }
  void TearDown() override {
    EXPECT_TRUE(tcp_client_wait_idle(20000));
    progress();  // the payloads of messages still queued are freed with them
    win_msg_q.store(nullptr);
    qv_msg_q_destroy(win_q_);
    qv_msg_q_delete(win_q_);
    card_xfer_set_timeouts(0, 0);
    CardStoreTest::TearDown();
  }
  // MSG_TCP_CLIENT payloads posted so far.
  std::vector<std::vector<uint8_t>> progress() {
    std::vector<std::vector<uint8_t>> out;
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    while (qv_msg_q_recv_nowait(win_q_, m) > 0) {
      EXPECT_EQ(m->type, 0x51u);
      const auto* b = static_cast<const uint8_t*>(m->buf);
      out.emplace_back(b, b + m->length);
      m->free_buf(m);
    }
    qv_msg_delete(m);
    return out;
  }
  static std::vector<std::vector<uint8_t>> steps_upto(int last) {
    return {kProgress.begin(), kProgress.begin() + last};
  }

  BuildingNet net_{{kDoorPeerIp, "10.0.0.100"}};
  qv_msg_q* win_q_ = nullptr;
};

struct ClientCase {
  const char* name;
  bool listening;
  const char* target;
  ReceiverScript script;
  int result;
  int last_step;
};
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class ScriptedReceivers : public CardXferClient, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ScriptedReceivers, ResultAndProgress) {
  const ClientCase& c = GetParam();
  sql(cards_sql(1, 3));
  card_xfer_set_timeouts(300, 20000);
  std::unique_ptr<ScriptedReceiver> rx;
  if (c.listening) {
    rx = std::make_unique<ScriptedReceiver>(net_, c.script);
    ASSERT_TRUE(rx->ok());
  }
  EXPECT_EQ(tcp_client(c.target, CARD_DB_PATH), c.result);
  EXPECT_EQ(progress(), steps_upto(c.last_step));
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, ScriptedReceivers,
    ::testing::Values(
        ClientCase{"merged", true, kDoorPeerIp, {{2}, Final::kAnswer, {5}}, 0, 9},
        ClientCase{"answer_3_to_the_head", true, kDoorPeerIp, {{3}, Final::kAnswer, {5}}, -7, 5},
        ClientCase{"ready_twice", true, kDoorPeerIp, {{2, 2}, Final::kAnswer, {5}}, -7, 5},
        ClientCase{"head_unanswered", true, kDoorPeerIp, {{}, Final::kAnswer, {}}, -6, 4},
        ClientCase{"table_full", true, kDoorPeerIp, {{2}, Final::kAnswer, {7}}, -11, 8},
        ClientCase{"merge_failed", true, kDoorPeerIp, {{2}, Final::kAnswer, {0}}, -10, 8},
        ClientCase{"merged_twice", true, kDoorPeerIp, {{2}, Final::kAnswer, {5, 5}}, -10, 8},
        ClientCase{"no_final_answer", true, kDoorPeerIp, {{2}, Final::kSilent, {}}, -9, 7},
        ClientCase{"nobody_listening", false, kDoorPeerIp, {}, -4, 2},
        ClientCase{"not_a_dotted_address", false, "10.2.192", {}, -3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The head announces the snapshot's own size, and the bytes that follow are a database
// holding every card.
TEST_F(CardXferClient, TheTargetReceivesTheWholeTableAsAnnounced) {
  sql(cards_sql(1, 20000));
  ScriptedReceiver rx(net_, {{2}, Final::kAnswer, {5}});
  ASSERT_TRUE(rx.ok());
  EXPECT_EQ(tcp_client(kDoorPeerIp, CARD_DB_PATH), 0);
  const Seen seen = rx.seen();
  ASSERT_EQ(seen.head.size(), 6u);
  const uint32_t size = static_cast<uint32_t>(seen.file.size());
  EXPECT_EQ(seen.head, (std::vector<uint8_t>{0x00, 0x01, uint8_t(size >> 24), uint8_t(size >> 16),
                                             uint8_t(size >> 8), uint8_t(size)}));
  write_bytes("./received.db", seen.file);
  EXPECT_EQ(count_on("./received.db", "SELECT count(*) FROM card"), 20000);
  EXPECT_EQ(count_on("./received.db", "SELECT sum(ID) FROM card"), 20000LL * 20001 / 2);
}

// A store kept in WAL mode holds committed cards outside its file while a connection has it
// open: they are sent all the same.
TEST_F(CardXferClient, AStoreInWalModeIsSentWithTheCardsNotYetInItsFile) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, ("BEGIN;" + cards_sql(1, 300) + "COMMIT;").c_str(), nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(std::filesystem::exists(std::string(CARD_DB_PATH) + "-wal"));
  ScriptedReceiver rx(net_, {{2}, Final::kAnswer, {5}});
  ASSERT_TRUE(rx.ok());
  EXPECT_EQ(tcp_client(kDoorPeerIp, CARD_DB_PATH), 0);
  sqlite3_close(holder);
  write_bytes("./received.db", rx.seen().file);
  EXPECT_EQ(count_on("./received.db", "SELECT count(*) FROM card"), 300);
}

// A missing database is announced as 0xFFFFFFFF bytes and fails once the target is ready.
TEST_F(CardXferClient, AMissingFileFailsAfterTheTargetIsReady) {
  ScriptedReceiver rx(net_, {{2}, Final::kAnswer, {5}});
  ASSERT_TRUE(rx.ok());
  EXPECT_EQ(tcp_client(kDoorPeerIp, "./Resources/database/none.db"), -8);
  EXPECT_EQ(rx.seen().head, (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(progress(), steps_upto(6));
}

TEST_F(CardXferClient, ASecondStartWhileOneRunsIsRefusedAndSendsNothing) {
  sql(cards_sql(1, 3));
  ScriptedReceiver rx(net_, {{2}, Final::kAnswer, {5}});
  ASSERT_TRUE(rx.ok());
  rx.hold();
  std::string target = kDoorPeerIp;
  ASSERT_EQ(tcp_client_start(target.c_str()), 0);
  target.assign("garbage");  // the sender keeps its own copy
  ASSERT_TRUE(rx.wait_head());
  EXPECT_EQ(tcp_client_busy.load(), 1);
  EXPECT_EQ(tcp_client_start(kDoorPeerIp), -1);
  EXPECT_EQ(tcp_client_result.load(), kTcpClientNoResult);
  rx.release();
  ASSERT_TRUE(tcp_client_wait_idle(20000));
  EXPECT_EQ(tcp_client_result.load(), 0);
  EXPECT_EQ(rx.seen().connections, 1);
  EXPECT_EQ(progress(), steps_upto(9));
}

}  // namespace
