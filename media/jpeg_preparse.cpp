// Bitstream pre-parser of the JPEG front end.
#include "media/jpeg_preparse.h"

#include "runtime/log.h"

namespace {

// Markers the scan cares about (the byte after 0xFF).
constexpr uint8_t kSOF0 = 0xC0;
constexpr uint8_t kSOF2 = 0xC2;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDQT = 0xDB;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kAPP0 = 0xE0;
constexpr uint8_t kAPP15 = 0xEF;
constexpr uint8_t kCOM = 0xFE;

// Big-endian: the bytes 0x01 0x2C give 300.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

}  // namespace

// Sampling bytes are H << 4 | V, starting with luma. 0x22 followed by 0x11 falls through to 4:2:0,
// 0x22 0x22 is 4:4:4, 0x21 is 4:2:2 whatever the chroma, and 0x11 alone is gray.
int jpeg_sampling_format(int components, const uint8_t* sampling, int n_sampling) {
  if (components <= 0 || n_sampling <= 0 || !sampling) return JPEG_FMT_UNKNOWN;
  const uint8_t first = sampling[0];
  const uint8_t second = n_sampling > 1 ? sampling[1] : 0;
  switch (first) {
    case 0x22:
      if (second == 0x22) return JPEG_FMT_YUV444;
      if (second == 0x12) return JPEG_FMT_YUV422;
      if (second == 0x21) return JPEG_FMT_YUV422T;
      return JPEG_FMT_YUV420;
    case 0x21:
      return JPEG_FMT_YUV422;
    case 0x11:
      return components > 1 ? JPEG_FMT_YUV444 : JPEG_FMT_GRAY;
    case 0x41:
    case 0x14:
      return JPEG_FMT_YUV411;
    case 0x12:
      return JPEG_FMT_YUV422T;
    default:
      return JPEG_FMT_UNKNOWN;
  }
}

int jpeg_preparse(const uint8_t* buf, size_t len, JPEG_PREPARSE_T* out) {
  if (!buf || !out) {
    debug_printf("### Decode - Error: parser buffer is null!\n");
    return -1;
  }
  uint32_t steps = 0;
  // One counter shared by both loops: every byte scanned, fill bytes included, costs one step.
  auto step = [&steps]() { return ++steps <= kJpegParseMaxSteps; };
  size_t i = 0;
  while (i < len) {
    if (!step()) {
      debug_printf("### Decode - Error: parser time out!\n");
      return -1;
    }
    if (buf[i] != 0xFF) {
      ++i;
      continue;
    }
    // Any number of 0xFF fill bytes may stand before a marker.
    size_t m = i + 1;
    while (m < len && buf[m] == 0xFF) {
      if (!step()) {
        debug_printf("### Decode - Error: parser time out!\n");
        return -1;
      }
      ++m;
    }
    // A run of fill bytes that reaches the end finds no marker, so the result is -1.
    if (m >= len) break;
    const uint8_t marker = buf[m];
    const size_t seg = m + 1;  // the segment's length field
    if (marker == kSOF0 || marker == kSOF2) {
      // Lf(2) P(1) Y(2) X(2) Nf(1), then Nf components of C(1) HV(1) Tq(1).
      if (seg + 7 > len) break;
      // Sample precision P must be 8.
      if (buf[seg + 2] != 8) {
        debug_printf(marker == kSOF0 ? "### Decode - Error: parser SOF0!\n"
                                     : "### Decode - Error: parser SOF2!\n");
        return -1;
      }
      out->height = be16(buf + seg + 3);
      out->width = be16(buf + seg + 5);
      // Progressive frames return without sampling.
      if (marker == kSOF2) {
        out->format = JPEG_FMT_PROGRESSIVE;
        return 0;
      }
      // With Nf cut off, zero components give JPEG_FMT_UNKNOWN.
      const int nf = seg + 7 < len ? buf[seg + 7] : 0;
      uint8_t sampling[3] = {0, 0, 0};
      int n = 0;
      for (int c = 0; c < nf && c < 3; ++c) {
        // Component c has C at seg + 8 + 3c and its HV byte one after; for c = 1 that is seg + 12.
        const size_t at = seg + 8 + size_t(c) * 3 + 1;
        if (at >= len) break;
        sampling[n++] = buf[at];
      }
      out->format = jpeg_sampling_format(nf, sampling, n);
      return 0;
    }
    switch (marker) {
      // An end of image or a scan before any frame header means there is no size to report.
      case kEOI:
        debug_printf("### Decode - Error: parser EOI!\n");
        return -1;
      case kSOS:
        debug_printf("### Decode - Error: parser SOS!\n");
        return -1;
      case kDHT:
      case kDQT:
      case kDRI:
      case kCOM:
        if (seg + 2 > len) return -1;
        // The length field counts itself, so Lf = 67 moves the scan to seg + 67, the first byte
        // after the segment.
        i = seg + be16(buf + seg);
        continue;
      default:
        if (marker >= kAPP0 && marker <= kAPP15) {
          if (seg + 2 > len) return -1;
          i = seg + be16(buf + seg);
          continue;
        }
        // Stuffed zeros, restart markers, SOI and frame kinds the front end does not take:
        // the scan goes on behind the marker.
        i = seg;
        continue;
    }
  }
  // The buffer ended before any frame header.
  return -1;
}
