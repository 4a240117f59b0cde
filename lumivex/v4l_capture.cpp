// The camera through the capture driver and the sensor's register controls.
#include "lumivex/v4l_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"

namespace {

constexpr int kSyncRetries = 100;
constexpr int64_t kSyncRetryUs = 10000;
constexpr int64_t kLateFrameUs = 160000;
// The buffer record has room for 32 frame offsets; a driver reporting more (or none) must not
// send the frame index past them.
constexpr int kMaxFrames = 32;
// Private control ids asked for at most: a driver that never answers EINVAL would otherwise
// keep the enumeration, and the service's start, going for ever.
constexpr uint32_t kMaxPrivateQueries = 256;

int g_fd = -1;
bool g_mapped = false;
uint8_t* g_map = nullptr;
CAM_MBUF_T g_mbuf{};
CAM_MMAP_T g_queue{};
int g_frame = 0;
int g_frame_size = 0;
uint8_t* g_diff = nullptr;
int64_t g_prev_time_us = -1;
CAM_QUERYCTRL_T g_ctrls[kV4LControlMax];
int g_ctrl_count = 0;

void real_sleep(int64_t us) { ::usleep(static_cast<useconds_t>(us)); }
std::atomic<void (*)(int64_t)> g_sleep{real_sleep};

int ioctl_int(unsigned long request, int value) { return board_ioctl(g_fd, request, &value); }

constexpr int kSyncStopped = 2;

bool no_stop() { return false; }
std::atomic<bool (*)()> g_stop{no_stop};

// VIDIOCSYNC of the current frame: retried on EINTR and EAGAIN, 100 times 10 ms apart. A
// hard error of the driver gives no picture: the buffer still holds what was captured into it
// before, so it is never taken as a frame; with `through_errors` it is logged and tried again
// like the others, else it ends the sync at once. 0 when the frame is in; 1 when the tries ran
// out or a hard error ended them; 2 when a stop was asked for meanwhile.
int sync_current(bool through_errors) {
  int errors = 0;
  for (int i = 0; i < kSyncRetries; ++i) {
    if (g_stop.load()()) return kSyncStopped;
    int frame = g_frame;
    if (board_ioctl(g_fd, CAM_VIDIOCSYNC, &frame) == 0) return 0;
    const int err = errno;
    if (err != EINTR && err != EAGAIN) {
      if (!through_errors) return 1;
      if (errors++ == 0)
        std::printf(": V4L sync frame = %d error: %s\n", g_frame, std::strerror(err));
    }
    lumivex_sleep_us(kSyncRetryUs);
  }
  if (errors > 0) std::printf(": V4L sync frame = %d: %d errors, no frame\n", g_frame, errors);
  return 1;
}

void close_device() {
  if (g_fd >= 0) board_close(g_fd);
  g_fd = -1;
}

}  // namespace

void lumivex_set_sleep(void (*sleep_us)(int64_t)) { g_sleep.store(sleep_us ? sleep_us : real_sleep); }
void lumivex_sleep_us(int64_t us) { g_sleep.load()(us); }
void v4l_set_stop_check(bool (*stop)()) { g_stop.store(stop ? stop : no_stop); }

uint32_t SetV4LQueue(int frame, int width, int height, int format) {
  g_queue = {static_cast<uint32_t>(frame), height, width, static_cast<uint32_t>(format)};
  g_frame_size = width * height * 2;
  if (board_ioctl(g_fd, CAM_VIDIOCMCAPTURE, &g_queue) < 0) {
    if (errno == EAGAIN)
      std::printf(": Cannot Sync\n");
    else
      std::printf(": VIDIOCMCAPTURE %s\n", std::strerror(errno));
    return V4L_ERR_QUEUE;
  }
  return 0;
}

uint32_t InitV4LDevice(int type) {
  const int width = type == 2 ? 640 : type == 1 ? 480 : 320;
  const int height = type == 2 ? 480 : type == 1 ? 272 : 240;
  g_fd = board_open("/dev/video0", O_RDWR | O_CLOEXEC);
  if (g_fd < 0) {
    std::printf("Can not open video device %s\n", std::strerror(errno));
    return V4L_ERR_OPEN;
  }
  CAM_CAPABILITY_T cap{};
  if (board_ioctl(g_fd, CAM_VIDIOCGCAP, &cap) < 0) {
    std::printf("VIDIOCGCAP: %s\n", std::strerror(errno));
    close_device();
    return V4L_ERR_CAP;
  }
  if (!(cap.type & 1)) {
    std::printf("Fatal: grab device does not handle capture\n");
    close_device();
    return V4L_ERR_NOT_CAPTURE;
  }
  CAM_PICTURE_T pict{};
  board_ioctl(g_fd, CAM_VIDIOCGPICT, &pict);
  pict.depth = 16;
  pict.palette = kCamPaletteYuv422;
  if (board_ioctl(g_fd, CAM_VIDIOCSPICT, &pict) < 0) {
    std::printf("VIDIOCSPICT: %s\n", std::strerror(errno));
    close_device();
    return V4L_ERR_PICTURE;
  }
  if (board_ioctl(g_fd, CAM_VIDIOCGMBUF, &g_mbuf) < 0) {
    // Read mode: no mapped buffers.
    g_mapped = false;
    CAM_WINDOW_T win{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     0xFFFFFFFFu, 0, 0, 0};
    if (board_ioctl(g_fd, CAM_VIDIOCSWIN, &win) < 0) {
      std::printf("VIDIOCSWIN: %s\n", std::strerror(errno));
      close_device();
      return V4L_ERR_WINDOW;
    }
    if (ioctl_int(CAM_VIDIOCCAPTURE, 1) < 0) {
      std::printf("VIDIOCCAPTURE: %s\n", std::strerror(errno));
      close_device();
      return V4L_ERR_CAPTURE;
    }
  } else {
    void* m = board_mmap(nullptr, g_mbuf.size, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
    if (m == MAP_FAILED)
      m = board_mmap(nullptr, g_mbuf.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, g_fd, 0);
    if (m == MAP_FAILED) {
      std::printf("mmap: %s\n", std::strerror(errno));
      close_device();
      return V4L_ERR_MMAP;
    }
    g_map = static_cast<uint8_t*>(m);
    g_mapped = true;
    if (g_mbuf.frames < 1 || g_mbuf.frames > kMaxFrames) {
      std::printf("VIDIOCGMBUF: %d frames, using %d\n", static_cast<int>(g_mbuf.frames),
                  g_mbuf.frames < 1 ? 1 : kMaxFrames);
      g_mbuf.frames = g_mbuf.frames < 1 ? 1 : kMaxFrames;
    }
    g_queue = {0, height, width, static_cast<uint32_t>(kCamPaletteYuv420Planar)};
    if (board_ioctl(g_fd, CAM_VIDIOCMCAPTURE, &g_queue) < 0) {
      if (errno == EAGAIN)
        std::printf("Fatal: grab device does not receive any video signal\n");
      else
        std::printf("VIDIOCMCAPTURE: %s\n", std::strerror(errno));
      board_munmap(g_map, g_mbuf.size);
      g_map = nullptr;
      g_mapped = false;
      close_device();
      return V4L_ERR_QUEUE;
    }
    int off = 0, size = 0;
    board_ioctl(g_fd, CAM_DIFF_OFFSET, &off);
    board_ioctl(g_fd, CAM_DIFF_SIZE, &size);
    g_diff = off >= 0 && off < g_mbuf.size ? g_map + off : nullptr;
  }
  g_frame_size = width * height * 2;
  g_prev_time_us = -1;
  g_frame = 0;
  return 0;
}

void FinializeV4LDevice() {
  if (g_mapped && g_map) board_munmap(g_map, g_mbuf.size);
  g_map = nullptr;
  g_mapped = false;
  g_diff = nullptr;
  close_device();
  std::printf("Finialize V4L Device\n");
}

uint32_t StartV4LCapture() {
  g_frame = 0;
  std::printf("Change to sync frame-0 frame\n");
  std::printf("User Start Capture\n");
  return ioctl_int(CAM_VIDIOCCAPTURE, 0) < 0 ? V4L_ERR_SWITCH : 0;
}

int set_motion_threshold(int value) {
  if (ioctl_int(CAM_MOTION_THRESHOLD, value) < 0) {
    std::printf("VIDIOC_S_MOTION_THRESHOLD fail\n");
    return -1;
  }
  return 0;
}

// The preview request takes its value itself, not a pointer to it.
uint32_t StartPreview() {
  return board_ioctl(g_fd, CAM_PREVIEW, reinterpret_cast<void*>(uintptr_t{1})) < 0 ? V4L_ERR_SWITCH : 0;
}
uint32_t StopPreview() {
  return board_ioctl(g_fd, CAM_PREVIEW, nullptr) < 0 ? V4L_ERR_SWITCH : 0;
}

uint32_t wait_v4l_frame(uint8_t** address, int64_t* time_us, uint32_t* physical) {
  if (const int rc = sync_current(true); rc != 0) {
    if (rc != kSyncStopped) std::printf(": V4L fail sync frame = %d\n", g_frame);
    return V4L_ERR_SYNC;
  }
  CAM_FRAME_INFO_T fi{};
  fi.frame = static_cast<uint32_t>(g_frame);
  board_ioctl(g_fd, CAM_FRAME_INFO, &fi);
  const int64_t t = int64_t(fi.tv_sec) * 1000000 + fi.tv_usec;
  if (g_prev_time_us >= 0 && t - g_prev_time_us > kLateFrameUs)
    std::printf(": V4L get raw picture over %lld us\n", static_cast<long long>(t - g_prev_time_us));
  g_prev_time_us = t;
  *time_us = t;
  *physical = fi.phys;
  *address = g_map ? g_map + g_mbuf.offsets[g_frame] : nullptr;
  return 0;
}

uint32_t TriggerV4LNextFrame() {
  const int sync = sync_current(true);
  if (sync == kSyncStopped) return V4L_ERR_SYNC;
  // A sync that failed (the camera went into an error after the frame was taken) still queues
  // the buffer again and moves on: left unqueued, it would answer the next wait at once with
  // the picture it already gave, and that old picture would be published as new.
  if (sync != 0) std::printf("TriggerV4LNextFrame: V4L fail sync frame = %d \n", g_frame);
  g_queue.frame = static_cast<uint32_t>(g_frame);
  const uint32_t rc = SetV4LQueue(g_frame, g_queue.width, g_queue.height, g_queue.format);
  if (rc != 0) return rc;
  if (g_mbuf.frames > 0 && g_mbuf.frames <= kMaxFrames) g_frame = (g_frame + 1) % g_mbuf.frames;
  else g_frame = 0;
  return 0;
}

int QueryV4LZoomInfo(CAM_CROPCAP_T* cropcap, CAM_CROP_T* crop) {
  std::memset(cropcap, 0, sizeof *cropcap);
  cropcap->type = 1;
  if (board_ioctl(g_fd, CAM_VIDIOC_CROPCAP, cropcap) < 0) {
    std::printf("VIDIOC_CROPCAP fail\n");
    return -1;
  }
  std::memset(crop, 0, sizeof *crop);
  crop->type = 1;
  if (board_ioctl(g_fd, CAM_VIDIOC_G_CROP, crop) < 0) {
    std::printf("VIDIOC_G_CROP fail\n");
    return -1;
  }
  return 0;
}

int count_motion_bytes() {
  // Called with the block locked: a driver in error gives no measure rather than a wait.
  if (sync_current(false) != 0) {
    std::printf(": V4L fail\n");
    return 0;
  }
  int size = 0;
  if (board_ioctl(g_fd, CAM_DIFF_SIZE, &size) < 0 || size <= 0 || !g_diff) return 0;
  // Never past the mapping, whatever size the driver reports.
  const int64_t room = g_map + g_mbuf.size - g_diff;
  if (size > room) size = static_cast<int>(room);
  int n = 0;
  for (int i = 0; i < size; ++i) n += (g_diff[i] & 0x80) ? 1 : 0;
  return n;
}

uint32_t QueryV4LUserControl() {
  std::printf("QueryV4LUserControl standard start \n");
  for (uint32_t id = kCamCidBase; id < kCamCidLastP1; ++id) {
    CAM_QUERYCTRL_T q{};
    q.id = id;
    std::printf("QueryV4LUserControl %d \n", static_cast<int>(id));
    if (board_ioctl(g_fd, CAM_VIDIOC_QUERYCTRL, &q) < 0) {
      if (errno == EINVAL) std::printf("EINVAL %d \n", static_cast<int>(id));
      continue;
    }
    if (q.flags & kCamCtrlFlagDisabled) std::printf("V4L2_CTRL_FLAG_DISABLED %d \n", static_cast<int>(id));
  }
  std::printf("QueryV4LUserControl private start \n");
  g_ctrl_count = 0;
  for (uint32_t id = kCamCidPrivateBase;; ++id) {
    if (id - kCamCidPrivateBase >= kMaxPrivateQueries) {
      std::printf("VIDIOC_QUERYCTRL: no end after %u private controls\n", kMaxPrivateQueries);
      return V4L_ERR_QUERYCTRL;  // the controls found so far stay usable
    }
    CAM_QUERYCTRL_T q{};
    q.id = id;
    if (board_ioctl(g_fd, CAM_VIDIOC_QUERYCTRL, &q) < 0) {
      if (errno == EINVAL) break;
      std::printf("VIDIOC_QUERYCTRL\n");
      continue;
    }
    if (q.flags & kCamCtrlFlagDisabled) continue;
    if (g_ctrl_count < kV4LControlMax) {
      q.name[sizeof q.name - 1] = '\0';
      g_ctrls[g_ctrl_count++] = q;
      std::printf("id %u name %s min %d max %d step %d\n", q.id, q.name, q.minimum, q.maximum, q.step);
    }
  }
  return 0;
}

const CAM_QUERYCTRL_T* find_v4l_control(const char* name) {
  for (int i = 0; i < g_ctrl_count; ++i)
    if (std::strcmp(g_ctrls[i].name, name) == 0) return &g_ctrls[i];
  return nullptr;
}

namespace {
int set_ctrl(const char* name, int value) {
  const CAM_QUERYCTRL_T* c = find_v4l_control(name);
  if (!c) return -1;
  CAM_CONTROL_T v{c->id, value};
  return board_ioctl(g_fd, CAM_VIDIOC_S_CTRL, &v);
}
int get_ctrl(const char* name, int* value) {
  const CAM_QUERYCTRL_T* c = find_v4l_control(name);
  if (!c) return -1;
  CAM_CONTROL_T v{c->id, 0};
  if (board_ioctl(g_fd, CAM_VIDIOC_G_CTRL, &v) < 0) return -1;
  *value = v.value;
  return 0;
}
}  // namespace

int sensor_reg_get(uint8_t reg, uint8_t* value) {
  int v = 0;
  if (set_ctrl("i2c_set_addr", reg) < 0 || get_ctrl("i2c_read", &v) < 0) {
    std::printf("VIDIOC_G_CTRL fail\n");
    return -1;
  }
  *value = static_cast<uint8_t>(v);
  return 0;
}

int sensor_reg_set(uint8_t reg, uint8_t value) {
  if (set_ctrl("i2c_set_addr", reg) < 0) {
    std::printf("VIDIOC_G_CTRL fail\n");
    return -1;
  }
  if (set_ctrl("i2c_write", value) < 0) {
    std::printf("VIDIOC_S_CTRL fail\n");
    return -1;
  }
  return 0;
}

int get_y_average(uint8_t* value) {
  if (set_ctrl("i2c_set_addr", 0x88) < 0) {
    std::printf("VIDIOC_G_CTRL fail\n");
    return -1;
  }
  lumivex_sleep_us(1000);  // the sensor needs a moment before the register reads back
  int v = 0;
  if (get_ctrl("i2c_read", &v) < 0) {
    std::printf("VIDIOC_G_CTRL fail\n");
    return -1;
  }
  *value = static_cast<uint8_t>(v);
  return 0;
}

void print_sensor_id() {
  std::printf("\r\nRemmember that the function only works for BF3005 Sensor");
  uint8_t fc = 0, fd = 0;
  sensor_reg_get(0xFC, &fc);
  sensor_reg_get(0xFD, &fd);
  std::printf(">0xFC.value=%02X\r\n", fc);
  std::printf(">0xFD.value=%02X\r\n\r\n", fd);
}

V4L_STATE_T v4l_state() {
  return V4L_STATE_T{g_fd, g_map, g_mbuf.size, g_map ? g_mbuf.offsets[g_frame] : 0, g_frame_size,
                     g_diff, g_frame, g_queue};
}
