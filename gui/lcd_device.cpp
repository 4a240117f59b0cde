// Display device layer: the framebuffer "/dev/fb0", the refresh device, raw full-screen
// pictures and screenshots.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "board/board.h"
#include "gui/lcd.h"
#include "runtime/log.h"
#include "runtime/watchdog.h"

namespace {

// The back buffer and the second screen buffer (static: never allocated, never freed).
alignas(64) uint16_t g_back[LCD_PIXELS];
alignas(64) uint16_t g_second[LCD_PIXELS];

int g_fb_fd = -1;
uint16_t* g_fb_mem = nullptr;
size_t g_fb_size = 0;
int g_vpost_fd = -1;

constexpr const char* kFallbackImage = "./Resources/img/404.bin";
constexpr size_t kMaxShotName = 86;

// A display that cannot be used ends the program (the launcher starts it again); the
// watchdog is fed first so that the restart is the launcher's and not a board reset.
[[noreturn]] void fatal_exit() {
  watchdog_feed();
  std::exit(1);
}

// Reads up to len bytes; returns what was read, or -1 when the first read fails.
ssize_t read_all(int fd, void* buf, size_t len) {
  size_t got = 0;
  auto* p = static_cast<uint8_t*>(buf);
  while (got < len) {
    ssize_t n = board_read(fd, p + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return got ? static_cast<ssize_t>(got) : -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Bytes of a full screen as the framebuffer holds it; the panel's own size before the
// framebuffer is open and whenever the driver reports more than one screen buffer holds.
size_t screen_bytes() {
  return (g_fb_size != 0 && g_fb_size <= LCD_FRAME_BYTES) ? g_fb_size : LCD_FRAME_BYTES;
}

void fb_request(unsigned long req, unsigned long arg = 0) {
  if (g_fb_fd >= 0) board_ioctl(g_fb_fd, req, reinterpret_cast<void*>(arg));
}

// Reads a raw picture; 0, -2 when it cannot be opened, -1 on a short read.
int read_raw_picture(const char* path, void* dst, size_t len) {
  int fd = board_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -2;
  ssize_t n = read_all(fd, dst, len);
  int e = errno;
  board_close(fd);
  if (n != static_cast<ssize_t>(len)) {
    debug_printf("Cannot Read the Image File:%s, reason:%s\r\n", path,
                 n < 0 ? std::strerror(e) : "file too short");
    return -1;
  }
  return 0;
}

}  // namespace

VPOST_T vpost = {g_back, g_second, vpost_refresh};

uint16_t* lcd_back_buffer() { return g_back; }
size_t lcd_framebuffer_size() { return g_fb_size; }
uint16_t* lcd_framebuffer() { return g_fb_mem; }

void lcd_device_close() {
  if (g_fb_mem != nullptr) board_munmap(g_fb_mem, g_fb_size);
  if (g_fb_fd >= 0) board_close(g_fb_fd);
  if (g_vpost_fd >= 0) board_close(g_vpost_fd);
  g_fb_mem = nullptr;
  g_fb_size = 0;
  g_fb_fd = -1;
  g_vpost_fd = -1;
}

int hw_lcm_init() {
  int fd = board_open("/dev/fb0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    syslog_printf("fatal error, open lcm failed...reason:%s\r\n", std::strerror(errno));
    fatal_exit();
  }
  fb_var_screeninfo var{};
  if (board_ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) {
    int e = errno;
    board_close(fd);
    syslog_printf("fatal error, FBIOGET_VSCREENINFO failed...reason:%s\r\n", std::strerror(e));
    fatal_exit();
  }
  size_t size = size_t(var.xres) * var.yres * var.bits_per_pixel / 8;
  debug_printf("lcm: %ux%u, %u bpp, %zu bytes\r\n", var.xres, var.yres, var.bits_per_pixel, size);
  g_fb_fd = fd;
  fb_request(LCD_IOC_INPUT_FORMAT, LCD_INPUT_RGB565);
  void* mem = size ? board_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  if (mem == MAP_FAILED) {
    int e = size ? errno : EINVAL;
    board_close(fd);
    g_fb_fd = -1;
    syslog_printf("fatal error, lcm MAP_FAILED...reason:%s\r\n", std::strerror(e));
    fatal_exit();
  }
  g_fb_mem = static_cast<uint16_t*>(mem);
  g_fb_size = size;
  return 0;
}

int bsp_vpost_init() {
  debug_printf("bsp_vpost_init...\r\n");
  int fd = board_open("/dev/vpost_refresh", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    syslog_printf(" %s open failed!errno:%d\r\n", "vpost_refresh", errno);
    fatal_exit();
  }
  g_vpost_fd = fd;
  debug_printf(" %s is now opened\r\n", "vpost_refresh");
  std::memset(g_back, 0, sizeof g_back);
  std::memset(g_second, 0, sizeof g_second);
  vpost.buffered_bitmap = g_back;
  vpost.bitmap = g_second;
  vpost.refresh = vpost_refresh;
  debug_printf("vpost: back buffer %p, screen buffer %p, %dx%d\r\n",
               static_cast<void*>(g_back), static_cast<void*>(g_second), LCD_WIDTH, LCD_HEIGHT);
  load_image_file("./Resources/img/wait.bin", g_back);
  vpost.refresh();
  return 0;
}

void vpost_refresh() { lcd_flush(g_back); }

int lcd_flush(const uint16_t* buffer) {
  if (g_fb_mem == nullptr || buffer == nullptr) return -1;
  fb_request(LCD_IOC_BEGIN_UPDATE);
  std::memcpy(g_fb_mem, buffer, screen_bytes());
  fb_request(LCD_IOC_END_UPDATE);
  return 0;
}

int lcd_set_pixel_format(int format) {
  fb_request(LCD_IOC_BEGIN_UPDATE);
  if (format == LCD_FORMAT_565) fb_request(LCD_IOC_INPUT_FORMAT, LCD_INPUT_RGB565);
  else if (format == LCD_FORMAT_422) fb_request(LCD_IOC_INPUT_FORMAT, LCD_INPUT_YUV422);
  fb_request(LCD_IOC_END_UPDATE);
  return 0;
}

void vpost_refresher() {
  if (g_vpost_fd < 0) {
    debug_printf("error:vpost_refresher--->%d\r\n", g_vpost_fd);
    return;
  }
  board_ioctl(g_vpost_fd, VPOST_IOC_REFRESH, nullptr);
}

int load_image_file(const char* path, uint16_t* buffer) {
  if (buffer == nullptr) return -1;
  size_t len = screen_bytes();
  int rc = path ? read_raw_picture(path, buffer, len) : -2;
  if (rc != -2) return rc;
  debug_printf("open Image FILE %s fail,err:%s\r\n", path ? path : "(null)", std::strerror(errno));
  rc = read_raw_picture(kFallbackImage, buffer, len);
  if (rc == -2) {
    debug_printf("open Image FILE 404.bin fail,err:%s\r\n", std::strerror(errno));
    return -1;
  }
  return rc;
}

namespace {

// The framebuffer copied between the driver's two update requests, for a screenshot of that
// name (which becomes a file name inside "./screenshot", so it must stay there). False when
// the name is refused or no copy can be had.
bool shot_capture(const char* name, std::vector<uint16_t>* copy) {
  if (name == nullptr || g_fb_mem == nullptr) return false;
  size_t n = std::strlen(name);
  if (n == 0 || n > kMaxShotName || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return false;
  try {
    copy->resize(screen_bytes() / 2);
  } catch (...) {
    return false;
  }
  fb_request(LCD_IOC_BEGIN_UPDATE);
  std::memcpy(copy->data(), g_fb_mem, copy->size() * 2);
  fb_request(LCD_IOC_END_UPDATE);
  return true;
}

// Writes "./screenshot/<name><ext>" whole and syncs it. 0 or -1.
int shot_write(const char* name, const char* ext, const uint8_t* p, size_t left) {
  std::error_code ec;
  if (!std::filesystem::is_directory("./screenshot", ec))
    std::filesystem::create_directory("./screenshot", ec);
  std::string path = std::string("./screenshot/") + name + ext;
  int fd = board_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    debug_printf("can't open %s\n", path.c_str());
    return -1;
  }
  int rc = 0;
  while (left > 0) {
    ssize_t w = board_write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      rc = -1;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (fsync(fd) != 0) rc = -1;
  board_close(fd);
  return rc;
}

// libjpeg reports a fault through error_exit, which must not return: back to the caller.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_error_jump(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// RGB565 rows to a baseline JPEG in memory. 0 or -1.
int encode_jpeg(const std::vector<uint16_t>& pixels, std::vector<uint8_t>* out) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_jump;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(LCD_WIDTH * 3);
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return -1;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = LCD_WIDTH;
  c.image_height = LCD_HEIGHT;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    const uint16_t* src = pixels.data() + c.next_scanline * LCD_WIDTH;
    for (int x = 0; x < LCD_WIDTH; ++x) {
      const uint16_t v = src[x];
      row[x * 3] = static_cast<uint8_t>(((v >> 11) & 0x1F) * 255 / 31);
      row[x * 3 + 1] = static_cast<uint8_t>(((v >> 5) & 0x3F) * 255 / 63);
      row[x * 3 + 2] = static_cast<uint8_t>((v & 0x1F) * 255 / 31);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  out->assign(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return 0;
}

}  // namespace

int api_screen_shot(const char* name) {
  debug_printf("api_screen_shot:%s\r\n", name ? name : "(null)");
  std::vector<uint16_t> copy;
  if (!shot_capture(name, &copy)) return -1;
  return shot_write(name, ".bin", reinterpret_cast<const uint8_t*>(copy.data()),
                    copy.size() * 2);
}

int api_screen_shot_jpg(const char* name) {
  debug_printf("api_screen_shot_jpg:%s\r\n", name ? name : "(null)");
  std::vector<uint16_t> copy;
  if (!shot_capture(name, &copy) || copy.size() < static_cast<size_t>(LCD_PIXELS)) return -1;
  std::vector<uint8_t> jpeg;
  if (encode_jpeg(copy, &jpeg) != 0) return -1;
  return shot_write(name, ".jpg", jpeg.data(), jpeg.size());
}

int lcd_show_image_file(const char* path) {
  if (g_fb_mem == nullptr || path == nullptr) return -1;
  int fd = board_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    debug_printf("open Image FILE fail !! \n");
    return -1;
  }
  fb_request(LCD_IOC_BEGIN_UPDATE);
  ssize_t n = read_all(fd, g_fb_mem, screen_bytes());
  fb_request(LCD_IOC_END_UPDATE);
  board_close(fd);
  if (n != static_cast<ssize_t>(screen_bytes())) {
    debug_printf(">lcm:Cannot Read the Image File!@%d\n", __LINE__);
    return -1;
  }
  return 0;
}
