// Uploads on the manual tick against a scripted receiver: the start notice, the stream
// packets compared with heads written from the packet table, acknowledgements, repeats and
// give-ups, serial tasks, stale and foreign answers, and the bounds of a task.
#include "filetransfer/ft_support.h"

namespace fttest {
namespace {


const Bytes kCentre = B6(kManageAddr);

class Upload : public FtStation {
 public:
  void run_upload(size_t size, int want_packets);
};


// Bytes 0-34 of a stream packet from the table: prefix, receiver, own address, type 1,
// file id, size, count, number (little-endian).
Bytes packet_head(uint32_t id, uint32_t size, uint16_t count, uint16_t number) {
  Bytes h = B({'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5,  // prefix
               0x11, 0x00, 0x00, 0x00, 0x00, 0x00,                      // the centre
               0x32, 0x01, 0x02, 0x00, 0x02, 0x00,                      // own address
               0x01});
  h = cat(h, le32(id));
  h = cat(h, le32(size));
  h = cat(h, B({count & 0xFF, count >> 8, number & 0xFF, number >> 8}));
  return h;
}

TEST_F(Upload, PacketHeadIsTheTableByteForByte) {
  FILE_STREAM_DATA packet;
  uint8_t data[1024];
  for (int i = 0; i < 1024; ++i) data[i] = static_cast<uint8_t>(i);
  file_stream_encode(&packet, kManageAddr, 0xA1B2C3D4, 0x00012345, 0x0049, 0x0102, data);
  const auto* out = reinterpret_cast<const uint8_t*>(&packet);
  Bytes want = B({'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5, 0x11, 0, 0, 0, 0, 0,
                  0x32, 0x01, 0x02, 0x00, 0x02, 0x00, 0x01, 0xD4, 0xC3, 0xB2, 0xA1, 0x45, 0x23,
                  0x01, 0x00, 0x49, 0x00, 0x02, 0x01});
  EXPECT_EQ(Bytes(out, out + 35), want);
  EXPECT_EQ(Bytes(out + 35, out + 1059), Bytes(data, data + 1024));
}

// A whole upload: start notice, packets acknowledged one by one, end notice, end answer.
void Upload::run_upload(size_t size, int want_packets) {
  Upload& t = *this;
  std::string path = t.make_file("snap.jpg", size);
  ASSERT_EQ(t.add(path, 0x0A0B0C0D, static_cast<uint32_t>(size)), 0);
  auto& sent = t.sent_;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data,
            station_dgram(kCentre, 0x2002, cat(cat(B({6}), le32(0x0A0B0C0D)), le32(size))));
  EXPECT_EQ(sent[0].ip, B4(kManageIp));
  EXPECT_EQ(sent[0].port, 8300);
  t.take();
  t.from_centre(0x2082, cat(B({6}), le32(0x0A0B0C0D)));
  Bytes file = Upload::file_bytes(path);
  Bytes received;
  for (int n = 1; n <= want_packets; ++n) {
    ASSERT_EQ(t.packets_.size(), 1u) << "packet " << n;
    const Packet& p = t.packets_[0];
    EXPECT_EQ(p.data.size(), 1059u);
    EXPECT_EQ(p.port, 8304);
    EXPECT_EQ(p.ip, B4(kManageIp));
    EXPECT_EQ(Bytes(p.data.begin(), p.data.begin() + 35),
              packet_head(0x0A0B0C0D, static_cast<uint32_t>(size), want_packets, n));
    received.insert(received.end(), p.data.begin() + 35, p.data.end());
    t.packets_.clear();
    t.ack(0x0A0B0C0D, static_cast<uint16_t>(n));
  }
  EXPECT_TRUE(t.packets_.empty());
  // Last packet zero-padded behind the file.
  ASSERT_EQ(received.size(), static_cast<size_t>(want_packets) * 1024);
  EXPECT_EQ(Bytes(received.begin(), received.begin() + size), file);
  EXPECT_EQ(Bytes(received.begin() + size, received.end()), Bytes(received.size() - size, 0));
  ASSERT_EQ(t.sent_.size(), 1u);
  EXPECT_EQ(t.sent_[0].data, station_dgram(kCentre, 0x2003,
                                           cat(cat(cat(B({6}), le32(0x0A0B0C0D)), le32(size)),
                                               B({0, 0, 0, 0}))));
  t.take();
  t.from_centre(0x2083, cat(B({6}), cat(le32(0x0A0B0C0D), B({1}))));
  FILE_TRANSFER_VIEW v = file_transfer_view();
  EXPECT_EQ(v.state, FT_IDLE);
  EXPECT_EQ(v.tasks, 0u);
  t.tick(20);
  EXPECT_TRUE(t.sent_.empty());
  EXPECT_TRUE(t.packets_.empty());
}

TEST_F(Upload, TwoThousandFortyEightBytesGoInTwoPackets) { run_upload(2048, 2); }
TEST_F(Upload, OneByteMoreTakesAThirdPacketOfOneFileByte) { run_upload(2049, 3); }
TEST_F(Upload, TheLargestFileGoesInTwoHundredFiftySixPackets) {
  run_upload(262144, 256);
}

TEST_F(Upload, AFileOverTheBufferOrEmptyIsRefusedWhenAdded) {
  std::string path = make_file("big.jpg", 262145);
  EXPECT_EQ(add(path, 1, 262145), -1);
  EXPECT_EQ(add(path, 2, 0), -1);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(file_transfer_view().tasks, 0u);
}

TEST_F(Upload, CallRecordTaskTakesItsCountFromTheSize) {
  // The record's one-byte count reads 0 for 256 packets.
  std::string path = make_file("1.jpg", 262144);
  CALL_FILE_TASK_T t{};
  t.resource_type = 6;
  std::memcpy(t.dest_ip, kManageIp, 4);
  std::memcpy(t.dest_addr, kManageAddr, 6);
  std::snprintf(t.file, sizeof t.file, "%s", path.c_str());
  t.file_id = 77;
  t.size = 262144;
  t.packets = 0;
  file_transfer_list_add_call(&t);
  drain();
  from_centre(0x2082, cat(B({6}), le32(77)));
  ASSERT_EQ(packets_.size(), 1u);
  EXPECT_EQ(packets_[0].data[31], 0x00);
  EXPECT_EQ(packets_[0].data[32], 0x01);  // 256
}

TEST_F(Upload, AckOfAnEarlierPacketIsIgnoredAndThePacketRepeatsAfterFiveTicks) {
  std::string path = make_file("snap.jpg", 3000);
  add(path, 5, 3000);
  from_centre(0x2082, cat(B({6}), le32(5)));
  ack(5, 1);
  tick(2);
  ack(5, 2);
  ASSERT_EQ(packets_.back().number(), 3);
  int64_t sent_at = packets_.back().tick;
  packets_.clear();
  ack(5, 2);  // packet 3 in flight
  EXPECT_TRUE(packets_.empty());
  ack(6, 3);  // another file
  EXPECT_TRUE(packets_.empty());
  tick(4);
  EXPECT_TRUE(packets_.empty());
  tick(1);
  ASSERT_EQ(packets_.size(), 1u);
  EXPECT_EQ(packets_[0].number(), 3);
  EXPECT_EQ(packets_[0].tick, sent_at + 5);
  EXPECT_EQ(file_transfer_view().state, FT_STREAMING);
}

TEST_F(Upload, UnansweredTaskIsDroppedFifteenTicksAfterItsStartAndTheNextStartsAtOnce) {
  std::string a = make_file("a.jpg", 100);
  std::string b = make_file("b.jpg", 200);
  add(a, 1, 100);
  add(b, 2, 200);
  tick(15);
  auto starts = sent_cmd(0x2002);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0].tick, 0);
  EXPECT_EQ(starts[1].tick, 5);
  EXPECT_EQ(starts[2].tick, 10);
  EXPECT_EQ(starts[0].data, starts[2].data);
  // Third run: task 1 given up, task 2's start notice in the same tick.
  EXPECT_EQ(starts[3].tick, 15);
  EXPECT_EQ(starts[3].payload(), cat(cat(B({6}), le32(2)), le32(200)));
  FILE_TRANSFER_VIEW v = file_transfer_view();
  EXPECT_EQ(v.tasks, 1u);
  EXPECT_EQ(v.head_file_id, 2u);
}

TEST_F(Upload, UnackedPacketAndUnansweredEndGiveTheirTaskUp) {
  std::string a = make_file("a.jpg", 100);
  add(a, 1, 100);
  from_centre(0x2082, cat(B({6}), le32(1)));
  tick(15);
  EXPECT_EQ(packets_.size(), 3u);
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);

  take();
  add(a, 2, 100);
  from_centre(0x2082, cat(B({6}), le32(2)));
  ack(2, 1);
  // An end answer with another file id leaves the repeats running.
  from_centre(0x2083, cat(B({6}), cat(le32(3), B({1}))));
  EXPECT_EQ(file_transfer_view().state, FT_END_SENT);
  tick(15);
  EXPECT_EQ(sent_cmd(0x2003).size(), 3u);
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);
  EXPECT_EQ(file_transfer_view().tasks, 0u);
}

// A step whose repeat timer cannot be had gives its task up at once: it would otherwise
// wait for ever for an answer, and every later upload with it.
TEST_F(Upload, WithNoFreeTimerTheTaskIsGivenUpAndLaterUploadsStillGo) {
  std::string a = make_file("a.jpg", 100, 1);
  std::string b = make_file("b.jpg", 200, 2);
  std::string c = make_file("c.jpg", 300, 3);
  struct Case {
    const char* what;
    bool fill_before_first;  // else only after the first task's start notice went out
  };
  for (const Case& k : {Case{"pool full before the upload", true},
                        Case{"pool full while the first task waits", false}}) {
    SCOPED_TRACE(k.what);
    take();
    FullTimerPool full;
    if (!k.fill_before_first) full.release();
    add(a, 1, 100);
    if (!k.fill_before_first) {
      FullTimerPool rest;  // the first task holds its timer; the second finds none
      add(b, 2, 200);
      tick(15);  // the first task's third run gives it up; the second starts without a timer
      EXPECT_EQ(sent_cmd(0x2002).size(), 4u);
      EXPECT_EQ(file_transfer_view().state, FT_IDLE);
      EXPECT_EQ(file_transfer_view().tasks, 0u);
    } else {
      EXPECT_EQ(sent_cmd(0x2002).size(), 1u);
      EXPECT_EQ(file_transfer_view().state, FT_IDLE);
      EXPECT_EQ(file_transfer_view().tasks, 0u);
    }
    full.release();
    // Slots free again: the next upload goes out and runs to its end.
    take();
    packets_.clear();
    add(c, 3, 300);
    ASSERT_EQ(sent_cmd(0x2002).size(), 1u);
    EXPECT_EQ(sent_cmd(0x2002)[0].payload(), cat(cat(B({6}), le32(3)), le32(300)));
    from_centre(0x2082, cat(B({6}), le32(3)));
    ASSERT_EQ(packets_.size(), 1u);
    ack(3, 1);
    from_centre(0x2083, cat(B({6}), cat(le32(3), B({1}))));
    EXPECT_EQ(file_transfer_view().state, FT_IDLE);
    EXPECT_EQ(file_transfer_view().tasks, 0u);
  }
}

TEST_F(Upload, SecondUploadStartsOnlyWhenTheFirstHasEnded) {
  std::string a = make_file("a.jpg", 10, 1);
  std::string b = make_file("b.jpg", 20, 2);
  add(a, 1, 10);
  add(b, 2, 20);
  EXPECT_EQ(sent_cmd(0x2002).size(), 1u);
  from_centre(0x2082, cat(B({6}), le32(1)));
  ack(1, 1);
  EXPECT_EQ(sent_cmd(0x2002).size(), 1u);
  from_centre(0x2083, cat(B({6}), cat(le32(1), B({1}))));
  auto starts = sent_cmd(0x2002);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].payload(), cat(cat(B({6}), le32(2)), le32(20)));
  packets_.clear();
  from_centre(0x2082, cat(B({6}), le32(2)));
  ASSERT_EQ(packets_.size(), 1u);
  EXPECT_EQ(Bytes(packets_[0].data.begin() + 35, packets_[0].data.begin() + 55), file_bytes(b));
  ack(2, 1);
  from_centre(0x2083, cat(B({6}), cat(le32(2), B({1}))));
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);
  tick(20);
  EXPECT_EQ(sent_cmd(0x2002).size(), 2u) << "the first task is never restarted";
}

TEST_F(Upload, StaleAndForeignAnswersChangeNothing) {
  // Idle: a start answer does nothing.
  from_centre(0x2082, cat(B({6}), le32(1)));
  EXPECT_TRUE(packets_.empty());
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);

  std::string a = make_file("a.jpg", 2000);
  add(a, 1, 2000);
  // A start answer from another device (a genuine unit) is not the receiver's.
  from(1, 0x2082, cat(B({6}), le32(1)));
  EXPECT_TRUE(packets_.empty());
  from_centre(0x2082, cat(B({6}), le32(1)));
  ASSERT_EQ(packets_.size(), 1u);
  packets_.clear();
  // Streaming: a second start answer changes nothing.
  from_centre(0x2082, cat(B({6}), le32(1)));
  EXPECT_TRUE(packets_.empty());
  // An acknowledgement from another IPv4 is not taken.
  ack(1, 1, unit_ip(1));
  EXPECT_TRUE(packets_.empty());
  EXPECT_EQ(file_transfer_view().head_packet_no, 1);
  ack(1, 1);
  ASSERT_EQ(packets_.size(), 1u);
  EXPECT_EQ(packets_[0].number(), 2);
  ack(1, 2);
  // An end answer from another device leaves the task.
  from(1, 0x2083, cat(B({6}), cat(le32(1), B({1}))));
  EXPECT_EQ(file_transfer_view().state, FT_END_SENT);
  from_centre(0x2083, cat(B({6}), cat(le32(1), B({1}))));
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);
}

TEST_F(Upload, ShortAcknowledgementsAndAnswersAreDropped) {
  std::string a = make_file("a.jpg", 2000);
  add(a, 1, 2000);
  from_centre(0x2082, B({6, 1, 0}));  // file id cut off
  EXPECT_TRUE(packets_.empty());
  from_centre(0x2082, cat(B({6}), le32(1)));
  packets_.clear();
  Bytes d = ack_dgram(1, 1);
  File_Stream_Ack_Deal(d.data(), kManageIp, kOwnIp, 8304, 34);
  drain_files();
  EXPECT_TRUE(packets_.empty());
}

TEST_F(Upload, UnreadableFileDropsItsTaskAndTheNextGoes) {
  std::string a = make_file("a.jpg", 100);
  std::string b = make_file("b.jpg", 100);
  add(a, 1, 100);
  add(b, 2, 100);
  std::filesystem::remove(a);
  from_centre(0x2082, cat(B({6}), le32(1)));
  EXPECT_TRUE(packets_.empty());
  auto starts = sent_cmd(0x2002);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(file_transfer_view().head_file_id, 2u);
  tick(4);
  // The dropped task's timer is gone: task 2's start repeats at 5, not earlier.
  EXPECT_EQ(sent_cmd(0x2002).size(), 2u);
}

TEST_F(Upload, FileIdsCountUpFromTheSeed) {
  uint32_t a = file_id_next();
  uint32_t b = file_id_next();
  EXPECT_EQ(b, a + 1);
  file_transfer_list_init();
  EXPECT_LT(file_id_next(), 200u);
}

}  // namespace
}  // namespace fttest
