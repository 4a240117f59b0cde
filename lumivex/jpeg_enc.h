// The SoC's JPEG engine "/dev/video1" as the video service uses it: encoding the captured
// planar YUV 4:2:0 frame by its physical address, and re-encoding that JPEG at no more than
// 320x240 for the reduced stream, with nine quantisation levels; plus the bitstream helpers
// both jobs use. Single-threaded: the two jobs of a frame run one after the other on the
// same engine buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/camera_dev.h"

constexpr int kQuantLevels = 9;  // 0 coarsest .. 8 finest
// IJG quality of each level.
constexpr int kQuantQuality[kQuantLevels] = {25, 30, 35, 40, 45, 50, 60, 70, 80};

// Opens the engine (video1, else video2..4); the descriptor or a negative value.
int InitJpegDevice(int type);
// Loads the tables of a level 0..8 and makes them current: 0; -1 for any other level.
int set_quant_level(int level);
// The row-major tables the engine receives for a level (tests).
void quant_tables_row_major(int level, uint8_t luma[64], uint8_t chroma[64]);

// Encodes one captured frame: 0 with the JPEG's address in the engine buffer and its length.
int JpegEncFromVIN(int type, uint32_t physical, uint8_t** jpeg, uint32_t* length,
                   int* thumbnail_mode, const CAM_CROP_T* crop);

struct RESIZE_CTX_T {
  const uint8_t* src;       // the source JPEG
  uint32_t src_len;
  uint8_t* dst;             // where the reduced JPEG goes
  uint32_t dst_capacity;    // 65536
  uint32_t dst_width, dst_height;  // 320, 240
  uint32_t result_len;      // updated only when a reduced picture was made
  int main_level;           // the main picture's level (8: no reload needed)
};
// Makes the reduced picture; always 0. result_len changes only on success.
int resize_jpeg(RESIZE_CTX_T* ctx);

// The size of a baseline JPEG from its SOF0: 0 with width and height, or -1.
int ParsingJPEG(const uint8_t* data, size_t length, int* width, int* height);
// Drops the zero bytes at the end (never the first byte); how many, or -1 for length 0.
int trim_trailing_zeros(const uint8_t* data, uint32_t* length);

// Console colours: (2, 1) red on black; (0, 0) back to normal. The service's own, on its
// standard output (the main program has one of the same name for its debug output).
namespace lumivex {
void console_color(int foreground, int background);
}

// The engine's descriptor, mapped buffer and size (start-up print, tests).
int jpeg_enc_fd();
uint8_t* jpeg_enc_buffer();
uint32_t jpeg_enc_buffer_size();

// Unmaps and closes the engine (the service keeps it open for its life; tests close it).
void CloseJpegDevice();
