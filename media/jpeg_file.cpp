// JPEG file conversion to ".bin" pictures and the codec error handler.
#include "media/jpeg_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "media/jpeg_hw.h"
#include "media/jpeg_preparse.h"
#include "runtime/log.h"

namespace {

// Scale factors are 4/n; the library cannot go below 1/8, so a picture that does not fit
// the frame at 4/32 cannot be shown there.
constexpr unsigned kScaleNum = 4;
constexpr unsigned kScaleMaxDenom = 32;

// Whole-picture buffers of the library (progressive pictures) stay below this; a picture
// that needs more is refused rather than taking the station's memory.
constexpr long kJpegMaxMemory = 64L * 1024 * 1024;

// One conversion at a time: the engine state is one block for the whole program.
std::mutex g_convert_mu;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Everything the decode keeps outside its own frame, so that nothing with a destructor
// lives between the jump point and the error handler.
struct DecodeJob {
  FILE* file;
  uint32_t frame_w;
  uint32_t frame_h;
  uint32_t src_w;  // from the pre-parser; 0 when it found no frame header
  uint32_t src_h;
  jpeg_decompress_struct cinfo;
  JPEG_ERROR_MGR_T err;
  uint8_t* rows;  // malloc'd: output_width x components x output_height
  uint32_t out_w;
  uint32_t out_h;
  uint32_t out_comps;
};

// The factor n of 4/n that first brings the picture into the frame (4 = no scaling).
unsigned choose_scale(uint32_t src_w, uint32_t src_h, uint32_t frame_w, uint32_t frame_h) {
  if (src_w <= frame_w && src_h <= frame_h) return kScaleNum;
  unsigned n = kScaleNum + 1;
  for (; n <= kScaleMaxDenom; ++n) {
    uint32_t w = src_w * kScaleNum / n;
    uint32_t h = src_h * kScaleNum / n;
    debug_printf("\tafter scaled width = %u, after scaled height = %u\n", w, h);
    debug_printf("scale_ratio...%f\r\n", static_cast<double>(kScaleNum) / n);
    if (w <= frame_w && h <= frame_h) break;
  }
  return n > kScaleMaxDenom ? kScaleMaxDenom : n;
}

// Decodes job->file into job->rows. 0, or -1 (the object is destroyed either way).
int decode_rows(DecodeJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  cinfo->err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = my_error_exit;
  if (setjmp(job->err.jump)) return -1;  // the handler has destroyed the object

  hw_jpeg_CreateDecompress(cinfo);
  cinfo->mem->max_memory_to_use = kJpegMaxMemory;
  hw_jpeg_stdio_src(cinfo, job->file);
  if (hw_jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    debug_printf("jpeg header not read\r\n");
    hw_jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
    return -1;
  }
  // Greyscale pictures are expanded to RGB by the library, then packed like colour ones.
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) cinfo->out_color_space = JCS_RGB;
  cinfo->dct_method = JDCT_IFAST;

  const uint32_t src_w = job->src_w ? job->src_w : cinfo->image_width;
  const uint32_t src_h = job->src_h ? job->src_h : cinfo->image_height;
  unsigned n = choose_scale(src_w, src_h, job->frame_w, job->frame_h);
  // The library rounds 4/n up to the next n/8 step: go on until its output fits as well.
  for (;;) {
    cinfo->scale_num = kScaleNum;
    cinfo->scale_denom = n;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width <= job->frame_w && cinfo->output_height <= job->frame_h) break;
    if (n >= kScaleMaxDenom) {
      debug_printf("picture %ux%u cannot be scaled into %ux%u\r\n", cinfo->image_width,
                   cinfo->image_height, job->frame_w, job->frame_h);
      hw_jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
      return -1;
    }
    ++n;
  }

  hw_jpeg_start_decompress(cinfo);
  debug_printf("image_width = %u, image_height = %u\r\n", cinfo->image_width,
               cinfo->image_height);
  debug_printf("output_width = %u, output_height = %u, output_components = %d\r\n",
               cinfo->output_width, cinfo->output_height, cinfo->output_components);

  const size_t stride = size_t(cinfo->output_width) * size_t(cinfo->output_components);
  job->rows = static_cast<uint8_t*>(std::malloc(stride * cinfo->output_height + 1));
  if (!job->rows) {
    hw_jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
    return -1;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = job->rows + stride * cinfo->output_scanline;
    if (hw_jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      hw_jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
      return -1;
    }
  }
  job->out_w = cinfo->output_width;
  job->out_h = cinfo->output_height;
  job->out_comps = static_cast<uint32_t>(cinfo->output_components);
  hw_jpeg_finish_decompress(cinfo);
  hw_jpeg_destroy(reinterpret_cast<j_common_ptr>(cinfo));
  return 0;
}

void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Writes the picture through a temporary file renamed over the old one, so that a picture
// box never meets a half-written ".bin". 0 or -1.
int write_bin(const char* bin_path, const uint8_t* pixels, uint32_t w, uint32_t h) {
  const std::string path = board_path(bin_path);
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "can't open %s\n", bin_path);
    return -1;
  }
  uint8_t head[sizeof(BIN_IMAGE)];
  put_le32(head, w);
  put_le32(head + 4, h);
  const size_t bytes = size_t(w) * h * 2;
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
  ok = ok && (bytes == 0 || std::fwrite(pixels, 1, bytes, f) == bytes);
  ok = (std::fflush(f) == 0) && ok;
  ok = (std::fclose(f) == 0) && ok;
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    std::fprintf(stderr, "can't write %s\n", bin_path);
    return -1;
  }
  debug_printf(">image header:\r\n");
  debug_printf("output_width---->[0]---->%u\r\n", w);
  debug_printf("output_height--->[1]---->%u\r\n", h);
  board_sync();
  return 0;
}

}  // namespace

void my_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JPEG_ERROR_MGR_T*>(cinfo->err);
  std::fprintf(stderr, "### Oops! error occured, here is the message from library. ###\n");
  (*cinfo->err->output_message)(cinfo);
  hw_jpeg_destroy(cinfo);
  std::fprintf(stderr, "### Here, you can exit program or not. ###\n");
  syslog_printf("exit from my_error_exit\r\n");
  std::longjmp(err->jump, 1);
}

int Jpeg_Decompress_File(const char* jpg_path, const char* bin_path, int frame_width,
                         int frame_height, int* width, int* height) {
  if (!jpg_path || !bin_path) return -1;
  std::lock_guard lock(g_convert_mu);
  FilePtr file(std::fopen(board_path(jpg_path).c_str(), "rb"));
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", jpg_path);
    return -1;
  }
  debug_printf("2. Decompress %s\n", jpg_path);
  debug_printf(">JPEG decompress...\r");
  debug_printf("\tFrame width=%d, frame height=%d\r\n", frame_width, frame_height);

  // The whole file goes through the pre-parser first, for the picture's size.
  std::vector<uint8_t> data;
  {
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
      data.insert(data.end(), chunk, chunk + got);
    std::rewind(file.get());
  }
  JPEG_PREPARSE_T pic{};
  if (jpeg_preparse(data.data(), data.size(), &pic) != 0) pic = JPEG_PREPARSE_T{};
  data = std::vector<uint8_t>();
  debug_printf("\tbefore scale width = %u, before scale height = %u\n", pic.width, pic.height);

  auto job = std::make_unique<DecodeJob>();
  std::memset(job.get(), 0, sizeof(DecodeJob));
  job->file = file.get();
  job->frame_w = frame_width > 0 ? static_cast<uint32_t>(frame_width) : 0;
  job->frame_h = frame_height > 0 ? static_cast<uint32_t>(frame_height) : 0;
  job->src_w = pic.width;
  job->src_h = pic.height;
  const int rc = decode_rows(job.get());
  std::unique_ptr<uint8_t, decltype(&std::free)> rows(job->rows, &std::free);
  file.reset();
  if (rc != 0) return -1;

  const uint32_t w = job->out_w;
  const uint32_t h = job->out_h;
  uint8_t* px = rows.get();
  if (job->out_comps == 3) {
    // In place: each 3-byte pixel becomes a 2-byte one, never ahead of what is read.
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = jpeg_rgb565(px[3 * i], px[3 * i + 1], px[3 * i + 2]);
      px[2 * i] = uint8_t(v);
      px[2 * i + 1] = uint8_t(v >> 8);
    }
  } else if (job->out_comps != 2) {
    debug_printf("jpeg: %u output components cannot be packed to RGB565\r\n", job->out_comps);
    return -1;
  }
  if (write_bin(bin_path, px, w, h) != 0) return -1;
  if (width) *width = static_cast<int>(w);
  if (height) *height = static_cast<int>(h);
  return 0;
}
