// A JPEG picture decoded and saved as a PNG file.
#include "jpeg_png.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "png_writer.h"

namespace {

// pub comes first so that c->err, which points at pub, can be cast back to the whole struct to
// reach jump.
struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// Replaces libjpeg's default exit-on-error, so that a decode error returns into jpeg_to_png
// instead of ending the process.
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }

}  // namespace

int jpeg_to_png(const std::vector<uint8_t>& jpg, const char* out) {
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  std::vector<uint16_t> px;
  // A nonzero result means a decode error jumped back here; the decompressor is freed and 1 is
  // returned.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    std::fprintf(stderr, "%s: the picture does not decode\n", out);
    return 1;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), jpg.size());
  jpeg_read_header(&c, TRUE);
  // Asks libjpeg for 3-byte RGB rows, whatever colour space the file uses.
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  const int w = int(c.output_width), h = int(c.output_height);
  px.resize(size_t(w) * h);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.output_scanline < c.output_height) {
    const int y = int(c.output_scanline);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
    // Keeps the top 5, 6 and 5 bits of each channel: for example, (255, 128, 0) gives 0xF800 |
    // 0x0400 | 0 = 0xFC00.
    for (int x = 0; x < w; ++x)
      px[size_t(y) * w + x] = uint16_t((row[x * 3] >> 3) << 11 | (row[x * 3 + 1] >> 2) << 5 | row[x * 3 + 2] >> 3);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  if (png_write_rgb565(out, px.data(), w, h) != 0) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  std::printf("%s: %dx%d\n", out, w, h);
  return 0;
}

