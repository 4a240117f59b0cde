// JPEG pictures turned into ".bin" pictures of the screen's pixel format (BIN_IMAGE), and
// the error handler of every JPEG codec object of the program.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// ".bin" picture converted from ".jpg", all little-endian:
//   offset 0  u32 width
//   offset 4  u32 height
//   offset 8  width x height RGB565 pixels, rows top to bottom, low byte first, no padding
struct BIN_IMAGE {
  uint32_t width;
  uint32_t height;
};
static_assert(sizeof(BIN_IMAGE) == 8, "BIN_IMAGE header is 8 bytes on disk");

// RGB565 from 8-bit R, G, B.
constexpr uint16_t jpeg_rgb565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The error manager every codec object of the program carries: the library's manager with
// the place to return to when the library or the engine gives up on a picture.
struct JPEG_ERROR_MGR_T {
  jpeg_error_mgr pub;  // first: the library sees only this part
  jmp_buf jump;
};

// The library error handler (err->error_exit) of every codec object the program makes; the
// object's err must be the pub part of a JPEG_ERROR_MGR_T. Prints the library's message,
// destroys the object (closing the engine) and returns to the object's jump point: a
// picture that cannot be read is an error of that picture, never the end of the program.
void my_error_exit(j_common_ptr cinfo);

// Converts the JPEG file jpg_path into the BIN_IMAGE file bin_path, scaled down by 4/n
// (n = 5, 6, ...) when it is larger than frame_width x frame_height. 0 with the written
// picture's size in *width and *height; -1 when a file cannot be opened or written, or the
// JPEG cannot be decoded (or cannot be scaled into the frame). Conversions are serialised:
// the engine is one device.
int Jpeg_Decompress_File(const char* jpg_path, const char* bin_path, int frame_width,
                         int frame_height, int* width, int* height);
