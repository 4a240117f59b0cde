// The capture device's debugging routines on the simulated camera: the buffer dumps, the
// sensor id, the crop zoom, stopping capture and the small encode size.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_camera.h"
#include "lumivex/v4l_capture.h"
#include "support/test_root.h"

namespace {

// Reads a whole file into bytes; a missing file gives an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fixture: the manual camera clock produces frames only on sim_camera_next_frame, the sleep hook
// returns at once, and the device is opened with InitV4LDevice(2); TearDown closes it and restores
// the hooks.
class V4LDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_camera_clock_manual(true);
    lumivex_set_sleep([](int64_t) {});
    ASSERT_EQ(InitV4LDevice(2), 0u);
  }
  void TearDown() override {
    // The simulated driver keeps its crop window across opens: the whole picture again for
    // the tests that follow.
    while (ZoomOutV4L() == 0) {
    }
    FinializeV4LDevice();
    lumivex_set_sleep(nullptr);
    sim_camera_clock_manual(false);
  }
  // Returns the current crop rectangle; every call also checks that QueryV4LZoomInfo succeeded.
  CAM_RECT_T crop() {
    CAM_CROPCAP_T cap{};
    CAM_CROP_T c{};
    EXPECT_EQ(QueryV4LZoomInfo(&cap, &c), 0);
    return c.c;
  }
  TestRoot root_;
};

// The packet dump is one 640x480 frame at two bytes a pixel, 614400 bytes, and must show test card
// 1. The difference dump must return the same length as the size of Diff.bin.
TEST_F(V4LDebug, DumpsHoldTheFrameAndTheDifferenceBuffer) {
  ASSERT_EQ(StartV4LCapture(), 0u);
  sim_camera_next_frame();
  uint8_t* frame = nullptr;
  int64_t t = 0;
  uint32_t phys = 0;
  ASSERT_EQ(wait_v4l_frame(&frame, &t, &phys), 0u);
  ASSERT_EQ(DumpV4LPacket(), 640 * 480 * 2);
  const std::vector<uint8_t> pb = read_file(root_.working() + "/DumpPacket.pb");
  ASSERT_EQ(pb.size(), 640u * 480 * 2);
  EXPECT_EQ(sim_test_card_number(pb.data(), 640, 480, 640), 1) << "the camera's first frame";
  const long diff = DumpV4LDiff();
  ASSERT_GT(diff, 0);
  EXPECT_EQ(std::filesystem::file_size(root_.working() + "/Diff.bin"), static_cast<size_t>(diff));
}

// Two frames are taken, with the first released by TriggerV4LNextFrame, so the driver has a
// difference to report. QueryV4LPacketInfo then fills entry 0 for the frame and entry 1 for the
// difference, and prints one line for each.
TEST_F(V4LDebug, PacketInformationOfTheFrameAndItsDifference) {
  ASSERT_EQ(StartV4LCapture(), 0u);
  uint8_t* frame = nullptr;
  int64_t t = 0;
  uint32_t phys = 0;
  for (int i = 0; i < 2; ++i) {  // the second frame has a difference to the first
    sim_camera_next_frame();
    ASSERT_EQ(wait_v4l_frame(&frame, &t, &phys), 0u);
    if (i == 0) {
      ASSERT_EQ(TriggerV4LNextFrame(), 0u);
    }
  }
  const V4L_STATE_T s = v4l_state();
  int diff_size = 0;
  // The difference size is read straight from the driver, to check info[1].length against it.
  ASSERT_EQ(board_ioctl(s.fd, CAM_DIFF_SIZE, &diff_size), 0);
  ASSERT_GT(diff_size, 0);
  CAM_PACKET_INFO_T info[2] = {};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(QueryV4LPacketInfo(info), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(info[0].frame, 1u);
  EXPECT_EQ(static_cast<int>(info[0].offset), s.frame_offset);
  // Offsets are relative to the mapped region, so map plus offset must equal the pointer that
  // wait_v4l_frame returned.
  EXPECT_EQ(s.map + info[0].offset, frame) << "the packet is the frame the service got";
  const auto captured = static_cast<uint32_t>(sim_camera_frames_captured());
  EXPECT_EQ(info[0].sequence, captured);
  EXPECT_EQ(s.map + info[1].offset, s.diff);
  EXPECT_EQ(static_cast<int>(info[1].length), diff_size);
  EXPECT_EQ(info[1].sequence, captured);
  char line[128];
  std::snprintf(line, sizeof line, "packet info: frame=1 offset=%u length=%u sequence=%u\n",
                info[0].offset, info[0].length, captured);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  std::snprintf(line, sizeof line, "diff packet info: frame=1 offset=%u length=%d sequence=%u\n",
                info[1].offset, diff_size, captured);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(V4LDebug, SensorIdStopAndSmallEncodeSize) {
  int id = 0;
  ASSERT_EQ(QueryV4LSensorId(&id), 0);
  EXPECT_EQ(id, 0x3005);
  // A null output pointer is rejected with -1, even on an open device.
  EXPECT_EQ(QueryV4LSensorId(nullptr), -1);
  // The current buffer is queued again at 320x240: the next frame comes at that size.
  ASSERT_EQ(StartV4LCapture(), 0u);
  ASSERT_EQ(SwitchV4L320x240(), 0u);
  EXPECT_EQ(v4l_state().queue.width, 320);
  EXPECT_EQ(v4l_state().queue.height, 240);
  // 320 x 240 x 2 gives 153600 bytes a frame.
  EXPECT_EQ(v4l_state().frame_size, 320 * 240 * 2);
  sim_camera_next_frame();
  uint8_t* frame = nullptr;
  int64_t t = 0;
  uint32_t phys = 0;
  ASSERT_EQ(wait_v4l_frame(&frame, &t, &phys), 0u);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(sim_test_card_number(frame, 320, 240, 320), 1) << "a 320x240 picture";
  EXPECT_EQ(sim_camera_capture_switch(), 0) << "capture runs";
  EXPECT_EQ(StopV4LCapture(), 0u);
  EXPECT_EQ(sim_camera_capture_switch(), -1) << "the device was told to stop";
}

// Each zoom step changes the crop by 40 pixels left and right and 30 top and bottom, keeping it
// centred: 640x480, then 560x420, then 480x360. Zooming out at full size fails with -1.
TEST_F(V4LDebug, ZoomStepsTheCropWindowBetweenAQuarterAndTheWhole) {
  struct Step {
    int (*zoom)();
    int result;
    CAM_RECT_T after;
  } steps[] = {
      {ZoomOutV4L, -1, {0, 0, 640, 480}},  // already the whole picture
      {ZoomInV4L, 0, {40, 30, 560, 420}},
      {ZoomInV4L, 0, {80, 60, 480, 360}},
      {ZoomOutV4L, 0, {40, 30, 560, 420}},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.zoom(), s.result);
    const CAM_RECT_T c = crop();
    EXPECT_EQ(c.left, s.after.left);
    EXPECT_EQ(c.top, s.after.top);
    EXPECT_EQ(c.width, s.after.width);
    EXPECT_EQ(c.height, s.after.height);
  }
  int in = 0;
  while (ZoomInV4L() == 0) ++in;
  EXPECT_EQ(crop().width, 160u) << "a quarter of the full width at most";
  EXPECT_EQ(in, 5);
}

// With no device open, each int routine returns -1 and StopV4LCapture returns V4L_ERR_SWITCH.
TEST(V4LDebugClosed, WithoutTheDeviceEveryRoutineFails) {
  TestRoot root;
  int id = 0;
  EXPECT_EQ(DumpV4LPacket(), -1);
  EXPECT_EQ(DumpV4LDiff(), -1);
  EXPECT_EQ(QueryV4LSensorId(&id), -1);
  CAM_PACKET_INFO_T info[2];
  EXPECT_EQ(QueryV4LPacketInfo(info), -1);
  EXPECT_EQ(ZoomInV4L(), -1);
  EXPECT_EQ(StopV4LCapture(), V4L_ERR_SWITCH);
}

}  // namespace
