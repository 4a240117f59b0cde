// Simulated JPEG engine "/dev/video1": a mapped bitstream buffer, quantisation tables, plane
// addresses, the 116-byte parameter record, trigger and the 28-byte result record
// (board/camera_dev.h). Jobs run on the PC's JPEG library, with exactly the tables loaded:
// - encode planar YUV 4:2:0 from the camera's buffers by physical address (word 100 = 0);
// - encode packed YCbCr 4:2:2 from the buffer's start (word 100 = 1, the reduced picture);
// - decode the bitstream at the buffer's start to packed YCbCr (mode 33, the reduced
//   picture), or a bitstream written to the device in pieces with the input-wait requests
//   (picture decoding by the main program) to RGB565, 32-bit RGB or packed YCbCr.
// Every job's parameter record is checked against the layouts the driver knows (the camera
// encode with bytes 96/97 = 15/4, the packed-source encode, the decodes): a record of none of
// them ends the job with the parameter-error state, as the driver rejects it.
// One process holds the engine at a time: another open is refused with EBUSY, as the
// driver refuses it, whichever process asks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <jpeglib.h>

#include "board/board.h"
#include "board/camera_dev.h"
#include "board/sim_camera.h"
#include "sim/sim_device.h"

namespace {

constexpr uint32_t kBufSize = 2 * 1024 * 1024;
constexpr int kInputChunk = 4096;

uint32_t word(const uint8_t* rec, size_t off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}
void set_word(uint8_t* rec, size_t off, uint32_t v) { std::memcpy(rec + off, &v, 4); }

struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

// The library's errors end in a jump back to the caller's setjmp, without a word on stderr.
jpeg_error_mgr* jump_errors(JumpErr* err) {
  jpeg_error_mgr* pub = jpeg_std_error(&err->pub);
  pub->error_exit = jump_exit;
  pub->output_message = quiet;
  return pub;
}

// What an encode reads: interleaved YCbCr (3 bytes a pixel), or, with ycc NULL, the three
// planes of 4:2:0 (sizes multiples of 16) handed to the library as they are, as the engine
// reads the capture buffer: no conversion of the planes on the way.
struct EncodeSrc {
  const uint8_t* ycc = nullptr;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
};

// The source to a baseline 4:2:0 JPEG with the given row-major tables. False when the
// library fails.
bool encode420(const EncodeSrc& src, uint32_t w, uint32_t h, const uint8_t luma[64],
               const uint8_t chroma[64], std::vector<uint8_t>* out) {
  jpeg_compress_struct c{};
  JumpErr err{};
  c.err = jump_errors(&err);
  unsigned char* mem = nullptr;
  unsigned long mem_len = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &mem_len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  const bool raw = src.ycc == nullptr;
  if (raw) c.raw_data_in = TRUE;
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
  c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
  c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  c.dct_method = JDCT_ISLOW;
  unsigned int l[64], ch[64];
  for (int i = 0; i < 64; ++i) l[i] = luma[i], ch[i] = chroma[i];
  jpeg_add_quant_table(&c, 0, l, 100, TRUE);
  jpeg_add_quant_table(&c, 1, ch, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  JSAMPROW yr[16], ur[8], vr[8];
  JSAMPARRAY planes[3] = {yr, ur, vr};
  while (c.next_scanline < h) {
    const uint32_t row = c.next_scanline;
    if (!raw) {
      JSAMPROW line = const_cast<uint8_t*>(src.ycc) + size_t(row) * w * 3;
      jpeg_write_scanlines(&c, &line, 1);
      continue;
    }
    for (int i = 0; i < 16; ++i) yr[i] = const_cast<uint8_t*>(src.y + size_t(row + i) * w);
    for (int i = 0; i < 8; ++i) {
      ur[i] = const_cast<uint8_t*>(src.u + size_t(row / 2 + i) * (w / 2));
      vr[i] = const_cast<uint8_t*>(src.v + size_t(row / 2 + i) * (w / 2));
    }
    jpeg_write_raw_data(&c, planes, 16);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out->assign(mem, mem + mem_len);
  std::free(mem);
  return true;
}

// A whole JPEG to interleaved pixels in the colour space asked for; false when unreadable.
bool decode(const uint8_t* data, size_t len, J_COLOR_SPACE space, std::vector<uint8_t>* px,
            uint32_t* w, uint32_t* h) {
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jump_errors(&err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, len);
  jpeg_read_header(&c, TRUE);
  if (c.num_components != 3) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  c.out_color_space = space;
  jpeg_start_decompress(&c);
  *w = c.output_width;
  *h = c.output_height;
  px->assign(size_t(*w) * *h * 3, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = px->data() + size_t(c.output_scanline) * *w * 3;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// The bytes a record may carry besides zeros: the words at these offsets, and bytes 96/97.
constexpr size_t kNamedWords[] = {kJencOutOffset, kJencOutCapacity, kJencMode,    kJencEncode,
                                  kJencScale,     kJencOutWidth,    kJencOutHeight, kJencSrcWidth,
                                  kJencSrcHeight, kJencPackedSource, kJencSampling, kJencWord108,
                                  kJencWord112};

// The decode output modes: packed YCbCr (33), RGB565, 32-bit RGB.
bool known_decode_mode(uint32_t m) { return m == kJencModePackedYuv || m == 0x6021 || m == 0x14021; }

// True when the record is one the driver takes: which job by word 68 and word 100, then the
// bytes that job must carry, and zeros everywhere the layouts leave blank.
bool param_record_ok(const uint8_t* rec) {
  for (size_t i = 0; i < kJencParamSize; ++i) {
    bool named = i == kJencByte96 || i == kJencByte97;
    for (size_t w : kNamedWords) named = named || (i >= w && i < w + 4);
    if (!named && rec[i] != 0) return false;
  }
  if (word(rec, kJencWord108) != 0 || word(rec, kJencWord112) != 1) return false;
  const uint32_t encode = word(rec, kJencEncode);
  const uint32_t packed = word(rec, kJencPackedSource);
  const uint32_t scale = word(rec, kJencScale);
  if (scale > 1) return false;
  if (encode == 1) {
    const uint32_t sampling = word(rec, kJencSampling);
    if (word(rec, kJencMode) != 0 || (sampling != 160 && !(packed == 1 && sampling == 168)))
      return false;
    if (packed == 0)  // from the camera's planes: the driver's two sampling bytes
      return rec[kJencByte96] == 15 && rec[kJencByte97] == 4 && word(rec, kJencOutOffset) == 0 &&
             word(rec, kJencOutCapacity) == 0;
    if (packed == 1)  // from packed YCbCr at the buffer's start, into the buffer behind it
      // byte 96: 0, or the quality factor of the main program's encoder (2..15, 105)
      return (rec[kJencByte96] == 0 || (rec[kJencByte96] >= 2 && rec[kJencByte96] <= 15) ||
              rec[kJencByte96] == 105) &&
             rec[kJencByte97] == 0 && word(rec, kJencOutOffset) != 0;
    return false;
  }
  if (encode != 0) return false;
  return packed == 0 && rec[kJencByte96] == 0 && rec[kJencByte97] == 0 &&
         word(rec, kJencSampling) == 0 && word(rec, kJencSrcWidth) == 0 &&
         word(rec, kJencSrcHeight) == 0 && known_decode_mode(word(rec, kJencMode));
}

// Nearest-pixel scaling of interleaved 3-byte pixels.
std::vector<uint8_t> scale3(const std::vector<uint8_t>& in, uint32_t sw, uint32_t sh, uint32_t dw,
                            uint32_t dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 3);
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x)
      std::memcpy(&out[(size_t(y) * dw + x) * 3],
                  &in[(size_t(y * sh / dh) * sw + x * sw / dw) * 3], 3);
  return out;
}

class Engine : public SimDevice {
 public:
  int open(int) override {
    std::lock_guard lk(mu_);
    const std::string lock_path = board_sim_path("jpeg_engine.lock");
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return -1;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      errno = EBUSY;  // another process (or descriptor) holds the engine
      return -1;
    }
    int fd = memfd_create("sim-video1", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kBufSize) != 0) {
      int e = errno;
      if (fd >= 0) ::close(fd);
      ::close(lock);
      errno = e;
      return -1;
    }
    void* m = ::mmap(nullptr, kBufSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      ::close(lock);
      errno = e;
      return -1;
    }
    Open o;
    o.lock = lock;
    o.map = static_cast<uint8_t*>(m);
    opens_[fd] = o;
    return fd;
  }

  void close(int fd) override {
    std::lock_guard lk(mu_);
    auto it = opens_.find(fd);
    if (it != opens_.end()) {
      ::munmap(it->second.map, kBufSize);
      ::close(it->second.lock);  // gives the engine back
      opens_.erase(it);
    }
    ::close(fd);
  }

  ssize_t write(int fd, const void* buf, size_t len) override {
    std::lock_guard lk(mu_);
    Open* o = find(fd);
    if (!o) return -1;
    const auto* p = static_cast<const uint8_t*>(buf);
    o->stream.insert(o->stream.end(), p, p + len);
    return static_cast<ssize_t>(len);
  }

  ssize_t read(int fd, void* buf, size_t len) override {
    std::lock_guard lk(mu_);
    Open* o = find(fd);
    if (!o) return -1;
    if (len < kJencResultSize) {
      errno = EINVAL;
      return -1;
    }
    std::memcpy(buf, o->result, kJencResultSize);
    return kJencResultSize;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lk(mu_);
    Open* o = find(fd);
    if (!o) return -1;
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    switch (request) {
      case JENC_GET_BUFFER_SIZE: {
        int v = static_cast<int>(kBufSize);
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case JENC_HEADER_RESERVE:
      case JENC_THUMBNAIL:
      case JENC_SCALING:
        return 0;
      case JENC_THUMB_SIZE:
      case JENC_THUMB_OFFSET: {
        int v = 0;
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case JENC_LUMA_TABLE:
        std::memcpy(o->luma_loaded, arg, 64);
        return 0;
      case JENC_CHROMA_TABLE:
        std::memcpy(o->chroma_loaded, arg, 64);
        return 0;
      case JENC_TABLES_ACTIVE:
        std::memcpy(luma_, o->luma_loaded, 64);
        std::memcpy(chroma_, o->chroma_loaded, 64);
        return 0;
      case JENC_Y_ADDR:
        o->plane[0] = value;
        return 0;
      case JENC_U_ADDR:
        o->plane[1] = value;
        return 0;
      case JENC_V_ADDR:
        o->plane[2] = value;
        return 0;
      case JENC_SET_PARAM:
        std::memcpy(o->param, arg, kJencParamSize);
        o->stream.clear();
        o->waiting = true;
        return 0;
      case JENC_GET_STATE:
        std::memset(arg, 0, kJencParamSize);
        set_word(static_cast<uint8_t*>(arg), kJencResultState, o->state);
        return 0;
      case JENC_GET_INPUT_WAIT: {
        int v = o->waiting ? 1 : 0;
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case JENC_GET_INPUT_SIZE: {
        int v = kInputChunk;
        std::memcpy(arg, &v, sizeof v);
        return 0;
      }
      case JENC_TRIGGER:
      case JENC_INPUT_CONTINUE:
        run(o);
        return 0;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

  void force(uint32_t state, int count, int skip) {
    std::lock_guard lk(mu_);
    forced_state_ = state;
    forced_count_ = count;
    forced_skip_ = skip;
  }
  size_t take_params(uint8_t* out, size_t max) {
    std::lock_guard lk(mu_);
    const size_t n = std::min(max, params_.size());
    for (size_t i = 0; i < n; ++i) std::memcpy(out + i * kJencParamSize, params_[i].data(), kJencParamSize);
    params_.clear();
    return n;
  }
  void pad(uint32_t bytes) {
    std::lock_guard lk(mu_);
    pad_ = bytes;
  }
  uint64_t jobs() {
    std::lock_guard lk(mu_);
    return jobs_;
  }
  void tables(uint8_t l[64], uint8_t c[64]) {
    std::lock_guard lk(mu_);
    std::memcpy(l, luma_, 64);
    std::memcpy(c, chroma_, 64);
  }

 private:
  struct Open {
    int lock = -1;
    uint8_t* map = nullptr;
    uint8_t param[kJencParamSize] = {};
    uint8_t result[kJencResultSize] = {};
    uint8_t luma_loaded[64] = {}, chroma_loaded[64] = {};
    uint32_t plane[3] = {};
    uint32_t state = 0;
    bool waiting = true;
    std::vector<uint8_t> stream;
  };

  Open* find(int fd) {
    auto it = opens_.find(fd);
    if (it == opens_.end()) {
      errno = EBADF;
      return nullptr;
    }
    return &it->second;
  }

  void finish(Open* o, uint32_t state, uint32_t w = 0, uint32_t h = 0, uint32_t len = 0) {
    o->state = state;
    std::memset(o->result, 0, sizeof o->result);
    set_word(o->result, kJencResultWidth, w);
    set_word(o->result, kJencResultHeight, h);
    set_word(o->result, kJencResultState, state);
    set_word(o->result, kJencResultLength, len);
  }

  void run(Open* o) {
    const bool encode = word(o->param, kJencEncode) == 1;
    const bool streamed = !encode && !o->stream.empty();
    if (streamed) {
      // Picture decoding: the engine asks for input until the bitstream's end has come.
      const auto& s = o->stream;
      if (!(s.size() >= 2 && s[s.size() - 2] == 0xFF && s.back() == 0xD9)) {
        o->waiting = true;
        return;
      }
    }
    o->waiting = false;
    ++jobs_;
    std::array<uint8_t, kJencParamSize> rec;
    std::memcpy(rec.data(), o->param, kJencParamSize);
    params_.push_back(rec);
    if (params_.size() > kParamLog) params_.erase(params_.begin());
    if (forced_skip_ > 0) {
      --forced_skip_;
    } else if (forced_count_ > 0) {
      --forced_count_;
      finish(o, forced_state_);
      return;
    }
    if (!param_record_ok(o->param)) {
      finish(o, JENC_STATE_PARAM_ERROR);
      return;
    }
    if (encode)
      run_encode(o);
    else
      run_decode(o, streamed);
  }

  void run_encode(Open* o) {
    const uint32_t sw = word(o->param, kJencSrcWidth), sh = word(o->param, kJencSrcHeight);
    const bool upscale = word(o->param, kJencScale) == 1;
    uint32_t tw = upscale ? word(o->param, kJencOutWidth) : sw;
    uint32_t th = upscale ? word(o->param, kJencOutHeight) : sh;
    const bool packed = word(o->param, kJencPackedSource) == 1;
    if (packed) {
      // The reduced picture: never larger than its source.
      tw = std::min(tw, sw);
      th = std::min(th, sh);
    }
    const uint32_t out_off = word(o->param, kJencOutOffset);
    if (sw == 0 || sh == 0 || tw == 0 || th == 0 || sw > 4096 || sh > 4096 || tw > 4096 ||
        th > 4096 || out_off >= kBufSize) {
      finish(o, JENC_STATE_PARAM_ERROR);
      return;
    }
    std::vector<uint8_t> ycc(size_t(sw) * sh * 3);
    if (packed) {
      if (size_t(sw) * sh * 2 > kBufSize) {
        finish(o, JENC_STATE_PARAM_ERROR);
        return;
      }
      const uint8_t* p = o->map;
      for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
          const uint8_t* q = p + (size_t(y) * sw + (x & ~1u)) * 2;  // Y0 U Y1 V
          uint8_t* d = &ycc[(size_t(y) * sw + x) * 3];
          d[0] = q[(x & 1) ? 2 : 0];
          d[1] = q[1];
          d[2] = q[3];
        }
    } else {
      const size_t plane = size_t(sw) * sh;
      const uint8_t* yp = sim_camera_resolve(o->plane[0], plane);
      const uint8_t* up = sim_camera_resolve(o->plane[1], plane / 4);
      const uint8_t* vp = sim_camera_resolve(o->plane[2], plane / 4);
      if (!yp || !up || !vp) {
        finish(o, JENC_STATE_PARAM_ERROR);  // an address outside the capture buffers
        return;
      }
      if (tw == sw && th == sh && sw % 16 == 0 && sh % 16 == 0) {
        std::vector<uint8_t> jpg;
        if (!encode420(EncodeSrc{nullptr, yp, up, vp}, sw, sh, luma_, chroma_, &jpg)) {
          finish(o, JENC_STATE_PARAM_ERROR);
          return;
        }
        jpg.insert(jpg.end(), pad_, 0xFF);
        store(o, jpg, out_off, tw, th);
        return;
      }
      for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < sw; ++x) {
          uint8_t* d = &ycc[(size_t(y) * sw + x) * 3];
          d[0] = yp[size_t(y) * sw + x];
          d[1] = up[size_t(y / 2) * (sw / 2) + x / 2];
          d[2] = vp[size_t(y / 2) * (sw / 2) + x / 2];
        }
    }
    if (tw != sw || th != sh) ycc = scale3(ycc, sw, sh, tw, th);
    std::vector<uint8_t> jpg;
    if (!encode420(EncodeSrc{ycc.data()}, tw, th, luma_, chroma_, &jpg)) {
      finish(o, JENC_STATE_PARAM_ERROR);
      return;
    }
    store(o, jpg, out_off, tw, th);
  }

  void store(Open* o, const std::vector<uint8_t>& jpg, uint32_t out_off, uint32_t w, uint32_t h) {
    if (jpg.size() > kBufSize - out_off) {
      finish(o, JENC_STATE_MEMORY_SHORTAGE);
      return;
    }
    std::memcpy(o->map + out_off, jpg.data(), jpg.size());
    finish(o, JENC_STATE_DONE, w, h, static_cast<uint32_t>(jpg.size()));
  }

  void run_decode(Open* o, bool streamed) {
    const uint32_t out_off = word(o->param, kJencOutOffset);
    const uint32_t mode = word(o->param, kJencMode);
    const uint32_t ow = word(o->param, kJencOutWidth), oh = word(o->param, kJencOutHeight);
    const bool scaled = word(o->param, kJencScale) == 1;
    if (out_off >= kBufSize || ow == 0 || oh == 0 || ow > 4096 || oh > 4096) {
      finish(o, JENC_STATE_PARAM_ERROR);
      return;
    }
    const uint8_t* src = streamed ? o->stream.data() : o->map;
    const size_t src_len = streamed ? o->stream.size() : out_off;
    const bool rgb = mode != kJencModePackedYuv;
    std::vector<uint8_t> px;
    uint32_t sw = 0, sh = 0;
    if (!decode(src, src_len, rgb ? JCS_RGB : JCS_YCbCr, &px, &sw, &sh)) {
      finish(o, JENC_STATE_DECODE_ERROR);
      return;
    }
    const uint32_t bpp = mode == 0x14021 ? 4 : 2;
    // Without scaling the engine writes whole 16-pixel blocks: the rows carry padding.
    const uint32_t row_px = scaled ? ow : (ow + 15) / 16 * 16;
    const uint64_t len = uint64_t(row_px) * bpp * oh;
    if (len > kBufSize - out_off) {
      finish(o, JENC_STATE_MEMORY_SHORTAGE);
      return;
    }
    uint8_t* out = o->map + out_off;
    std::memset(out, 0, len);
    for (uint32_t y = 0; y < oh; ++y)
      for (uint32_t x = 0; x < ow; ++x) {
        const uint8_t* s = &px[(size_t(y * sh / oh) * sw + x * sw / ow) * 3];
        uint8_t* d = out + (size_t(y) * row_px + x) * bpp;
        if (mode == kJencModePackedYuv) {
          d[0] = s[0];                     // Y0 U Y1 V
          d[1] = (x & 1) ? s[2] : s[1];
        } else if (bpp == 4) {
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
        } else {
          const uint16_t v = static_cast<uint16_t>(((s[0] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[2] >> 3));
          d[0] = uint8_t(v);
          d[1] = uint8_t(v >> 8);
        }
      }
    finish(o, JENC_STATE_DONE, row_px, oh, static_cast<uint32_t>(len));
  }

  std::mutex mu_;
  std::map<int, Open> opens_;
  uint8_t luma_[64] = {}, chroma_[64] = {};
  uint32_t forced_state_ = 0;
  int forced_count_ = 0;
  int forced_skip_ = 0;
  static constexpr size_t kParamLog = 16;
  std::vector<std::array<uint8_t, kJencParamSize>> params_;  // the records of the last jobs
  uint64_t jobs_ = 0;
  uint32_t pad_ = 0;
};

Engine* engine() { return dynamic_cast<Engine*>(sim_device_for("/dev/video1")); }

}  // namespace

std::unique_ptr<SimDevice> simdev_jpeg_new() { return std::make_unique<Engine>(); }

void sim_jpeg_engine_force_state(uint32_t state, int count, int skip) {
  if (Engine* e = engine()) e->force(state, count, skip);
}
size_t sim_jpeg_engine_take_params(uint8_t* out, size_t max_records) {
  Engine* e = engine();
  return e ? e->take_params(out, max_records) : 0;
}
void sim_jpeg_engine_pad_output(uint32_t bytes) {
  if (Engine* e = engine()) e->pad(bytes);
}
uint64_t sim_jpeg_engine_jobs() {
  Engine* e = engine();
  if (!e) return 0;
  return e->jobs();
}
void sim_jpeg_engine_tables(uint8_t luma[64], uint8_t chroma[64]) {
  if (Engine* e = engine()) e->tables(luma, chroma);
}
