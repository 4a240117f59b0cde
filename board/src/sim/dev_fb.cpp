// Simulated LCD framebuffer "/dev/fb0": 480x272 RGB565 in the file <root>/sim/fb0, which the
// station maps shared and the station tools read (screenshots).
//
// Beside the standard screen-information requests the panel driver takes three of its own:
// begin update (0x761D) and end update (0x761C), which bracket a full-screen copy, and the
// input format (0x40047632, argument 1 RGB565 or 5 YUV 4:2:2). The sim checks them as the
// driver does (an end without a begin, or an unknown format, is refused with EINVAL) and
// keeps the input format in <root>/sim/fb_format so that a screenshot decodes the memory
// the way the panel shows it.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "board/sim_fb.h"
#include "sim/sim_device.h"

namespace {

class FbDevice : public SimDevice {
 public:
  int open(int flags) override {
    std::string path = board_sim_path("fb0");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size != kSimFbBytes && ftruncate(fd, kSimFbBytes) != 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    switch (request) {
      case FBIOGET_VSCREENINFO: {
        auto* v = static_cast<fb_var_screeninfo*>(arg);
        std::memset(v, 0, sizeof *v);
        v->xres = v->xres_virtual = kSimFbWidth;
        v->yres = v->yres_virtual = kSimFbHeight;
        v->bits_per_pixel = 16;
        v->red = {11, 5, 0};
        v->green = {5, 6, 0};
        v->blue = {0, 5, 0};
        return 0;
      }
      case FBIOGET_FSCREENINFO: {
        auto* f = static_cast<fb_fix_screeninfo*>(arg);
        std::memset(f, 0, sizeof *f);
        std::snprintf(f->id, sizeof f->id, "sim-lcd");
        f->smem_len = kSimFbBytes;
        f->line_length = kSimFbWidth * 2;
        f->visual = FB_VISUAL_TRUECOLOR;
        return 0;
      }
      case kLcdReqBeginUpdate: {
        std::lock_guard lk(mu_);
        ++updating_;
        return 0;
      }
      case kLcdReqEndUpdate: {
        std::lock_guard lk(mu_);
        if (updating_ == 0) {
          errno = EINVAL;  // no update is open
          return -1;
        }
        --updating_;
        return 0;
      }
      case kLcdReqSetInputFormat: {
        // The argument is the format value itself, not a pointer.
        auto format = reinterpret_cast<unsigned long>(arg);
        if (format != kLcdFormatRgb565 && format != kLcdFormatYuv422) {
          errno = EINVAL;
          return -1;
        }
        std::lock_guard lk(mu_);
        if (format != format_) {
          format_ = format;
          save_format_locked();
          board_sim_event("lcd-format %s", format == kLcdFormatRgb565 ? "rgb565" : "yuv422");
        }
        return 0;
      }
      default:
        errno = EINVAL;  // the LCD driver rejects requests it does not know
        return -1;
    }
  }

 private:
  void save_format_locked() {
    std::string path = board_sim_path(kSimFbFormatFile);
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;
    std::fputs(format_ == kLcdFormatRgb565 ? "rgb565\n" : "yuv422\n", f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }

  std::mutex mu_;
  int updating_ = 0;
  unsigned long format_ = kLcdFormatRgb565;
};

}  // namespace

std::unique_ptr<SimDevice> simdev_fb_new() { return std::make_unique<FbDevice>(); }
