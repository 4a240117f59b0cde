// Which camera frame a picture shows: the simulated camera's test card carries its frame
// number as a strip of blocks that survives JPEG.
//
//   card_number FILE.jpg...
//
// Prints one line per file: the frame number, a space and the file name; -1 when the file
// does not decode or shows no strip. Exit status 1 when a file could not be read.
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "board/sim_camera.h"

namespace {

struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

int number_of(const std::vector<unsigned char>& jpg) {
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  err.pub.output_message = quiet;
  std::vector<uint8_t> luma;
  int w = 0, h = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return -1;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), jpg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&c);
  w = int(c.output_width);
  h = int(c.output_height);
  luma.assign(size_t(w) * h, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = luma.data() + size_t(c.output_scanline) * w;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return sim_test_card_number(luma.data(), w, h, size_t(w));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: card_number FILE.jpg...\n");
    return 2;
  }
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "card_number: cannot read %s\n", argv[i]);
      rc = 1;
      continue;
    }
    const std::vector<unsigned char> jpg{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    std::printf("%d %s\n", number_of(jpg), argv[i]);
  }
  return rc;
}
