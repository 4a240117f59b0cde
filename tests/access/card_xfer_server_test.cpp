// The card-copy receiver on port 8000 against scripted door stations and strangers over the
// building network: what it answers, what reaches "card.db", and that the received file is
// gone afterwards.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "access/card_msg.h"

#include "access/card_xfer.h"
#include "access_test_support.h"
#include "board/board.h"
#include "card_xfer_support.h"

namespace {

// The database file a scripted peer sends; build_peer_file rewrites it for each case, and
// run_sender reads it whole before connecting, so the announced size and the body always match.
const char* kPeerFile = "./peer_card.db";

// Every test runs against its own listener thread on the station address; the card store comes
// from CardStoreTest and is set up before the network.
class CardXferServer : public CardStoreTest {
 protected:
  void SetUp() override {
    CardStoreTest::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"), 0);
    // Set before the listener starts so the serving thread uses them. Going by the tests below,
    // the first value bounds a silent wait and the second the whole transfer.
    card_xfer_set_timeouts(5000, 20000);
    listen_fd_ = tcp_server_listen();
    ASSERT_GE(listen_fd_, 0);
    server_ = std::thread(tcp_server_serve, listen_fd_);
  }
  void TearDown() override {
    // The thread is not joinable if an assertion in SetUp failed before it was created.
    if (server_.joinable()) {
      tcp_server_stop(listen_fd_);
      server_.join();
    }
    // The handler may still be merging or cleaning up after the peer closed, so the base teardown
    // must not remove the store under it.
    EXPECT_TRUE(tcp_server_wait_idle(20000));
    card_xfer_set_timeouts(0, 0);
    CardStoreTest::TearDown();
  }

  // Opens read-only; count_on gives -1 when the open or the query fails, so a lost table shows as
  // -1, not 0.
  static int64_t stored() { return count_on(CARD_DB_PATH, "SELECT count(*) FROM card"); }

  // Built before SetUp runs; these are the only source addresses peer_connect can bind to, and the
  // last is also passed to board_net_configure.
  BuildingNet net_{{kDoorPeerIp, kGatePeerIp, kManageIp, kIndoorIp, "10.0.0.100"}};
  int listen_fd_ = -1;
  std::thread server_;
};

// Picks what build_peer_file writes: valid cards, valid cards plus one rejected row, a view named
// card, a halved file, or bytes that are no database.
enum class FileKind { kValid, kBadRow, kView, kTruncated, kNotSqlite };
// How run_sender departs from a plain copy: the body one byte short, command 2 in the head, or a
// head announcing 8 MiB + 1 bytes.
enum class SendKind { kWhole, kShortByOne, kCommand2, kOversize };

struct SenderCase {
  const char* name;
  const char* from;
  int64_t stored;           // resident cards 1..stored in "card.db" before
  FileKind file;
  int64_t first, last;      // the file's cards
  SendKind send;
  std::vector<uint8_t> answers;  // every byte the peer reads
  bool closed_by_station;        // the station ends the connection after them
  int64_t stored_after;
};
// gtest prints a failing case by its name rather than dumping the byte vectors.
void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

void build_peer_file(const SenderCase& c) {
  switch (c.file) {
    case FileKind::kValid:
      // Floor 12 differs from the default 9999 of the stored cards, so a replaced row can be told
      // from a kept one.
      make_card_file(kPeerFile, cards_sql(c.first, c.last, 12));
      break;
    case FileKind::kBadRow:
      // Cards first..last are valid, so the expected refusal shows that one bad row refuses the
      // whole file.
      make_card_file(kPeerFile, cards_sql(c.first, c.last, 12) +
                                    "INSERT INTO card VALUES(99, 300, 'x', '0', 1, "
                                    "'0000000000000000000', '2016-01-05', '1970-01-01', 'n');");
      break;
    case FileKind::kView:
      // sql_on opens the path as it is, so the old file is removed first. Then "card" exists only
      // as a view over "rows".
      std::filesystem::remove(kPeerFile);
      sql_on(kPeerFile,
             "CREATE TABLE rows (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name TEXT, "
             "owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);"
             "INSERT INTO rows VALUES(50, 1, 'resident', '0', 9999, '0000000000000000000', "
             "'2016-01-05', '1970-01-01', 'not set');"
             "CREATE VIEW card AS SELECT * FROM rows;");
      break;
    case FileKind::kTruncated: {
      make_card_file(kPeerFile, cards_sql(c.first, c.last));
      std::vector<uint8_t> b = file_bytes(kPeerFile);
      // The head announces the halved size, so the transfer completes and only the database check
      // can refuse it.
      b.resize(b.size() / 2);
      write_bytes(kPeerFile, b);
      break;
    }
    case FileKind::kNotSqlite:
      write_bytes(kPeerFile, std::vector<uint8_t>(3000, 0x5A));
      break;
  }
}

struct PeerRun {
  std::vector<uint8_t> answers;
  bool closed_by_station = false;
};

// The scripted door station: head, then the file once it reads 02, then the final answer.
PeerRun run_sender(const BuildingNet& net, const SenderCase& c) {
  // If the connect fails, answers stay empty, which matches only the kNothing cases.
  PeerRun out;
  const std::vector<uint8_t> file = file_bytes(kPeerFile);
  const int fd = peer_connect(net, c.from);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  if (fd < 0) return out;
  const uint16_t command = c.send == SendKind::kCommand2 ? 2 : 1;
  const uint32_t size =
      c.send == SendKind::kOversize ? 8u * 1024u * 1024u + 1u : static_cast<uint32_t>(file.size());
  send_bytes(fd, head_bytes(command, size));  // a stranger may be gone already
  // Ready, final answer and close need three reads; the fourth is spare. The loop ends early on a
  // timeout or a close.
  for (int reads = 0; reads < 4; ++reads) {
    // After the ready byte in the short case the station waits for the missing byte, so 300 ms is
    // enough to see that no answer comes. The sender then closes first and closed_by_station stays
    // false.
    const bool short_wait = c.send == SendKind::kShortByOne && out.answers.size() == 1;
    const ReadResult r = read_some(fd, short_wait ? 300 : 10000);
    if (r.timed_out) break;  // the station waits: the scripted sender gives up and closes
    if (r.closed) {
      out.closed_by_station = true;
      break;
    }
    out.answers.insert(out.answers.end(), r.bytes.begin(), r.bytes.end());
    // The answers so far are exactly {2} only once, so the body is sent at most once, and never
    // when 02 arrived together with another byte.
    if (out.answers == std::vector<uint8_t>{2}) {
      std::vector<uint8_t> body = file;
      if (c.send == SendKind::kShortByOne) body.pop_back();
      EXPECT_TRUE(send_bytes(fd, body));
    }
  }
  ::close(fd);
  return out;
}

class ScriptedSenders : public CardXferServer, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(ScriptedSenders, AnswerAndStoredCards) {
  const SenderCase& c = GetParam();
  // Cards 1..stored use floor 9999, so rows replaced by the file's floor-12 rows differ from them.
  if (c.stored > 0) sql(cards_sql(1, c.stored));
  build_peer_file(c);
  const PeerRun run = run_sender(net_, c);
  EXPECT_EQ(run.answers, c.answers);
  EXPECT_EQ(run.closed_by_station, c.closed_by_station);
  // Waits for the handler to finish its cleanup, so the received file is gone and the slot freed
  // before they are checked.
  ASSERT_TRUE(tcp_server_wait_idle(20000));
  EXPECT_EQ(stored(), c.stored_after);
  EXPECT_FALSE(std::filesystem::exists(CARD_XFER_RECV_PATH)) << "the received file stays";
  // One free slot: the single connection slot is back.
  EXPECT_EQ(tcp_conn_free_slots(), 1);
}

const std::vector<uint8_t> kMerged = {2, 5};
const std::vector<uint8_t> kFull = {2, 7};
// The ready byte, then 0 for a file that fails the check.
const std::vector<uint8_t> kRefusedFile = {2, 0};
const std::vector<uint8_t> kReadyOnly = {2};
const std::vector<uint8_t> kNothing = {};

// Worked counts: stored 1..3 plus file 3..5 replaces 3 and adds 4 and 5, giving 5. 10000 stored
// plus 10001..20000 gives exactly 20000 and is kept. 10001 stored plus 10002..20001 would give
// 20001, so 07 comes back and the 10001 stay. File 1..100 over 20000 stored only replaces, so the
// count stays 20000.
INSTANTIATE_TEST_SUITE_P(
    Peers, ScriptedSenders,
    ::testing::Values(
        SenderCase{"door_station_adds_and_replaces", kDoorPeerIp, 3, FileKind::kValid, 3, 5,
                   SendKind::kWhole, kMerged, true, 5},
        SenderCase{"perimeter_gate_station", kGatePeerIp, 0, FileKind::kValid, 1, 2,
                   SendKind::kWhole, kMerged, true, 2},
        SenderCase{"exactly_20000_kept", kDoorPeerIp, 10000, FileKind::kValid, 10001, 20000,
                   SendKind::kWhole, kMerged, true, 20000},
        SenderCase{"20001_refused_old_rows_kept", kDoorPeerIp, 10001, FileKind::kValid, 10002,
                   20001, SendKind::kWhole, kFull, true, 10001},
        SenderCase{"replaced_cards_count_once", kDoorPeerIp, 20000, FileKind::kValid, 1, 100,
                   SendKind::kWhole, kMerged, true, 20000},
        SenderCase{"one_byte_short_nothing_merged", kDoorPeerIp, 3, FileKind::kValid, 4, 6,
                   SendKind::kShortByOne, kReadyOnly, false, 3},
        SenderCase{"command_2_unanswered", kDoorPeerIp, 3, FileKind::kValid, 4, 6,
                   SendKind::kCommand2, kNothing, true, 3},
        SenderCase{"management_centre_is_a_stranger", kManageIp, 3, FileKind::kValid, 4, 6,
                   SendKind::kWhole, kNothing, true, 3},
        SenderCase{"indoor_unit_is_a_stranger", kIndoorIp, 3, FileKind::kValid, 4, 6,
                   SendKind::kWhole, kNothing, true, 3},
        SenderCase{"size_over_the_cap", kDoorPeerIp, 3, FileKind::kValid, 4, 6,
                   SendKind::kOversize, kNothing, true, 3},
        SenderCase{"one_bad_row_refuses_all", kDoorPeerIp, 3, FileKind::kBadRow, 4, 6,
                   SendKind::kWhole, kRefusedFile, true, 3},
        SenderCase{"card_as_a_view", kDoorPeerIp, 3, FileKind::kView, 0, 0, SendKind::kWhole,
                   kRefusedFile, true, 3},
        SenderCase{"truncated_file", kDoorPeerIp, 3, FileKind::kTruncated, 4, 600,
                   SendKind::kWhole, kRefusedFile, true, 3},
        SenderCase{"not_a_database", kDoorPeerIp, 3, FileKind::kNotSqlite, 0, 0,
                   SendKind::kWhole, kRefusedFile, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardXferServer, ReceivedRowsReplaceTheirNumbersAndLeaveTheOthers) {
  store(1, CARD_TYPE_USER);
  store(3, CARD_TYPE_PATROL, 7, "1000008000000000000");
  // Card 3 arrives with every column changed, including an AUTH with ':' and ';', so the
  // comparison below shows the whole row was taken over as sent.
  make_card_file(kPeerFile,
                 "INSERT INTO card VALUES(3, 3, 'visitor', '42', 12, '1000000000000000:;0', "
                 "'2020-02-02', '2021-03-03', 'lobby');");
  // Only from and send matter here. build_peer_file is not called, so the hand-made file is sent
  // as it is.
  const PeerRun run =
      run_sender(net_, SenderCase{"", kDoorPeerIp, 0, FileKind::kValid, 0, 0, SendKind::kWhole,
                                  {}, false, 0});
  EXPECT_EQ(run.answers, kMerged);
  ASSERT_TRUE(tcp_server_wait_idle(20000));
  // Card 1 is absent from the file and must survive; card 3 must be the file's row and not a mix
  // of both.
  const auto r = rows("SELECT * FROM card ORDER BY ID");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][0], "1");
  EXPECT_EQ(r[1], (std::vector<std::string>{"3", "3", "visitor", "42", "12", "1000000000000000:;0",
                                            "2020-02-02", "2021-03-03", "lobby"}));
}

TEST_F(CardXferServer, ASecondConnectionWhileOneIsServedIsClosedAtOnce) {
  make_card_file(kPeerFile, cards_sql(1, 4));
  const std::vector<uint8_t> file = file_bytes(kPeerFile);
  const int first = peer_connect(net_, kDoorPeerIp);
  ASSERT_GE(first, 0);
  // Only the head goes first, so the first connection holds the slot with its body still pending.
  ASSERT_TRUE(send_bytes(first, head_bytes(1, static_cast<uint32_t>(file.size()))));
  ASSERT_EQ(read_some(first, 10000).bytes, std::vector<uint8_t>{2});
  // The received file is the station's alone while it arrives.
  struct stat st {};
  ASSERT_EQ(::stat(CARD_XFER_RECV_PATH, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second station while the first is served: it is closed without any answer byte.
  const int second = peer_connect(net_, kGatePeerIp);
  ASSERT_GE(second, 0);
  send_bytes(second, head_bytes(1, static_cast<uint32_t>(file.size())));
  EXPECT_TRUE(read_some(second, 10000).closed);
  ::close(second);

  ASSERT_TRUE(send_bytes(first, file));
  // The first connection still completes. Its four cards land in an empty store, so stored() is 4.
  EXPECT_EQ(read_some(first, 10000).bytes, std::vector<uint8_t>{5});
  ::close(first);
  ASSERT_TRUE(tcp_server_wait_idle(20000));
  EXPECT_EQ(stored(), 4);
}

// The head may arrive in pieces; the station reads exactly its six bytes before answering.
TEST_F(CardXferServer, AHeadInPiecesIsAnswered) {
  make_card_file(kPeerFile, cards_sql(1, 2));
  const std::vector<uint8_t> file = file_bytes(kPeerFile);
  const std::vector<uint8_t> head = head_bytes(1, static_cast<uint32_t>(file.size()));
  const int fd = peer_connect(net_, kDoorPeerIp);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, {head[0], head[1], head[2]}));
  // Three head bytes get no answer within 50 ms.
  EXPECT_TRUE(read_some(fd, 50).timed_out);
  ASSERT_TRUE(send_bytes(fd, {head[3], head[4], head[5]}));
  EXPECT_EQ(read_some(fd, 10000).bytes, std::vector<uint8_t>{2});
  ASSERT_TRUE(send_bytes(fd, file));
  EXPECT_EQ(read_some(fd, 10000).bytes, std::vector<uint8_t>{5});
  ::close(fd);
}

// A peer that sends nothing more is dropped after the time-outs, and the slot is free again.
TEST_F(CardXferServer, ASilentPeerIsDroppedAndTheSlotFreed) {
  // 50 ms for a silent wait against a 20 s deadline, so the drop below comes from the silent wait.
  card_xfer_set_timeouts(50, 20000);
  const int fd = peer_connect(net_, kDoorPeerIp);
  ASSERT_GE(fd, 0);
  // 4096 bytes are announced but none are sent.
  ASSERT_TRUE(send_bytes(fd, head_bytes(1, 4096)));
  EXPECT_EQ(read_some(fd, 10000).bytes, std::vector<uint8_t>{2});
  EXPECT_TRUE(read_some(fd, 10000).closed);
  ::close(fd);
  ASSERT_TRUE(tcp_server_wait_idle(20000));
  EXPECT_FALSE(std::filesystem::exists(CARD_XFER_RECV_PATH));
}

// A trickling peer cannot hold the only slot beyond the transfer's deadline.
TEST_F(CardXferServer, ATricklingPeerMeetsTheTransferDeadline) {
  // A 200 ms deadline with a 5 s silent wait: only the deadline can end a peer that keeps sending.
  card_xfer_set_timeouts(5000, 200);
  const int fd = peer_connect(net_, kDoorPeerIp);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_bytes(fd, head_bytes(1, 4096)));
  EXPECT_EQ(read_some(fd, 10000).bytes, std::vector<uint8_t>{2});
  bool closed = false;
  // One byte about every 20 ms. At most 1000 bytes are sent, fewer than the 4096 announced, so the
  // body never completes and only the deadline closes the connection.
  for (int i = 0; i < 1000 && !closed; ++i) {
    send_bytes(fd, {0});
    closed = read_some(fd, 20).closed;
  }
  EXPECT_TRUE(closed);
  ::close(fd);
  ASSERT_TRUE(tcp_server_wait_idle(20000));
}

// Sender, receiver, card worker and lookups on one store at once: the station copies its own
// cards to itself while the worker registers a card and a lookup runs.
TEST_F(CardXferServer, ACopyMeetsTheCardWorkerAndALookup) {
  // Card 500, which the lookup thread asks for, is among these 1000 and must stay visible the
  // whole time.
  sql(cards_sql(1, 1000));
  ASSERT_EQ(card_msg_init(), 0);
  std::thread worker(Card_Msg_Thread_Fun, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread lookup([&] {
    while (!done.load()) {
      CARD_TABLE_T rec;
      if (card_validate(500, &rec) != 1) ++misses;
    }
  });
  // Cleared so the 0 checked below comes from this copy.
  tcp_client_result.store(kTcpClientNoResult);
  // The station's own sender connects to its own receiver, so both ends work on one store.
  ASSERT_EQ(tcp_client_start(kStationIp), 0);
  const std::vector<uint8_t> data = {0, 1, 1, 0, 1, 0x00, 0x00, 0x30, 0x39};  // card 12345
  CARD_MSG_T m{};
  m.cmd = CARD_MSG_REGISTER;
  m.data = card_msg_data_dup(data.data(), static_cast<uint32_t>(data.size()));
  m.data_len = static_cast<uint32_t>(data.size());
  m.sender_addr[0] = 0x11;
  // The registration goes through the card worker at the same time as the copy.
  ASSERT_EQ(card_snd_msg(1, &m), 0);
  ASSERT_TRUE(tcp_client_wait_idle(20000));
  EXPECT_EQ(tcp_client_result.load(), 0);
  ASSERT_TRUE(tcp_server_wait_idle(20000));
  // The worker is stopped and the queue shut down before the lookup ends, so lookups run through
  // the whole copy and registration.
  card_msg_stop();
  worker.join();
  card_msg_shutdown();
  done = true;
  lookup.join();
  EXPECT_EQ(misses.load(), 0);
  // 1000 copied onto themselves plus card 12345 gives 1001.
  EXPECT_EQ(stored(), 1001);
  EXPECT_EQ(rows("SELECT ID FROM card WHERE ID = 12345").size(), 1u);
}

// Door and perimeter-gate stations of the building network are accepted, including the station's
// own address. The management centre, indoor units, the lift controller, the guard station,
// loopback and foreign addresses are refused.
TEST(CardXferPeer, OnlyDoorAndPerimeterGateStationsOfTheBuildingNetwork) {
  struct Case {
    const char* ip;
    int allowed;
  } cases[] = {
      {kDoorPeerIp, 1}, {kStationIp, 1}, {kGatePeerIp, 1},  {"10.0.2.32", 1},
      {kManageIp, 0},   {kIndoorIp, 0},  {"10.2.192.9", 0},  // lift controller of the unit
      {"10.0.1.1", 0},                                       // guard station
      {"127.2.192.8", 0}, {"192.168.0.1", 0},
  };
  for (const Case& c : cases) {
    // The source port plays no part in the check; any port would do.
    sockaddr_in a = endpoint(c.ip, 40000);
    EXPECT_EQ(tcp_server_peer_allowed(a), c.allowed) << c.ip;
  }
}

}  // namespace
