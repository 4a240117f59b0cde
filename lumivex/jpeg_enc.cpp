// The JPEG engine: quantisation levels, the camera encode, the reduced picture, and the
// bitstream helpers.
#include "lumivex/jpeg_enc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"

namespace {

// ITU-T T.81 Annex K tables K.1 (luminance) and K.2 (chrominance), in natural order.
constexpr uint8_t kBaseLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Each quality level in kQuantQuality scales both base tables through scaled(), and build_tables
// reads them through g_zigzag, so g_zz holds them in zigzag order.
constexpr uint8_t kBaseChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// -1 until InitJpegDevice has opened and mapped an engine, and again after CloseJpegDevice;
// quant_tables_row_major takes a negative value as the sign to build the tables itself.
int g_fd = -1;
// The engine's mapped buffer, which the camera encode and resize_jpeg both use; g_buf_size bounds
// every length the engine reports before it is trusted.
uint8_t* g_buf = nullptr;
uint32_t g_buf_size = 0;
// The camera encode's own record, set up at open. The reduced picture builds its two records
// apart: a resize that shared this one left the camera encode without bytes 96/97, or, after a
// failed decode, sending decode jobs for every later frame.
uint8_t g_cam_param[kJencParamSize];
// The result record read after each job; the camera encode and resize_jpeg share it, so it only
// ever holds the latest job's result.
uint8_t g_result[kJencResultSize];
int g_zigzag[64];                 // zigzag position -> row-major index
uint8_t g_zz[kQuantLevels][2][64];  // the levels as kept: zigzag order
uint8_t g_rm[kQuantLevels][2][64];  // and as the engine takes them: row-major

// memcpy writes the word in host byte order at any offset, with no alignment needed inside the
// byte record.
void set_word(uint8_t* rec, size_t off, uint32_t v) { std::memcpy(rec + off, &v, 4); }
uint32_t get_word(const uint8_t* rec, size_t off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}

// Quality 50 gives scale 100, the base table itself; quality 75 gives scale 50, so base 16 becomes
// (16*50+50)/100 = 8; quality 10 gives scale 500, so base 99 becomes 495 and is clamped to 255.
uint8_t scaled(uint8_t base, int q) {
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  int v = (base * scale + 50) / 100;
  if (v < 1) v = 1;
  if (v > 255) v = 255;
  return static_cast<uint8_t>(v);
}

// The standard zigzag walk of an 8x8 block; false when it leaves the block.
bool make_zigzag() {
  // An even row+column sum moves up and right, an odd one down and left; from (0,0) the walk
  // visits (0,1), (1,0), (2,0), (1,1), giving indices 0, 1, 8, 16, 9.
  int r = 0, c = 0;
  for (int i = 0; i < 64; ++i) {
    // Checked before each store, so a walk that left the block never writes outside g_zigzag.
    if (r < 0 || r > 7 || c < 0 || c > 7) return false;
    g_zigzag[i] = r * 8 + c;
    if ((r + c) % 2 == 0) {  // moving up and right
      if (c == 7) ++r;
      else if (r == 0) ++c;
      else --r, ++c;
    } else {  // moving down and left
      if (r == 7) ++c;
      else if (c == 0) ++r;
      else ++r, --c;
    }
  }
  return true;
}

void build_tables() {
  // A failed walk is only printed; the tables are still built from whatever g_zigzag holds.
  if (!make_zigzag()) std::printf("\r\n!!!!!!!!!!!!!!!error in making zigzag seq!!!\r\n\r");
  for (int l = 0; l < kQuantLevels; ++l)
    for (int i = 0; i < 64; ++i) {
      g_zz[l][0][i] = scaled(kBaseLuma[g_zigzag[i]], kQuantQuality[l]);
      g_zz[l][1][i] = scaled(kBaseChroma[g_zigzag[i]], kQuantQuality[l]);
    }
  // Into row-major order once, as the engine takes them.
  for (int l = 0; l < kQuantLevels; ++l)
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 64; ++i) g_rm[l][t][g_zigzag[i]] = g_zz[l][t][i];
}

// The engine's device names in the order they are tried.
int open_engine(int i) {
  // Index 3 and above all fall to the last device, so InitJpegDevice's loop over 0..3 opens each
  // device once.
  switch (i) {
    case 0: return board_open("/dev/video1", O_RDWR | O_CLOEXEC);
    case 1: return board_open("/dev/video2", O_RDWR | O_CLOEXEC);
    case 2: return board_open("/dev/video3", O_RDWR | O_CLOEXEC);
    default: return board_open("/dev/video4", O_RDWR | O_CLOEXEC);
  }
}

// The parameter record is set before the trigger, and the caller reads the result with board_read
// afterwards; each format string gets errno as its one argument.
int run_job(uint8_t* param, const char* param_fail, const char* trigger_fail) {
  if (board_ioctl(g_fd, JENC_SET_PARAM, param) < 0) {
    std::printf(param_fail, errno);
    return -1;
  }
  if (board_ioctl(g_fd, JENC_TRIGGER, nullptr) < 0) {
    std::printf(trigger_fail, errno);
    return -1;
  }
  return 0;
}

}  // namespace

// With both colours non-zero it prints a bold ANSI colour: foreground 2 and background 1 give
// "\033[1;40;31m"; a zero in either resets the attributes.
void lumivex::console_color(int foreground, int background) {
  if (foreground && background)
    std::printf("\033[1;%d;%dm", background + 39, foreground + 29);
  else
    std::printf("\033[0m");
}

int jpeg_enc_fd() { return g_fd; }
uint8_t* jpeg_enc_buffer() { return g_buf; }
uint32_t jpeg_enc_buffer_size() { return g_buf_size; }

// A level out of range leaves both outputs untouched; while no engine is open, every call builds
// the tables again.
void quant_tables_row_major(int level, uint8_t luma[64], uint8_t chroma[64]) {
  if (level < 0 || level >= kQuantLevels) return;
  if (g_fd < 0) build_tables();
  std::memcpy(luma, g_rm[level][0], 64);
  std::memcpy(chroma, g_rm[level][1], 64);
}

// The first of video1..video4 that opens and reports a buffer size above 0 is kept, and the others
// are closed. Its buffer is mapped, and the camera record is set for a source of 640x480 (type 2),
// 480x272 (type 1) or 320x240 (any other type). Returns the descriptor, or -1 when no engine
// qualifies or the map fails.
int InitJpegDevice(int type) {
  std::printf("InitColorTable...\r");
  char name[24];
  int fd = -1;
  int size = 0;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(name, sizeof name, "video%d", i + 1);
    const int f = open_engine(i);
    if (f < 0) {
      std::printf("open %s error\n", name);
      fd = f;
      continue;
    }
    if (board_ioctl(f, JENC_GET_BUFFER_SIZE, &size) == 0 && size > 0) {
      std::printf("jpegcodec is %s\n", name);
      fd = f;
      break;
    }
    std::printf("Try to open %s\n", name);
    board_close(f);
    fd = -1;
  }
  if (fd < 0) return -1;
  void* m = board_mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    std::printf("JPEG Map Failed!\n");
    board_close(fd);
    return -1;
  }
  // The globals are set only after the map has worked, so a failed init leaves g_fd at -1.
  g_fd = fd;
  g_buf = static_cast<uint8_t*>(m);
  g_buf_size = static_cast<uint32_t>(size);
  std::printf("jpeg mmap to --->0x%lx(%x)\r\n", reinterpret_cast<unsigned long>(g_buf), g_buf_size);
  const uint32_t w = type == 2 ? 640 : type == 1 ? 480 : 320;
  const uint32_t h = type == 2 ? 480 : type == 1 ? 272 : 240;
  std::memset(g_cam_param, 0, sizeof g_cam_param);
  set_word(g_cam_param, kJencEncode, 1);
  set_word(g_cam_param, kJencScale, 0);
  set_word(g_cam_param, kJencSrcWidth, w);
  set_word(g_cam_param, kJencSrcHeight, h);
  g_cam_param[kJencByte96] = 15;
  g_cam_param[kJencByte97] = 4;
  set_word(g_cam_param, kJencPackedSource, 0);
  set_word(g_cam_param, kJencSampling, 160);
  set_word(g_cam_param, kJencWord108, 0);
  set_word(g_cam_param, kJencWord112, 1);
  std::printf("JPEG file descriptor = %d\n", g_fd);
  build_tables();
  // set_quant_level returns non-zero only for a level out of range, so this prints only when 8 is
  // not a valid level.
  if (set_quant_level(8) != 0) std::printf("DQT Table Erro.....................\n");
  return g_fd;
}

// An ioctl failure is only printed: the return is 0 for any valid level, and -1 only for a level
// out of range.
int set_quant_level(int level) {
  if (level < 0 || level >= kQuantLevels) return -1;
  if (board_ioctl(g_fd, JENC_LUMA_TABLE, g_rm[level][0]) < 0 ||
      board_ioctl(g_fd, JENC_CHROMA_TABLE, g_rm[level][1]) < 0 ||
      board_ioctl(g_fd, JENC_TABLES_ACTIVE, nullptr) < 0)
    std::printf("DQT Table Erro.....................\n");
  return 0;
}

// The crop's Y, U and V planes are taken to lie one after another from PHYSICAL, with U and V a
// quarter plane each. For a 640x480 crop and type 0 (320x240), the crop is wider than the target,
// so plane = 76800, U = physical+76800 and V = U+19200. The encoded picture is left in the engine
// buffer.
int JpegEncFromVIN(int type, uint32_t physical, uint8_t** jpeg, uint32_t* length,
                   int* thumbnail_mode, const CAM_CROP_T* crop) {
  uint32_t tw = 320, th = 240;
  if (type == 1) tw = 480, th = 272;
  else if (type == 2) tw = 640, th = 480;
  else if (type == 3) tw = 800, th = 600;
  else if (type == 4) tw = 1280, th = 720;
  const uint32_t cw = crop->c.width, ch = crop->c.height;
  const uint32_t plane = cw > tw ? tw * th : cw * ch;
  const uint32_t y = physical, u = y + plane, v = u + plane / 4;
  if (board_ioctl(g_fd, JENC_Y_ADDR, reinterpret_cast<void*>(uintptr_t{y})) < 0) {
    std::printf("Set jpeg Y address failed:%d\n", errno);
    return -1;
  }
  if (board_ioctl(g_fd, JENC_U_ADDR, reinterpret_cast<void*>(uintptr_t{u})) < 0) {
    std::printf("Set jpeg U address failed:%d\n", errno);
    return -1;
  }
  if (board_ioctl(g_fd, JENC_V_ADDR, reinterpret_cast<void*>(uintptr_t{v})) < 0) {
    std::printf("Set jpeg V address failed:%d\n", errno);
    return -1;
  }
  set_word(g_cam_param, kJencSampling, 160);
  set_word(g_cam_param, kJencPackedSource, 0);
  set_word(g_cam_param, kJencOutOffset, 0);
  set_word(g_cam_param, kJencOutCapacity, 0);
  // A crop smaller than the target in either dimension is scaled up to the target; otherwise the
  // engine encodes at the target size with no scaling. JENC_SCALING gets 1 only when the target is
  // narrower than the crop.
  if (cw < tw || ch < th) {
    set_word(g_cam_param, kJencScale, 1);
    set_word(g_cam_param, kJencOutWidth, tw);
    set_word(g_cam_param, kJencOutHeight, th);
    set_word(g_cam_param, kJencSrcWidth, cw);
    set_word(g_cam_param, kJencSrcHeight, ch);
    std::printf("JPEG encode source WxH= %d x %d\n", cw, ch);
    std::printf("JPEG encode target WxH= %d x %d\n", tw, th);
    board_ioctl(g_fd, JENC_SCALING, reinterpret_cast<void*>(uintptr_t{tw < cw ? 1u : 0u}));
  } else {
    set_word(g_cam_param, kJencScale, 0);
    set_word(g_cam_param, kJencOutWidth, 0);
    set_word(g_cam_param, kJencOutHeight, 0);
    set_word(g_cam_param, kJencSrcWidth, tw);
    set_word(g_cam_param, kJencSrcHeight, th);
    board_ioctl(g_fd, JENC_SCALING, reinterpret_cast<void*>(uintptr_t{tw}));
  }
  if (run_job(g_cam_param, "Set jpeg parame failed:%d\n", "Trigger jpeg failed:%d\n") != 0) return -1;
  if (board_read(g_fd, g_result, kJencResultSize) != static_cast<ssize_t>(kJencResultSize) ||
      get_word(g_result, kJencResultState) != JENC_STATE_DONE) {
    std::printf("No data can get\n");
    if (get_word(g_result, kJencResultState) == JENC_STATE_MEMORY_SHORTAGE)
      std::printf("Memory Stortage\n");
    return -1;
  }
  const uint32_t len = get_word(g_result, kJencResultLength);
  // Also rejects a reported length that would run past the mapped buffer.
  if (len == 0 || len > g_buf_size) return -1;  // nothing, or not inside the buffer
  *jpeg = g_buf;
  *length = len;
  // When given, the thumbnail mode is always reported as 0.
  if (thumbnail_mode) *thumbnail_mode = 0;
  return 0;
}

// Always returns 0; success shows only as ctx->dst and ctx->result_len being written. The source
// is copied to the buffer start, decoded to packed YUV after it, moved back to the start, and
// re-encoded into the room after the decoded bytes.
int resize_jpeg(RESIZE_CTX_T* ctx) {
  // The size is checked before anything is copied into the engine's buffer.
  if (ctx->src_len > g_buf_size) {
    std::printf("\t-> Bitstream size is larger than buffer size, %d!!\n", ctx->src_len);
    return 0;
  }
  std::memcpy(g_buf, ctx->src, ctx->src_len);
  int w = 0, h = 0;
  // Only the first 4096 bytes are parsed, so the SOF0 header must lie within them.
  if (ParsingJPEG(g_buf, ctx->src_len < 4096 ? ctx->src_len : 4096, &w, &h) != 0) {
    std::printf("ParsingJPEG failed!\r");
    return 0;
  }
  uint32_t ow = static_cast<uint32_t>(w) < ctx->dst_width ? static_cast<uint32_t>(w) : ctx->dst_width;
  const uint32_t oh = static_cast<uint32_t>(h) < ctx->dst_height ? static_cast<uint32_t>(h) : ctx->dst_height;
  // The decode size is the picture's own size or the destination's, whichever is smaller, with the
  // width rounded up to even: 641 becomes 642.
  ow = (ow + 1) & ~1u;
  // The decode output starts after the source, rounded up to 4 bytes: a 1001-byte source puts it
  // at 1004.
  const uint32_t in_room = (ctx->src_len + 3) & ~3u;
  uint8_t decode_param[kJencParamSize] = {};
  set_word(decode_param, kJencOutOffset, in_room);
  set_word(decode_param, kJencOutCapacity, g_buf_size - in_room);
  set_word(decode_param, kJencMode, kJencModePackedYuv);
  set_word(decode_param, kJencScale, 1);
  set_word(decode_param, kJencOutWidth, ow);
  set_word(decode_param, kJencOutHeight, oh);
  set_word(decode_param, kJencWord108, 0);
  set_word(decode_param, kJencWord112, 1);
  if (run_job(decode_param, "\t-> set jpeg param failed:%d\n", "\t-> trigger jpeg failed:%d\n") != 0) return 0;
  if (board_read(g_fd, g_result, kJencResultSize) != static_cast<ssize_t>(kJencResultSize)) {
    std::printf("\t-> read data error errno=%d\n", errno);
    return 0;
  }
  const uint32_t state = get_word(g_result, kJencResultState);
  if (state != JENC_STATE_DONE) {
    // Without a decoded picture there is nothing to re-encode: the reduced picture keeps
    // its previous content rather than an encode of whatever the buffer held.
    if (state == JENC_STATE_DECODE_ERROR) std::printf("\t-> Decode Error");
    else if (state == JENC_STATE_MEMORY_SHORTAGE) std::printf("\t-> Memory Shortage");
    else if (state == JENC_STATE_PARAM_ERROR) std::printf("Decode Parameter Error");
    return 0;
  }
  const uint32_t decoded = get_word(g_result, kJencResultLength);
  if (decoded == 0 || decoded > g_buf_size - in_room) return 0;
  // memmove, because the decoded bytes may overlap the start of the buffer they are moved to.
  std::memmove(g_buf, g_buf + in_room, decoded);
  // The height word of the decode result is passed to JENC_SCALING for the encode, between setting
  // its record and triggering it.
  const uint32_t scale_word = get_word(g_result, kJencResultHeight);

  uint8_t encode_param[kJencParamSize] = {};
  set_word(encode_param, kJencOutOffset, decoded);
  set_word(encode_param, kJencOutCapacity, g_buf_size - decoded);
  set_word(encode_param, kJencEncode, 1);
  set_word(encode_param, kJencScale, 1);
  set_word(encode_param, kJencOutWidth, ctx->dst_width);
  set_word(encode_param, kJencOutHeight, ctx->dst_height);
  set_word(encode_param, kJencSrcWidth, ow);
  set_word(encode_param, kJencSrcHeight, oh);
  set_word(encode_param, kJencPackedSource, 1);
  set_word(encode_param, kJencSampling, 160);
  set_word(encode_param, kJencWord108, 0);
  set_word(encode_param, kJencWord112, 1);
  // When main_level is not 8, level 8 is loaded for this encode and stays loaded after it.
  if (ctx->main_level != 8) set_quant_level(8);
  if (board_ioctl(g_fd, JENC_SET_PARAM, encode_param) < 0) {
    std::printf("\t-> set jpeg param failed:%d\n", errno);
    return 0;
  }
  board_ioctl(g_fd, JENC_SCALING, reinterpret_cast<void*>(uintptr_t{scale_word}));
  if (board_ioctl(g_fd, JENC_TRIGGER, nullptr) < 0) {
    std::printf("\t-> trigger jpeg failed:%d\n", errno);
    return 0;
  }
  if (board_read(g_fd, g_result, kJencResultSize) != static_cast<ssize_t>(kJencResultSize) ||
      get_word(g_result, kJencResultState) != JENC_STATE_DONE) {
    std::printf("No data can get\n");
    if (get_word(g_result, kJencResultState) == JENC_STATE_MEMORY_SHORTAGE)
      std::printf("Memory Stortage");
    return 0;
  }
  const uint32_t out = get_word(g_result, kJencResultLength);
  // A reduced picture too large for its slot is dropped whole: the slot keeps the previous
  // picture with its own length, never a length over bytes that were not written.
  if (out == 0 || out > ctx->dst_capacity || out > g_buf_size - decoded) return 0;
  std::memcpy(ctx->dst, g_buf + decoded, out);
  ctx->result_len = out;
  return 0;
}

// Scans for 0xFF marker pairs and returns the height and width from the first SOF0. Any other SOF
// kind is refused; DHT, SOS, APPn and COM segments are skipped by their length; DQT must hold
// whole 65-byte tables; any other marker pair is stepped over 2 bytes at a time. Returns -1 when
// no SOF0 is found.
int ParsingJPEG(const uint8_t* data, size_t length, int* width, int* height) {
  if (!data) return -1;
  size_t i = 0;
  // Every skip reads its length inside the data and lands at most at its end.
  auto seg_len = [&](size_t at, size_t* len) {
    // The loop keeps i below length, so length - at cannot wrap.
    if (length - at < 4) return false;
    *len = (size_t(data[at + 2]) << 8) | data[at + 3];
    return true;
  };
  while (i + 1 < length) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = data[i + 1];
    size_t len = 0;
    if (m == 0xC0) {
      // SOF0 needs 9 bytes from its 0xFF: the marker, the length, the precision, then the height
      // and the width, each 2 bytes big-endian.
      if (length - i < 9) return -1;
      *height = (data[i + 5] << 8) | data[i + 6];
      *width = (data[i + 7] << 8) | data[i + 8];
      return 0;
    }
    if ((m >= 0xC1 && m <= 0xC3) || (m >= 0xC5 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF))
      return -1;  // only baseline pictures are taken
    if (m == 0xC4 || m == 0xDA || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      if (!seg_len(i, &len)) return -1;
      i += 2 + len;
    } else if (m == 0xDB) {
      if (!seg_len(i, &len)) return -1;
      // Each table is one precision/id byte plus 64 values, so the length is 2 plus a multiple of
      // 65: 67 for one table, 132 for two.
      if (len < 2 + 65 || (len - 2) % 65 != 0) return -1;
      i += 2 + len;
    } else {
      i += 2;
    }
  }
  return -1;
}

// Drops trailing zero bytes but keeps at least one, and returns how many it dropped: 5 bytes
// ending in 00 00 become 3 and return 2; 4 zero bytes become 1 and return 3. An empty input
// returns -1.
int trim_trailing_zeros(const uint8_t* data, uint32_t* length) {
  if (*length == 0) return -1;
  int n = 0;
  while (*length > 1 && data[*length - 1] == 0) {
    --*length;
    ++n;
  }
  return n;
}

// The reset lets a second call do nothing and InitJpegDevice run again.
void CloseJpegDevice() {
  if (g_buf) board_munmap(g_buf, g_buf_size);
  if (g_fd >= 0) board_close(g_fd);
  g_buf = nullptr;
  g_buf_size = 0;
  g_fd = -1;
}
