// Bitstream pre-parser of the JPEG front end: finds the picture size and the sampling
// format in a JPEG held in memory, before the library or the engine touches it. The
// engine decides from the format whether it can decode the picture at all.
#pragma once

#include <cstddef>
#include <cstdint>

// Picture format codes, from the sampling factors of the first components of the frame.
constexpr int JPEG_FMT_YUV420 = 0x000;       // engine
constexpr int JPEG_FMT_YUV422 = 0x100;       // engine
constexpr int JPEG_FMT_YUV444 = 0x200;       // engine
constexpr int JPEG_FMT_YUV411 = 0x300;       // software
constexpr int JPEG_FMT_GRAY = 0x400;         // software
constexpr int JPEG_FMT_YUV422T = 0x500;      // 4:2:2 transposed, software
constexpr int JPEG_FMT_PROGRESSIVE = 0x0C2;  // SOF2, software
constexpr int JPEG_FMT_UNKNOWN = -1;         // sampling the front end does not recognise

// A scan never takes more steps than this, whatever the bitstream holds.
constexpr uint32_t kJpegParseMaxSteps = 1048576;

struct JPEG_PREPARSE_T {
  uint32_t width;
  uint32_t height;
  int format;  // JPEG_FMT_*
};

// Scans len bytes for the first frame header (SOF0 or SOF2). 0 with the picture's size and
// format (which may be JPEG_FMT_UNKNOWN), or -1 when the buffer is NULL, the frame header is
// bad, an EOI or SOS comes first, no frame header lies within the buffer, or the scan runs
// out of steps. Each failure prints its notice.
int jpeg_preparse(const uint8_t* buf, size_t len, JPEG_PREPARSE_T* out);

// The format code for a frame's component count and the sampling bytes (H << 4 | V) of its
// first components (at most three are looked at).
int jpeg_sampling_format(int components, const uint8_t* sampling, int n_sampling);
