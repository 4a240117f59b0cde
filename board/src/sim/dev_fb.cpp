// Simulated LCD framebuffer "/dev/fb0": 480x272 RGB565 in the file <root>/sim/fb0, which the
// station maps shared and the station tools read (screenshots).
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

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
      default:
        errno = EINVAL;  // the LCD driver rejects requests it does not know
        return -1;
    }
  }
};

}  // namespace

std::unique_ptr<SimDevice> simdev_fb_new() { return std::make_unique<FbDevice>(); }
