// Simulated capture driver "/dev/video0": the requests and records of the SoC's capture unit
// (board/camera_dev.h), two memory-mapped frame buffers of planar YUV 4:2:0 filled with a
// moving test card at 25 frames a second (at the sensor's 640x480, or scaled down to the size
// a buffer was queued with, as the capture unit's scaler does), frame information with the
// capture time and
// a physical address the JPEG engine resolves, the sensor's registers behind the driver's
// "i2c_set_addr" / "i2c_read" / "i2c_write" controls, and a difference buffer of what moved.
//
// While the preview is on, the capture unit also puts every picture on the panel, as the
// board's does: the frame scaled to 480x272 in YUV 4:2:2 (Y0 U Y1 V), written to the panel
// memory <root>/sim/fb0, at the switch and with every frame captured after it.
//
// A request whose number carries the wrong record size is refused with EINVAL, as the driver
// refuses a record of another layout.
//
// The card's frame number counts the frames captured since the device was opened: a capture
// session starts again at frame 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/camera_dev.h"
#include "board/sim_camera.h"
#include "board/sim_fb.h"
#include "sim/sim_device.h"

namespace {

constexpr int kFrames = 2;
constexpr int kFrameBytes = kSimCamWidth * kSimCamHeight * 2;  // the driver's slot size
constexpr int kBlock = 8;                                       // motion blocks of 8x8
constexpr int kDiffW = kSimCamWidth / kBlock, kDiffH = kSimCamHeight / kBlock;
constexpr int kDiffBytes = kDiffW * kDiffH;
constexpr int kDiffOffset = kFrames * kFrameBytes;
constexpr int kMapBytes = (kDiffOffset + kDiffBytes + 4095) / 4096 * 4096;
constexpr uint32_t kPhysBase = 0x01800000;  // where the board's capture buffers lie
constexpr int kMinWidth = 160, kMinHeight = 120;  // the scaler's smallest picture

struct Size {
  int32_t w, h;
};

struct Ctrl {
  uint32_t id;
  const char* name;
};
// The driver's private controls: the sensor's register window.
constexpr Ctrl kPrivate[] = {{kCamCidPrivateBase + 0, "i2c_set_addr"},
                             {kCamCidPrivateBase + 1, "i2c_read"},
                             {kCamCidPrivateBase + 2, "i2c_write"}};

// Segment display of the digits 0..9 (bits a..g).
constexpr uint8_t kSeg[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

struct Yuv {
  uint8_t y, u, v;
};
constexpr Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

class Camera : public SimDevice {
 public:
  int open(int) override {
    std::lock_guard lk(mu_);
    int fd = memfd_create("sim-video0", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (ftruncate(fd, kMapBytes) != 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    void* m = ::mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    if (map_) ::munmap(map_, kMapBytes);
    map_ = static_cast<uint8_t*>(m);
    fd_ = fd;
    queued_.fill(false);
    captured_.fill(false);
    sizes_.fill(Size{kSimCamWidth, kSimCamHeight});
    diff_size_ = 0;
    have_prev_ = false;
    frames_ = 0;
    last_frame_ = 0;
    card_number_ = 0;
    capture_switch_ = kSimCamNoCaptureSwitch;
    next_due_ = std::chrono::steady_clock::now();
    return fd;
  }

  void close(int fd) override {
    std::lock_guard lk(mu_);
    if (fd == fd_) fd_ = -1;
    ::close(fd);
  }

  int ioctl(int, unsigned long request, void* arg) override {
    // Requests of the driver's groups whose number differs only in the record size.
    for (unsigned long known : kSized) {
      if ((known & ~(0x3FFFul << 16)) == (request & ~(0x3FFFul << 16)) && known != request) {
        errno = EINVAL;
        return -1;
      }
    }
    std::unique_lock lk(mu_);
    switch (request) {
      case CAM_VIDIOCGCAP: {
        CAM_CAPABILITY_T c{};
        std::snprintf(c.name, sizeof c.name, "sim-capture");
        c.type = 1;
        c.channels = 1;
        c.maxwidth = kSimCamWidth;
        c.maxheight = kSimCamHeight;
        c.minwidth = kMinWidth;
        c.minheight = kMinHeight;
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      case CAM_VIDIOCGPICT:
        std::memcpy(arg, &pict_, sizeof pict_);
        return 0;
      case CAM_VIDIOCSPICT: {
        CAM_PICTURE_T p;
        std::memcpy(&p, arg, sizeof p);
        if (p.palette != kCamPaletteYuv422 && p.palette != kCamPaletteYuv420Planar) {
          errno = EINVAL;
          return -1;
        }
        pict_ = p;
        return 0;
      }
      case CAM_VIDIOCGMBUF: {
        CAM_MBUF_T m{};
        m.size = kMapBytes;
        m.frames = kFrames;
        for (int i = 0; i < kFrames; ++i) m.offsets[i] = i * kFrameBytes;
        std::memcpy(arg, &m, sizeof m);
        return 0;
      }
      case CAM_VIDIOCMCAPTURE: {
        CAM_MMAP_T m;
        std::memcpy(&m, arg, sizeof m);
        // The scaler takes the sensor's picture down to any even size the capabilities
        // allow; it never enlarges.
        if (m.frame >= kFrames || m.width < kMinWidth || m.width > kSimCamWidth ||
            m.height < kMinHeight || m.height > kSimCamHeight || m.width % 2 || m.height % 2 ||
            m.format != kCamPaletteYuv420Planar) {
          errno = EINVAL;
          return -1;
        }
        if (queue_fail_count_ > 0) {
          --queue_fail_count_;
          errno = queue_err_;
          return -1;
        }
        sizes_[m.frame] = Size{m.width, m.height};
        queued_[m.frame] = true;
        captured_[m.frame] = false;
        return 0;
      }
      case CAM_VIDIOCSYNC: {
        int frame;
        std::memcpy(&frame, arg, sizeof frame);
        return sync_locked(lk, frame);
      }
      case CAM_VIDIOCCAPTURE:
        std::memcpy(&capture_switch_, arg, sizeof capture_switch_);
        return 0;
      case CAM_VIDIOCSWIN:
        return 0;
      case CAM_DIFF_OFFSET:
        store_int(arg, kDiffOffset);
        return 0;
      case CAM_DIFF_SIZE:
        store_int(arg, diff_size_);
        return 0;
      case CAM_MOTION_THRESHOLD: {
        int t;
        std::memcpy(&t, arg, sizeof t);
        threshold_ = std::clamp(t, 0, 127);
        return 0;
      }
      case CAM_PREVIEW: {
        const auto v = reinterpret_cast<uintptr_t>(arg);
        if (v > 1) {
          errno = EINVAL;
          return -1;
        }
        preview_ = static_cast<int>(v);
        board_sim_event("camera preview %d", preview_);
        if (preview_ == 1) {
          // The picture of now: the last frame captured, or one drawn for the switch.
          if (frames_ == 0) paint(full_.data());
          show_on_panel(full_.data());
        }
        return 0;
      }
      case CAM_FRAME_INFO: {
        CAM_FRAME_INFO_T fi;
        std::memcpy(&fi, arg, sizeof fi);
        if (fi.frame >= kFrames) {
          errno = EINVAL;
          return -1;
        }
        const int64_t t = time_us_[fi.frame];
        fi.tv_sec = static_cast<uint32_t>(t / 1000000);
        fi.tv_usec = static_cast<uint32_t>(t % 1000000);
        fi.phys = kPhysBase + fi.frame * kFrameBytes;
        std::memcpy(arg, &fi, sizeof fi);
        return 0;
      }
      case CAM_SENSOR_ID:
        store_int(arg, (regs_[0xFC] << 8) | regs_[0xFD]);
        return 0;
      case CAM_PACKET_INFO:
      case CAM_DIFF_PACKET_INFO: {
        CAM_PACKET_INFO_T p{};
        p.frame = static_cast<uint32_t>(last_frame_);
        p.sequence = static_cast<uint32_t>(frames_);
        if (request == CAM_PACKET_INFO) {
          p.offset = static_cast<uint32_t>(last_frame_ * kFrameBytes);
          p.length = kFrameBytes;
        } else {
          p.offset = kDiffOffset;
          p.length = static_cast<uint32_t>(diff_size_);
        }
        std::memcpy(arg, &p, sizeof p);
        return 0;
      }
      case CAM_VIDIOC_CROPCAP: {
        CAM_CROPCAP_T c{};
        c.type = 1;
        c.bounds = {0, 0, kSimCamWidth, kSimCamHeight};
        c.defrect = c.bounds;
        c.aspect_num = c.aspect_den = 1;
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      case CAM_VIDIOC_G_CROP: {
        CAM_CROP_T c{};
        c.type = 1;
        c.c = crop_;
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      case CAM_VIDIOC_S_CROP: {
        // The window must lie inside the sensor's picture; the driver keeps it as given.
        CAM_CROP_T c;
        std::memcpy(&c, arg, sizeof c);
        if (c.c.left < 0 || c.c.top < 0 || c.c.width == 0 || c.c.height == 0 ||
            c.c.left + int64_t(c.c.width) > kSimCamWidth ||
            c.c.top + int64_t(c.c.height) > kSimCamHeight) {
          errno = EINVAL;
          return -1;
        }
        crop_ = c.c;
        return 0;
      }
      case CAM_VIDIOC_QUERYCTRL: {
        CAM_QUERYCTRL_T q;
        std::memcpy(&q, arg, sizeof q);
        for (const Ctrl& c : kPrivate) {
          if (c.id != q.id) continue;
          std::memset(&q, 0, sizeof q);
          q.id = c.id;
          q.type = 1;
          std::snprintf(q.name, sizeof q.name, "%s", c.name);
          q.maximum = 255;
          q.step = 1;
          std::memcpy(arg, &q, sizeof q);
          return 0;
        }
        errno = EINVAL;  // no standard controls, three private ones
        return -1;
      }
      case CAM_VIDIOC_G_CTRL:
      case CAM_VIDIOC_S_CTRL: {
        CAM_CONTROL_T c;
        std::memcpy(&c, arg, sizeof c);
        const bool set = request == CAM_VIDIOC_S_CTRL;
        if (c.id == kPrivate[0].id && set) {
          reg_addr_ = static_cast<uint8_t>(c.value);
        } else if (c.id == kPrivate[1].id && !set) {
          c.value = regs_[reg_addr_];
        } else if (c.id == kPrivate[2].id && set) {
          regs_[reg_addr_] = static_cast<uint8_t>(c.value);
        } else {
          errno = EINVAL;
          return -1;
        }
        std::memcpy(arg, &c, sizeof c);
        return 0;
      }
      default:
        errno = ENOTTY;
        return -1;
    }
  }

  // Engine side: the capture buffer behind a physical address, or nullptr.
  uint8_t* resolve(uint32_t phys, size_t len) {
    std::lock_guard lk(mu_);
    if (!map_ || phys < kPhysBase) return nullptr;
    const size_t off = phys - kPhysBase;
    if (off + len > static_cast<size_t>(kFrames) * kFrameBytes) return nullptr;
    return map_ + off;
  }

  void clock_manual(bool manual) {
    std::lock_guard lk(mu_);
    manual_ = manual;
    manual_due_ = 0;
  }
  void next_frame(int periods) {
    std::lock_guard lk(mu_);
    manual_clock_us_ += int64_t(periods) * kSimCamFramePeriodUs;
    ++manual_due_;
  }
  void fail_sync(int err, int count, int skip) {
    std::lock_guard lk(mu_);
    fail_err_ = err;
    fail_count_ = count;
    fail_skip_ = count > 0 ? skip : 0;
  }
  void fail_queue(int err, int count) {
    std::lock_guard lk(mu_);
    queue_err_ = err;
    queue_fail_count_ = count;
  }
  uint64_t captured() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  int preview() {
    std::lock_guard lk(mu_);
    return preview_;
  }
  int capture_switch() {
    std::lock_guard lk(mu_);
    return capture_switch_;
  }
  int reg(uint8_t r) {
    std::lock_guard lk(mu_);
    return regs_[r];
  }

  Camera() {
    regs_.fill(0);
    regs_[0xFC] = 0x30;  // sensor id
    regs_[0xFD] = 0x05;
    regs_[0x82] = 0x02;
    regs_[0x70] = 0x0E;
    regs_[0x88] = 0x80;
    pict_ = {32768, 32768, 32768, 32768, 32768, 16, kCamPaletteYuv422};
  }

 private:
  static constexpr unsigned long kSized[] = {
      CAM_VIDIOCGCAP, CAM_VIDIOCGPICT, CAM_VIDIOCSPICT, CAM_VIDIOCGMBUF, CAM_VIDIOCMCAPTURE,
      CAM_VIDIOCSYNC, CAM_VIDIOCCAPTURE, CAM_VIDIOCSWIN, CAM_DIFF_OFFSET, CAM_DIFF_SIZE,
      CAM_MOTION_THRESHOLD, CAM_PREVIEW, CAM_FRAME_INFO, CAM_SENSOR_ID, CAM_PACKET_INFO,
      CAM_DIFF_PACKET_INFO, CAM_VIDIOC_CROPCAP, CAM_VIDIOC_G_CROP, CAM_VIDIOC_QUERYCTRL,
      CAM_VIDIOC_G_CTRL, CAM_VIDIOC_S_CTRL};

  static void store_int(void* arg, int v) { std::memcpy(arg, &v, sizeof v); }

  int sync_locked(std::unique_lock<std::mutex>& lk, int frame) {
    if (frame < 0 || frame >= kFrames) {
      errno = EINVAL;
      return -1;
    }
    if (fail_count_ > 0) {
      if (fail_skip_ > 0) {
        --fail_skip_;  // this one runs as usual
      } else {
        --fail_count_;
        errno = fail_err_;
        return -1;
      }
    }
    // The scene's hard error: the capture unit has failed, every sync is refused at once and
    // no buffer is filled, until the scene says otherwise.
    read_scene();
    if (error_) {
      errno = EIO;
      return -1;
    }
    // Already captured and not queued again: the same picture. A buffer never queued is
    // filled all the same: the capture unit runs through its buffers in turn.
    if (captured_[frame]) return 0;
    int64_t now_us;
    if (manual_) {
      if (manual_due_ == 0) {
        errno = EAGAIN;  // no frame in yet
        return -1;
      }
      --manual_due_;
      now_us = manual_clock_us_;
    } else {
      // Wait for the frame's slot without holding the lock.
      auto due = next_due_;
      lk.unlock();
      std::this_thread::sleep_until(due);
      lk.lock();
      const auto now = std::chrono::steady_clock::now();
      next_due_ = std::max(due, now - std::chrono::microseconds(kSimCamFramePeriodUs)) +
                  std::chrono::microseconds(kSimCamFramePeriodUs);
      now_us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch())
                   .count();
    }
    if (!still_ || frames_ == 0) ++card_number_;
    render(frame);
    time_us_[frame] = now_us;
    captured_[frame] = true;
    queued_[frame] = false;
    last_frame_ = frame;
    ++frames_;
    return 0;
  }

  // No scene file (or no word for a setting): a moving card in the light as drawn.
  void read_scene() {
    still_ = false;
    light_ = 128;
    error_ = false;
    std::ifstream in(board_sim_path("camera"));
    std::string word;
    while (in >> word) {
      if (word == "still") still_ = true;
      if (word == "moving") still_ = false;
      if (word == "light") in >> light_;
      if (word == "error") error_ = true;
    }
    light_ = std::clamp(light_, 0, 255);
  }

  // The sensor's picture (kept whole for the preview), then the buffer's copy at its size.
  void render(int frame) {
    uint8_t* y = full_.data();
    paint(y);
    // The scene's light scales the luma; the sensor's brightness register follows it.
    uint64_t sum = 0;
    for (int i = 0; i < kSimCamWidth * kSimCamHeight; ++i) sum += y[i];
    regs_[0x88] = static_cast<uint8_t>(sum / (kSimCamWidth * kSimCamHeight));
    update_diff(y);
    scale_into(y, map_ + frame * kFrameBytes, sizes_[frame]);
    if (preview_ == 1) show_on_panel(y);
  }

  // Nearest pixels of the 640x480 planar picture into a planar picture of size s.
  static void scale_into(const uint8_t* from, uint8_t* to, Size s) {
    if (s.w == kSimCamWidth && s.h == kSimCamHeight) {
      std::memcpy(to, from, kSimCamWidth * kSimCamHeight * 3 / 2);
      return;
    }
    auto plane = [](const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
      for (int r = 0; r < dh; ++r)
        for (int c = 0; c < dw; ++c) dst[r * dw + c] = src[(r * sh / dh) * sw + c * sw / dw];
    };
    plane(from, kSimCamWidth, kSimCamHeight, to, s.w, s.h);
    const uint8_t* fu = from + kSimCamWidth * kSimCamHeight;
    uint8_t* tu = to + s.w * s.h;
    plane(fu, kSimCamWidth / 2, kSimCamHeight / 2, tu, s.w / 2, s.h / 2);
    plane(fu + kSimCamWidth * kSimCamHeight / 4, kSimCamWidth / 2, kSimCamHeight / 2,
          tu + s.w * s.h / 4, s.w / 2, s.h / 2);
  }

  // The panel's picture while the preview runs: nearest pixels of the frame, YUV 4:2:2.
  void show_on_panel(const uint8_t* y) {
    const uint8_t* u = y + kSimCamWidth * kSimCamHeight;
    const uint8_t* v = u + kSimCamWidth * kSimCamHeight / 4;
    std::vector<uint8_t> panel(size_t(kSimFbWidth) * kSimFbHeight * 2);
    for (int r = 0; r < kSimFbHeight; ++r) {
      const int sr = r * kSimCamHeight / kSimFbHeight;
      for (int c = 0; c < kSimFbWidth; c += 2) {
        const int s0 = c * kSimCamWidth / kSimFbWidth, s1 = (c + 1) * kSimCamWidth / kSimFbWidth;
        uint8_t* o = panel.data() + (size_t(r) * kSimFbWidth + c) * 2;
        o[0] = y[sr * kSimCamWidth + s0];
        o[1] = u[(sr / 2) * (kSimCamWidth / 2) + s0 / 2];
        o[2] = y[sr * kSimCamWidth + s1];
        o[3] = v[(sr / 2) * (kSimCamWidth / 2) + s0 / 2];
      }
    }
    const std::string path = board_sim_path("fb0");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;  // no panel yet: nothing shows
    if (::pwrite(fd, panel.data(), panel.size(), 0) != static_cast<ssize_t>(panel.size()))
      board_sim_event("camera preview: panel not written");
    ::close(fd);
  }

  // The test card, its light applied, into a 640x480 planar YUV 4:2:0 picture.
  void paint(uint8_t* y) {
    uint8_t* u = y + kSimCamWidth * kSimCamHeight;
    uint8_t* v = u + kSimCamWidth * kSimCamHeight / 4;
    const uint32_t n = card_number_;
    auto put = [&](int x0, int y0, int w, int h, Yuv c) {
      for (int r = y0; r < y0 + h; ++r)
        std::memset(y + r * kSimCamWidth + x0, c.y, w);
      for (int r = y0 / 2; r < (y0 + h) / 2; ++r) {
        std::memset(u + r * (kSimCamWidth / 2) + x0 / 2, c.u, w / 2);
        std::memset(v + r * (kSimCamWidth / 2) + x0 / 2, c.v, w / 2);
      }
    };
    const Yuv grey{128, 128, 128}, white{235, 128, 128}, black{16, 128, 128};
    for (int b = 0; b < 8; ++b) put(b * 80, 0, 80, 240, kBars[b]);
    put(0, 240, kSimCamWidth, 176, grey);
    put(static_cast<int>((n * 8) % (kSimCamWidth - 64)), 256, 64, 64, white);
    // Six digits of the frame number, 32x56 each.
    uint32_t rest = n;
    for (int d = 5; d >= 0; --d, rest /= 10) {
      const uint8_t s = kSeg[rest % 10];
      const int x = 200 + d * 40, top = 336;
      if (s & 0x01) put(x, top, 32, 8, black);
      if (s & 0x02) put(x + 24, top, 8, 28, black);
      if (s & 0x04) put(x + 24, top + 28, 8, 28, black);
      if (s & 0x08) put(x, top + 48, 32, 8, black);
      if (s & 0x10) put(x, top + 28, 8, 28, black);
      if (s & 0x20) put(x, top, 8, 28, black);
      if (s & 0x40) put(x, top + 24, 32, 8, black);
    }
    const int bw = kSimCamWidth / kSimCamStripBits;
    for (int b = 0; b < kSimCamStripBits; ++b) {
      const bool one = (n >> (kSimCamStripBits - 1 - b)) & 1;
      put(b * bw, kSimCamStripTop, bw, kSimCamHeight - kSimCamStripTop, one ? white : black);
    }
    for (int i = 0; i < kSimCamWidth * kSimCamHeight; ++i)
      y[i] = static_cast<uint8_t>(std::min(255, y[i] * light_ / 128));
  }

  // Per 8x8 block: the change of the mean luma since the previous frame, bit 7 set where it
  // exceeds the motion threshold.
  void update_diff(const uint8_t* y) {
    uint8_t* diff = map_ + kDiffOffset;
    for (int by = 0; by < kDiffH; ++by)
      for (int bx = 0; bx < kDiffW; ++bx) {
        int s = 0;
        for (int r = 0; r < kBlock; ++r)
          for (int c = 0; c < kBlock; ++c) s += y[(by * kBlock + r) * kSimCamWidth + bx * kBlock + c];
        const uint8_t mean = static_cast<uint8_t>(s / (kBlock * kBlock));
        const int i = by * kDiffW + bx;
        const int d = have_prev_ ? std::abs(int(mean) - int(prev_mean_[i])) : 0;
        diff[i] = static_cast<uint8_t>(std::min(d, 127) | (d > threshold_ ? 0x80 : 0));
        prev_mean_[i] = mean;
      }
    have_prev_ = true;
    diff_size_ = kDiffBytes;
  }

  std::mutex mu_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  std::array<bool, kFrames> queued_{}, captured_{};
  std::array<int64_t, kFrames> time_us_{};
  CAM_PICTURE_T pict_;
  std::array<uint8_t, 256> regs_;
  uint8_t reg_addr_ = 0;
  int threshold_ = 20;
  CAM_RECT_T crop_{0, 0, kSimCamWidth, kSimCamHeight};  // the crop window (S_CROP, G_CROP)
  int preview_ = 0;
  int capture_switch_ = kSimCamNoCaptureSwitch;  // the last VIDIOCCAPTURE value
  // The size each buffer was last queued with.
  std::array<Size, kFrames> sizes_{Size{kSimCamWidth, kSimCamHeight},
                                   Size{kSimCamWidth, kSimCamHeight}};
  std::vector<uint8_t> full_ = std::vector<uint8_t>(kFrameBytes);  // the last sensor picture
  int diff_size_ = 0;
  bool have_prev_ = false;
  std::array<uint8_t, kDiffBytes> prev_mean_{};
  bool manual_ = false;
  int manual_due_ = 0;
  int64_t manual_clock_us_ = 1000000;
  std::chrono::steady_clock::time_point next_due_{};
  int fail_err_ = 0, fail_count_ = 0, fail_skip_ = 0;
  int queue_err_ = 0, queue_fail_count_ = 0;
  uint64_t frames_ = 0;
  int last_frame_ = 0;  // the buffer of the last frame captured
  uint32_t card_number_ = 0;
  bool still_ = false;
  int light_ = 128;
  bool error_ = false;
};

Camera* camera() { return static_cast<Camera*>(sim_device_for("/dev/video0")); }

}  // namespace

std::unique_ptr<SimDevice> simdev_camera_new() { return std::make_unique<Camera>(); }

uint8_t* sim_camera_resolve(uint32_t phys, size_t len) {
  auto* dev = dynamic_cast<Camera*>(sim_device_for("/dev/video0"));
  return dev ? dev->resolve(phys, len) : nullptr;
}

void sim_camera_clock_manual(bool manual) { camera()->clock_manual(manual); }
void sim_camera_next_frame(int periods) { camera()->next_frame(periods); }
void sim_camera_fail_sync(int err, int count, int skip) { camera()->fail_sync(err, count, skip); }
void sim_camera_fail_queue(int err, int count) { camera()->fail_queue(err, count); }
uint64_t sim_camera_frames_captured() { return camera()->captured(); }
int sim_camera_preview() { return camera()->preview(); }
int sim_camera_capture_switch() { return camera()->capture_switch(); }
int sim_camera_sensor_reg(uint8_t reg) { return camera()->reg(reg); }
