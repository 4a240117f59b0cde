// Decoder entry points of the JPEG library extended with the SoC's JPEG engine.
//
// Each hw_jpeg_* call stands for the library call of the same name: while the engine serves
// the current picture it does the work on the engine, otherwise it is the library's own
// call. The engine is used when its device opens (another process may hold it), the
// picture's sampling is one the engine decodes, and the output size and scaling are within
// its limits; everything else falls back to the software library with a notice.
//
// Engine errors go to the object's error handler (err->error_exit), as library errors do.
// The engine state is one block for the whole program: one decompression at a time (the
// file conversion serialises its callers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// Requests of the engine's driver ('v' group). Values passed by value are cast to void*.
constexpr unsigned long JPEG_TRIGGER = 0x40747678;          // start the job (0)
constexpr unsigned long JPEG_SET_PARAM = 0x40747679;        // 116-byte parameter record
constexpr unsigned long JPEG_GET_STATE = 0x8074767B;        // 116-byte state record
constexpr unsigned long JPEG_GET_INPUT_WAIT = 0x8004767D;   // int out: 1 while it waits for input
constexpr unsigned long JPEG_GET_INPUT_SIZE = 0x8004767E;   // int out: bytes it wants next
constexpr unsigned long JPEG_INPUT_CONTINUE = 0x8004767F;   // the bytes asked for were written
constexpr unsigned long JPEG_GET_JPEG_BUFFER = 0x80047681;  // int out: bitstream buffer size

// Parameter record (written with JPEG_SET_PARAM), 32-bit words, all other bytes 0:
//   offset  28  output offset in the mapped buffer (where the decoded rows go)
//   offset  32  output capacity (buffer size - offset 28)
//   offset  64  output mode: 0x6021 RGB565, 0x14021 32-bit RGB, 0x21 packed YCbCr
//   offset  68  0 (decode)
//   offset  72  1 when down-scaling, else 0
//   offset  76  output width
//   offset  80  output height
//   offset 108  0
//   offset 112  1
constexpr size_t kJpegParamSize = 116;
constexpr size_t kJpegParamOutOffset = 28;
constexpr size_t kJpegParamOutCapacity = 32;
constexpr size_t kJpegParamMode = 64;
constexpr size_t kJpegParamScale = 72;
constexpr size_t kJpegParamOutWidth = 76;
constexpr size_t kJpegParamOutHeight = 80;
constexpr size_t kJpegParamWord108 = 108;
constexpr size_t kJpegParamWord112 = 112;

// Result record (read from the device after a job, 28 bytes) and the first 28 bytes of the
// state record, 32-bit words:
//   offset  0  width of the engine's output rows in pixels (padding included)
//   offset  4  height of the output
//   offset 20  state: 11 done, 12 decode error, 13 parameter error, 15 memory shortage
//   offset 24  output length in bytes
constexpr size_t kJpegResultSize = 28;
constexpr size_t kJpegResultWidth = 0;
constexpr size_t kJpegResultHeight = 4;
constexpr size_t kJpegResultState = 20;
constexpr size_t kJpegResultLength = 24;
constexpr uint32_t JPEG_STATE_DONE = 11;
constexpr uint32_t JPEG_STATE_DECODE_ERROR = 12;
constexpr uint32_t JPEG_STATE_PARAM_ERROR = 13;
constexpr uint32_t JPEG_STATE_MEMORY_SHORTAGE = 15;

constexpr uint32_t JPEG_MODE_RGB565 = 0x6021;
constexpr uint32_t JPEG_MODE_RGB888 = 0x14021;
constexpr uint32_t JPEG_MODE_YCBCR = 0x21;

// Layout of the mapped engine buffer: the bitstream first (for the pre-parser), the input
// area the engine is fed from, then the decoded rows up to the buffer's end.
constexpr uint32_t kJpegInputAreaOffset = 102400;
constexpr uint32_t kJpegInputAreaSize = 102400;
constexpr uint32_t kJpegOutputOffset = 204800;

// Messages of the engine path that end in the object's error handler (the library's
// add-on message table, codes from JPEG_HW_FIRST_MESSAGE on).
enum {
  JPEG_HW_FIRST_MESSAGE = 1000,
  JERR_HW_BUFFER_SIZE = JPEG_HW_FIRST_MESSAGE,
  JERR_HW_MMAP,
  JERR_HW_FB_OPEN,
  JERR_HW_FB_INFO,
  JERR_HW_COLOR,
  JERR_HW_PARAM,
  JERR_HW_INPUT_WAIT,
  JERR_HW_TRIGGER,
  JERR_HW_READ,
  JERR_HW_DECODE,
  JERR_HW_MEMORY,
  JERR_HW_NO_ROWS,
  JPEG_HW_LAST_MESSAGE = JERR_HW_NO_ROWS,
};

// Makes the decompressor (the library's jpeg_create_decompress) and opens the engine:
// "/dev/video1" when the board lists video1, else "/dev/video0". Errors go to the handler
// already set in cinfo->err.
void hw_jpeg_CreateDecompress(j_decompress_ptr cinfo);
// Sources: remembered for the engine as well.
void hw_jpeg_stdio_src(j_decompress_ptr cinfo, FILE* file);
void hw_jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* data, unsigned long len);
// The header; with the engine in use the bitstream is loaded into the engine and
// pre-parsed first. -1 when the engine cannot take the bitstream (the header is then not
// read), else what the library returns.
int hw_jpeg_read_header(j_decompress_ptr cinfo, boolean require_image);
boolean hw_jpeg_start_decompress(j_decompress_ptr cinfo);
JDIMENSION hw_jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION max_lines);
boolean hw_jpeg_finish_decompress(j_decompress_ptr cinfo);
// Destroys the object and closes the engine when it is open.
void hw_jpeg_destroy(j_common_ptr cinfo);

// The pause between polls of a working engine (1 ms); tests replace it.
void jpeg_hw_set_sleep(void (*sleep_us)(unsigned us));
// True while the engine serves the current picture (tests, notices).
bool hw_jpeg_engine_in_use();
// True while the engine device is open.
bool hw_jpeg_engine_open();
