// The resident directory on the test thread: the object's statements, the whole-table
// operations, and every sync request through resident_frame_deal with its replies taken off
// the send ring and compared with frames written from the frame table. The batch timer runs
// on the manual tick.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "board/board.h"
#include "board/tick.h"
#include "rs_support.h"
#include "runtime/timer.h"

namespace rstest {
namespace {

const uint8_t kCentre[4] = {10, 0, 0, 1};
const uint8_t kStranger[4] = {10, 0, 0, 9};

class Resident : public RsStation {
 protected:
  void SetUp() override {
    RsStation::SetUp();
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    ASSERT_EQ(resident_udp_init(), 0);
  }
  void TearDown() override {
    resident_udp_shutdown();
    Timer_Shutdown();
    RsStation::TearDown();
  }
  void deal(const Bytes& f, const uint8_t* ip = kCentre) {
    resident_frame_deal(f.data(), f.size(), ip);
  }
  std::vector<Bytes> replies() {
    std::vector<Bytes> out;
    RESIDENT_SEND_T e;
    while (resident_ring_take(&e)) {
      EXPECT_EQ(e.port, 8600);
      EXPECT_EQ(Bytes(e.ip, e.ip + 4), Bytes(kCentre, kCentre + 4));
      out.emplace_back(e.data, e.data + e.len);
    }
    return out;
  }
  void step(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      tick_step(1);
      timer_run_pending();
    }
  }
};

TEST_F(Resident, ObjectSelectsInsertsAndRemovesWithAQuoteKept) {
  make_db({{"Anna", "0101"}});
  RESIDENT_T* r = resident_new("O'Hara'; drop table resident; --", "1204");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->insert(r, db_path().c_str()), 0);
  EXPECT_EQ(r->select(r, db_path().c_str()), 0);
  EXPECT_EQ(r->found, 1);
  EXPECT_EQ(r->nop(r, db_path().c_str()), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Anna|0101",
                                               "O'Hara'; drop table resident; --|1204"}));
  EXPECT_EQ(r->remove(r, db_path().c_str()), 0);
  EXPECT_EQ(r->select(r, db_path().c_str()), 0);
  EXPECT_EQ(r->found, 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Anna|0101"}));
  EXPECT_EQ(resident_delete(r), 0);
  EXPECT_EQ(resident_delete(nullptr), -1);
}

TEST_F(Resident, MissingDirectoryIsReportedAndNeverCreated) {
  RESIDENT_T* r = resident_new("Anna", "0101");
  EXPECT_EQ(r->insert(r, db_path().c_str()), -1);
  resident_delete(r);
  EXPECT_EQ(resident_count(), 65534);
  EXPECT_EQ(delete_all_resident(), -ENOENT);
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(Resident, CountAndClearWholeTable) {
  make_db({{"Anna", "0101"}, {"Bert", "0102"}, {"Cleo", "0103"}});
  EXPECT_EQ(resident_count(), 3);
  EXPECT_EQ(delete_all_resident(), 0);
  EXPECT_EQ(resident_count(), 0);
  EXPECT_TRUE(rows().empty());
}

TEST_F(Resident, EscapeKeepsQuotesAndCutsAtFiftyBytesOrANul) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"O'Brien", "O'Brien"},
      {std::string(60, 'x'), std::string(50, 'x')},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[kResidentNameMax + 1];
    size_t n = resident_sql_escape(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(),
                                   out);
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
    EXPECT_EQ(out[n], '\0');
  }
}

TEST_F(Resident, RoomTextIsFourHexDigitsOfTheTwoBytes) {
  char text[5];
  const uint8_t room[2] = {0x12, 0x04};
  resident_room_text(room, text);
  EXPECT_STREQ(text, "1204");
  uint8_t back[2];
  ASSERT_TRUE(resident_room_bytes("a0F9", back));
  EXPECT_EQ(back[0], 0xA0);
  EXPECT_EQ(back[1], 0xF9);
  EXPECT_FALSE(resident_room_bytes("120", back));
  EXPECT_FALSE(resident_room_bytes("12x4", back));
}

// 31 records: the 30th waiting record writes the batch at once, the 31st waits for the end
// of the list. Boxes 186 on the first record of each batch, 187 after each write.
TEST_F(Resident, ThirtyOneRecordsFlushPastTwentyNineAndAtTheEnd) {
  make_db({});
  std::vector<Bytes> rep;
  for (int i = 1; i <= 31; ++i) {
    deal(add(static_cast<uint16_t>(i), 0x01, static_cast<uint8_t>(i), "R" + std::to_string(i)));
    if (i == 29) {
      EXPECT_EQ(resident_pending_count(), 29u);
    }
    for (Bytes& b : replies()) rep.push_back(b);  // the sender's part
  }
  EXPECT_EQ(rows().size(), 30u);
  EXPECT_EQ(resident_pending_count(), 1u);
  deal(add(0xFFFF, 0, 0, ""));
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 31u);
  EXPECT_EQ(r[0], "R1|0101");
  EXPECT_EQ(r[30], "R31|011f");
  EXPECT_EQ(boxes(), (std::vector<Box>{{12, 186, 6000}, {12, 187, 10}, {12, 186, 6000},
                                       {12, 187, 10}}));
  for (Bytes& b : replies()) rep.push_back(b);
  ASSERT_EQ(rep.size(), 32u);
  EXPECT_EQ(rep[0], (Bytes{0x55, 0xAA, 0x07, 0xD0, 0x04, 0x05, 0x06, 0x01, 0x02, 0x03, 0xAA,
                           0x01, 0x00, 0x10, 0x03, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(rep[31], (Bytes{0x55, 0xAA, 0x07, 0xD0, 0x04, 0x05, 0x06, 0x01, 0x02, 0x03, 0xAA,
                            0x01, 0x00, 0x10, 0x03, 0xFF, 0xFF, 0x00, 0x01}));
  step(200);  // the end destroyed the 31st record's timer: nothing runs twice
  EXPECT_EQ(rows().size(), 31u);
  EXPECT_EQ(boxes().size(), 4u);
}

TEST_F(Resident, BatchTimerWritesHundredTicksAfterTheLastRecord) {
  make_db({});
  deal(add(1, 0x01, 0x50, "Anna"));
  step(60);
  deal(add(2, 0x12, 0x04, "Bert"));  // restarts the timer
  step(99);
  EXPECT_TRUE(rows().empty());
  step(1);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Anna|0150", "Bert|1204"}));
  EXPECT_EQ(resident_pending_count(), 0u);
}

// Without a batch timer nothing would write a record whose list end never comes: each such
// record is written at once.
TEST_F(Resident, WithNoFreeTimerRecordsAreWrittenAtOnce) {
  make_db({});
  std::vector<int> taken;
  for (int t; (t = Create_Timer(1000000, [] {}, 0)) >= 0;) taken.push_back(t);
  ASSERT_FALSE(taken.empty());
  deal(add(1, 0x01, 0x50, "Anna"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Anna|0150"}));
  EXPECT_EQ(resident_pending_count(), 0u);
  for (int t : taken) Destroy_Timer(t);
  // With a free slot the next record waits for its timer again.
  deal(add(2, 0x12, 0x04, "Bert"));
  EXPECT_EQ(resident_pending_count(), 1u);
  step(100);
  EXPECT_EQ(rows().size(), 2u);
}

// A record whose insert fails is left out; the others of its batch are stored.
TEST_F(Resident, FailingRecordIsSkippedNotRetriedForEver) {
  make_db({}, "CREATE TRIGGER no_bad BEFORE INSERT ON resident WHEN NEW.Name = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  deal(add(1, 0x01, 0x01, "good1"));
  deal(add(2, 0x01, 0x02, "bad"));
  deal(add(3, 0x01, 0x03, "good2"));
  EXPECT_EQ(resident_batch_write(), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"good1|0101", "good2|0103"}));
  EXPECT_EQ(resident_pending_count(), 0u);
}

// A batch that stores nothing (every insert refused, or the directory read-only) shows the
// loading box but never the "done" box.
TEST_F(Resident, FailedBatchShowsNoDoneBox) {
  make_db({}, "CREATE TRIGGER no_bad BEFORE INSERT ON resident "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  deal(add(1, 0x01, 0x01, "bad1"));
  deal(add(2, 0x01, 0x02, "bad2"));
  resident_batch_write();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(boxes(), (std::vector<Box>{{12, 186, 6000}}));
  // A batch that does store its records says so.
  make_db({});
  deal(add(3, 0x01, 0x03, "good"));
  EXPECT_EQ(resident_batch_write(), 0);
  EXPECT_EQ(boxes(), (std::vector<Box>{{12, 186, 6000}, {12, 186, 6000}, {12, 187, 10}}));
}

// The batch writer holds the directory's lock for its transaction, not for the flush of
// the file systems after it: a count asked during the flush is answered at once.
std::future<void> g_count_asked;
bool g_count_answered_in_flush = false;
void ask_count_during_flush() {
  board_sim_set_sync_fn(nullptr);
  const Bytes f = request(3, 0x12, {});
  g_count_asked =
      std::async(std::launch::async, [f] { resident_frame_deal(f.data(), f.size(), kCentre); });
  // The bound only keeps a lock held over the flush from hanging the test.
  g_count_answered_in_flush =
      g_count_asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(Resident, TheDirectoryAnswersWhileABatchIsFlushed) {
  make_db({{"Anna", "0150"}});
  deal(add(1, 0x01, 0x02, "Bert"));
  replies();
  board_sim_set_sync_fn(ask_count_during_flush);
  EXPECT_EQ(resident_batch_write(), 0);
  board_sim_set_sync_fn(nullptr);
  ASSERT_TRUE(g_count_asked.valid()) << "the batch was not flushed";
  g_count_asked.get();
  EXPECT_TRUE(g_count_answered_in_flush) << "the directory lock was held over the flush";
  EXPECT_EQ(replies(), (std::vector<Bytes>{answer(3, 0x12, {0x00, 0x02})}));
}

TEST_F(Resident, DeleteClearQueryAndCountRepliesByteForByte) {
  make_db({{"Anna", "0150"}, {"O'Brien", "1204"}, {"Cleo", "1505"}});
  deal(request(3, 0x12, {}));
  deal(request(3, 0x10, {0x00, 0x02}));
  deal(request(2, 0x01, {0x12, 0x04, 'O', '\'', 'B', 'r', 'i', 'e', 'n'}));
  deal(request(2, 0x01, {0x12, 0x04, 'N', 'o', 'n', 'e'}));
  deal(request(3, 0x12, {}));
  deal(request(2, 0x10, {}));
  deal(request(3, 0x12, {}));
  std::vector<Bytes> rep = replies();
  std::vector<Bytes> want = {
      answer(3, 0x12, {0x00, 0x03}),
      answer(3, 0x10, {0x00, 0x02, 0x12, 0x04, 'O', '\'', 'B', 'r', 'i', 'e', 'n'}),
      answer(2, 0x01, {0x00}),
      answer(2, 0x01, {0x01}),  // no such resident
      answer(3, 0x12, {0x00, 0x02}),
      answer(2, 0x10, {0x00}),
      answer(3, 0x12, {0x00, 0x00}),
  };
  EXPECT_EQ(rep, want);
  // Golden bytes of the query reply, from the table.
  EXPECT_EQ(want[1], (Bytes{0x55, 0xAA, 0x0F, 0xD0, 0x04, 0x05, 0x06, 0x01, 0x02, 0x03, 0xAA,
                            0x01, 0x03, 0x10, 0x0B, 0x00, 0x02, 0x12, 0x04, 'O', '\'', 'B', 'r',
                            'i', 'e', 'n', 0x01}));
}

// What is dropped without a reply or a change.
TEST_F(Resident, DroppedFrames) {
  make_db({{"Anna", "0150"}});
  struct Case {
    const char* what;
    Bytes frame;
    const uint8_t* ip;
  } cases[] = {
      {"a stranger's clear", request(2, 0x10, {}), kStranger},
      {"shorter than the head", Bytes{0x55, 0xAA, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 3, 0x12},
       kCentre},
      {"a record of three bytes", request(0, 0x10, {0, 1, 2}), kCentre},
      {"a record whose length field exceeds what arrived", request(0, 0x10, {0, 1, 2}, 200),
       kCentre},
      {"a delete without its room", request(2, 0x01, {0x01}), kCentre},
      {"a query of index 0", request(3, 0x10, {0, 0}), kCentre},
      {"a query past the end", request(3, 0x10, {0, 2}), kCentre},
      {"function 1", request(1, 0x10, {}), kCentre},
      {"operation 1 of function 3", request(3, 0x01, {}), kCentre},
      {"an unknown function", request(9, 0x10, {}), kCentre},
      {"an unknown operation", request(2, 0x33, {}), kCentre},
  };
  for (const Case& c : cases) {
    deal(c.frame, c.ip);
    EXPECT_TRUE(replies().empty()) << c.what;
    EXPECT_EQ(resident_pending_count(), 0u) << c.what;
    EXPECT_EQ(rows(), (std::vector<std::string>{"Anna|0150"})) << c.what;
  }
}

// A length field larger than the data that arrived: only the bytes that arrived count.
TEST_F(Resident, NameIsWhatArrivedAndAtMostFiftyBytes) {
  make_db({});
  Bytes f = add(7, 0x02, 0x01, "Short");
  f[14] = 120;
  deal(f);
  deal(add(8, 0x02, 0x02, std::string(80, 'N')));
  deal(add(0xFFFF, 0, 0, ""));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Short|0201", std::string(50, 'N') + "|0202"}));
}

// The send ring holds 30 replies; more are dropped, not written over unsent ones.
TEST_F(Resident, FullRingDropsFurtherReplies) {
  make_db({{"Anna", "0150"}});
  for (int i = 0; i < 35; ++i) deal(request(3, 0x12, {}));
  EXPECT_EQ(replies().size(), 30u);
  deal(request(3, 0x12, {}));
  EXPECT_EQ(replies().size(), 1u);
}

TEST(ResidentSocket, PortTakenGivesBindErrorAndClosesTheSocket) {
  int taken = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8600);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(UdpInit(), -ENOENT);
  EXPECT_EQ(resident_udp_socket(), -1);
  close(taken);
  ASSERT_EQ(UdpInit(), 0);
  EXPECT_GE(resident_udp_socket(), 0);
  resident_udp_shutdown();
  EXPECT_EQ(resident_udp_socket(), -1);
}

}  // namespace
}  // namespace rstest
