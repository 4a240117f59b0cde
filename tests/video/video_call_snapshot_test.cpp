// The call's snapshot with call control and the video sender together: call control on the
// manual tick, driven by the datagrams of the flat's units, switches the station's own media
// table (the real video sender); the test runs the sender's rounds and serves the frames,
// and unit 1 of the flat receives the pictures on the building network. A snapshot asked for
// in a call is taken by the next frame sent in that call, whatever stopped the sending in
// between, and ends with the call.
#include "video_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../call/call_test_support.h"
#include "media/call_media.h"

namespace {

using calltest::B;

class CallSnapshot : public calltest::CallStation {
 protected:
  CallSnapshot() : net_({"10.0.0.100", "10.3.5.2"}) {}
  void SetUp() override {
    calltest::CallStation::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100"), 0);
    video_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind_udp(video_fd_, "0.0.0.0", 8303), 0);
    udp_socket[UDP_SOCK_VIDEO] = video_fd_;
    unit_fd_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(bind_udp(unit_fd_, "10.3.5.2", 8303), 0);  // unit 1 of the flat
    // The station's own switches: the ring and the audio find no device and no player
    // here and do nothing; the video switches are the sender's.
    call_media_install();
  }
  void TearDown() override {
    calltest::CallStation::TearDown();
    if (unit_fd_ >= 0) close(unit_fd_);
    if (video_fd_ >= 0) close(video_fd_);
    udp_socket[UDP_SOCK_VIDEO] = -1;
  }

  // One frame from the service, sent by the sender's next round; what unit 1 received.
  std::vector<Bytes> send_frame(const Bytes& main) {
    EXPECT_EQ(Video_EncodeFlag.load(), 1);
    if (Video_EncodeFlag.load() != 1) return {};  // the round would wait for a start
    rig_.service_takes_command();
    rig_.serve(main, pattern(900, 13, 1));
    EXPECT_TRUE(video_send_round());
    return recv_all(unit_fd_);
  }
  std::string snapshot(int call_id) const {
    return root_.working() + "/snapshot/" + std::to_string(call_id) + ".jpg";
  }
  static Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  BuildingNet net_;
  VideoBlockRig rig_;
  int video_fd_ = -1;
  int unit_fd_ = -1;
};

// What unit 1 does in the call after its reply, until the first frame goes out.
struct Step {
  int ticks;         // ticks first, the unit answering the heartbeat
  uint16_t cmd;      // then this command from the unit
  Bytes data;
};
struct StopCase {
  const char* name;
  Bytes reply;  // the unit's call reply: byte 0 its video flag, byte 2 its video type
  std::vector<Step> steps;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SnapshotAcrossStops : public CallSnapshot,
                            public ::testing::WithParamInterface<StopCase> {};

// The snapshot was asked for (at pick-up, or three seconds into ringing), and sending stopped
// before a frame went out: the unit took no video, held the call, or dropped its video. When
// sending runs again the first frame sent is the call's snapshot, stored under the call's id
// and named in the call's record at the hang-up.
TEST_P(SnapshotAcrossStops, TheNextFrameSentInTheCallIsItsSnapshot) {
  const StopCase& c = GetParam();
  dial_flat();
  from(1, COM_CALLREPLY, c.reply);
  for (const Step& s : c.steps) {
    step_live(s.ticks, {1});
    from(1, s.cmd, s.data);
  }
  ASSERT_EQ(state(), STA_CALLING);
  const int call_id = ConnectStat.Call_Id.load();
  ASSERT_NE(call_id, 0);
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 0);

  const Bytes main = pattern(2401, 7, 3);
  const std::vector<Bytes> got = send_frame(main);
  ASSERT_EQ(got.size(), 3u);  // the main picture in three chunks
  EXPECT_EQ(Bytes(got[0].begin() + 38, got[0].end()), Bytes(main.begin(), main.begin() + 1200));
  EXPECT_EQ(file_bytes(snapshot(call_id)), main);
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 1);
  EXPECT_EQ(ConnectStat.Snap_Size.load(), 2401u);

  // The next frame is sent only: the snapshot stays the first one.
  const Bytes next = pattern(2401, 5, 9);
  EXPECT_EQ(send_frame(next).size(), 3u);
  EXPECT_EQ(file_bytes(snapshot(call_id)), main);

  take();
  handup();
  const auto record = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(record.size(), 1u);
  const Bytes p = record[0].payload();
  ASSERT_EQ(p.size(), 29u);
  EXPECT_EQ(p[0], call_id);
  EXPECT_EQ(p[15], 1);                                // the snapshot byte
  EXPECT_EQ(Bytes(p.begin() + 20, p.begin() + 24), B({0x61, 0x09, 0, 0}));  // its size
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SnapshotAcrossStops,
    ::testing::Values(
        // Picks up a second into ringing without video (the snapshot is asked for at the
        // pick-up and sending stops in the same step), then asks for the main picture.
        StopCase{"pick_up_without_video_then_ask_for_it",
                 B({0, 0, 2}),
                 {{10, COM_PICK, {}}, {5, COM_VIDEOASK, B({1, 0, 2})}}},
        // Rings past the three seconds without video (asked for then), picks up without
        // video, then asks for it.
        StopCase{"ring_past_three_seconds_then_pick_up_without_video",
                 B({0, 0, 2}),
                 {{35, COM_PICK, {}}, {5, COM_VIDEOASK, B({1, 0, 2})}}},
        // Picks up with video (asked for at the pick-up) and holds the call before a frame
        // went out; resumes.
        StopCase{"hold_just_after_the_request_then_resume",
                 B({1, 0, 2}),
                 {{10, COM_PICK, {}}, {0, COM_CALLSUSPENDASK, {}}, {20, COM_CALLREMOVEASK, {}}}},
        // Picks up with video and drops its video before a frame went out; asks again.
        StopCase{"drop_video_then_ask_again",
                 B({1, 0, 2}),
                 {{10, COM_PICK, {}}, {0, COM_VIDEOASK, B({0, 0, 2})},
                  {5, COM_VIDEOASK, B({1, 0, 2})}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request no frame answered ends with its call: the unit picked up without video and the
// call was hung up; a monitoring by the same unit afterwards (which keeps the call id) sends
// its picture but stores nothing as that call's snapshot, and the call's record names none.
TEST_F(CallSnapshot, ARequestEndsWithItsCall) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0, 0, 2}));
  step_live(10, {1});
  from(1, COM_PICK, {});
  ASSERT_EQ(state(), STA_CALLING);
  const int call_id = ConnectStat.Call_Id.load();
  take();
  handup();
  const auto record = sent_cmd(COM_CALLRECORD_UPLOAD);
  ASSERT_EQ(record.size(), 1u);
  ASSERT_EQ(record[0].payload().size(), 16u);  // no snapshot: the first 16 bytes only
  EXPECT_EQ(record[0].payload()[15], 0);
  from(1, COM_HANDUPREPLY, {});
  ASSERT_EQ(state(), STA_NORMALSTANDBY);

  from(1, COM_MONITORASK, B({2}));
  ASSERT_EQ(state(), STA_MONITORSTAT);
  ASSERT_EQ(ConnectStat.Call_Id.load(), call_id);
  EXPECT_EQ(send_frame(pattern(2401, 7, 3)).size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(snapshot(call_id)));
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 0);
  EXPECT_EQ(ConnectStat.Snap_Size.load(), 0u);
}

}  // namespace
