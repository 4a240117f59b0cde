// The video service's real loop on the simulated camera and engine, one frame at a time on
// the manual frame clock: what it puts into the block, what it does with the requests and
// commands it finds there, and how it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_camera.h"
#include "lumivex/jpeg_enc.h"
#include "lumivex/lumivex.h"
#include "lumivex/v4l_capture.h"
#include "lumivex_fixture.h"
#include "support/test_root.h"

namespace {

int g_sleeps = 0;
void count_sleep(int64_t) { ++g_sleeps; }
// The launcher's stop, arriving in the fifth pause of a frame wait.
void sigterm_in_fifth_sleep(int64_t) {
  if (++g_sleeps == 5) std::raise(SIGTERM);
}

class Lumivex : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = test_block_create();
    ASSERT_NE(block_, nullptr);
    sim_camera_clock_manual(true);
    lumivex_set_sleep(count_sleep);
    g_sleeps = 0;
    ASSERT_EQ(lumivex_start(), kLumivexContinue);
  }
  void TearDown() override {
    sim_camera_fail_sync(0, 0);
    sim_camera_fail_queue(0, 0);
    lumivex_shutdown();
    lumivex_set_sleep(nullptr);
    sim_camera_clock_manual(false);
    shmdt(block_);
  }
  int frame(int periods = 1) {
    sim_camera_next_frame(periods);
    return lumivex_frame();
  }
  // The main program's taking of a frame, as the block's protocol says.
  void take() {
    block_->frame_ready = 0;
    block_->src_len = 0;
    block_->dst_len = 0;
  }
  std::vector<std::string> snapshots() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root_.working() + "/snapshot", ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TestRoot root_;
  VIDEO_BLOCK_T* block_ = nullptr;
};

TEST_F(Lumivex, ServesEachFrameWithItsReducedCopy) {
  EXPECT_EQ(block_->y_average, 0xFF);
  EXPECT_TRUE(std::filesystem::is_directory(root_.working() + "/snapshot"));
  block_->capture_enable = 1;
  block_->multi_size = 1;
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(frame(), kLumivexContinue);
    ASSERT_EQ(block_->frame_ready, 1);
    ASSERT_GT(block_->src_len, 0u);
    EXPECT_NE(block_->src_jpg[block_->src_len - 1], 0);  // trailing zeros dropped
    const DecodedPicture main = decode_luma(block_->src_jpg, block_->src_len);
    EXPECT_EQ(main.width, 640);
    EXPECT_EQ(main.height, 480);
    EXPECT_EQ(main.number(), n);
    ASSERT_GT(block_->dst_len, 0u);
    const DecodedPicture reduced = decode_luma(block_->dst_jpg, block_->dst_len);
    EXPECT_EQ(reduced.width, 320);
    EXPECT_EQ(reduced.height, 240);
    EXPECT_EQ(reduced.number(), n);
    take();
  }
  EXPECT_EQ(lumivex_frame_counter(), 3);
}

TEST_F(Lumivex, WithCaptureOffThePictureStaysButRequestsAreServed) {
  block_->capture_enable = 0;
  block_->multi_size = 1;
  block_->param[1] = 1;
  block_->param[2] = 0x3A;
  block_->param[3] = 0x5C;
  block_->param[0] = 1;
  block_->cmd_arg = 4;
  block_->cmd = VIDEO_CMD_QVGA_DQT;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->frame_ready, 0);
  EXPECT_EQ(block_->src_len, 0u);
  EXPECT_EQ(block_->dst_len, 0u);
  EXPECT_EQ(block_->param[0], 0);
  EXPECT_EQ(sim_camera_sensor_reg(0x3A), 0x5C);
  EXPECT_EQ(block_->cmd, 0);
  EXPECT_EQ(lumivex_main_level(), 8);  // the reduced picture's level is only logged
}

TEST_F(Lumivex, MotionAtTheNinthAndNineteenthFrameBrightnessAtTheTwentieth) {
  ASSERT_EQ(sim_camera_scene_set(false, 64), 0);
  for (int n = 1; n <= 20; ++n) {
    block_->motion_count = -7;
    ASSERT_EQ(frame(), kLumivexContinue);
    SCOPED_TRACE(n);
    if (n == 9 || n == 19) {
      EXPECT_GT(block_->motion_count, 0);
    } else {
      EXPECT_EQ(block_->motion_count, -7);
    }
    if (n < 20) {
      EXPECT_EQ(block_->y_average, 0xFF);
    }
  }
  EXPECT_EQ(block_->y_average, sim_camera_sensor_reg(0x88));
  EXPECT_LT(block_->y_average, 0x80);  // a dim scene
  EXPECT_EQ(lumivex_frame_counter(), 0);
  // A still scene shows no motion.
  ASSERT_EQ(sim_camera_scene_set(true, 64), 0);
  for (int n = 1; n <= 9; ++n) ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->motion_count, 0);
}

struct RegCase {
  const char* name;
  uint8_t pairs;  // param[1]
  int writes;     // registers written
};
class LumivexRegs : public Lumivex, public ::testing::WithParamInterface<RegCase> {};

TEST_P(LumivexRegs, WritesAtMostNinePairsAndClearsTheRequest) {
  const RegCase& c = GetParam();
  for (int k = 0; k < 9; ++k) {
    block_->param[2 + 2 * k] = static_cast<uint8_t>(0x50 + k);
    block_->param[3 + 2 * k] = static_cast<uint8_t>(0xA0 + k);
  }
  // Behind the ninth pair lie the command and its argument: never a register pair.
  block_->cmd = 0x40;
  block_->cmd_arg = 0x99;
  block_->param[1] = c.pairs;
  block_->param[0] = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->param[0], 0);
  int written = 0;
  for (int k = 0; k < 9; ++k) written += sim_camera_sensor_reg(uint8_t(0x50 + k)) == 0xA0 + k;
  EXPECT_EQ(written, c.writes);
  EXPECT_NE(sim_camera_sensor_reg(0x40), 0x99);
  EXPECT_EQ(block_->cmd, 0x40);  // an unknown command stays in its slot
}
INSTANTIATE_TEST_SUITE_P(Pairs, LumivexRegs,
                         ::testing::Values(RegCase{"none", 0, 0}, RegCase{"two", 2, 2},
                                           RegCase{"nine", 9, 9}, RegCase{"twelve", 12, 9}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Lumivex, QualityCommandsLoadTheLevelAndRefuseNine) {
  uint8_t want_l[64], want_c[64], got_l[64], got_c[64];
  block_->capture_enable = 1;
  block_->multi_size = 1;
  block_->cmd_arg = 5;
  block_->cmd = VIDEO_CMD_SET_DQT;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->cmd, 0);
  EXPECT_EQ(lumivex_main_level(), 5);
  // The reduced picture was encoded at level 8 in between; the main level is back.
  ASSERT_EQ(frame(), kLumivexContinue);
  quant_tables_row_major(5, want_l, want_c);
  sim_jpeg_engine_tables(got_l, got_c);
  EXPECT_EQ(std::memcmp(want_l, got_l, 64), 0);
  EXPECT_EQ(std::memcmp(want_c, got_c, 64), 0);

  block_->cmd_arg = 9;
  block_->cmd = VIDEO_CMD_SET_DQT;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->cmd, 0);
  EXPECT_EQ(lumivex_main_level(), 5);
  sim_jpeg_engine_tables(got_l, got_c);
  EXPECT_EQ(std::memcmp(want_l, got_l, 64), 0);
}

TEST_F(Lumivex, PreviewCommandSwitchesTheCameraPreview) {
  for (uint8_t arg : {uint8_t{7}, uint8_t{0}, uint8_t{1}}) {
    block_->cmd_arg = arg;
    block_->cmd = VIDEO_CMD_SET_PREVIEW;
    ASSERT_EQ(frame(), kLumivexContinue);
    EXPECT_EQ(block_->cmd, 0);
    EXPECT_EQ(sim_camera_preview(), arg ? 1 : 0);
  }
}

TEST_F(Lumivex, SnapshotWaitsForCommandOneAndStoresTheFrame) {
  // Frozen at 2026-12-15 12:00 UTC: the name takes the local date, 15 December in every zone
  // from UTC-11 to UTC+11.
  timeval tv{1797292800 + 12 * 3600, 0};
  board_sim_clock_freeze(&tv);
  block_->capture_enable = 1;
  block_->snapshot = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->snapshot, 1);  // pending without command 1
  EXPECT_TRUE(snapshots().empty());
  take();
  block_->cmd_arg = 8;
  block_->cmd = VIDEO_CMD_SET_DQT;
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->snapshot, 0);
  const std::vector<std::string> files = snapshots();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], ".dsc.idx");
  EXPECT_EQ(files[1], "VUQ1215001.jpg");  // no index yet: the first is 001
  std::vector<uint8_t> stored(block_->src_len);
  FILE* f = std::fopen((root_.working() + "/snapshot/" + files[1]).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(stored.data(), 1, stored.size() + 1, f), stored.size());
  std::fclose(f);
  EXPECT_EQ(std::memcmp(stored.data(), block_->src_jpg, stored.size()), 0);
  EXPECT_EQ(decode_luma(stored.data(), stored.size()).number(), 2);
  board_sim_clock_thaw();
}

TEST_F(Lumivex, SigtermEndsWithStatusZeroAfterTheFrame) {
  block_->capture_enable = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  std::raise(SIGTERM);
  EXPECT_EQ(lumivex_frame(), 0);
  EXPECT_EQ(lumivex_block(), nullptr);  // detached
  // The lock is free: the service never ends while holding it.
  sembuf op{0, -1, static_cast<short>(IPC_NOWAIT | SEM_UNDO)};
  EXPECT_EQ(semop(block_->semID, &op, 1), 0);
  op.sem_op = 1;
  semop(block_->semID, &op, 1);
}

// A stop asked for while the camera delivers nothing (no frame comes, or the driver keeps
// failing) is a requested stop like any other: status 0, at the next try of the wait.
struct StallCase {
  const char* name;
  int sync_errno;  // 0: no frame on the clock (EAGAIN)
};
class LumivexStall : public Lumivex, public ::testing::WithParamInterface<StallCase> {};

TEST_P(LumivexStall, SigtermEndsWithStatusZero) {
  block_->capture_enable = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  if (GetParam().sync_errno) sim_camera_fail_sync(GetParam().sync_errno, 1000);
  lumivex_set_sleep(sigterm_in_fifth_sleep);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(lumivex_frame(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_sleeps, 5);  // no further try after the stop
  EXPECT_EQ(lumivex_block(), nullptr);
  EXPECT_NE(out.find("lumivex received SIGTERM(15)!!!"), std::string::npos) << out;
  EXPECT_EQ(out.find("fail sync"), std::string::npos) << out;  // a stop, not a camera failure
}
INSTANTIATE_TEST_SUITE_P(Stalls, LumivexStall,
                         ::testing::Values(StallCase{"no_frame", 0}, StallCase{"driver_errors", EIO}),
                         [](const auto& i) { return std::string(i.param.name); });

// A hard error of the driver is no frame: its buffer still holds an earlier capture. The
// service publishes only pictures the camera really took: after a few errors the next
// capture; when the errors go on, nothing, and it ends with a failure (the launcher starts it
// again). Either way the errors are logged.
struct HardErrorCase {
  const char* name;
  int errors;      // syncs answered EIO in a row
  int status;      // what the frame round returns
  int published;   // the card number published after the errors, 0: none
};
class LumivexHardError : public Lumivex, public ::testing::WithParamInterface<HardErrorCase> {};

TEST_P(LumivexHardError, NoPictureWithoutACapture) {
  const HardErrorCase& c = GetParam();
  block_->capture_enable = 1;
  block_->multi_size = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  ASSERT_EQ(decode_luma(block_->src_jpg, block_->src_len).number(), 1);
  take();
  sim_camera_fail_sync(EIO, c.errors);
  sim_camera_next_frame();  // a frame is due once the driver answers again
  ::testing::internal::CaptureStdout();
  int status = kLumivexContinue;
  std::vector<int> published;
  // Rounds until one publishes or the service ends; every picture published must be the
  // camera's newest capture.
  for (int round = 0; round < 150 && status == kLumivexContinue && published.empty(); ++round) {
    status = lumivex_frame();
    if (block_->frame_ready) {
      const int n = decode_luma(block_->src_jpg, block_->src_len).number();
      EXPECT_EQ(n, static_cast<int>(sim_camera_frames_captured())) << "round " << round;
      EXPECT_EQ(decode_luma(block_->dst_jpg, block_->dst_len).number(), n);
      published.push_back(n);
      take();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(published, c.published ? std::vector<int>{c.published} : std::vector<int>{});
  EXPECT_NE(out.find(": V4L sync frame = 1 error: "), std::string::npos) << out;
  EXPECT_EQ(out.find("Read V4L Error") != std::string::npos, c.status == 1) << out;
}
INSTANTIATE_TEST_SUITE_P(
    Errors, LumivexHardError,
    ::testing::Values(HardErrorCase{"one", 1, kLumivexContinue, 2},
                      HardErrorCase{"ninety_nine", 99, kLumivexContinue, 2},
                      HardErrorCase{"for_good", 1000, 1, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The camera's error begins after a frame was taken and before its buffer is given back: the
// release's sync fails through all its tries. The buffer is queued again all the same, so the
// next wait can only return a new capture, never the picture already published; a glitch that
// ends within that wait costs no restart. Only a buffer the driver refuses to queue again (or
// an error that outlasts the wait as well) ends the service with a failure.
struct ReleaseErrorCase {
  const char* name;
  int errors;               // syncs answered EIO in a row, from the release of frame 2 on
  int queue_refusals;       // queueings refused after that
  std::vector<int> status;  // what the rounds return, until one ends the service
  std::vector<int> published;  // card numbers published, in order
  const char* ending;       // what the service's end says, or "" while it runs on
};
class LumivexReleaseError : public Lumivex, public ::testing::WithParamInterface<ReleaseErrorCase> {};

TEST_P(LumivexReleaseError, NoPictureIsPublishedTwice) {
  const ReleaseErrorCase& c = GetParam();
  block_->capture_enable = 1;
  block_->multi_size = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  std::vector<int> published{decode_luma(block_->src_jpg, block_->src_len).number()};
  take();
  // Frame 2's wait runs as usual; the error begins with the sync of its release.
  sim_camera_fail_sync(EIO, c.errors, 1);
  sim_camera_fail_queue(EINVAL, c.queue_refusals);
  ::testing::internal::CaptureStdout();
  std::vector<int> status;
  for (int round = 0; round < 3 && (status.empty() || status.back() == kLumivexContinue); ++round) {
    status.push_back(frame());
    if (block_->frame_ready) {
      const int n = decode_luma(block_->src_jpg, block_->src_len).number();
      EXPECT_EQ(decode_luma(block_->dst_jpg, block_->dst_len).number(), n);
      published.push_back(n);
      take();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, c.status) << out;
  EXPECT_EQ(published, c.published) << out;
  // The release's failure is logged, with the buffer it gave back.
  EXPECT_NE(out.find("TriggerV4LNextFrame: V4L fail sync frame = 1 "), std::string::npos) << out;
  if (*c.ending) {
    EXPECT_NE(out.find(c.ending), std::string::npos) << out;
    EXPECT_EQ(lumivex_block(), nullptr);  // detached
  } else {
    EXPECT_EQ(out.find("V4L Error"), std::string::npos) << out;
    EXPECT_NE(lumivex_block(), nullptr);  // still attached, running on
  }
}
INSTANTIATE_TEST_SUITE_P(
    Errors, LumivexReleaseError,
    ::testing::Values(
        // The release's 100 tries and the next wait's first: the wait gets frame 3.
        ReleaseErrorCase{"just_past_the_release", 101, 0,
                         {kLumivexContinue, kLumivexContinue, kLumivexContinue}, {1, 2, 3, 4}, ""},
        ReleaseErrorCase{"through_the_release_and_the_wait", 200, 0, {kLumivexContinue, 1}, {1, 2},
                         "Read V4L Error"},
        ReleaseErrorCase{"queueing_refused", 101, 1, {1}, {1, 2}, "Queue V4L Error"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Lumivex, ACameraWithoutFramesEndsWithStatusOne) {
  EXPECT_EQ(lumivex_frame(), 1);  // nothing on the frame clock: 100 tries
  EXPECT_EQ(g_sleeps, 100);
}

TEST_F(Lumivex, AFailedEncodeSkipsTheFrame) {
  block_->capture_enable = 1;
  sim_jpeg_engine_force_state(13, 1);
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->frame_ready, 0);
  EXPECT_EQ(lumivex_frame_counter(), 0);
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->frame_ready, 1);
  EXPECT_EQ(decode_luma(block_->src_jpg, block_->src_len).number(), 2);
}

// A reduced picture whose decode fails costs that frame its reduced copy only: the camera's
// later frames still encode, each with its reduced copy.
TEST_F(Lumivex, AFailedResizeLeavesTheFollowingFramesWhole) {
  block_->capture_enable = 1;
  block_->multi_size = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  const uint32_t reduced = block_->dst_len;
  ASSERT_GT(reduced, 0u);
  take();
  sim_jpeg_engine_force_state(12, 1, 1);  // frame 2: the camera encode runs, the decode fails
  ASSERT_EQ(frame(), kLumivexContinue);
  ASSERT_EQ(block_->frame_ready, 1);
  EXPECT_EQ(decode_luma(block_->src_jpg, block_->src_len).number(), 2);
  EXPECT_EQ(block_->dst_len, reduced);  // the reduced slot keeps what it had
  take();
  for (int n = 3; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(frame(), kLumivexContinue);
    ASSERT_EQ(block_->frame_ready, 1);
    EXPECT_EQ(decode_luma(block_->src_jpg, block_->src_len).number(), n);
    const DecodedPicture small = decode_luma(block_->dst_jpg, block_->dst_len);
    EXPECT_EQ(small.width, 320);
    EXPECT_EQ(small.number(), n);
    take();
  }
}

TEST_F(Lumivex, AnOversizeFrameIsNeitherCopiedNorResized) {
  block_->capture_enable = 1;
  block_->multi_size = 1;
  ASSERT_EQ(frame(), kLumivexContinue);
  const uint32_t reduced = block_->dst_len;
  ASSERT_GT(reduced, 0u);
  const std::vector<uint8_t> before(block_->src_jpg, block_->src_jpg + block_->src_len);
  // The main program has not taken the first frame yet.
  const uint64_t jobs = sim_jpeg_engine_jobs();
  sim_jpeg_engine_pad_output(0x40000);
  ASSERT_EQ(frame(), kLumivexContinue);
  sim_jpeg_engine_pad_output(0);
  EXPECT_EQ(sim_jpeg_engine_jobs(), jobs + 1);  // the camera encode, no resize
  EXPECT_EQ(block_->frame_ready, 1);
  EXPECT_GE(block_->src_len, 0x40000u);  // the main program reports the overflow
  EXPECT_EQ(std::memcmp(block_->src_jpg, before.data(), before.size()), 0);
  // No reduced picture made from what the block held before.
  EXPECT_EQ(block_->dst_len, reduced);
  EXPECT_EQ(decode_luma(block_->dst_jpg, block_->dst_len).number(), 1);
}

TEST_F(Lumivex, WithoutTheLockTheBlockIsLeftAlone) {
  block_->capture_enable = 1;
  block_->cmd_arg = 3;
  block_->cmd = VIDEO_CMD_SET_DQT;
  // The semaphore set is gone: P fails, and the frame changes nothing in the block.
  ASSERT_EQ(semctl(block_->semID, 0, IPC_RMID), 0);
  ASSERT_EQ(frame(), kLumivexContinue);
  EXPECT_EQ(block_->frame_ready, 0);
  EXPECT_EQ(block_->src_len, 0u);
  EXPECT_EQ(block_->cmd, VIDEO_CMD_SET_DQT);
  EXPECT_EQ(lumivex_frame_counter(), 0);
  EXPECT_EQ(lumivex_main_level(), 8);
}

TEST_F(Lumivex, ALateFrameIsReported) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(frame(), kLumivexContinue);
  ASSERT_EQ(frame(5), kLumivexContinue);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(": V4L get raw picture over 200000 us"), std::string::npos);
}

}  // namespace
