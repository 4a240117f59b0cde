// Decoder entry points extended with the SoC's JPEG engine.
#include "media/jpeg_hw.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/board.h"
#include "media/jpeg_preparse.h"
#include "runtime/log.h"

namespace {

// The library prints these through the object's error handler.
const char* const kHwMessages[] = {
    "### HW JPEG Decode - Error: ioctl JPEG_GET_JPEG_BUFFER!",
    "### HW JPEG Decode - Error: JPEG buffer mmap failed!",
    "### HW JPEG Decode - Error: failed to open fb0!",
    "### HW JPEG Decode - Error: ioctl FBIOGET_VSCREENINFO!",
    "### Decode - Error: color format, JCS_UNKNOWN not support.",
    "### HW JPEG Decode - Error: set JPEG parame failed!",
    "### HW JPEG Decode - Error: set JPEG parame input wait failed!",
    "### HW JPEG Decode - Error: trigger JPEG failed in decode input wait!",
    "### HW JPEG Decode - Error: read data error!",
    "### HW JPEG Decode - Error: decode Error!",
    "### HW JPEG Decode - Error: memory Shortage!",
    "### HW JPEG Decode - Error: scanlines buffer is null!",
    nullptr,
};
// One string per message code from JPEG_HW_FIRST_MESSAGE to JPEG_HW_LAST_MESSAGE, plus the closing
// nullptr; a code added to the header without its string here stops the build.
static_assert(sizeof(kHwMessages) / sizeof(kHwMessages[0]) ==
              JPEG_HW_LAST_MESSAGE - JPEG_HW_FIRST_MESSAGE + 2);

// A wedged driver must not hold the window thread for ever: the feed loop gives up after
// this many polls of the engine's state.
constexpr uint32_t kMaxEnginePolls = 1u << 22;
// While the engine works without asking for input, the loop pauses between polls rather than
// taking a core from the other threads; 5 s of that and the job is given up.
constexpr unsigned kEnginePollPauseUs = 1000;
// Idle polls are counted over the whole job and never reset when the engine asks for input, so
// 5000 pauses of 1000 us add up to the 5 s limit.
constexpr uint32_t kMaxIdlePolls = 5000;

void real_sleep(unsigned us) { ::usleep(us); }
// The pause used by the feed loop; atomic so that a replacement stored by jpeg_hw_set_sleep from
// another thread is seen by the loop.
std::atomic<void (*)(unsigned)> g_sleep{real_sleep};

// One block for the whole program: the engine is one device.
struct HwJpegState {
  // -1 means no engine device is open for the current object.
  int fd = -1;
  uint8_t* buf = nullptr;  // mapped bitstream buffer
  uint32_t buf_size = 0;
  // While false, every hw_jpeg_* entry point passes straight to the library's software decoder.
  bool in_use = false;  // the engine serves the current picture
  // Exactly one source is set, by hw_jpeg_stdio_src or hw_jpeg_mem_src; hw_source_read prefers the
  // file when both are set.
  FILE* file = nullptr;
  const uint8_t* mem = nullptr;
  size_t mem_len = 0;
  size_t mem_pos = 0;
  uint32_t width = 0;  // from the pre-parser
  uint32_t height = 0;
  // The pre-parser's format code; it picks the row alignment and the downscale limit in
  // hw_jpeg_start_decompress.
  int format = 0;
  // Bytes copied per output row: output width times components.
  uint32_t out_line_len = 0;
  // Extra bytes at the end of each engine row when the engine's rows are wider than the picture;
  // stays 0 when downscaled.
  uint32_t padding = 0;
  uint8_t param[kJpegParamSize] = {};
  uint8_t result[kJpegResultSize] = {};
  fb_var_screeninfo var = {};
  // Bytes of the mapped buffer from kJpegOutputOffset to its end.
  uint32_t out_capacity = 0;
  uint32_t components = 0;
  bool downscaled = false;
  // Set after the first hw_jpeg_read_scanlines has run the whole job, so later calls only copy
  // rows.
  bool ran = false;  // the job of the current picture has run
};

// hw_jpeg_CreateDecompress resets this block, so it serves one decompress object at a time.
HwJpegState g_hw;

// memcpy in host byte order, so records need no alignment.
void put32(uint8_t* rec, size_t off, uint32_t v) { std::memcpy(rec + off, &v, 4); }
uint32_t get32(const uint8_t* rec, size_t off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}

// Hands an engine error to the object's error handler. The station's handler does not
// return; a handler that does leaves the caller to give up on its own.
void hw_error(j_decompress_ptr cinfo, int code) {
  // msg_code selects the addon table entry that the handler's output_message prints.
  cinfo->err->msg_code = code;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// With no open device only in_use is cleared, so it can be called again after the engine is
// already closed.
void hw_close_engine() {
  if (g_hw.fd < 0) {
    g_hw.in_use = false;
    return;
  }
  if (g_hw.buf) board_munmap(g_hw.buf, g_hw.buf_size);
  board_close(g_hw.fd);
  g_hw.fd = -1;
  g_hw.buf = nullptr;
  g_hw.buf_size = 0;
  g_hw.in_use = false;
  g_hw.ran = false;
  debug_printf("### HW JPEG Codec - Info: close JPEGCodec device.\n");
}

// The bitstream, from the stdio file or the memory area, n bytes at most into dst.
size_t hw_source_read(uint8_t* dst, size_t n) {
  // The file branch returns whatever fread gives; the memory branch clamps n to what is left, so
  // both return 0 at the end of the bitstream.
  if (g_hw.file) return std::fread(dst, 1, n, g_hw.file);
  if (g_hw.mem) {
    size_t left = g_hw.mem_len - g_hw.mem_pos;
    if (n > left) n = left;
    std::memcpy(dst, g_hw.mem + g_hw.mem_pos, n);
    g_hw.mem_pos += n;
    return n;
  }
  return 0;
}

// Both cursors go back to the start, because the same bitstream is read in turn by the pre-parser,
// the library and the engine.
void hw_source_rewind() {
  if (g_hw.file) std::rewind(g_hw.file);
  g_hw.mem_pos = 0;
}

const char* format_name(int format) {
  switch (format) {
    case JPEG_FMT_YUV420: return "yuv420";
    case JPEG_FMT_YUV422: return "yuv422";
    case JPEG_FMT_YUV444: return "yuv444";
    case JPEG_FMT_YUV411: return "yuv411";
    case JPEG_FMT_GRAY: return "gray level";
    case JPEG_FMT_YUV422T: return "yuv422 transposed";
    case JPEG_FMT_PROGRESSIVE: return "progressive";
    default: return "unknown";
  }
}

// Feeds the bitstream to the engine until it reports the end of the job, then reads its
// result. 0, or -1 after the error handler was called.
int hw_run_decode(j_decompress_ptr cinfo) {
  // The first batch of input is followed by JPEG_TRIGGER, every later batch by
  // JPEG_INPUT_CONTINUE.
  bool triggered = false;
  uint32_t polls = 0, idle = 0;
  for (;;) {
    if (++polls > kMaxEnginePolls || idle > kMaxIdlePolls) {
      hw_error(cinfo, JERR_HW_DECODE);
      return -1;
    }
    int wait = 0;
    uint8_t state_rec[kJpegParamSize] = {};
    if (board_ioctl(g_hw.fd, JPEG_GET_INPUT_WAIT, &wait) < 0 ||
        board_ioctl(g_hw.fd, JPEG_GET_STATE, state_rec) < 0) {
      hw_error(cinfo, JERR_HW_INPUT_WAIT);
      return -1;
    }
    // The state is only checked to end the loop; the final verdict is read from the result record
    // after it.
    const uint32_t state = get32(state_rec, kJpegResultState);
    // 12 and 13 end the job as well: waiting on would never see it finish.
    if (state == JPEG_STATE_DONE || state == JPEG_STATE_MEMORY_SHORTAGE ||
        state == JPEG_STATE_DECODE_ERROR || state == JPEG_STATE_PARAM_ERROR)
      break;
    // The engine is working without asking for input: count an idle poll and pause.
    if (!wait) {
      ++idle;
      g_sleep.load()(kEnginePollPauseUs);
      continue;
    }
    int want = 0;
    if (board_ioctl(g_hw.fd, JPEG_GET_INPUT_SIZE, &want) < 0) {
      hw_error(cinfo, JERR_HW_INPUT_WAIT);
      return -1;
    }
    // The requested size is clamped to the input area, e.g. a negative request becomes 0, and then
    // nothing is written but the trigger or continue still goes out.
    if (want < 0) want = 0;
    if (want > static_cast<int>(kJpegInputAreaSize)) want = kJpegInputAreaSize;
    uint8_t* area = g_hw.buf + kJpegInputAreaOffset;
    size_t got = hw_source_read(area, static_cast<size_t>(want));
    if (got == 0 && want > 0) {
      // The bitstream ended while the engine still asks for more: it cannot finish.
      hw_error(cinfo, JERR_HW_DECODE);
      return -1;
    }
    if (got > 0 && board_write(g_hw.fd, area, got) != static_cast<ssize_t>(got)) {
      hw_error(cinfo, JERR_HW_INPUT_WAIT);
      return -1;
    }
    if (!triggered) {
      if (board_ioctl(g_hw.fd, JPEG_TRIGGER, nullptr) < 0) {
        hw_error(cinfo, JERR_HW_TRIGGER);
        return -1;
      }
      triggered = true;
    } else if (board_ioctl(g_hw.fd, JPEG_INPUT_CONTINUE, nullptr) < 0) {
      hw_error(cinfo, JERR_HW_INPUT_WAIT);
      return -1;
    }
  }
  // Width, height, length and final state of the job come from this record, not from the polled
  // state.
  if (board_read(g_hw.fd, g_hw.result, kJpegResultSize) != static_cast<ssize_t>(kJpegResultSize)) {
    hw_error(cinfo, JERR_HW_READ);
    return -1;
  }
  const uint32_t state = get32(g_hw.result, kJpegResultState);
  if (state == JPEG_STATE_MEMORY_SHORTAGE) {
    hw_error(cinfo, JERR_HW_MEMORY);
    return -1;
  }
  if (state != JPEG_STATE_DONE) {
    hw_error(cinfo, JERR_HW_DECODE);
    return -1;
  }
  const uint32_t hw_width = get32(g_hw.result, kJpegResultWidth);
  const uint32_t hw_height = get32(g_hw.result, kJpegResultHeight);
  const uint32_t hw_length = get32(g_hw.result, kJpegResultLength);
  // Without downscaling the engine's rows can be wider than the picture, e.g. width 100 with
  // hw_width 112 and 2 components gives 24 bytes of padding per row.
  if (g_hw.downscaled) {
    g_hw.padding = 0;
  } else {
    if (hw_width < cinfo->output_width) {
      hw_error(cinfo, JERR_HW_READ);  // rows narrower than the picture: not our picture
      return -1;
    }
    g_hw.padding = (hw_width - cinfo->output_width) * g_hw.components;
  }
  debug_printf("### HW JPEG Decode - Info: HW Outpt width = %u, height = %u.\n", hw_width,
               hw_height);
  debug_printf("### HW JPEG Decode - Info: HW Output length = %u, hw max = %u.\n", hw_length,
               g_hw.out_capacity);
  // Every row the caller will ask for must lie inside the mapped output area.
  const uint64_t stride = uint64_t(g_hw.out_line_len) + g_hw.padding;
  const uint64_t need =
      cinfo->output_height ? stride * (cinfo->output_height - 1) + g_hw.out_line_len : 0;
  if (need > g_hw.out_capacity) {
    hw_error(cinfo, JERR_HW_MEMORY);
    return -1;
  }
  return 0;
}

}  // namespace

// A null pointer puts usleep back.
void jpeg_hw_set_sleep(void (*sleep_us)(unsigned us)) {
  g_sleep.store(sleep_us ? sleep_us : real_sleep);
}

bool hw_jpeg_engine_in_use() { return g_hw.in_use; }
bool hw_jpeg_engine_open() { return g_hw.fd >= 0; }

// It resets all engine state, the source included, so a source must be set after it; an engine
// failure goes through hw_error, which with the program's handler destroys the object and jumps
// out.
void hw_jpeg_CreateDecompress(j_decompress_ptr cinfo) {
  // The library's own set-up first, so that the error handler always meets a valid object.
  jpeg_create_decompress(cinfo);
  cinfo->err->addon_message_table = kHwMessages;
  cinfo->err->first_addon_message = JPEG_HW_FIRST_MESSAGE;
  cinfo->err->last_addon_message = JPEG_HW_LAST_MESSAGE;

  debug_printf("### HW JPEG Decode - Info: clear HW JPEG structure.\n");
  // The close must come before the reset, because the reset drops fd and buf without unmapping or
  // closing them.
  hw_close_engine();
  g_hw = HwJpegState{};
  debug_printf("### HW JPEG Decode - Info: open JPEGCodec device.\n");
  std::error_code ec;
  // video1 is used when its sysfs entry exists, video0 otherwise.
  const bool video1 =
      std::filesystem::exists(board_path("/sys/class/video4linux/video1/"), ec);
  const int fd = board_open(video1 ? "/dev/video1" : "/dev/video0", O_RDWR | O_CLOEXEC);
  debug_printf("### HW JPEG Decode - Info: JPEGCodec is %s.\n", video1 ? "video1" : "video0");
  // An unopenable device is not an error: in_use stays false and the object decodes in software.
  if (fd < 0) {
    debug_printf("### HW JPEG Decode - Info: JPEG engine is busy! Use software JPEGCodec!!\n");
  } else {
    g_hw.fd = fd;
    int size = 0;
    if (board_ioctl(fd, JPEG_GET_JPEG_BUFFER, &size) < 0) {
      hw_error(cinfo, JERR_HW_BUFFER_SIZE);
      return;
    }
    debug_printf("### HW JPEG Decode - Info: total JPEG buffer size = %d.\n", size);
    // The output area starts at kJpegOutputOffset, so a buffer no larger than that would leave
    // out_capacity zero or wrapped.
    if (size <= static_cast<int>(kJpegOutputOffset)) {
      // No room for output behind the bitstream and input areas: the engine cannot serve.
      hw_close_engine();
      debug_printf("### HW JPEG Decode - Info: JPEG engine is busy! Use software JPEGCodec!!\n");
    } else {
      void* map = board_mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) {
        hw_error(cinfo, JERR_HW_MMAP);
        return;
      }
      g_hw.buf = static_cast<uint8_t*>(map);
      g_hw.buf_size = static_cast<uint32_t>(size);
      g_hw.out_capacity = g_hw.buf_size - kJpegOutputOffset;
      g_hw.in_use = true;
    }
  }
  // The frame buffer is queried even when the engine is not used; its bits_per_pixel chooses
  // RGB565 or RGB888 in hw_jpeg_start_decompress, and a failure here goes to the error handler.
  const int fb = board_open("/dev/fb0", O_RDWR | O_CLOEXEC);
  if (fb < 0) {
    hw_error(cinfo, JERR_HW_FB_OPEN);
    return;
  }
  const int rc = board_ioctl(fb, FBIOGET_VSCREENINFO, &g_hw.var);
  board_close(fb);
  if (rc < 0) hw_error(cinfo, JERR_HW_FB_INFO);
}

void hw_jpeg_stdio_src(j_decompress_ptr cinfo, FILE* file) {
  // The library and the engine read the same FILE, which is why each reader rewinds before and
  // after.
  jpeg_stdio_src(cinfo, file);
  g_hw.file = file;
  g_hw.mem = nullptr;
}

void hw_jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* data, unsigned long len) {
  jpeg_mem_src(cinfo, data, len);
  g_hw.file = nullptr;
  g_hw.mem = data;
  g_hw.mem_len = len;
  g_hw.mem_pos = 0;
}

// With the engine in use it copies at most buf_size bytes of the bitstream into the mapped buffer
// for the pre-parser, so a larger bitstream is pre-parsed from its first buf_size bytes only.
int hw_jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  if (g_hw.in_use) {
    size_t len = 0;
    hw_source_rewind();
    while (len < g_hw.buf_size) {
      size_t chunk = g_hw.buf_size - len < 4096 ? g_hw.buf_size - len : 4096;
      size_t got = hw_source_read(g_hw.buf + len, chunk);
      len += got;
      // A short read means the source has ended.
      if (got < chunk) break;
    }
    hw_source_rewind();
    debug_printf("### Decode - Info: read JPEG len = %zu, max is %u.\n", len, g_hw.buf_size);
    JPEG_PREPARSE_T pic{};
    if (jpeg_preparse(g_hw.buf, len, &pic) != 0) {
      debug_printf("### Decode - Error: can't get image siz in %5zu byte bistream.\n", len);
      hw_close_engine();
      // -1 is not JPEG_HEADER_OK, so the caller treats it as a failed header and destroys the
      // object.
      return -1;
    }
    debug_printf("### Decode - Info: original width = %u, height = %u.\n", pic.width, pic.height);
    g_hw.width = pic.width;
    g_hw.height = pic.height;
    g_hw.format = pic.format;
    // Only 4:2:0, 4:2:2 and 4:4:4 stay on the engine; the other known formats close it and decode
    // in software.
    switch (pic.format) {
      case JPEG_FMT_YUV420:
      case JPEG_FMT_YUV422:
      case JPEG_FMT_YUV444:
        debug_printf("### Decode - Info: YUV format %s.\n", format_name(pic.format));
        break;
      case JPEG_FMT_YUV411:
      case JPEG_FMT_GRAY:
      case JPEG_FMT_YUV422T:
      case JPEG_FMT_PROGRESSIVE:
        debug_printf("### Decode - Info: %s format, changed to software JPEG decoder.\n",
                     format_name(pic.format));
        hw_close_engine();
        break;
      default:
        debug_printf("### Decode - Error: YUV format unknown!\n");
        hw_close_engine();
        return -1;
    }
  }
  // The library reads the header in every case, so the object's image fields come from the
  // library.
  return jpeg_read_header(cinfo, require_image);
}

boolean hw_jpeg_start_decompress(j_decompress_ptr cinfo) {
  if (!g_hw.in_use) return jpeg_start_decompress(cinfo);

  // For RGB, 2 or 4 components asked by the caller pick the mode directly; otherwise a 16-bit
  // screen gives RGB565 and any other depth RGB888 in 4 bytes per pixel.
  uint32_t mode = 0;
  uint32_t comps = 0;
  switch (cinfo->out_color_space) {
    case JCS_RGB:
      if (cinfo->output_components == 2) {
        mode = JPEG_MODE_RGB565, comps = 2;
      } else if (cinfo->output_components == 4) {
        mode = JPEG_MODE_RGB888, comps = 4;
      } else if (g_hw.var.bits_per_pixel == 16) {
        mode = JPEG_MODE_RGB565, comps = 2;
      } else {
        mode = JPEG_MODE_RGB888, comps = 4;
      }
      break;
    case JCS_YCbCr:
      mode = JPEG_MODE_YCBCR, comps = 2;
      break;
    case JCS_GRAYSCALE:
      debug_printf(
          "### Decode - Info: change to software JPEG decoder, because HW don't support gray "
          "level packet decode.\n");
      hw_close_engine();
      return jpeg_start_decompress(cinfo);
    default:
      hw_error(cinfo, JERR_HW_COLOR);
      return FALSE;
  }

  uint32_t w = g_hw.width;
  uint32_t h = g_hw.height;
  bool down = false;
  const unsigned num = cinfo->scale_num;
  const unsigned denom = cinfo->scale_denom;
  // Downscaling uses num/denom with w rounded down to even, e.g. 4/7 of 1000 gives 571.4, then
  // 570.
  if (num != 0 && denom != 0 && num < denom) {
    w = static_cast<uint32_t>(static_cast<float>(g_hw.width) * num / denom);
    h = static_cast<uint32_t>(static_cast<float>(g_hw.height) * num / denom);
    w &= ~1u;
    down = true;
  } else if (num != 0 && denom != 0 && num > denom) {
    debug_printf(
        "### Decode - Info: change to software JPEG decoder, because HW don't support decode up "
        "scale.\n");
    hw_close_engine();
    return jpeg_start_decompress(cinfo);
  }

  // Without downscaling, rows are rounded up to 16 pixels for 4:2:0 and 4:2:2 and 8 otherwise (100
  // becomes 112), and the size check uses that width.
  uint64_t row_width = w;
  if (!down) {
    const uint32_t align =
        (g_hw.format == JPEG_FMT_YUV420 || g_hw.format == JPEG_FMT_YUV422) ? 16 : 8;
    row_width = (uint64_t(w) + align - 1) / align * align;
  }
  const uint64_t size = row_width * comps * h;
  // A picture that would fill or overflow the output area goes to software, asked for as RGB.
  if (size >= g_hw.out_capacity) {
    debug_printf(
        "### Decode - Info: change to software, because decoded size %llu great and equal than "
        "HW max buffer size %u.\n",
        static_cast<unsigned long long>(size), g_hw.out_capacity);
    cinfo->out_color_space = JCS_RGB;
    hw_close_engine();
    return jpeg_start_decompress(cinfo);
  }
  // The engine cannot shrink by 8 or more (4:4:4) or by 16 or more (others), e.g. 4:4:4 width 1000
  // to 125 fails 1000 < 1000 and goes to software.
  const uint64_t limit = g_hw.format == JPEG_FMT_YUV444 ? 8 : 16;
  if (!(g_hw.width < limit * w && g_hw.height < limit * h)) {
    debug_printf(
        "### Decode - Info: change to software, because decode down scale beyond HW limit.\n");
    hw_close_engine();
    return jpeg_start_decompress(cinfo);
  }

  // The library's header read moved the source on; the engine must be fed from the first byte.
  hw_source_rewind();
  debug_printf("### HW JPEG Decode - Info: output width = %u, height = %u.\n", w, h);
  // The library's computed output size and components are replaced by the engine's, so the caller
  // sizes its rows with 2 or 4 components.
  cinfo->output_width = w;
  cinfo->output_height = h;
  cinfo->output_components = static_cast<int>(comps);
  cinfo->out_color_components = static_cast<int>(comps);
  cinfo->output_scanline = 0;
  g_hw.components = comps;
  g_hw.downscaled = down;
  g_hw.out_line_len = w * comps;
  g_hw.padding = 0;
  g_hw.ran = false;

  // The record is zeroed, then each field is written at its offset from the header.
  std::memset(g_hw.param, 0, sizeof g_hw.param);
  put32(g_hw.param, kJpegParamOutOffset, kJpegOutputOffset);
  put32(g_hw.param, kJpegParamOutCapacity, g_hw.out_capacity);
  put32(g_hw.param, kJpegParamMode, mode);
  put32(g_hw.param, kJpegParamScale, down ? 1 : 0);
  put32(g_hw.param, kJpegParamOutWidth, w);
  put32(g_hw.param, kJpegParamOutHeight, h);
  put32(g_hw.param, kJpegParamWord108, 0);
  put32(g_hw.param, kJpegParamWord112, 1);
  if (board_ioctl(g_hw.fd, JPEG_SET_PARAM, g_hw.param) < 0) {
    hw_error(cinfo, JERR_HW_PARAM);
    return FALSE;
  }
  return TRUE;
}

// With the engine, the first call runs the whole job; then row s is copied from output + s *
// stride, leaving out the padding.
JDIMENSION hw_jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION max_lines) {
  if (!g_hw.in_use) return jpeg_read_scanlines(cinfo, rows, max_lines);
  if (!rows) {
    hw_error(cinfo, JERR_HW_NO_ROWS);
    return 0;
  }
  if (!g_hw.ran) {
    if (hw_run_decode(cinfo) != 0) return 0;
    g_hw.ran = true;
  }
  const size_t stride = size_t(g_hw.out_line_len) + g_hw.padding;
  const uint8_t* out = g_hw.buf + kJpegOutputOffset;
  JDIMENSION n = 0;
  while (n < max_lines && cinfo->output_scanline < cinfo->output_height) {
    // A null row pointer is reported, and the rows copied so far are returned.
    if (!rows[n]) {
      hw_error(cinfo, JERR_HW_NO_ROWS);
      return n;
    }
    std::memcpy(rows[n], out + stride * cinfo->output_scanline, g_hw.out_line_len);
    ++n;
    ++cinfo->output_scanline;
  }
  return n;
}

boolean hw_jpeg_finish_decompress(j_decompress_ptr cinfo) {
  if (!g_hw.in_use) return jpeg_finish_decompress(cinfo);
  // The library never started this picture: only its working memory is released.
  jpeg_abort_decompress(cinfo);
  // Cleared so that a later picture on the same engine is run again rather than copied from this
  // job's output.
  g_hw.ran = false;
  return TRUE;
}

void hw_jpeg_destroy(j_common_ptr cinfo) {
  jpeg_destroy(cinfo);
  // The engine is closed after the library object, and the source pointers are cleared so that no
  // later call reads from this object's source.
  hw_close_engine();
  g_hw.file = nullptr;
  g_hw.mem = nullptr;
}
