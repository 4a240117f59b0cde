// The simulated capture driver and JPEG engine, against the driver's request table: every
// request with its record size, a wrong size refused, the mapped frames on the manual frame
// clock, frame information, the sensor registers and the difference buffer.
#include <fcntl.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "board/camera_dev.h"
#include "board/sim_camera.h"
#include "board/sim_fb.h"
#include "lumivex/v4l_capture.h"
#include "sim/sim_device.h"
#include "support/test_root.h"

namespace {

// Request numbers and record sizes as the board's driver defines them (type 'v' = 0x76).
struct Req {
  const char* name;
  unsigned long number;
  size_t size;
};
const Req kTable[] = {
    {"VIDIOCGCAP", 0x803C7601, 60},        {"VIDIOCGPICT", 0x800E7606, 14},
    {"VIDIOCSPICT", 0x400E7607, 14},       {"VIDIOCGMBUF", 0x80887614, 136},
    {"VIDIOCMCAPTURE", 0x40107613, 16},    {"VIDIOCSYNC", 0x40047612, 4},
    {"VIDIOCCAPTURE", 0x40047608, 4},      {"VIDIOCSWIN", 0x4020760A, 32},
    {"diff offset", 0x80047630, 4},        {"diff size", 0x80047631, 4},
    {"motion threshold", 0x40047632, 4},   {"preview", 0x8004762B, 4},
    {"frame info", 0x8044761E, 68},        {"VIDIOC_CROPCAP", 0xC02C563A, 44},
    {"VIDIOC_G_CROP", 0xC014563B, 20},     {"VIDIOC_QUERYCTRL", 0xC0445624, 68},
    {"VIDIOC_G_CTRL", 0xC008561B, 8},      {"VIDIOC_S_CTRL", 0xC008561C, 8},
};

class Camera : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_camera_clock_manual(true);
    fd_ = board_open("/dev/video0", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (map_) munmap(map_, mbuf_.size);
    board_close(fd_);
    sim_camera_clock_manual(false);
  }
  void map() {
    ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCGMBUF, &mbuf_), 0);
    map_ = static_cast<uint8_t*>(
        board_mmap(nullptr, mbuf_.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    ASSERT_NE(map_, MAP_FAILED);
  }
  int sync(int frame) { return board_ioctl(fd_, CAM_VIDIOCSYNC, &frame); }
  int set_reg(uint8_t r, uint8_t v) {
    CAM_CONTROL_T a{kCamCidPrivateBase + 0, r};
    CAM_CONTROL_T w{kCamCidPrivateBase + 2, v};
    return board_ioctl(fd_, CAM_VIDIOC_S_CTRL, &a) | board_ioctl(fd_, CAM_VIDIOC_S_CTRL, &w);
  }
  int get_reg(uint8_t r) {
    CAM_CONTROL_T a{kCamCidPrivateBase + 0, r};
    CAM_CONTROL_T g{kCamCidPrivateBase + 1, 0};
    if (board_ioctl(fd_, CAM_VIDIOC_S_CTRL, &a) || board_ioctl(fd_, CAM_VIDIOC_G_CTRL, &g)) return -1;
    return g.value;
  }

  TestRoot root_;
  int fd_ = -1;
  CAM_MBUF_T mbuf_{};
  uint8_t* map_ = nullptr;
};

TEST_F(Camera, RequestTableCarriesTheBoardsRecordSizes) {
  for (const Req& r : kTable) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(cam_request_size(r.number), r.size);
    // The same request with a record of another size is refused.
    const unsigned long wrong = (r.number & ~(0x3FFFul << 16)) | ((r.size + 4) << 16);
    uint8_t rec[256] = {};
    errno = 0;
    EXPECT_EQ(board_ioctl(fd_, wrong, rec), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  CAM_CAPABILITY_T cap{};
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCGCAP, &cap), 0);
  EXPECT_EQ(cap.type & 1, 1);
  CAM_PICTURE_T p{};
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCGPICT, &p), 0);
  p.depth = 16;
  p.palette = 7;
  EXPECT_EQ(board_ioctl(fd_, CAM_VIDIOCSPICT, &p), 0);
  p.palette = 3;
  EXPECT_EQ(board_ioctl(fd_, CAM_VIDIOCSPICT, &p), -1);
}

TEST_F(Camera, FramesComeOnTheFrameClockWithTimeAndPhysicalAddress) {
  map();
  EXPECT_GE(mbuf_.frames, 1);
  CAM_MMAP_T q{0, 480, 640, 15};
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  CAM_MMAP_T bad{0, 480, 640, 7};
  EXPECT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &bad), -1);
  // No frame due yet: the driver answers EAGAIN.
  EXPECT_EQ(sync(0), -1);
  EXPECT_EQ(errno, EAGAIN);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  CAM_FRAME_INFO_T a{};
  a.frame = 0;
  ASSERT_EQ(board_ioctl(fd_, CAM_FRAME_INFO, &a), 0);
  EXPECT_NE(a.phys, 0u);
  // Planar 4:2:0: the strip of the first frame reads 1 from the Y plane.
  EXPECT_EQ(sim_test_card_number(map_ + mbuf_.offsets[0], 640, 480, 640), 1);

  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame(5);
  ASSERT_EQ(sync(0), 0);
  CAM_FRAME_INFO_T b{};
  ASSERT_EQ(board_ioctl(fd_, CAM_FRAME_INFO, &b), 0);
  const int64_t gap = (int64_t(b.tv_sec) - a.tv_sec) * 1000000 + (int64_t(b.tv_usec) - a.tv_usec);
  EXPECT_EQ(gap, 200000);
  EXPECT_EQ(sim_test_card_number(map_ + mbuf_.offsets[0], 640, 480, 640), 2);
}

// The scene's hard error: every sync is refused with EIO, even of a frame already captured
// and with a frame due, and nothing is captured; without the word the frame due comes.
TEST_F(Camera, TheScenesHardErrorRefusesEverySync) {
  map();
  CAM_MMAP_T q{0, 480, 640, 15};
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  ASSERT_EQ(sim_camera_scene_set(false, 128, true), 0);
  sim_camera_next_frame();
  for (int frame : {0, 1, 1}) {
    SCOPED_TRACE(frame);
    errno = 0;
    EXPECT_EQ(sync(frame), -1);
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(sim_camera_frames_captured(), 1u);
  ASSERT_EQ(sim_camera_scene_set(false, 128, false), 0);
  ASSERT_EQ(sync(1), 0);
  EXPECT_EQ(sim_camera_frames_captured(), 2u);
  EXPECT_EQ(sim_test_card_number(map_ + mbuf_.offsets[1], 640, 480, 640), 2);
}

TEST_F(Camera, SensorRegistersAndBrightnessFollowTheScene) {
  // The three private controls, then EINVAL.
  const char* names[] = {"i2c_set_addr", "i2c_read", "i2c_write"};
  for (uint32_t i = 0; i < 4; ++i) {
    CAM_QUERYCTRL_T c{};
    c.id = kCamCidPrivateBase + i;
    if (i < 3) {
      ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOC_QUERYCTRL, &c), 0);
      EXPECT_STREQ(c.name, names[i]);
    } else {
      EXPECT_EQ(board_ioctl(fd_, CAM_VIDIOC_QUERYCTRL, &c), -1);
      EXPECT_EQ(errno, EINVAL);
    }
  }
  ASSERT_EQ(set_reg(0x24, 0x70), 0);
  EXPECT_EQ(get_reg(0x24), 0x70);

  CAM_MMAP_T q{0, 480, 640, 15};
  ASSERT_EQ(sim_camera_scene_set(false, 128), 0);
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  const int bright = get_reg(0x88);
  ASSERT_EQ(sim_camera_scene_set(false, 40), 0);
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  EXPECT_LT(get_reg(0x88), bright / 2);
}

TEST_F(Camera, DifferenceBufferMarksWhatMovedOnly) {
  map();
  int off = -1, size = -1;
  ASSERT_EQ(board_ioctl(fd_, CAM_DIFF_OFFSET, &off), 0);
  ASSERT_EQ(board_ioctl(fd_, CAM_DIFF_SIZE, &size), 0);
  EXPECT_EQ(size, 0);  // nothing to compare yet
  int threshold = 20;
  ASSERT_EQ(board_ioctl(fd_, CAM_MOTION_THRESHOLD, &threshold), 0);
  auto marked = [&] {
    board_ioctl(fd_, CAM_DIFF_SIZE, &size);
    int n = 0;
    for (int i = 0; i < size; ++i) n += (map_[off + i] & 0x80) ? 1 : 0;
    return n;
  };
  CAM_MMAP_T q{0, 480, 640, 15};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
    sim_camera_next_frame();
    ASSERT_EQ(sync(0), 0);
  }
  EXPECT_GT(marked(), 0);
  ASSERT_EQ(sim_camera_scene_set(true, 128), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
    sim_camera_next_frame();
    ASSERT_EQ(sync(0), 0);
  }
  EXPECT_EQ(marked(), 0);  // a frozen picture: nothing moved
}

TEST_F(Camera, PreviewTakesItsValueItself) {
  EXPECT_EQ(board_ioctl(fd_, CAM_PREVIEW, reinterpret_cast<void*>(uintptr_t{1})), 0);
  EXPECT_EQ(sim_camera_preview(), 1);
  EXPECT_EQ(board_ioctl(fd_, CAM_PREVIEW, nullptr), 0);
  EXPECT_EQ(sim_camera_preview(), 0);
}

// The panel as the preview leaves it: the luma of its YUV 4:2:2 memory (Y0 U Y1 V).
std::vector<uint8_t> panel_luma() {
  std::vector<uint8_t> mem(kSimFbBytes);
  FILE* f = std::fopen(board_sim_path("fb0").c_str(), "rb");
  if (f == nullptr) return {};
  const size_t got = std::fread(mem.data(), 1, mem.size(), f);
  std::fclose(f);
  if (got != mem.size()) return {};
  std::vector<uint8_t> y(size_t(kSimFbWidth) * kSimFbHeight);
  for (size_t i = 0; i < y.size(); ++i) y[i] = mem[i * 2];
  return y;
}

// The preview puts the camera's picture on the panel, as the board's capture unit does: the
// test card, scaled to the panel, at the switch and with every frame after; switched off, the
// panel is left to the screens.
TEST_F(Camera, PreviewShowsTheTestCardOnThePanel) {
  {
    FILE* f = std::fopen(board_sim_path("fb0").c_str(), "wb");  // the panel, all black
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> zero(kSimFbBytes);
    ASSERT_EQ(std::fwrite(zero.data(), 1, zero.size(), f), zero.size());
    std::fclose(f);
  }
  map();
  CAM_MMAP_T q{0, 480, 640, 15};
  ASSERT_EQ(sim_camera_scene_set(false, 128), 0);
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  const int first = sim_test_card_number(map_ + mbuf_.offsets[0], 640, 480, 640);
  ASSERT_GT(first, 0);
  auto shown = [] {
    const auto y = panel_luma();
    return y.empty() ? -2 : sim_test_card_number(y.data(), kSimFbWidth, kSimFbHeight, kSimFbWidth);
  };
  EXPECT_EQ(shown(), 0) << "no preview yet: the panel is the screens'";
  ASSERT_EQ(board_ioctl(fd_, CAM_PREVIEW, reinterpret_cast<void*>(uintptr_t{1})), 0);
  EXPECT_EQ(shown(), first);
  // The colour bars at the top: the first bar white, the last black.
  const auto y = panel_luma();
  ASSERT_FALSE(y.empty());
  EXPECT_GT(y[20 * kSimFbWidth + 10], 200);
  EXPECT_LT(y[20 * kSimFbWidth + kSimFbWidth - 10], 40);
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  EXPECT_EQ(shown(), first + 1) << "every frame reaches the panel";
  ASSERT_EQ(board_ioctl(fd_, CAM_PREVIEW, nullptr), 0);
  ASSERT_EQ(board_ioctl(fd_, CAM_VIDIOCMCAPTURE, &q), 0);
  sim_camera_next_frame();
  ASSERT_EQ(sync(0), 0);
  EXPECT_EQ(shown(), first + 1) << "preview off: the panel keeps what the screens put there";
}

TEST(JpegEngineDevice, OneHolderAtATime) {
  TestRoot root;
  const int a = board_open("/dev/video1", O_RDWR);
  ASSERT_GE(a, 0);
  errno = 0;
  EXPECT_EQ(board_open("/dev/video1", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  int size = 0;
  ASSERT_EQ(board_ioctl(a, JENC_GET_BUFFER_SIZE, &size), 0);
  EXPECT_GT(size, 0);
  uint8_t result[kJencResultSize];
  EXPECT_EQ(board_read(a, result, 4), -1);  // the result record is 28 bytes
  EXPECT_EQ(errno, EINVAL);
  board_close(a);
  const int b = board_open("/dev/video1", O_RDWR);
  EXPECT_GE(b, 0);
  board_close(b);
}

}  // namespace

namespace {

// A capture driver of another board: read mode only (no mapped buffers) and a sensor that
// offers twenty private controls.
class ManyControls : public SimDevice {
 public:
  int open(int) override { return memfd_create("many-controls", MFD_CLOEXEC); }
  int ioctl(int, unsigned long request, void* arg) override {
    switch (request) {
      case CAM_VIDIOCGCAP: {
        CAM_CAPABILITY_T c{};
        c.type = 1;
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      case CAM_VIDIOCGPICT:
      case CAM_VIDIOCSPICT:
      case CAM_VIDIOCSWIN:
      case CAM_VIDIOCCAPTURE:
        return 0;
      case CAM_VIDIOC_QUERYCTRL: {
        CAM_QUERYCTRL_T q;
        std::memcpy(&q, arg, sizeof q);
        if (q.id < kCamCidPrivateBase || q.id >= kCamCidPrivateBase + 20) break;
        std::snprintf(q.name, sizeof q.name, "c%u", q.id - kCamCidPrivateBase);
        std::memcpy(arg, &q, sizeof q);
        return 0;
      }
      default:
        break;
    }
    errno = EINVAL;
    return -1;
  }
};

TEST(CameraControls, TheFirstSixteenPrivateControlsAreKept) {
  TestRoot root;
  ManyControls dev;
  sim_device_override("/dev/video0", &dev);
  ASSERT_EQ(InitV4LDevice(2), 0u);  // without mapped buffers: read mode
  EXPECT_EQ(QueryV4LUserControl(), 0u);
  EXPECT_NE(find_v4l_control("c0"), nullptr);
  EXPECT_NE(find_v4l_control("c15"), nullptr);
  EXPECT_EQ(find_v4l_control("c16"), nullptr);
  // A register access through a control the table does not hold fails like a refused one.
  uint8_t v = 0;
  EXPECT_EQ(sensor_reg_get(0x88, &v), -1);
  FinializeV4LDevice();
  sim_device_override("/dev/video0", nullptr);
}

// A driver that reports more frame buffers than the buffer record's 32 offsets, or private
// controls without end: what it was asked is counted.
class OddDriver : public SimDevice {
 public:
  int frames = 2;
  uint32_t private_controls = 3;  // ids answered before EINVAL
  int max_queued = -1;
  uint32_t private_queries = 0;
  static constexpr int kSlot = 4096;

  int open(int) override {
    const int fd = memfd_create("odd-driver", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, 64 * kSlot) != 0) return -1;
    return fd;
  }
  int ioctl(int, unsigned long request, void* arg) override {
    switch (request) {
      case CAM_VIDIOCGCAP: {
        CAM_CAPABILITY_T c{};
        c.type = 1;
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      case CAM_VIDIOCGMBUF: {
        // Offsets as far as the record holds them; the count says more.
        CAM_MBUF_T m{};
        m.size = 64 * kSlot;
        m.frames = frames;
        for (int i = 0; i < 32; ++i) m.offsets[i] = i * kSlot;
        std::memcpy(arg, &m, sizeof m);
        return 0;
      }
      case CAM_VIDIOCMCAPTURE: {
        CAM_MMAP_T m;
        std::memcpy(&m, arg, sizeof m);
        max_queued = std::max(max_queued, int(m.frame));
        return 0;
      }
      case CAM_VIDIOC_QUERYCTRL: {
        CAM_QUERYCTRL_T q;
        std::memcpy(&q, arg, sizeof q);
        if (q.id < kCamCidPrivateBase) break;
        ++private_queries;
        if (q.id >= kCamCidPrivateBase + private_controls) break;
        std::snprintf(q.name, sizeof q.name, "c%u", q.id - kCamCidPrivateBase);
        std::memcpy(arg, &q, sizeof q);
        return 0;
      }
      case CAM_VIDIOCGPICT:
      case CAM_VIDIOCSPICT:
      case CAM_VIDIOCSYNC:
      case CAM_VIDIOCCAPTURE:
      case CAM_FRAME_INFO:
      case CAM_DIFF_OFFSET:
      case CAM_DIFF_SIZE:
        return 0;
      default:
        break;
    }
    errno = EINVAL;
    return -1;
  }
};

class OddCamera : public ::testing::Test {
 protected:
  void SetUp() override { sim_device_override("/dev/video0", &dev_); }
  void TearDown() override {
    FinializeV4LDevice();
    sim_device_override("/dev/video0", nullptr);
  }
  TestRoot root_;
  OddDriver dev_;
};

TEST_F(OddCamera, TheFrameIndexStaysInsideTheBufferRecord) {
  for (int frames : {40, 0, 2}) {
    SCOPED_TRACE(frames);
    dev_.frames = frames;
    dev_.max_queued = -1;
    ASSERT_EQ(InitV4LDevice(2), 0u);
    uint8_t* first = nullptr;
    for (int i = 0; i < 80; ++i) {
      uint8_t* addr = nullptr;
      int64_t t = 0;
      uint32_t phys = 0;
      ASSERT_EQ(wait_v4l_frame(&addr, &t, &phys), 0u);
      if (!first) first = addr;
      // Every frame lies in the mapping, at one of the record's 32 offsets.
      EXPECT_GE(addr, first);
      EXPECT_LT(addr, first + 32 * OddDriver::kSlot);
      ASSERT_EQ(TriggerV4LNextFrame(), 0u);
    }
    EXPECT_LE(dev_.max_queued, 31);
    EXPECT_EQ(dev_.max_queued, frames == 2 ? 1 : frames == 0 ? 0 : 31);
    FinializeV4LDevice();
  }
}

TEST_F(OddCamera, APrivateControlListWithoutEndIsCutShort) {
  dev_.private_controls = 1u << 20;  // answers every id of the next million
  ASSERT_EQ(InitV4LDevice(2), 0u);
  EXPECT_EQ(QueryV4LUserControl(), V4L_ERR_QUERYCTRL);
  EXPECT_LE(dev_.private_queries, 256u);
  EXPECT_NE(find_v4l_control("c15"), nullptr);  // the first sixteen stay in use
  EXPECT_EQ(find_v4l_control("c16"), nullptr);
}

}  // namespace
