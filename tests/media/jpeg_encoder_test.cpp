// The JPEG encoder front end on the simulated board's engine: pictures compressed through the
// engine (or, where it cannot serve, the library) decode back to their source within the
// error the quality allows; engine refusals and bad sizes end in the error handler.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/camera_dev.h"
#include "board/sim_camera.h"
#include "jpeg_fixture.h"
#include "media/jpeg_hw_enc.h"
#include "support/test_root.h"

namespace {

// pub comes first, so c->err, which points at pub, can be cast back to JumpErr to reach the
// jmp_buf.
struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// jump_exit replaces libjpeg's default error_exit, which ends the program, with a jump back to the
// setjmp in the caller.
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

// 96 by 64 is a whole number of 16 by 16 blocks (6 by 4), so 2x2 subsampling needs no padding at
// the edges.
constexpr int kW = 96, kH = 64;

// Smooth YCbCr picture: chroma subsampling loses little, so the error is the quality's.
std::vector<uint8_t> source_ycc(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      // Y goes from 32 up to at most 32 + 159 + 31 = 222, so it never wraps a byte; Cb grows
      // downwards and Cr grows across.
      p[0] = static_cast<uint8_t>(32 + 160 * x / w + 32 * y / h);
      p[1] = static_cast<uint8_t>(96 + 64 * y / h);
      p[2] = static_cast<uint8_t>(160 - 48 * x / w);
    }
  return px;
}

// Decodes with the library to YCbCr (3 bytes a pixel); false when it cannot.
bool decode_ycc(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* px, int* w, int* h) {
  // Any libjpeg error lands in the setjmp branch, which destroys the decompressor and returns
  // false. Asking for YCbCr output lets the pixels be compared with source_ycc without a colour
  // conversion.
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpg.data(), jpg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&c);
  *w = static_cast<int>(c.output_width);
  *h = static_cast<int>(c.output_height);
  px->assign(size_t(*w) * *h * 3, 0);
  while (c.output_scanline < c.output_height) {
    // Each scanline is written at offset scanline × w × 3, so rows land in order even though only
    // one is read per call.
    JSAMPROW r = px->data() + size_t(c.output_scanline) * *w * 3;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

double mean_abs_error(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Different sizes or empty input return 1e9, so any EXPECT_LT against a case's bound fails.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

struct EncodeOpts {
  int quality = 90;
  J_COLOR_SPACE in_space = JCS_YCbCr;
  int h_samp = 2, v_samp = 2;  // first component's sampling
  int width = kW, height = kH;
  FILE* file = nullptr;  // stdio destination instead of memory
  // When non-zero, force_state is handed to sim_jpeg_engine_force_state after start_compress and
  // before any row is written.
  uint32_t force_state = 0;
  int grow_width = 0, grow_height = 0;  // the size set after hw_jpeg_set_defaults, when given
};

struct EncodeResult {
  bool handler_called = false;
  int msg_code = 0;
  bool engine = false;  // the engine served the picture
  std::vector<uint8_t> jpg;
};

// One compression through the front end with the given rows (YCbCr or RGB, 3 bytes a pixel).
EncodeResult encode(const EncodeOpts& o, const std::vector<uint8_t>& px) {
  // On any error, the setjmp branch records msg_code, destroys the compressor through the front
  // end and frees the memory destination's buffer. The buffer's pointer is zeroed first, so this
  // is safe even when no buffer was allocated.
  EncodeResult r;
  jpeg_compress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  err.pub.output_message = quiet;
  unsigned char* mem = nullptr;
  unsigned long mem_len = 0;
  if (setjmp(err.jump)) {
    r.handler_called = true;
    r.msg_code = err.pub.msg_code;
    hw_jpeg_destroy_compress(&c);
    std::free(mem);
    return r;
  }
  hw_jpeg_CreateCompress(&c);
  if (o.file)
    hw_jpeg_stdio_dest(&c, o.file);
  else
    hw_jpeg_mem_dest(&c, &mem, &mem_len);
  c.image_width = static_cast<JDIMENSION>(o.width);
  c.image_height = static_cast<JDIMENSION>(o.height);
  c.input_components = 3;
  c.in_color_space = o.in_space;
  hw_jpeg_set_defaults(&c);
  hw_jpeg_set_quality(&c, o.quality, TRUE);
  // Rows are strided by the grown width when one is given, because image_width changes after
  // hw_jpeg_set_defaults.
  const int width = o.grow_width ? o.grow_width : o.width;
  if (o.grow_width) {
    c.image_width = static_cast<JDIMENSION>(o.grow_width);
    c.image_height = static_cast<JDIMENSION>(o.grow_height);
  }
  c.comp_info[0].h_samp_factor = o.h_samp;
  c.comp_info[0].v_samp_factor = o.v_samp;
  hw_jpeg_start_compress(&c, TRUE);
  // The engine is checked right after start_compress, which is where the front end chooses between
  // the engine and the library.
  r.engine = hw_jpeg_encoder_in_use();
  if (o.force_state) sim_jpeg_engine_force_state(o.force_state, 1);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(px.data()) + size_t(c.next_scanline) * width * 3;
    hw_jpeg_write_scanlines(&c, &row, 1);
  }
  hw_jpeg_finish_compress(&c);
  hw_jpeg_destroy_compress(&c);
  // With a stdio destination, mem stays null and jpg stays empty; the bytes are then in the file.
  if (mem) r.jpg.assign(mem, mem + mem_len);
  std::free(mem);
  return r;
}

// hold_engine opens a HeldEngine before encoding so the engine is busy. want_engine says whether
// the engine should serve the picture, and max_error bounds the mean absolute error per byte.
struct RoundTripCase {
  const char* name;
  EncodeOpts opts;
  bool hold_engine;
  bool want_engine;
  double max_error;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class JpegEncodeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JpegEncodeRoundTrip, DecodesBackToTheSourceWithinTheQualitysError) {
  const RoundTripCase& c = GetParam();
  TestRoot root;
  std::optional<HeldEngine> held;
  if (c.hold_engine) held.emplace();
  const std::vector<uint8_t> src = source_ycc(c.opts.width, c.opts.height);
  const uint64_t jobs_before = sim_jpeg_engine_jobs();
  EncodeResult r = encode(c.opts, src);
  // The held engine is released before the checks, so the in_use check below only sees the front
  // end's own state.
  held.reset();
  ASSERT_FALSE(r.handler_called) << r.msg_code;
  EXPECT_EQ(r.engine, c.want_engine);
  // The engine's job counter moves by exactly 1 when it served the picture and stays put when the
  // library did.
  EXPECT_EQ(sim_jpeg_engine_jobs() - jobs_before, c.want_engine ? 1u : 0u);
  EXPECT_FALSE(hw_jpeg_encoder_in_use());  // destroyed: the engine is closed again
  std::vector<uint8_t> got;
  int w = 0, h = 0;
  ASSERT_TRUE(decode_ycc(r.jpg, &got, &w, &h));
  ASSERT_EQ(w, c.opts.width);
  ASSERT_EQ(h, c.opts.height);
  EXPECT_LT(mean_abs_error(got, src), c.max_error);
}

EncodeOpts with_quality(int q) {
  EncodeOpts o;
  o.quality = q;
  return o;
}
EncodeOpts with_sampling(int h, int v) {
  EncodeOpts o;
  o.h_samp = h, o.v_samp = v;
  return o;
}

// Sampling 2x2 and 2x1 go to the engine, while 1x1 (4:4:4) and a busy engine go to the library.
// The error bound widens from 1.5 to 8.0 as quality falls from 95 to 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegEncodeRoundTrip,
    ::testing::Values(RoundTripCase{"engine_q95", with_quality(95), false, true, 1.5},
                      RoundTripCase{"engine_q50", with_quality(50), false, true, 3.0},
                      RoundTripCase{"engine_q10", with_quality(10), false, true, 8.0},
                      RoundTripCase{"engine_422", with_sampling(2, 1), false, true, 1.5},
                      RoundTripCase{"software_444", with_sampling(1, 1), false, false, 1.5},
                      RoundTripCase{"software_engine_held", with_quality(90), true, false, 1.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegEncode, HigherQualityGivesSmallerErrorAndFinerTables) {
  TestRoot root;
  const std::vector<uint8_t> src = source_ycc(kW, kH);
  double err[2];
  const int qualities[2] = {20, 95};
  for (int i = 0; i < 2; ++i) {
    EncodeResult r = encode(with_quality(qualities[i]), src);
    ASSERT_TRUE(r.engine);
    std::vector<uint8_t> got;
    int w = 0, h = 0;
    ASSERT_TRUE(decode_ycc(r.jpg, &got, &w, &h));
    err[i] = mean_abs_error(got, src);
    // The engine got the library's tables for that quality: DC step of the IJG rule.
    uint8_t luma[64], chroma[64];
    sim_jpeg_engine_tables(luma, chroma);
    // At quality 20 the scale is 5000/20 = 250, so the luma DC step is (16 × 250 + 50)/100 = 40.
    // At 95 it is 200 − 190 = 10, giving (160 + 50)/100 = 2 for luma and (170 + 50)/100 = 2 for
    // chroma.
    const int scale = qualities[i] < 50 ? 5000 / qualities[i] : 200 - 2 * qualities[i];
    EXPECT_EQ(luma[0], std::min(255, std::max(1, (16 * scale + 50) / 100)));
    EXPECT_EQ(chroma[0], std::min(255, std::max(1, (17 * scale + 50) / 100)));
  }
  EXPECT_GT(err[0], err[1]);
}

TEST(JpegEncode, RgbInputIsCompressedInSoftware) {
  TestRoot root;
  EncodeOpts o;
  o.in_space = JCS_RGB;
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  // Every pixel is 200, 40, 40. Only the header and width are checked, since the test is about the
  // route taken, not the colour.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : 40);
  EncodeResult r = encode(o, rgb);
  ASSERT_FALSE(r.handler_called);
  EXPECT_FALSE(r.engine);
  jpeg_decompress_struct d{};
  jpeg_error_mgr e{};
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, r.jpg.data(), r.jpg.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(d.image_width, JDIMENSION(kW));
  jpeg_destroy_decompress(&d);
}

TEST(JpegEncode, StdioDestinationReceivesTheEnginesJpeg) {
  TestRoot root;
  const std::vector<uint8_t> src = source_ycc(kW, kH);
  FILE* f = std::fopen("enc.jpg", "wb");
  ASSERT_NE(f, nullptr);
  EncodeOpts o;
  o.file = f;
  EncodeResult r = encode(o, src);
  std::fclose(f);
  ASSERT_FALSE(r.handler_called);
  EXPECT_TRUE(r.engine);
  std::vector<uint8_t> got;
  int w = 0, h = 0;
  ASSERT_TRUE(decode_ycc(read_file("enc.jpg"), &got, &w, &h));
  EXPECT_LT(mean_abs_error(got, src), 1.5);
}

// The engine's mapped buffer as the simulated driver hands it out, and the raw area in front
// of the JPEG area: the whole packed 4:2:2 picture must fit the raw area.
constexpr uint64_t kEngineBuffer = 2 * 1024 * 1024;
// The raw area is the 2 MiB buffer minus kJpegEncMaxLength reserved for the JPEG output.
constexpr uint64_t kEngineRawArea = kEngineBuffer - kJpegEncMaxLength;

struct GrowCase {
  const char* name;
  int width, height;
};
void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name; }

class JpegEncodeGrown : public ::testing::TestWithParam<GrowCase> {};

// A picture that grows after hw_jpeg_set_defaults beyond what the engine's raw area holds is
// compressed in software: its rows never reach the engine's buffer.
TEST_P(JpegEncodeGrown, PictureGrownAfterTheDefaultsIsCompressedInSoftware) {
  const GrowCase& c = GetParam();
  // Packed 4:2:2 takes 2 bytes a pixel. The assertion guards each case: 1280 × 740 × 2 = 1,894,400
  // bytes must exceed the raw area.
  ASSERT_GT(uint64_t(c.width) * c.height * 2, kEngineRawArea) << "the case must not fit";
  TestRoot root;
  EncodeOpts o;
  o.grow_width = c.width;
  o.grow_height = c.height;
  const std::vector<uint8_t> src = source_ycc(c.width, c.height);
  const uint64_t jobs_before = sim_jpeg_engine_jobs();
  EncodeResult r = encode(o, src);
  ASSERT_FALSE(r.handler_called) << r.msg_code;
  EXPECT_FALSE(r.engine) << "rows of " << uint64_t(c.width) * c.height * 2
                         << " bytes written into a raw area of " << kEngineRawArea;
  // The unchanged job counter shows the engine was never started for the grown picture.
  EXPECT_EQ(sim_jpeg_engine_jobs(), jobs_before);
  std::vector<uint8_t> got;
  int w = 0, h = 0;
  ASSERT_TRUE(decode_ycc(r.jpg, &got, &w, &h));
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_LT(mean_abs_error(got, src), 1.5);
}

// 1280 × 740 × 2 = 1,894,400 is still under the 2,097,152-byte buffer. 1920 × 1080 × 2 = 4,147,200
// is far past it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegEncodeGrown,
    // Past the raw area into the JPEG area; past the whole mapped buffer (1.9 MB beyond it).
    ::testing::Values(GrowCase{"past_the_raw_area", 1280, 740},
                      GrowCase{"past_the_whole_buffer", 1920, 1080}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  EncodeOpts opts;
  int want_code;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class JpegEncodeError : public ::testing::TestWithParam<ErrorCase> {};

// After the handler runs, the engine must not be in use, and a fresh HeldEngine must open it; a
// non-negative fd proves the front end closed it on the error path.
TEST_P(JpegEncodeError, EndsInTheErrorHandlerAndClosesTheEngine) {
  const ErrorCase& c = GetParam();
  TestRoot root;
  EncodeResult r = encode(c.opts, source_ycc(kW, kH));
  EXPECT_TRUE(r.handler_called);
  EXPECT_EQ(r.msg_code, c.want_code);
  EXPECT_FALSE(hw_jpeg_encoder_in_use());
  // The engine is free again for the next picture.
  HeldEngine held;
  EXPECT_GE(held.fd, 0);
}

EncodeOpts zero_size() {
  EncodeOpts o;
  o.width = 0;
  return o;
}
EncodeOpts refused(uint32_t state) {
  EncodeOpts o;
  o.force_state = state;
  return o;
}

// A zero width fails the size check with JERR_HW_ENC_SIZE. An engine forced into a parameter error
// or memory shortage ends in JERR_HW_ENC_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegEncodeError,
    ::testing::Values(ErrorCase{"zero_width", zero_size(), JERR_HW_ENC_SIZE},
                      ErrorCase{"parameter_error", refused(JENC_STATE_PARAM_ERROR), JERR_HW_ENC_FAILED},
                      ErrorCase{"memory_shortage", refused(JENC_STATE_MEMORY_SHORTAGE), JERR_HW_ENC_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegEncode, QualityFactorOfTheEngine) {
  const struct {
    int quality, factor;
  } cases[] = {{-5, 15}, {0, 15}, {7, 15}, {14, 14}, {50, 9}, {75, 6}, {98, 2}, {99, 2},
               {100, 105}, {250, 105}};
  // Traced from the table: quality 7 and below gives 15, 14 gives 14, 50 gives 9, 75 gives 6, 98
  // and 99 give 2, and 100 or more give 105.
  for (const auto& c : cases) EXPECT_EQ(hw_jpeg_quality_factor(c.quality), c.factor) << c.quality;
}

TEST(JpegEncode, CodecTestRoutineCompressesARawYuvFile) {
  TestRoot root;
  const std::vector<uint8_t> ycc = source_ycc(kW, kH);
  std::vector<uint8_t> raw(size_t(kW) * kH * 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; x += 2) {
      const uint8_t* p = &ycc[(size_t(y) * kW + x) * 3];
      uint8_t* d = &raw[(size_t(y) * kW + x) * 2];
      // Each pixel pair is packed as Y0 Cb Y1 Cr, taking the chroma from the even pixel: p[0] is
      // Y0, p[1] is Cb, p[3] is the next pixel's Y and p[2] is Cr.
      d[0] = p[0], d[1] = p[1], d[2] = p[3], d[3] = p[2];
    }
  ASSERT_TRUE(write_file("pic.yuv", raw));
  const uint64_t jobs_before = sim_jpeg_engine_jobs();
  ASSERT_EQ(hw_jpeg_codec_test("pic.yuv", "pic.jpg", kW, kH, 90), 0);
  EXPECT_EQ(sim_jpeg_engine_jobs() - jobs_before, 1u);
  std::vector<uint8_t> got;
  int w = 0, h = 0;
  ASSERT_TRUE(decode_ycc(read_file("pic.jpg"), &got, &w, &h));
  EXPECT_LT(mean_abs_error(got, ycc), 1.5);

  // A missing file, a 100-byte file against the 96 × 64 × 2 = 12,288 bytes needed, and a zero
  // width each return -1.
  EXPECT_EQ(hw_jpeg_codec_test("missing.yuv", "x.jpg", kW, kH, 90), -1);
  ASSERT_TRUE(write_file("short.yuv", std::vector<uint8_t>(100)));
  EXPECT_EQ(hw_jpeg_codec_test("short.yuv", "x.jpg", kW, kH, 90), -1);
  EXPECT_EQ(hw_jpeg_codec_test("pic.yuv", "x.jpg", 0, kH, 90), -1);
}

TEST(JpegEncode, LcdFramebufferIsMappedAndWritten) {
  TestRoot root;
  LCD_FB_T fb;
  ASSERT_EQ(hw_jpeg_open_lcd(&fb), 0);
  EXPECT_EQ(fb.width, 480u);
  EXPECT_EQ(fb.height, 272u);
  EXPECT_EQ(fb.bits_per_pixel, 16u);
  // 480 × 272 × 2 = 261,120 bytes at 16 bits a pixel.
  ASSERT_EQ(fb.size, size_t(480) * 272 * 2);
  fb.mem[0] = 0x1F;
  fb.mem[fb.size - 1] = 0xF8;
  // Closing resets fd to -1 and mem to null; the bytes written through the mapping then show up in
  // the simulated fb0 file.
  hw_jpeg_close_lcd(&fb);
  EXPECT_EQ(fb.fd, -1);
  EXPECT_EQ(fb.mem, nullptr);
  const std::vector<uint8_t> shown = read_file(root.sim("fb0"));
  ASSERT_EQ(shown.size(), size_t(480) * 272 * 2);
  EXPECT_EQ(shown.front(), 0x1F);
  EXPECT_EQ(shown.back(), 0xF8);
}

}  // namespace
