// Encoder entry points of the JPEG library extended with the SoC's JPEG engine.
//
// Each hw_jpeg_* call stands for the library call of the same name: while the engine serves
// the current picture it does the work on the engine, otherwise it is the library's own
// call. The engine takes YCbCr input (3 bytes a pixel) whose packed 4:2:2 size fits its raw
// area, sampled 4:2:0 or 4:2:2; everything else is compressed in software with a notice.
// Engine errors go to the object's error handler (err->error_exit). No path of the station
// encodes through here; the test routine and the LCD mapping serve bench checks of the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Layout of the mapped engine buffer while encoding: the packed 4:2:2 picture from the
// buffer's start, the JPEG in the last kJpegEncMaxLength bytes.
constexpr uint32_t kJpegEncMaxLength = 204800;
// Offset of the engine's quality factor (a byte) in the parameter record.
constexpr size_t kJpegParamQuality = 96;
constexpr uint32_t JPEG_ENC_MODE_YUV420 = 160;
constexpr uint32_t JPEG_ENC_MODE_YUV422 = 168;

// Messages of the engine's encode path that end in the object's error handler.
enum {
  JPEG_HW_ENC_FIRST_MESSAGE = 1100,
  JERR_HW_ENC_BUFFER_SIZE = JPEG_HW_ENC_FIRST_MESSAGE,
  JERR_HW_ENC_MMAP,
  JERR_HW_ENC_FB_OPEN,
  JERR_HW_ENC_FB_INFO,
  JERR_HW_ENC_SIZE,
  JERR_HW_ENC_PARAM,
  JERR_HW_ENC_TRIGGER,
  JERR_HW_ENC_READ,
  JERR_HW_ENC_FAILED,
  JERR_HW_ENC_LENGTH,
  JPEG_HW_ENC_LAST_MESSAGE = JERR_HW_ENC_LENGTH,
};

// Makes the compressor (the library's jpeg_create_compress) and opens the engine as the
// decoder does. Errors go to the handler already set in cinfo->err.
void hw_jpeg_CreateCompress(j_compress_ptr cinfo);
// Destinations: remembered for the engine as well.
void hw_jpeg_stdio_dest(j_compress_ptr cinfo, FILE* file);
void hw_jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize);
void hw_jpeg_set_defaults(j_compress_ptr cinfo);
// The library's quality, and the engine's quality factor 16 - q/7 (q limited to 7 .. 99),
// 105 from 100 on.
void hw_jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline);
void hw_jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables);
JDIMENSION hw_jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY rows, JDIMENSION num_lines);
void hw_jpeg_finish_compress(j_compress_ptr cinfo);
// Destroys the compressor and closes the engine when it is open.
void hw_jpeg_destroy_compress(j_compress_ptr cinfo);

// True while the engine serves the current compression.
bool hw_jpeg_encoder_in_use();
// The engine's quality factor for a library quality.
int hw_jpeg_quality_factor(int quality);

// Test routine: compresses the raw packed YCbCr 4:2:2 file raw_path (Y0 Cb Y1 Cr, width x
// height) into jpg_path at the quality given. 0, or -1 when a file cannot be opened or read.
int hw_jpeg_codec_test(const char* raw_path, const char* jpg_path, int width, int height,
                       int quality);

// The LCD framebuffer opened and mapped for such tests.
struct LCD_FB_T {
  int fd = -1;
  uint8_t* mem = nullptr;
  size_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_pixel = 0;
};
// Opens "/dev/fb0", reads its screen information and maps it. 0, or -1 (nothing left open).
int hw_jpeg_open_lcd(LCD_FB_T* fb);
void hw_jpeg_close_lcd(LCD_FB_T* fb);
