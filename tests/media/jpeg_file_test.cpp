// JPEG file conversion to ".bin" pictures through the software library (each test holds the
// simulated board's JPEG engine, as the video service does on a running station).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "media/jpeg_file.h"
#include "media/jpeg_hw.h"
#include "support/test_root.h"

namespace {

// Each case gives the picture to generate, the frame bounds passed to Jpeg_Decompress_File, and
// the width and height the call must report and write.
struct ConvertCase {
  const char* name;
  JpegSpec spec;
  int frame_w;
  int frame_h;
  int want_w;
  int want_h;
};
// Lets the test output show a case by its name instead of its bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class JpegConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(JpegConvert, WritesBinPictureOfExpectedSizeAndColours) {
  const ConvertCase& c = GetParam();
  TestRoot root;
  // The engine stays held until `held` is destroyed at the end of the test.
  HeldEngine held;
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg(c.spec)));
  int w = -1, h = -1;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", c.frame_w, c.frame_h, &w, &h), 0);
  EXPECT_EQ(w, c.want_w);
  EXPECT_EQ(h, c.want_h);
  // A finished conversion must leave no engine open behind it.
  EXPECT_FALSE(hw_jpeg_engine_open());

  const std::vector<uint8_t> bin = read_file("pic.bin");
  // An 8-byte header, then 2 bytes per RGB565 pixel: 300x200 gives 8 + 300*200*2 = 120008 bytes.
  ASSERT_EQ(bin.size(), 8 + size_t(c.want_w) * c.want_h * 2);
  // Header: u32 width, u32 height, little-endian.
  EXPECT_EQ(bin[0] | bin[1] << 8 | bin[2] << 16 | uint32_t(bin[3]) << 24, uint32_t(c.want_w));
  EXPECT_EQ(bin[4] | bin[5] << 8 | bin[6] << 16 | uint32_t(bin[7]) << 24, uint32_t(c.want_h));
  // No temporary output may be left beside the finished picture.
  EXPECT_FALSE(std::filesystem::exists("pic.bin.tmp"));

  // The middle of each quadrant keeps its colour (greyscale: the red channel as grey).
  const uint32_t W = c.want_w, H = c.want_h;
  struct Probe {
    uint32_t x, y;
  } probes[] = {{W / 4, H / 4}, {3 * W / 4, H / 4}, {W / 4, 3 * H / 4}, {3 * W / 4, 3 * H / 4}};
  for (const Probe& p : probes) {
    // Each probe is mapped back to source coordinates to learn which quadrant colour it should
    // hold: for 640x480 shown at 320x240, probe (80,60) maps to (160,120), the top-left quadrant.
    Rgb want = quadrant_colour(int(p.x * c.spec.width / W), int(p.y * c.spec.height / H),
                               c.spec.width, c.spec.height);
    if (c.spec.components == 1) want = Rgb{want.r, want.r, want.r};
    EXPECT_TRUE(rgb565_near(bin_pixel(bin, W, p.x, p.y), want))
        << "pixel " << p.x << "," << p.y << " = " << std::hex << bin_pixel(bin, W, p.x, p.y);
  }
}

// In "wide", 4/8 leaves 500 columns, too many for 480, so 3/8 is used: 1000*3/8 = 375 and 100*3/8
// = 37.5, which comes out as 38.
const ConvertCase kCases[] = {
    // Fits the frame: kept as it is.
    {"baseline420_fits", {300, 200}, 480, 272, 300, 200},
    // 4/5, 4/6 and 4/7 leave it too high; 4/8 gives 320x240.
    {"baseline420_scaled", {640, 480}, 480, 272, 320, 240},
    {"progressive_scaled", {640, 480, 3, true}, 480, 272, 320, 240},
    {"progressive_fits", {200, 120, 3, true}, 480, 272, 200, 120},
    {"greyscale", {120, 80, 1}, 480, 272, 120, 80},
    {"greyscale_progressive", {96, 64, 1, true}, 480, 272, 96, 64},
    {"odd_size", {33, 17}, 480, 272, 33, 17},
    {"odd_size_444", {37, 23, 3, false, 1, 1}, 480, 272, 37, 23},
    {"yuv422", {64, 48, 3, false, 2, 1}, 480, 272, 64, 48},
    {"yuv411", {64, 48, 3, false, 4, 1}, 480, 272, 64, 48},
    // 4/10 fits by arithmetic, but the library's nearest step is 4/8 (50x50): one step more
    // (4/11, which the library does as 3/8) brings it into the frame.
    {"small_frame", {100, 100}, 40, 40, 38, 38},
    {"wide", {1000, 100}, 480, 272, 375, 38},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Pictures, JpegConvert, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Red (255,0,0) packs to 0xF800 in RGB565: the top five bits of red, 31, shifted left by 11.
TEST(JpegConvertFile, ExactRgb565PackingLowByteFirst) {
  TestRoot root;
  HeldEngine held;
  // Pure primaries at top quality decode exactly.
  ASSERT_TRUE(write_file("red.jpg", make_jpeg({16, 16, 3, false, 1, 1, 100},
                                               [](int, int) { return Rgb{255, 0, 0}; })));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("red.jpg", "red.bin", 480, 272, &w, &h), 0);
  const std::vector<uint8_t> bin = read_file("red.bin");
  ASSERT_EQ(bin.size(), 8u + 16 * 16 * 2);
  // Width 16 and height 16 as little-endian u32 words.
  const uint8_t head[8] = {16, 0, 0, 0, 16, 0, 0, 0};
  EXPECT_TRUE(std::equal(head, head + 8, bin.begin()));
  EXPECT_EQ(bin[8], 0x00);  // 0xF800, low byte first
  EXPECT_EQ(bin[9], 0xF8);
}

// Both absolute paths resolve under the test root, so the output is read back from root +
// "/tmp/1.bin".
TEST(JpegConvertFile, AbsoluteBoardPathsLiveInTheSandbox) {
  TestRoot root;
  HeldEngine held;
  std::filesystem::create_directories(root.root() + "/mnt/nand1-2/working/snapshot");
  ASSERT_TRUE(write_file(root.root() + "/mnt/nand1-2/working/snapshot/1.jpg", make_jpeg({40, 30})));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("/mnt/nand1-2/working/snapshot/1.jpg", "/tmp/1.bin", 480, 272, &w,
                                 &h),
            0);
  EXPECT_EQ(read_file(root.root() + "/tmp/1.bin").size(), 8u + 40 * 30 * 2);
}

TEST(JpegConvertFile, PictureTooLargeForTheFrameIsRefused) {
  TestRoot root;
  HeldEngine held;
  // Even 1/8 leaves 500 columns for a 480-column frame.
  ASSERT_TRUE(write_file("huge.jpg", make_jpeg({4000, 16, 1, false, 1, 1, 50})));
  int w = 7, h = 7;
  EXPECT_EQ(Jpeg_Decompress_File("huge.jpg", "huge.bin", 480, 272, &w, &h), -1);
  // On failure the out-parameters keep the caller's values.
  EXPECT_EQ(w, 7);
  EXPECT_FALSE(std::filesystem::exists("huge.bin"));
}

TEST(JpegConvertFile, MissingInputOrUnwritableOutputGivesMinusOne) {
  TestRoot root;
  HeldEngine held;
  int w = 0, h = 0;
  EXPECT_EQ(Jpeg_Decompress_File("none.jpg", "none.bin", 480, 272, &w, &h), -1);
  ASSERT_TRUE(write_file("a.jpg", make_jpeg({20, 20})));
  EXPECT_EQ(Jpeg_Decompress_File("a.jpg", "no/such/dir/a.bin", 480, 272, &w, &h), -1);
}

struct CorruptCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

// Fills the buffer with the deterministic bytes (i*131+7) mod 256; its first byte is 7, so it has
// no start-of-image marker.
std::vector<uint8_t> garbage() {
  std::vector<uint8_t> b(2000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
  return b;
}
std::vector<uint8_t> empty_file() { return {}; }
// Keeps only the first 40 bytes of a real picture, so the header ends early.
std::vector<uint8_t> header_cut() {
  std::vector<uint8_t> b = make_jpeg({64, 64});
  b.resize(40);  // inside the quantisation tables
  return b;
}
// Finds the first FF C0 frame header, whose sample-precision byte sits 4 bytes in, after the
// marker and its 2-byte length.
std::vector<uint8_t> twelve_bit() {
  std::vector<uint8_t> b = make_jpeg({32, 32});
  for (size_t i = 0; i + 4 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 4] = 12;  // sample precision the decoder does not take
      break;
    }
  return b;
}
// In the frame header the width is the big-endian pair at offsets 7 and 8; zeroing both gives a
// 0-pixel-wide picture.
std::vector<uint8_t> zero_width() {
  std::vector<uint8_t> b = make_jpeg({32, 32});
  for (size_t i = 0; i + 8 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 7] = 0;
      b[i + 8] = 0;
      break;
    }
  return b;
}
std::vector<uint8_t> frame_without_scan() {
  // SOI, tables and frame of a real picture, then EOI where the scan should start.
  std::vector<uint8_t> b = make_jpeg({16, 16});
  // Cuts the file at the first start-of-scan marker and closes it with EOI there.
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      b.resize(i);
      b.push_back(0xFF);
      b.push_back(0xD9);
      break;
    }
  return b;
}

class JpegCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// After a failing file, a good one must still convert, so a failure may leave no state behind that
// breaks the next call.
TEST_P(JpegCorrupt, ReturnsErrorAndTheNextPictureStillConverts) {
  TestRoot root;
  HeldEngine held;
  ASSERT_TRUE(write_file("bad.jpg", GetParam().make()));
  // Nonzero starting values show that the failing call does not overwrite them.
  int w = 5, h = 5;
  EXPECT_EQ(Jpeg_Decompress_File("bad.jpg", "bad.bin", 480, 272, &w, &h), -1);
  EXPECT_EQ(w, 5);
  EXPECT_FALSE(std::filesystem::exists("bad.bin"));
  EXPECT_FALSE(hw_jpeg_engine_open());

  ASSERT_TRUE(write_file("good.jpg", make_jpeg({24, 24})));
  EXPECT_EQ(Jpeg_Decompress_File("good.jpg", "good.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 24);
}

INSTANTIATE_TEST_SUITE_P(Files, JpegCorrupt,
                         ::testing::Values(CorruptCase{"garbage", garbage},
                                           CorruptCase{"empty", empty_file},
                                           CorruptCase{"header_cut", header_cut},
                                           CorruptCase{"twelve_bit", twelve_bit},
                                           CorruptCase{"zero_width", zero_width},
                                           CorruptCase{"frame_without_scan", frame_without_scan}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegConvertFile, TruncatedScanIsFilledByTheLibraryAndKeepsItsSize) {
  TestRoot root;
  HeldEngine held;
  std::vector<uint8_t> b = make_jpeg({64, 64});
  size_t sos = 0;
  // `sos` ends at the last FF DA in the file; byte stuffing keeps FF DA out of the entropy-coded
  // data.
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  // Keeps the headers and half of what follows the scan marker: of a 1000-byte scan part, 500
  // bytes stay.
  b.resize(sos + (b.size() - sos) / 2);  // half of the scan is missing
  ASSERT_TRUE(write_file("cut.jpg", b));
  int w = 0, h = 0;
  // The library fills the missing part of the scan, so the call succeeds and the picture keeps its
  // full 64x64 size.
  EXPECT_EQ(Jpeg_Decompress_File("cut.jpg", "cut.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(read_file("cut.bin").size(), 8u + 64 * 64 * 2);
}

}  // namespace
