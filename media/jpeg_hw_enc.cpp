// Encoder entry points extended with the SoC's JPEG engine.
#include "media/jpeg_hw_enc.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "board/board.h"
#include "board/camera_dev.h"
#include "runtime/log.h"

namespace {

// Add-on message table in code order from JPEG_HW_ENC_FIRST_MESSAGE, closed by a null entry. The
// "%d" of the last message is filled from msg_parm.i[0], which enc_error sets.
const char* const kHwEncMessages[] = {
    "### HW JPEG Encode - Error: ioctl JPEG_GET_JPEG_BUFFER!",
    "### HW JPEG Encode - Error: JPEG buffer mmap failed!",
    "### HW JPEG Encode - Error: failed to open fb0!",
    "### HW JPEG Encode - Error: ioctl FBIOGET_VSCREENINFO!",
    "### Encode - Error: raw image width or height is invalid!",
    "### HW JPEG Encode - Error: set JPEG parame failed!",
    "### HW JPEG Encode - Error: trigger JPEG failed!",
    "### HW JPEG Encode - Error: read data error!",
    "### HW JPEG Encode - Error: encode Error!",
    "### HW JPEG Encode - Error: JPEG length = %d, should <= 204800.\n",
    nullptr,
};
// One entry per code plus the closing null: codes 1100 to 1109 are ten codes, so the table holds
// eleven entries.
static_assert(sizeof(kHwEncMessages) / sizeof(kHwEncMessages[0]) ==
              JPEG_HW_ENC_LAST_MESSAGE - JPEG_HW_ENC_FIRST_MESSAGE + 2);

// One block for the whole program: the engine is one device.
struct HwEncState {
  // Engine descriptor, -1 while closed; enc_close_engine tests it before unmapping and closing.
  int fd = -1;
  // Mapping of the whole engine buffer, buf_size bytes long, made only when the buffer is larger
  // than kJpegEncMaxLength.
  uint8_t* buf = nullptr;
  uint32_t buf_size = 0;
  // Set only after the mapping succeeds. Every fallback clears it through enc_close_engine, so
  // each entry point's "if (!g_enc.in_use)" then routes to the library's own call.
  bool in_use = false;
  // Destination for the engine's JPEG: either the file or the mem/mem_size pair is set, never
  // both; the dest calls switch between them.
  FILE* file = nullptr;
  unsigned char** mem = nullptr;
  unsigned long* mem_size = nullptr;
  unsigned char* mem_owned = nullptr;  // the library's own buffer behind *mem
  // buf_size - kJpegEncMaxLength: the largest packed picture, and also the offset where the engine
  // writes the JPEG.
  uint32_t raw_capacity = 0;
  uint32_t mode = 0;
  int quality_factor = 0;
  uint8_t param[kJencParamSize] = {};
  uint8_t result[kJencResultSize] = {};
  fb_var_screeninfo var = {};
};

// A single block for the whole program, so only one compression can use the engine at a time.
HwEncState g_enc;

// memcpy keeps record access free of alignment rules; words are stored in host byte order.
void put32(uint8_t* rec, size_t off, uint32_t v) { std::memcpy(rec + off, &v, 4); }
uint32_t get32(const uint8_t* rec, size_t off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}

// The handler formats the message from msg_code and msg_parm. The test's standard handler ends the
// program; if a handler returns, every caller returns right after.
void enc_error(j_compress_ptr cinfo, int code, int parm = 0) {
  cinfo->err->msg_code = code;
  cinfo->err->msg_parm.i[0] = parm;
  (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
}

// in_use is cleared even when no device is open, so calling this always sends the current picture
// to software.
void enc_close_engine() {
  g_enc.in_use = false;
  if (g_enc.fd < 0) return;
  if (g_enc.buf) board_munmap(g_enc.buf, g_enc.buf_size);
  board_close(g_enc.fd);
  g_enc.fd = -1;
  g_enc.buf = nullptr;
  g_enc.buf_size = 0;
  debug_printf("### HW JPEG Codec - Info: close JPEGCodec device.\n");
}

void to_software(const char* notice) {
  debug_printf("%s", notice);
  enc_close_engine();
}

// The engine takes one byte per table entry: 0 becomes 1 and 300 becomes 255.
uint8_t clamp_table_entry(unsigned v) { return static_cast<uint8_t>(v < 1 ? 1 : v > 255 ? 255 : v); }

// The library's tables (natural order, i.e. row-major) into the engine.
bool load_tables(j_compress_ptr cinfo) {
  uint8_t t[2][64];
  for (int n = 0; n < 2; ++n) {
    // A missing chroma table reuses table 0. With table 0 missing too, the result is false, which
    // start_compress reports as a parameter error.
    const JQUANT_TBL* q = cinfo->quant_tbl_ptrs[n] ? cinfo->quant_tbl_ptrs[n] : cinfo->quant_tbl_ptrs[0];
    if (!q) return false;
    for (int i = 0; i < 64; ++i) t[n][i] = clamp_table_entry(q->quantval[i]);
  }
  // Luma, chroma, then activation; the && stops at the first failing request.
  return board_ioctl(g_enc.fd, JENC_LUMA_TABLE, t[0]) == 0 &&
         board_ioctl(g_enc.fd, JENC_CHROMA_TABLE, t[1]) == 0 &&
         board_ioctl(g_enc.fd, JENC_TABLES_ACTIVE, nullptr) == 0;
}

// Leaves the engine when the picture as it stands now does not fit it: the caller may change
// its size or colour space after hw_jpeg_set_defaults, and the rows are written straight
// into the engine's raw area, which must hold the whole picture. False after a zero size,
// which has gone to the error handler.
bool check_engine_fit(j_compress_ptr cinfo) {
  if (!g_enc.in_use) return true;
  if (cinfo->image_width == 0 || cinfo->image_height == 0) {
    enc_error(cinfo, JERR_HW_ENC_SIZE);
    return false;
  }
  // Packed 4:2:2 takes 2 bytes a pixel, computed in 64 bits against overflow. 640 x 480 needs
  // 614400 bytes, which must not exceed raw_capacity.
  const uint64_t raw = uint64_t(cinfo->image_width) * cinfo->image_height * 2;
  if (cinfo->in_color_space != JCS_YCbCr || cinfo->input_components != 3 ||
      raw > g_enc.raw_capacity) {
    debug_printf(
        "### Encode - Info: change to software JPEG encoder, because raw image size must less "
        "equal than %u and input color must be YUV!\n",
        g_enc.raw_capacity);
    // A mismatch is not an error: the engine is closed, the result stays true, and the library
    // compresses the picture.
    enc_close_engine();
  }
  return true;
}

}  // namespace

bool hw_jpeg_encoder_in_use() { return g_enc.in_use; }

// Quality 75 gives 16 - 10 = 6, 50 gives 9, anything below 7 gives 15, and 99 gives 2.
int hw_jpeg_quality_factor(int quality) {
  if (quality >= 100) return 105;
  const int q = quality < 7 ? 7 : quality > 99 ? 99 : quality;
  return 16 - q / 7;
}

void hw_jpeg_CreateCompress(j_compress_ptr cinfo) {
  jpeg_create_compress(cinfo);
  // Lets the error handler format codes 1100 and up from kHwEncMessages.
  cinfo->err->addon_message_table = kHwEncMessages;
  cinfo->err->first_addon_message = JPEG_HW_ENC_FIRST_MESSAGE;
  cinfo->err->last_addon_message = JPEG_HW_ENC_LAST_MESSAGE;

  debug_printf("### HW JPEG Encode - Info: clear HW JPEG structure.\n");
  // Any engine still held by an earlier compressor is closed before the reset, and the reset also
  // drops the old destination.
  enc_close_engine();
  g_enc = HwEncState{};
  debug_printf("### HW JPEG Encode - Info: open JPEGCodec device.\n");
  std::error_code ec;
  // The error_code overload does not throw; an error counts as absent, so video0 is used.
  const bool video1 = std::filesystem::exists(board_path("/sys/class/video4linux/video1/"), ec);
  const int fd = board_open(video1 ? "/dev/video1" : "/dev/video0", O_RDWR | O_CLOEXEC);
  debug_printf("### HW JPEG Encode - Info: JPEGCodec is %s.\n", video1 ? "video1" : "video0");
  // A device that will not open is no error: in_use stays false and the library does the work.
  if (fd < 0) {
    debug_printf("### HW JPEG Encode - Info: JPEG engine is busy! Use software JPEGCodec!!\n");
  } else {
    g_enc.fd = fd;
    int size = 0;
    // The descriptor is already stored in g_enc.fd, so destroy still closes it after this error.
    if (board_ioctl(fd, JENC_GET_BUFFER_SIZE, &size) < 0) {
      enc_error(cinfo, JERR_HW_ENC_BUFFER_SIZE);
      return;
    }
    debug_printf("### HW JPEG Encode - Info: total JPEG buffer size = %d.\n", size);
    // A buffer no larger than the JPEG area leaves no room for the raw picture.
    if (size <= static_cast<int>(kJpegEncMaxLength)) {
      // No room for a picture beside the JPEG: the engine cannot serve.
      to_software("### HW JPEG Encode - Info: JPEG engine is busy! Use software JPEGCodec!!\n");
    } else {
      void* map = board_mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd, 0);
      if (map == MAP_FAILED) {
        enc_error(cinfo, JERR_HW_ENC_MMAP);
        return;
      }
      g_enc.buf = static_cast<uint8_t*>(map);
      g_enc.buf_size = static_cast<uint32_t>(size);
      // A 1048576-byte buffer gives raw_capacity 843776; the JPEG then starts at that offset.
      g_enc.raw_capacity = g_enc.buf_size - kJpegEncMaxLength;
      g_enc.in_use = true;
    }
  }
  // The framebuffer is read on both paths, so a missing fb0 reaches the error handler even when
  // the engine is not in use.
  const int fb = board_open("/dev/fb0", O_RDWR | O_CLOEXEC);
  if (fb < 0) {
    enc_error(cinfo, JERR_HW_ENC_FB_OPEN);
    return;
  }
  const int rc = board_ioctl(fb, FBIOGET_VSCREENINFO, &g_enc.var);
  // Closed before the result is checked, so a failed query does not leave the descriptor open.
  board_close(fb);
  if (rc < 0) enc_error(cinfo, JERR_HW_ENC_FB_INFO);
}

void hw_jpeg_stdio_dest(j_compress_ptr cinfo, FILE* file) {
  jpeg_stdio_dest(cinfo, file);
  g_enc.file = file;
  g_enc.mem = nullptr;
  g_enc.mem_size = nullptr;
  // No memory destination remains, so finish writes the engine's JPEG to the file.
  g_enc.mem_owned = nullptr;
}

void hw_jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize) {
  unsigned char* before = *outbuffer;
  jpeg_mem_dest(cinfo, outbuffer, outsize);
  g_enc.file = nullptr;
  g_enc.mem = outbuffer;
  g_enc.mem_size = outsize;
  // When the library replaced *outbuffer with its own allocation, that buffer is recorded so
  // finish may free it when it has to grow. A caller's buffer is never recorded.
  g_enc.mem_owned = *outbuffer != before ? *outbuffer : nullptr;
}

void hw_jpeg_set_defaults(j_compress_ptr cinfo) {
  // A zero size ends here after the handler, without the library's defaults.
  if (!check_engine_fit(cinfo)) return;
  jpeg_set_defaults(cinfo);
  // Set the same way as in hw_jpeg_set_quality, so the engine has a factor even when quality is
  // never set.
  g_enc.quality_factor = hw_jpeg_quality_factor(75);  // the library's default quality
}

void hw_jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline) {
  jpeg_set_quality(cinfo, quality, force_baseline);
  g_enc.quality_factor = hw_jpeg_quality_factor(quality);
}

void hw_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
  // Checked again here: the picture may have grown since hw_jpeg_set_defaults.
  if (!check_engine_fit(cinfo)) return;
  if (g_enc.in_use) {
    const jpeg_component_info* c = cinfo->comp_info;
    // Both chroma components must be sampled 1x1. Luma 2x2 is 4:2:0 and luma 2x1 is 4:2:2.
    const bool chroma_1x1 = cinfo->num_components == 3 && c[1].h_samp_factor == 1 &&
                            c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 &&
                            c[2].v_samp_factor == 1;
    if (chroma_1x1 && c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2) {
      g_enc.mode = JPEG_ENC_MODE_YUV420;
    } else if (chroma_1x1 && c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1) {
      g_enc.mode = JPEG_ENC_MODE_YUV422;
    } else {
      to_software(
          "### Encode - Info: change to software JPEG encoder, because HW don't support encode "
          "to non-YUV420 and 422.\n");
    }
  }
  // Covers both fallbacks above: the fit check and unsupported sampling.
  if (!g_enc.in_use) {
    jpeg_start_compress(cinfo, write_all_tables);
    return;
  }
  const uint32_t w = cinfo->image_width, h = cinfo->image_height;
  // Cleared first so every field not set below stays 0.
  std::memset(g_enc.param, 0, sizeof g_enc.param);
  // The JPEG goes right behind the raw area, into the last kJpegEncMaxLength bytes.
  put32(g_enc.param, kJencOutOffset, g_enc.raw_capacity);
  put32(g_enc.param, kJencOutCapacity, kJpegEncMaxLength);
  put32(g_enc.param, kJencEncode, 1);
  put32(g_enc.param, kJencScale, 0);
  put32(g_enc.param, kJencOutWidth, w);
  put32(g_enc.param, kJencOutHeight, h);
  put32(g_enc.param, kJencSrcWidth, w);
  put32(g_enc.param, kJencSrcHeight, h);
  g_enc.param[kJpegParamQuality] = static_cast<uint8_t>(g_enc.quality_factor);
  put32(g_enc.param, kJencPackedSource, 1);
  put32(g_enc.param, kJencSampling, g_enc.mode);
  put32(g_enc.param, kJencWord112, 1);
  // Tables are loaded before the parameters; either failure is reported as JERR_HW_ENC_PARAM.
  if (!load_tables(cinfo) || board_ioctl(g_enc.fd, JENC_SET_PARAM, g_enc.param) < 0) {
    enc_error(cinfo, JERR_HW_ENC_PARAM);
    return;
  }
  // jpeg_start_compress was not called, so the library's scanline counter serves as the row
  // counter for the engine.
  cinfo->next_scanline = 0;
}

// Input rows are 3 bytes a pixel (Y Cb Cr). Each is packed into 2*w bytes at row next_scanline of
// the raw area. Rows beyond image_height are not taken, and the count taken is returned.
JDIMENSION hw_jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION num_lines) {
  if (!g_enc.in_use) return jpeg_write_scanlines(cinfo, rows, num_lines);
  const uint32_t w = cinfo->image_width;
  JDIMENSION n = 0;
  // Packed 4:2:2 (Y0 Cb Y1 Cr), the chroma of each pixel pair averaged.
  while (n < num_lines && cinfo->next_scanline < cinfo->image_height) {
    const uint8_t* s = rows[n];
    uint8_t* d = g_enc.buf + size_t(cinfo->next_scanline) * w * 2;
    for (uint32_t x = 0; x < w; x += 2) {
      const uint8_t* p = s + size_t(x) * 3;
      // When the width is odd, the last pixel pairs with itself. For w = 3 and x = 2, only Y2 and
      // its Cb are written.
      const uint8_t* q = x + 1 < w ? p + 3 : p;
      d[2 * x] = p[0];
      // Rounds halves up: Cb values 100 and 101 give 101.
      d[2 * x + 1] = static_cast<uint8_t>((p[1] + q[1] + 1) / 2);
      if (x + 1 < w) {
        d[2 * x + 2] = q[0];
        d[2 * x + 3] = static_cast<uint8_t>((p[2] + q[2] + 1) / 2);
      }
    }
    ++n;
    ++cinfo->next_scanline;
  }
  return n;
}

void hw_jpeg_finish_compress(j_compress_ptr cinfo) {
  if (!g_enc.in_use) {
    jpeg_finish_compress(cinfo);
    return;
  }
  // The job is started, then its 28-byte result record is read; a short read is an error.
  if (board_ioctl(g_enc.fd, JENC_TRIGGER, nullptr) < 0) {
    enc_error(cinfo, JERR_HW_ENC_TRIGGER);
    return;
  }
  if (board_read(g_enc.fd, g_enc.result, kJencResultSize) != static_cast<ssize_t>(kJencResultSize)) {
    enc_error(cinfo, JERR_HW_ENC_READ);
    return;
  }
  // Any state other than done (decode error, parameter error, memory shortage) ends in
  // JERR_HW_ENC_FAILED.
  if (get32(g_enc.result, kJencResultState) != JENC_STATE_DONE) {
    enc_error(cinfo, JERR_HW_ENC_FAILED);
    return;
  }
  const uint32_t len = get32(g_enc.result, kJencResultLength);
  // The length is passed as the message parameter for the "%d".
  if (len > kJpegEncMaxLength) {
    enc_error(cinfo, JERR_HW_ENC_LENGTH, static_cast<int>(len));
    return;
  }
  const uint8_t* jpg = g_enc.buf + g_enc.raw_capacity;
  if (g_enc.file) {
    // A short write is reported with the read-error code.
    if (std::fwrite(jpg, 1, len, g_enc.file) != len) {
      enc_error(cinfo, JERR_HW_ENC_READ);
      return;
    }
    std::fflush(g_enc.file);
  } else if (g_enc.mem && g_enc.mem_size) {
    // A new buffer is made when none is there or the old one is too small. The old buffer is freed
    // only when it is the one recorded in mem_owned.
    if (!*g_enc.mem || *g_enc.mem_size < len) {
      // malloc(1) for length 0, so a null result always means failure.
      auto* nb = static_cast<unsigned char*>(std::malloc(len ? len : 1));
      if (!nb) {
        enc_error(cinfo, JERR_HW_ENC_READ);
        return;
      }
      if (*g_enc.mem && *g_enc.mem == g_enc.mem_owned) std::free(*g_enc.mem);
      *g_enc.mem = nb;
      g_enc.mem_owned = nb;
    }
    std::memcpy(*g_enc.mem, jpg, len);
    *g_enc.mem_size = len;
  }
  // The library never started this picture: only its working memory is released.
  jpeg_abort_compress(cinfo);
}

// The destination pointers are cleared so a later compressor never writes through them.
void hw_jpeg_destroy_compress(j_compress_ptr cinfo) {
  jpeg_destroy_compress(cinfo);
  enc_close_engine();
  g_enc.file = nullptr;
  g_enc.mem = nullptr;
  g_enc.mem_size = nullptr;
  g_enc.mem_owned = nullptr;
}

int hw_jpeg_codec_test(const char* raw_path, const char* jpg_path, int width, int height,
                       int quality) {
  debug_printf("**** HW JPEGCodec Test Program ****\n");
  // Checked before any file is opened.
  if (width <= 0 || height <= 0) return -1;
  FILE* in = std::fopen(raw_path, "rb");
  if (!in) {
    debug_printf("can't open %s\n", raw_path);
    return -1;
  }
  // The whole packed file is read at once; a short file returns -1.
  const size_t raw_len = size_t(width) * height * 2;
  std::vector<uint8_t> raw(raw_len);
  const bool got = std::fread(raw.data(), 1, raw_len, in) == raw_len;
  std::fclose(in);
  if (!got) return -1;
  FILE* out = std::fopen(jpg_path, "wb");
  if (!out) {
    debug_printf("can't open %s\n", jpg_path);
    return -1;
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);  // the library's handler: errors end the program
  hw_jpeg_CreateCompress(&c);
  hw_jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  // Called after the size and colour space are set, so the fit check sees them.
  hw_jpeg_set_defaults(&c);
  hw_jpeg_set_quality(&c, quality, TRUE);
  hw_jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* s = raw.data() + size_t(c.next_scanline) * width * 2;
    for (int x = 0; x < width; ++x) {
      // pair is the start of the pixel's pair. For x = 5 it is byte 8: Y from s[10], Cb from s[9],
      // Cr from s[11].
      const uint8_t* pair = s + size_t(x & ~1) * 2;
      row[3 * x] = s[2 * x];
      row[3 * x + 1] = pair[1];
      row[3 * x + 2] = (x | 1) < width ? pair[3] : pair[1];
    }
    JSAMPROW r = row.data();
    // One row per call; the loop ends when next_scanline reaches the height, on either path.
    hw_jpeg_write_scanlines(&c, &r, 1);
  }
  hw_jpeg_finish_compress(&c);
  hw_jpeg_destroy_compress(&c);
  // The result depends only on fclose; compression errors went to the handler.
  const bool ok = std::fclose(out) == 0;
  return ok ? 0 : -1;
}

int hw_jpeg_open_lcd(LCD_FB_T* fb) {
  *fb = LCD_FB_T{};
  const int fd = board_open("/dev/fb0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    debug_printf("### HW JPEG Decode - Error: failed to open fb0!\n");
    return -1;
  }
  fb_var_screeninfo var{};
  if (board_ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) {
    debug_printf("### HW JPEG Decode - Error: ioctl FBIOGET_VSCREENINFO!\n");
    board_close(fd);
    return -1;
  }
  // 800 x 480 at 16 bits gives 768000 bytes. A zero size is treated as a failed mapping.
  const size_t size = size_t(var.xres) * var.yres * var.bits_per_pixel / 8;
  void* map = size ? board_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  if (map == MAP_FAILED) {
    debug_printf("### HW JPEG Decode - Error: fb0 mmap failed!\n");
    board_close(fd);
    return -1;
  }
  fb->fd = fd;
  fb->mem = static_cast<uint8_t*>(map);
  fb->size = size;
  fb->width = var.xres;
  fb->height = var.yres;
  fb->bits_per_pixel = var.bits_per_pixel;
  return 0;
}

void hw_jpeg_close_lcd(LCD_FB_T* fb) {
  // Releases only what is held, so it also works after a failed open, whose fields were reset.
  if (fb->mem) board_munmap(fb->mem, fb->size);
  if (fb->fd >= 0) board_close(fb->fd);
  *fb = LCD_FB_T{};
}
