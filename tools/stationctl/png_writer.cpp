/*
 * Writes an RGB565 pixel array as an 8-bit RGB PNG through libpng. It opens the file, creates the
 * write and info structures, writes the header, widens each row to 3 bytes and writes it, then
 * writes the end and closes the file. A libpng error jumps back to the setjmp and returns -1.
 */
#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

int png_write_rgb565(const std::string& path, const uint16_t* pixels, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp also returns nonzero later, when libpng reports an error mid-write; the structures and
  // file are released there.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return -1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t p = pixels[size_t(y) * width + x];
      uint8_t r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
      // Repeating the top bits widens the full range: r = 31 gives 248 | 7 = 255, and r = 0 gives
      // 0.
      row[x * 3 + 0] = uint8_t((r << 3) | (r >> 2));
      row[x * 3 + 1] = uint8_t((g << 2) | (g >> 4));
      row[x * 3 + 2] = uint8_t((b << 3) | (b >> 2));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A failing fclose is reported as well, since buffered bytes are only flushed at close.
  return std::fclose(f) == 0 ? 0 : -1;
}
