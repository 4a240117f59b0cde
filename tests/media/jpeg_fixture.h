// JPEG fixtures made in the test with the library's compressor: any size, baseline or
// progressive, colour or greyscale, with a chosen sampling of the first component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>

#include "board/board.h"

struct Rgb {
  uint8_t r, g, b;
};

struct JpegSpec {
  int width;
  int height;
  int components = 3;  // 3 colour, 1 greyscale
  bool progressive = false;
  int h_samp = 2;  // sampling of the first component (chroma components stay 1x1)
  int v_samp = 2;
  int quality = 95;
};

// Four quadrants of solid colour: red, green / blue, white. Blocks of one colour survive
// the compression almost unchanged, so decoded pixels can be checked.
inline Rgb quadrant_colour(int x, int y, int w, int h) {
  const bool right = x >= w / 2;
  const bool bottom = y >= h / 2;
  if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
  return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

inline std::vector<uint8_t> make_jpeg(const JpegSpec& spec,
                                      const std::function<Rgb(int, int)>& pixel = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long out_len = 0;
  jpeg_mem_dest(&c, &out, &out_len);
  c.image_width = static_cast<JDIMENSION>(spec.width);
  c.image_height = static_cast<JDIMENSION>(spec.height);
  c.input_components = spec.components;
  c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, spec.quality, TRUE);
  if (spec.components == 3) {
    c.comp_info[0].h_samp_factor = spec.h_samp;
    c.comp_info[0].v_samp_factor = spec.v_samp;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  }
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(spec.width) * spec.components);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < spec.width; ++x) {
      Rgb p = pixel ? pixel(x, y) : quadrant_colour(x, y, spec.width, spec.height);
      if (spec.components == 1) {
        row[x] = p.r;
      } else {
        row[3 * x] = p.r;
        row[3 * x + 1] = p.g;
        row[3 * x + 2] = p.b;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + out_len);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

// The RGB565 value of a ".bin" picture's pixel (little-endian, after the 8-byte header).
inline uint16_t bin_pixel(const std::vector<uint8_t>& bin, uint32_t width, uint32_t x, uint32_t y) {
  const size_t at = 8 + (size_t(y) * width + x) * 2;
  return static_cast<uint16_t>(bin[at] | (bin[at + 1] << 8));
}

// Close enough after lossy compression: each field within a few steps.
inline bool rgb565_near(uint16_t got, Rgb want) {
  const int r = got >> 11, g = (got >> 5) & 0x3F, b = got & 0x1F;
  const int wr = want.r >> 3, wg = want.g >> 2, wb = want.b >> 3;
  return std::abs(r - wr) <= 2 && std::abs(g - wg) <= 4 && std::abs(b - wb) <= 2;
}

// Holds the simulated board's JPEG engine for a test's lifetime, as the video service does on
// a running station: every picture is then decoded in software.
struct HeldEngine {
  int fd = board_open("/dev/video1", O_RDWR | O_CLOEXEC);
  HeldEngine() = default;
  HeldEngine(const HeldEngine&) = delete;
  HeldEngine& operator=(const HeldEngine&) = delete;
  ~HeldEngine() {
    if (fd >= 0) board_close(fd);
  }
};
