// The bitstream pre-parser: picture size and sampling format from hand-made marker
// sequences.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "media/jpeg_preparse.h"

namespace {

// SOI, then a frame header of the given kind with its components' sampling bytes.
std::vector<uint8_t> frame(uint8_t sof, uint8_t precision, uint16_t w, uint16_t h,
                           const std::vector<uint8_t>& sampling) {
  // The result is SOI (FF D8), then FF and the frame marker byte; the header's fields follow in
  // big-endian order.
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, sof};
  // The length counts itself: two length bytes, precision, two of height, two of width and the
  // component count make 8, plus three bytes per component. Three components give 8 + 9 = 17
  // (0x0011).
  const uint16_t len = static_cast<uint16_t>(8 + 3 * sampling.size());
  // Height comes before width, as the frame header orders them.
  b.insert(b.end(), {uint8_t(len >> 8), uint8_t(len), precision, uint8_t(h >> 8), uint8_t(h),
                     uint8_t(w >> 8), uint8_t(w), uint8_t(sampling.size())});
  // Each component is written as id (from 1), its sampling byte, then table 0.
  for (size_t i = 0; i < sampling.size(); ++i) b.insert(b.end(), {uint8_t(i + 1), sampling[i], 0});
  return b;
}

struct FormatCase {
  const char* name;
  std::vector<uint8_t> sampling;
  int format;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PreparseFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PreparseFormat, SamplingGivesFormatCode) {
  const FormatCase& c = GetParam();
  // Every case is a baseline frame (0xC0) of 640x480 at precision 8; only the sampling bytes
  // differ.
  std::vector<uint8_t> b = frame(0xC0, 8, 640, 480, c.sampling);
  JPEG_PREPARSE_T out{};
  ASSERT_EQ(jpeg_preparse(b.data(), b.size(), &out), 0);
  EXPECT_EQ(out.width, 640u);
  EXPECT_EQ(out.height, 480u);
  EXPECT_EQ(out.format, c.format);
}

// A sampling byte holds the horizontal factor in its high nibble and the vertical one in its low
// nibble. The expected codes follow the first component's factors relative to the others': 0x22
// over 0x12 is 4:2:2 just as 0x21 over 0x11 is. An empty component list still parses and gives the
// unknown code.
INSTANTIATE_TEST_SUITE_P(
    Sof0, PreparseFormat,
    ::testing::Values(FormatCase{"yuv420", {0x22, 0x11, 0x11}, JPEG_FMT_YUV420},
                      FormatCase{"yuv422_21", {0x21, 0x11, 0x11}, JPEG_FMT_YUV422},
                      FormatCase{"yuv422_22_12", {0x22, 0x12, 0x12}, JPEG_FMT_YUV422},
                      FormatCase{"yuv444_11", {0x11, 0x11, 0x11}, JPEG_FMT_YUV444},
                      FormatCase{"yuv444_22_22", {0x22, 0x22, 0x22}, JPEG_FMT_YUV444},
                      FormatCase{"yuv411_41", {0x41, 0x11, 0x11}, JPEG_FMT_YUV411},
                      FormatCase{"yuv411_14", {0x14, 0x11, 0x11}, JPEG_FMT_YUV411},
                      FormatCase{"grey", {0x11}, JPEG_FMT_GRAY},
                      FormatCase{"transposed_12", {0x12, 0x11, 0x11}, JPEG_FMT_YUV422T},
                      FormatCase{"transposed_22_21", {0x22, 0x21, 0x21}, JPEG_FMT_YUV422T},
                      FormatCase{"unknown_33", {0x33, 0x11, 0x11}, JPEG_FMT_UNKNOWN},
                      FormatCase{"no_components", {}, JPEG_FMT_UNKNOWN}),
    [](const auto& info) { return std::string(info.param.name); });

// A progressive frame reports the progressive code instead of a sampling format, and its size
// unchanged, including odd values such as 33x17.
TEST(Preparse, ProgressiveFrame) {
  std::vector<uint8_t> b = frame(0xC2, 8, 33, 17, {0x22, 0x11, 0x11});
  JPEG_PREPARSE_T out{};
  ASSERT_EQ(jpeg_preparse(b.data(), b.size(), &out), 0);
  EXPECT_EQ(out.format, JPEG_FMT_PROGRESSIVE);
  EXPECT_EQ(out.width, 33u);
  EXPECT_EQ(out.height, 17u);
}

// Precision 12 is refused for both baseline and progressive frames.
TEST(Preparse, BadPrecisionFails) {
  for (uint8_t sof : {uint8_t(0xC0), uint8_t(0xC2)}) {
    std::vector<uint8_t> b = frame(sof, 12, 64, 64, {0x22, 0x11, 0x11});
    JPEG_PREPARSE_T out{};
    EXPECT_EQ(jpeg_preparse(b.data(), b.size(), &out), -1);
  }
}

// Failing cases: an EOI or a start of scan before any frame header, a null buffer and a zero
// length.
TEST(Preparse, EoiOrSosBeforeFrameFails) {
  JPEG_PREPARSE_T out{};
  const std::vector<uint8_t> eoi = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(jpeg_preparse(eoi.data(), eoi.size(), &out), -1);
  const std::vector<uint8_t> sos = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08};
  EXPECT_EQ(jpeg_preparse(sos.data(), sos.size(), &out), -1);
  EXPECT_EQ(jpeg_preparse(nullptr, 10, &out), -1);
  EXPECT_EQ(jpeg_preparse(eoi.data(), 0, &out), -1);
}

TEST(Preparse, SegmentsAreSkippedByLengthAndFillBytesIgnored) {
  // An APP1 segment whose payload looks like an EOI and a bogus frame header: the scan must
  // jump over it by its length. Then a COM, fill bytes and the real frame.
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0C, 0xFF, 0xD9, 0xFF, 0xC0,
                            0x00, 0x11, 0x08, 0x00, 0x01, 0x00, 0xFF, 0xFE, 0x00, 0x03,
                            0x41, 0xFF, 0xFF, 0xFF};
  // Layout of b: APP1 with length 0x000C covers its two length bytes and ten payload bytes
  // (indices 6-15), then a COM of length 3 with one payload byte, then three 0xFF fill bytes.
  std::vector<uint8_t> f = frame(0xC0, 8, 300, 200, {0x21, 0x11, 0x11});
  // The last fill byte then serves as the 0xFF in front of the frame marker.
  b.insert(b.end(), f.begin() + 3, f.end());  // without SOI and the first 0xFF
  JPEG_PREPARSE_T out{};
  ASSERT_EQ(jpeg_preparse(b.data(), b.size(), &out), 0);
  EXPECT_EQ(out.width, 300u);
  EXPECT_EQ(out.height, 200u);
  EXPECT_EQ(out.format, JPEG_FMT_YUV422);
}

TEST(Preparse, OtherFrameKindsAreStepsOver) {
  // SOF1 (extended sequential) is not a frame the pre-parser takes; it finds none.
  std::vector<uint8_t> b = frame(0xC1, 8, 64, 64, {0x22, 0x11, 0x11});
  JPEG_PREPARSE_T out{};
  // With no frame after the SOF1, the scan has nothing to report and fails.
  EXPECT_EQ(jpeg_preparse(b.data(), b.size(), &out), -1);
}

TEST(Preparse, TruncatedFrameHeaderFails) {
  std::vector<uint8_t> b = frame(0xC0, 8, 64, 64, {0x22, 0x11, 0x11});
  JPEG_PREPARSE_T out{};
  // The full header is 21 bytes; a prefix of at most 10 bytes stops before the width's low byte.
  for (size_t n = 0; n < 11; ++n) EXPECT_EQ(jpeg_preparse(b.data(), n, &out), -1) << n;
}

TEST(Preparse, ScanStopsAfterItsStepLimit) {
  // A frame header lies behind more bytes than the scan may look at.
  std::vector<uint8_t> b(kJpegParseMaxSteps + 16, 0x00);
  std::vector<uint8_t> f = frame(0xC0, 8, 64, 64, {0x22, 0x11, 0x11});
  b.insert(b.end(), f.begin(), f.end());
  JPEG_PREPARSE_T out{};
  EXPECT_EQ(jpeg_preparse(b.data(), b.size(), &out), -1);
  // The same header within the limit is found.
  EXPECT_EQ(jpeg_preparse(f.data(), f.size(), &out), 0);
}

TEST(Preparse, LibraryMadePicturesParse) {
  JPEG_PREPARSE_T out{};
  // The fixture's defaults: three components, 2x2 sampling of the first, baseline, so 4:2:0 is
  // expected.
  std::vector<uint8_t> b = make_jpeg({123, 45});
  ASSERT_EQ(jpeg_preparse(b.data(), b.size(), &out), 0);
  EXPECT_EQ(out.width, 123u);
  EXPECT_EQ(out.height, 45u);
  EXPECT_EQ(out.format, JPEG_FMT_YUV420);
  // A greyscale progressive picture: the progressive code is reported, not the greyscale one.
  b = make_jpeg({50, 40, 1, true});
  ASSERT_EQ(jpeg_preparse(b.data(), b.size(), &out), 0);
  EXPECT_EQ(out.format, JPEG_FMT_PROGRESSIVE);
}

}  // namespace
