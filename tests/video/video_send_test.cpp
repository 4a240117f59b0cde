// Video to the call's peers: the 8303 datagrams byte for byte at scripted indoor units on a
// real link of the building network, chunking, who gets which picture, quality adaptation,
// no resend of the last frame, the call snapshot, and the block operations.
#include "video_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "media/call_media.h"
#include "net/call_ops.h"
#include "support/eventually.h"

namespace {

class VideoSend : public ::testing::Test {
 protected:
  static std::vector<std::string> peers() {
    return {"10.0.0.100", "10.3.5.2", "10.3.5.34", "10.3.5.66"};
  }
  VideoSend() : net_(peers()) {}
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100"), 0);
    talkback_reset();
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(bind_udp(s, "0.0.0.0", 8303), 0);
    udp_socket[UDP_SOCK_VIDEO] = s;
    const char* ips[3] = {"10.3.5.2", "10.3.5.34", "10.3.5.66"};
    for (int i = 0; i < 3; ++i) {
      unit_[i] = net_.peer_socket(AF_INET, SOCK_DGRAM);
      ASSERT_GE(unit_[i], 0);
      int big = 1 << 20;
      setsockopt(unit_[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
      ASSERT_EQ(bind_udp(unit_[i], ips[i], 8303), 0);
    }
    // The call as call control leaves it: two units want video, one the main picture and
    // one the reduced picture; a third takes audio only.
    Local.Status.store(STA_CALLING);
    ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 1), 0);
    ASSERT_GE(Remote_Add(kUnit2, kUnit2Ip, 1, 1), 0);
    ASSERT_GE(Remote_Add(kUnit3, kUnit3Ip, 1, 0), 0);
    Remote_SetVideoType(kUnit1Ip, 2);
    Remote_SetVideoType(kUnit2Ip, 4);
    Remote_SetVideoType(kUnit3Ip, 2);
    Local.Videonum.store(2);
  }
  void TearDown() override {
    call_media_ops_set(nullptr);
    for (int fd : unit_) close(fd);
    close(udp_socket[UDP_SOCK_VIDEO]);
    udp_socket[UDP_SOCK_VIDEO] = -1;
    talkback_reset();
  }

  TestRoot root_;
  BuildingNet net_;
  VideoBlockRig rig_;
  int unit_[3] = {-1, -1, -1};
};

// The head of chunk `number` of a 2401-byte picture, written from the media head's table.
Bytes golden_head(const uint8_t dest[6], uint8_t stream, uint16_t seq, uint8_t number) {
  Bytes h = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};  // 0 PublicHead
  h.insert(h.end(), dest, dest + 6);                                  // 10 destination
  h.insert(h.end(), {0x32, 0x01, 0x02, 0x00, 0x02, 0x00});            // 16 source
  h.push_back(3);                                                     // 22 kind: video
  h.push_back(stream);                                                // 23 stream type
  h.insert(h.end(), {uint8_t(seq), uint8_t(seq >> 8)});               // 24 frame sequence
  h.insert(h.end(), {0x61, 0x09, 0x00, 0x00});                        // 26 length 2401
  h.insert(h.end(), {0x03, 0x00});                                    // 30 chunk count 3
  h.insert(h.end(), {number, 0x00});                                  // 32 chunk number
  if (number < 3)
    h.insert(h.end(), {0xB0, 0x04});                                  // 34 chunk length 1200
  else
    h.insert(h.end(), {0x01, 0x00});                                  //    the last: 1
  h.insert(h.end(), {0xB0, 0x04});                                    // 36 chunk size 1200
  return h;
}

void expect_picture(const std::vector<Bytes>& got, const uint8_t dest[6], uint8_t stream,
                    uint16_t seq, const Bytes& frame) {
  ASSERT_EQ(got.size(), 3u);
  for (uint8_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(int(k));
    const Bytes& d = got[k - 1];
    ASSERT_EQ(d.size(), 1238u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 38), golden_head(dest, stream, seq, k));
    const size_t n = k < 3 ? 1200 : 1;
    EXPECT_EQ(Bytes(d.begin() + 38, d.begin() + 38 + long(n)),
              Bytes(frame.begin() + (k - 1) * 1200, frame.begin() + (k - 1) * 1200 + long(n)));
    // After a short last chunk only zeros.
    EXPECT_EQ(Bytes(d.begin() + 38 + long(n), d.end()), Bytes(1200 - n, 0));
  }
}

TEST_F(VideoSend, EachUnitGetsItsPictureByteForByte) {
  const Bytes main = pattern(2401, 7, 3), reduced = pattern(2401, 13, 1);
  Start_VideoEncode();
  rig_.serve(main, reduced);
  ASSERT_TRUE(video_send_round());
  expect_picture(recv_all(unit_[0]), kUnit1, 2, 0, main);
  expect_picture(recv_all(unit_[1]), kUnit2, 4, 0, reduced);
  EXPECT_TRUE(recv_all(unit_[2], 100).empty());  // no video flag: nothing
  EXPECT_EQ(g_video_sleeps, 1);                  // the pause after the frame
  EXPECT_EQ(video_send_sequence(), 1);

  // No new frame within the poll time (a stalled or restarting service): nothing goes out,
  // the last picture is not sent again as a new one, and the sequence stays.
  ASSERT_TRUE(video_send_round());
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  EXPECT_TRUE(recv_all(unit_[1], 100).empty());
  EXPECT_EQ(g_video_sleeps, 1 + 500);  // 500 polls of 100 us, no pause
  EXPECT_EQ(video_send_sequence(), 1);
  // The next frame the service makes goes out with the next sequence.
  const Bytes next = pattern(2401, 5, 2), next_reduced = pattern(2401, 9, 4);
  rig_.serve(next, next_reduced);
  ASSERT_TRUE(video_send_round());
  expect_picture(recv_all(unit_[0]), kUnit1, 2, 1, next);
  expect_picture(recv_all(unit_[1]), kUnit2, 4, 1, next_reduced);
}

TEST_F(VideoSend, NothingGoesOutBeforeTheFirstFrameOrWithoutVideoSupport) {
  const Bytes f = pattern(100, 1, 0);
  VideoUdp_Send(f.data(), 100, 2);  // no frame taken yet
  Video_DataReady.store(1);
  Local.Video_Support.store(0);
  VideoUdp_Send(f.data(), 100, 2);
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  Local.Video_Support.store(1);
  VideoUdp_Send(f.data(), 0, 2);  // nothing to send
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  VideoUdp_Send(f.data(), 100, 2);
  EXPECT_EQ(recv_all(unit_[0]).size(), 1u);
}

TEST(VideoChunks, CountAndLastLength) {
  struct {
    uint32_t len;
    uint16_t count, last;
  } cases[] = {{1, 1, 1}, {1200, 1, 1200}, {2400, 2, 1200}, {2401, 3, 1}, {63487, 53, 1087}};
  for (const auto& c : cases) {
    Bytes f(c.len, 0x5A);
    uint8_t d[kVideoDatagram];
    const uint8_t dest[6] = {};
    video_datagram_build(d, dest, 9, 2, f.data(), c.len, c.count);
    EXPECT_EQ(d[30] | d[31] << 8, c.count) << c.len;
    EXPECT_EQ(d[32] | d[33] << 8, c.count) << c.len;
    EXPECT_EQ(d[34] | d[35] << 8, c.last) << c.len;
  }
}

struct DqtCase {
  int viewers;
  uint16_t state;
  uint32_t len;
  int level, want;
};
TEST(VideoQuality, RuleByViewersAndLength) {
  const uint16_t talk = STA_CALLING, other = 3;
  const DqtCase cases[] = {
      {1, talk, 0x3FFF, 5, 6},   {1, talk, 0x4000, 5, 5},   {1, talk, 0x7000, 5, 5},
      {1, talk, 0x7001, 5, 4},   {1, STA_MONITORCALL, 0x7001, 5, 4},
      {1, other, 0x6FFF, 5, 6},  {1, other, 0xB000, 5, 5},  {1, other, 0xB001, 5, 4},
      {2, talk, 0x6FFF, 8, 8},   {2, talk, 60000, 8, 7},    {2, talk, 0xD000, 8, 8},
      {3, talk, 0x5FFF, 3, 4},   {3, talk, 0xC001, 3, 2},   {4, talk, 0x4FFF, 3, 4},
      {4, talk, 0xA001, 0, 0},   {0, talk, 1, 3, 3},        {5, talk, 0xFFFF, 3, 3},
  };
  for (const DqtCase& c : cases)
    EXPECT_EQ(video_dqt_next(c.level, c.len, c.viewers, c.state), c.want)
        << c.viewers << " viewers, state " << c.state << ", length " << c.len;
}

TEST_F(VideoSend, TwoViewersLargeFramesLowerTheLevel) {
  Start_VideoEncode();
  EXPECT_EQ(rig_.block->cmd, VIDEO_CMD_SET_DQT);  // level 8 posted; the QVGA one found it busy
  EXPECT_EQ(rig_.block->cmd_arg, 8);
  rig_.service_takes_command();
  // 60000 bytes on an adaptation frame: sent, and one level down.
  rig_.serve(pattern(60000, 1, 0), pattern(3000, 1, 0));
  ASSERT_TRUE(video_send_round());
  EXPECT_EQ(Local.Video_Quality1.load(), 7);
  EXPECT_EQ(rig_.block->cmd_arg, 7);
  EXPECT_EQ(recv_all(unit_[0]).size(), 50u);
  // 64000 bytes: never sent, one level down on every round.
  for (int want = 6; want >= 4; --want) {
    rig_.service_takes_command();
    rig_.serve(pattern(64000, 1, 0), pattern(3000, 1, 0));
    ASSERT_TRUE(video_send_round());
    EXPECT_EQ(Local.Video_Quality1.load(), want);
    EXPECT_EQ(rig_.block->cmd_arg, want);
  }
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  EXPECT_EQ(video_send_sequence(), 1);
}

TEST_F(VideoSend, TheFirstFrameAdaptsBothLevels) {
  Local.Videonum.store(1);
  Start_VideoEncode();
  rig_.service_takes_command();
  rig_.serve(pattern(40000, 1, 0), pattern(30000, 1, 0));
  ASSERT_TRUE(video_send_round());
  EXPECT_EQ(Local.Video_Quality1.load(), 7);
  EXPECT_EQ(Local.Video_Quality2.load(), 7);
  // The reduced level is not posted to the service.
  EXPECT_EQ(rig_.block->cmd, VIDEO_CMD_SET_DQT);
  EXPECT_EQ(rig_.block->cmd_arg, 7);
}

TEST_F(VideoSend, OverflowInTheBlockIsNotSent) {
  Start_VideoEncode();
  rig_.block->src_len = 65536;
  rig_.block->frame_ready = 1;
  uint8_t main[16], reduced[16];
  uint32_t ml = 5, rl = 5;
  EXPECT_EQ(video_get_frame(main, &ml, reduced, &rl), -1);
  EXPECT_EQ(ml, 65536u);  // the sender sees the size and sends nothing
  EXPECT_EQ(rig_.block->src_len, 0u);
  EXPECT_EQ(rig_.block->frame_ready, 0);
}

TEST_F(VideoSend, SnapshotIsNamedOnlyOnceItsFileExists) {
  ConnectStat.Call_Id.store(17);
  const Bytes main = pattern(2401, 7, 3);
  Start_VideoEncode();
  video_request_snapshot();
  rig_.serve(main, pattern(100, 1, 0));
  ASSERT_TRUE(video_send_round());
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 1);
  EXPECT_EQ(ConnectStat.Snap_Size.load(), 2401u);
  std::ifstream in(root_.working() + "/snapshot/17.jpg", std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), main);

  // A snapshot folder that cannot take the file: the call record names no snapshot.
  ConnectStat.Snap_Flag.store(0);
  ConnectStat.Snap_Size.store(0);
  std::filesystem::remove_all(root_.working() + "/snapshot");
  std::ofstream(root_.working() + "/snapshot") << "in the way";
  ConnectStat.Call_Id.store(18);
  video_request_snapshot();
  rig_.serve(main, pattern(100, 1, 0));
  ASSERT_TRUE(video_send_round());
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 0);
  EXPECT_EQ(ConnectStat.Snap_Size.load(), 0u);
}

// A call's snapshot request that no frame answered (the service was restarting) ends with the
// call: a monitoring after its hang-up, which keeps the call id, stores no picture as that
// call's snapshot and raises no snapshot flag, while its picture still goes out.
TEST_F(VideoSend, ASnapshotRequestEndsWithItsCall) {
  call_media_install();  // the hang-up reaches the sender through the station's own switches
  ConnectStat.Call_Id.store(23);
  ConnectStat.Snap_Flag.store(0);
  ConnectStat.Snap_Size.store(0);
  Start_VideoEncode();
  rig_.service_takes_command();
  video_request_snapshot();
  ASSERT_TRUE(video_send_round());  // no frame comes
  HandUp(0);

  Local.Status.store(STA_MONITORSTAT);
  Start_VideoEncode();  // the monitoring
  rig_.service_takes_command();
  const Bytes main = pattern(2401, 7, 3);
  rig_.serve(main, pattern(2401, 13, 1));
  ASSERT_TRUE(video_send_round());
  expect_picture(recv_all(unit_[0]), kUnit1, 2, 0, main);
  EXPECT_FALSE(std::filesystem::exists(root_.working() + "/snapshot/23.jpg"));
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 0);
  EXPECT_EQ(ConnectStat.Snap_Size.load(), 0u);

  // A request made during the monitoring's own sending is still served.
  video_request_snapshot();
  rig_.serve(main, pattern(2401, 13, 1));
  ASSERT_TRUE(video_send_round());
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(root_.working() + "/snapshot/23.jpg"));
}

// The sender's waits for a frame, for the hang-up test: the first one hands the test a moment
// in the middle of the round.
std::function<void()> g_in_round;
void round_sleep(int64_t) {
  ++g_video_sleeps;
  if (auto fn = std::exchange(g_in_round, nullptr)) fn();
}

// A hang-up while a round is taking its frame: Stop_VideoEncode returns only once that round
// is over, and the frame it took is not sent to peers that are no longer in the call.
TEST_F(VideoSend, AHangUpWaitsForTheRoundInFlightAndNothingLeavesAfterIt) {
  Start_VideoEncode();
  rig_.service_takes_command();
  std::atomic<bool> stop_returned{false};
  bool returned_while_in_round = true;
  std::thread stopper;
  g_in_round = [&] {
    stopper = std::thread([&] {
      Stop_VideoEncode();
      stop_returned = true;
    });
    ASSERT_TRUE(eventually([] { return Video_EncodeFlag.load() == 0; }));
    rig_.serve(pattern(2401, 7, 3), pattern(2401, 13, 1));  // the frame comes in meanwhile
    returned_while_in_round = stop_returned.load();
  };
  video_set_sleep(round_sleep);
  std::thread round([] { video_send_round(); });
  round.join();
  ASSERT_TRUE(stopper.joinable());
  stopper.join();
  EXPECT_FALSE(returned_while_in_round);
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  EXPECT_TRUE(recv_all(unit_[1], 100).empty());
  EXPECT_EQ(video_send_sequence(), 0);
}

// A new call starts with a frame of its own: neither the frame the sender took last in the call
// before nor one the service left in the block then goes out first.
TEST_F(VideoSend, EachCallStartsWithAFreshFrame) {
  const Bytes first = pattern(2401, 7, 3), left = pattern(2401, 5, 9), next = pattern(2401, 3, 1);
  Start_VideoEncode();
  rig_.service_takes_command();
  rig_.serve(first, first);
  ASSERT_TRUE(video_send_round());
  expect_picture(recv_all(unit_[0]), kUnit1, 2, 0, first);
  recv_all(unit_[1]);
  rig_.serve(left, left);  // made just before the hang-up, never taken
  rig_.block->capture_enable = 1;
  Stop_VideoEncode();
  std::thread round([] { video_send_round(); });  // waits for the next call
  ASSERT_TRUE(eventually([&] { return rig_.block->capture_enable == 0; }));
  Start_VideoEncode();
  round.join();
  rig_.service_takes_command();
  ASSERT_TRUE(video_send_round());  // still nothing new
  EXPECT_TRUE(recv_all(unit_[0], 100).empty());
  EXPECT_TRUE(recv_all(unit_[1], 100).empty());
  rig_.serve(next, next);
  ASSERT_TRUE(video_send_round());
  expect_picture(recv_all(unit_[0]), kUnit1, 2, 0, next);
}

int g_lcd_format = 0;
int record_format(int f) {
  g_lcd_format = f;
  return 0;
}

TEST(VideoBlockOps, RequestsAndTheirRefusals) {
  TestRoot root;
  VideoBlockRig rig;
  VIDEO_BLOCK_T* b = rig.block;
  EXPECT_EQ(b->multi_size, 1);
  EXPECT_EQ(video_get_light_level(), 0xFF);
  b->motion_count = 0x1234;
  EXPECT_EQ(video_get_motion_level(), 0x34);

  const uint8_t pairs[20] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(video_set_sensor_regs(10, pairs), -2);
  EXPECT_EQ(b->param[0], 0);
  EXPECT_EQ(video_set_sensor_regs(2, pairs), 0);
  EXPECT_EQ(b->param[0], 1);
  EXPECT_EQ(b->param[1], 2);
  EXPECT_EQ(Bytes(b->param + 2, b->param + 6), (Bytes{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(video_set_sensor_regs(1, pairs), -1);  // the first is still pending

  video_set_lcd_format_hook(record_format);
  EXPECT_EQ(video_set_qvga_dqt(6), 0);
  EXPECT_EQ(video_set_dqt(5), -1);
  EXPECT_EQ(set_video_preview(1), -1);
  EXPECT_EQ(g_lcd_format, 0);  // the LCD stays as it was
  rig.service_takes_command();
  EXPECT_EQ(set_video_preview(1), 0);
  EXPECT_EQ(b->cmd, VIDEO_CMD_SET_PREVIEW);
  EXPECT_EQ(b->cmd_arg, 1);
  EXPECT_EQ(g_lcd_format, 422);
  rig.service_takes_command();
  EXPECT_EQ(set_video_preview(0), 0);
  EXPECT_EQ(g_lcd_format, 565);

  set_video_capture(1);
  EXPECT_EQ(b->capture_enable, 1);
  set_video_capture(0);
  EXPECT_EQ(b->capture_enable, 0);

  // No frame: the caller's buffers and lengths stay as they were.
  uint8_t main[4] = {9, 9, 9, 9}, reduced[4] = {9, 9, 9, 9};
  uint32_t ml = 4, rl = 4;
  EXPECT_EQ(video_get_frame(main, &ml, reduced, &rl), -1);
  EXPECT_EQ(ml, 4u);
  EXPECT_EQ(rl, 4u);
  EXPECT_EQ(main[0], 9);
  // A frame without its reduced copy.
  b->src_len = 3;
  std::memcpy(b->src_jpg, "\x01\x02\x03", 3);
  b->dst_len = 0;
  b->frame_ready = 1;
  EXPECT_EQ(video_get_frame(main, &ml, reduced, &rl), 0);
  EXPECT_EQ(ml, 3u);
  EXPECT_EQ(rl, 0u);
  EXPECT_EQ(main[2], 3);
  EXPECT_EQ(reduced[0], 9);
}

}  // namespace
