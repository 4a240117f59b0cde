// The engine's service side: the quantisation levels from the quality rule, the marker
// parser, the trailing-zero trim, and the reduced picture with its failures.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_camera.h"
#include "lumivex/jpeg_enc.h"
#include "lumivex/v4l_capture.h"
#include "lumivex_fixture.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// T.81 Annex K, tables K.1 and K.2, row-major: level 5 (quality 50, scale 100) is exactly
// these.
const uint8_t kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                         14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                         18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                         49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// The chroma table K.2. kEntries reads it with table 1: its index 63 holds 99, which gives 198 at
// level 0, and its index 0 holds 17, which gives 7 at level 8.
const uint8_t kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Entries worked out by hand: level, table (0 luma, 1 chroma), row-major index, value.
//   level 0, q 25, scale 200: 16 -> (3200+50)/100 = 32; 99 -> (19800+50)/100 = 198
//   level 3, q 40, scale 125: 11 -> (1375+50)/100 = 14; 121 -> (15125+50)/100 = 151
//   level 8, q 80, scale 40:  16 -> (640+50)/100 = 6;   10 -> (400+50)/100 = 4;
//                             99 -> (3960+50)/100 = 40; 17 -> (680+50)/100 = 7
//   level 6, q 60, scale 80:  121 -> (9680+50)/100 = 97
struct Entry {
  // A nonzero table selects the chroma output and zero selects luma. index is row-major, so index
  // 53 is row 6, column 5, which holds 121 in kK1.
  int level, table, index, value;
};
// Each entry is one of the hand-worked lines above. For example, {3, 0, 1, 14} is kK1[1] = 11 at
// scale 125, and (11 * 125 + 50) / 100 rounds to 14.
const Entry kEntries[] = {{0, 0, 0, 32}, {0, 1, 63, 198}, {3, 0, 1, 14},  {3, 0, 53, 151},
                          {8, 0, 0, 6},  {8, 0, 2, 4},    {8, 0, 63, 40}, {8, 1, 0, 7},
                          {6, 0, 53, 97}};

TEST(QuantLevels, TablesFollowTheQualityRule) {
  uint8_t l[64], c[64];
  // At level 5 the scale is 100, so every entry must come back unchanged: (16 * 100 + 50) / 100 =
  // 16.
  quant_tables_row_major(5, l, c);
  EXPECT_EQ(std::memcmp(l, kK1, 64), 0);
  EXPECT_EQ(std::memcmp(c, kK2, 64), 0);
  for (const Entry& e : kEntries) {
    quant_tables_row_major(e.level, l, c);
    EXPECT_EQ((e.table ? c : l)[e.index], e.value) << "level " << e.level << " index " << e.index;
  }
  // Coarser levels never quantise finer than the next level up.
  for (int level = 0; level < 8; ++level) {
    uint8_t l2[64], c2[64];
    quant_tables_row_major(level, l, c);
    quant_tables_row_major(level + 1, l2, c2);
    for (int i = 0; i < 64; ++i) EXPECT_GE(l[i], l2[i]);
  }
}

class Engine : public ::testing::Test {
 protected:
  // Every Engine test needs an open engine, and TearDown closes it so the next test starts from a
  // fresh InitJpegDevice.
  void SetUp() override { ASSERT_GE(InitJpegDevice(2), 0); }
  void TearDown() override { CloseJpegDevice(); }
  TestRoot root_;
};

TEST_F(Engine, LevelsLoadIntoTheEngineAndNineIsRefused) {
  uint8_t want_l[64], want_c[64], got_l[64], got_c[64];
  quant_tables_row_major(8, want_l, want_c);
  // This is read before any set_quant_level call, so it shows the level the engine holds right
  // after InitJpegDevice.
  sim_jpeg_engine_tables(got_l, got_c);  // level 8 from the start
  EXPECT_EQ(std::memcmp(want_l, got_l, 64), 0);
  EXPECT_EQ(set_quant_level(2), 0);
  // Both refused levels come after level 2 was loaded. The comparisons below show that a refusal
  // leaves the level-2 tables in the engine.
  EXPECT_EQ(set_quant_level(9), -1);
  EXPECT_EQ(set_quant_level(-1), -1);
  quant_tables_row_major(2, want_l, want_c);
  sim_jpeg_engine_tables(got_l, got_c);
  EXPECT_EQ(std::memcmp(want_l, got_l, 64), 0);
  EXPECT_EQ(std::memcmp(want_c, got_c, 64), 0);
}

// A JPEG of the PC's library (a test picture, not the engine's).
Bytes make_jpeg(int w, int h, bool progressive = false) {
  // The picture is compressed by libjpeg into a buffer that jpeg_mem_dest allocates. Its pixels
  // are red = column (wrapping at 256), green = row and blue = 90, so the content varies across
  // the frame.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &mem, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) {
      row[x * 3] = uint8_t(x);
      row[x * 3 + 1] = uint8_t(c.next_scanline);
      row[x * 3 + 2] = 90;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied out before free, because the buffer belongs to the caller once
  // jpeg_mem_dest has filled it.
  Bytes out(mem, mem + len);
  free(mem);
  return out;
}

struct ResizeOut {
  uint32_t len;
  Bytes dst;
};
// dst is always 65536 bytes filled with 0xAB, and start_len defaults to 77. A failure that writes
// nothing therefore shows up as both sentinels intact. A smaller capacity tests the overflow path
// without any write past the vector.
ResizeOut resize(const Bytes& src, uint32_t capacity = 65536, uint32_t start_len = 77) {
  Bytes dst(65536, 0xAB);
  RESIZE_CTX_T ctx{src.data(), uint32_t(src.size()), dst.data(), capacity, 320, 240, start_len, 8};
  // resize_jpeg is expected to return 0 even in the failure cases. The failures show only through
  // the untouched result_len and bytes.
  EXPECT_EQ(resize_jpeg(&ctx), 0);
  return {ctx.result_len, dst};
}

TEST_F(Engine, ReducedPictureIsAtMost320x240AndNeverUpscaled) {
  ResizeOut a = resize(make_jpeg(640, 480));
  // A length still at 77 would mean the resize never set its result.
  ASSERT_NE(a.len, 77u);
  DecodedPicture p = decode_luma(a.dst.data(), a.len);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  // A 300x200 source already fits inside 320x240, so it must come back at its own size.
  ResizeOut b = resize(make_jpeg(300, 200));
  p = decode_luma(b.dst.data(), b.len);
  EXPECT_EQ(p.width, 300);
  EXPECT_EQ(p.height, 200);
}

TEST_F(Engine, FailedResizeKeepsTheLengthAndTheBytes) {
  const Bytes good = make_jpeg(640, 480);
  struct Case {
    const char* name;
    Bytes src;
    uint32_t forced_state;  // the decode job's state
    uint32_t capacity;
  } cases[] = {
      {"progressive source", make_jpeg(64, 48, true), 0, 65536},
      {"decode error", good, 12, 65536},
      {"memory shortage", good, 15, 65536},
      {"parameter error", good, 13, 65536},
      {"output over the slot", good, 0, 1000},
      {"source over the engine buffer", Bytes(3 * 1024 * 1024, 0xFF), 0, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The job count taken before each case shows that a forced failure on the decode runs exactly
    // that one job.
    const uint64_t jobs = sim_jpeg_engine_jobs();
    if (c.forced_state) sim_jpeg_engine_force_state(c.forced_state, 1);
    ResizeOut r = resize(c.src, c.capacity);
    EXPECT_EQ(r.len, 77u);
    // All 65536 bytes must still be 0xAB, not just the part a resize would have written.
    EXPECT_EQ(r.dst, Bytes(65536, 0xAB));
    // A decode that failed is not followed by an encode.
    if (c.forced_state) {
      EXPECT_EQ(sim_jpeg_engine_jobs(), jobs + 1);
    }
  }
}

// ---- the engine's three parameter records, byte by byte --------------------------------------
// Written here from the driver's layout (116 bytes, little-endian words at the offsets below,
// every other byte 0), not from the encoder, so a shared mistake cannot hide.
using Record = std::array<uint8_t, 116>;
struct Word {
  size_t offset;
  uint32_t value;
};
// Each word is stored little-endian. For example, {88, 640} (0x280) becomes r[88] = 0x80 and r[89]
// = 0x02. All other bytes stay 0 except 96 and 97 when sampling_bytes is set.
Record record(std::initializer_list<Word> words, bool sampling_bytes = false) {
  Record r{};
  for (const Word& w : words)
    for (int b = 0; b < 4; ++b) r[w.offset + b] = uint8_t(w.value >> (8 * b));
  if (sampling_bytes) r[96] = 15, r[97] = 4;
  return r;
}
// The camera encode of a 640x480 target: no upscaling, source = target.
Record camera_record() {
  // Offsets 76 and 80 stay 0 here. The upscale record in CameraEncodeAndUpscale instead sets 72 to
  // 1, puts 640x480 at 76/80 and puts the 320x240 crop at 88/92.
  return record({{68, 1}, {72, 0}, {88, 640}, {92, 480}, {100, 0}, {104, 160}, {108, 0}, {112, 1}},
                true);
}
// The reduced picture of a 640x480 JPEG of `len` bytes: decode to 320x240 packed 4:2:2 behind
// the bitstream, then encode that (320 x 240 x 2 bytes at the buffer's start) behind it.
Record resize_decode_record(uint32_t len, uint32_t buf) {
  // The decoded picture starts at the bitstream length rounded up to 4, for example 1001 -> 1004.
  // buf - at is the room left for it.
  const uint32_t at = (len + 3) / 4 * 4;
  return record({{28, at}, {32, buf - at}, {64, 33}, {72, 1}, {76, 320}, {80, 240}, {108, 0}, {112, 1}});
}
Record resize_encode_record(uint32_t buf) {
  // 320 * 240 * 2 = 153600 bytes of decoded picture sit at the buffer's start, and the encode
  // writes behind them into buf - 153600 bytes.
  const uint32_t decoded = 320 * 240 * 2;
  return record({{28, decoded}, {32, buf - decoded}, {68, 1}, {72, 1}, {76, 320}, {80, 240},
                 {88, 320}, {92, 240}, {100, 1}, {104, 160}, {108, 0}, {112, 1}});
}
std::vector<Record> engine_records() {
  std::vector<Record> out(16);
  // At most 16 records are taken, and the vector shrinks to the count returned. Taking the records
  // empties the engine's list, which is why SetUp calls this once to drop earlier jobs.
  out.resize(sim_jpeg_engine_take_params(out[0].data(), out.size()));
  return out;
}
std::string hex(const Record& r) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < r.size(); ++i) {
    // A 4-byte buffer holds two hex digits plus the terminator. The space after every fourth byte
    // makes a mismatch point at its word.
    std::snprintf(b, sizeof b, "%02X", r[i]);
    s += b;
    if (i % 4 == 3) s += ' ';
  }
  return s;
}
#define EXPECT_RECORD(got, want) EXPECT_EQ(hex(got), hex(want))

// The engine with a captured frame of the simulated camera to encode.
class EngineRecords : public ::testing::Test {
 protected:
  // The camera is set up and exactly one frame is captured, so phys_ holds that frame's address.
  // The JPEG engine is opened only after the frame is waiting.
  void SetUp() override {
    sim_camera_clock_manual(true);
    ASSERT_EQ(InitV4LDevice(2), 0u);
    ASSERT_EQ(SetV4LQueue(0, 640, 480, kCamPaletteYuv420Planar), 0u);
    ASSERT_EQ(StartV4LCapture(), 0u);
    sim_camera_next_frame();
    uint8_t* addr = nullptr;
    int64_t t = 0;
    ASSERT_EQ(wait_v4l_frame(&addr, &t, &phys_), 0u);
    ASSERT_GE(InitJpegDevice(2), 0);
    crop_.c = {0, 0, 640, 480};
    engine_records();
  }
  void TearDown() override {
    CloseJpegDevice();
    FinializeV4LDevice();
    sim_camera_clock_manual(false);
  }
  int encode() {
    uint8_t* jpeg = nullptr;
    uint32_t len = 0;
    int thumb = 0;
    // Every call encodes the same frame captured in SetUp, at the current crop_.
    return JpegEncFromVIN(2, phys_, &jpeg, &len, &thumb, &crop_);
  }
  TestRoot root_;
  uint32_t phys_ = 0;
  CAM_CROP_T crop_{};
};

TEST_F(EngineRecords, CameraEncodeAndUpscale) {
  ASSERT_EQ(encode(), 0);
  crop_.c = {0, 0, 320, 240};  // a crop window smaller than the target: upscale
  // The upscale encode's return is not checked. Only its record is compared.
  encode();
  const std::vector<Record> got = engine_records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_RECORD(got[0], camera_record());
  EXPECT_RECORD(got[1], record({{68, 1}, {72, 1}, {76, 640}, {80, 480}, {88, 320}, {92, 240},
                                {100, 0}, {104, 160}, {108, 0}, {112, 1}},
                               true));
}

TEST_F(EngineRecords, TheResizeHasItsOwnRecordsAndLeavesTheCamerasAlone) {
  const Bytes src = make_jpeg(640, 480);
  const uint32_t buf = jpeg_enc_buffer_size();
  struct Case {
    const char* name;
    uint32_t decode_state;  // forced on the resize's decode; 0: it runs
    size_t resize_jobs;
  } cases[] = {{"resize made", 0, 2}, {"decode error", 12, 1}, {"parameter error", 13, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(encode(), 0);
    if (c.decode_state) sim_jpeg_engine_force_state(c.decode_state, 1);
    resize(src);
    // The camera's next frame goes out as a camera encode with its two sampling bytes.
    ASSERT_EQ(encode(), 0);
    const std::vector<Record> got = engine_records();
    // The count is the camera encode, the resize's jobs, and the second camera encode.
    ASSERT_EQ(got.size(), 2 + c.resize_jobs);
    EXPECT_RECORD(got[0], camera_record());
    EXPECT_RECORD(got[1], resize_decode_record(uint32_t(src.size()), buf));
    if (c.resize_jobs == 2) {
      EXPECT_RECORD(got[2], resize_encode_record(buf));
    }
    // The camera encode after the resize must match the first one byte for byte, so no word set by
    // the resize carries over.
    EXPECT_RECORD(got.back(), camera_record());
  }
}

// The simulated engine takes only records laid out as the driver's: the camera encode below,
// changed one way at a time.
TEST_F(EngineRecords, TheEngineRefusesARecordOfAnotherLayout) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    uint32_t state;
  } cases[] = {
      {"as laid out", 0, 0, 11},         {"byte 96 zero", 96, 0, 13},
      {"byte 97 zero", 97, 0, 13},       {"a stray byte 98", 98, 1, 13},
      {"a stray byte 40", 40, 7, 13},    {"word 112 zero", 112, 0, 13},
      {"a decode's mode", 64, 33, 13},   {"packed source", 100, 1, 13},
  };
  const int fd = jpeg_enc_fd();
  // After this encode, the bare SET_PARAM and TRIGGER below run with the plane addresses already
  // set.
  ASSERT_EQ(encode(), 0);  // the plane addresses are in place
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = camera_record();
    if (c.offset) r[c.offset] = c.value;
    ASSERT_EQ(board_ioctl(fd, JENC_SET_PARAM, r.data()), 0);
    ASSERT_EQ(board_ioctl(fd, JENC_TRIGGER, nullptr), 0);
    uint8_t result[kJencResultSize];
    ASSERT_EQ(board_read(fd, result, sizeof result), ssize_t(sizeof result));
    uint32_t state;
    // The state word sits at bytes 20 to 23 of the result. memcpy avoids an unaligned read and
    // takes the host's byte order.
    std::memcpy(&state, result + 20, 4);
    EXPECT_EQ(state, c.state);
  }
}

struct ParseCase {
  const char* name;
  Bytes data;
  int rc, w, h;
};
Bytes sof0(int w, int h) {
  // The length field says 17, but only 10 bytes follow the start of the marker. They stop after
  // the component count, and the cases ending with this segment still expect success.
  return {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes dqt(int len) {
  Bytes b{0xFF, 0xDB, uint8_t(len >> 8), uint8_t(len)};
  // The total is 4 header bytes plus len - 2 payload bytes of value 1. dqt(67) carries one 65-byte
  // table and dqt(132) carries two. dqt(66) leaves 64 bytes, which the parser rejects.
  b.resize(2 + size_t(len), 1);
  return b;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};
TEST_P(Parse, MarkerParser) {
  const ParseCase& c = GetParam();
  // w and h start at -1 and are checked only when the parse succeeds.
  int w = -1, h = -1;
  EXPECT_EQ(ParsingJPEG(c.data.data(), c.data.size(), &w, &h), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}
// Some cases start without FF D8, some have FF fill bytes before it, and FF 01 has no length
// field, yet each is expected to reach SOF0. A length of 0xFFFF past the data, a length byte cut
// off, SOF2 and a missing frame all return -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    ::testing::Values(
        ParseCase{"sof0", cat({{0xFF, 0xD8}, sof0(640, 480)}), 0, 640, 480},
        ParseCase{"after_app0_and_one_table", cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2}, dqt(67), sof0(300, 200)}), 0, 300, 200},
        ParseCase{"two_tables_in_one_segment", cat({dqt(132), sof0(8, 8)}), 0, 8, 8},
        ParseCase{"table_of_wrong_length", cat({dqt(66), sof0(8, 8)}), -1, 0, 0},
        ParseCase{"progressive", cat({{0xFF, 0xD8, 0xFF, 0xC2, 0, 0x11, 8, 0, 8, 0, 8, 3}}), -1, 0, 0},
        ParseCase{"sof0_cut_short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01}, -1, 0, 0},
        ParseCase{"segment_length_past_the_end", cat({{0xFF, 0xE1, 0xFF, 0xFF}, sof0(8, 8)}), -1, 0, 0},
        ParseCase{"length_field_cut_off", {0xFF, 0xD8, 0xFF, 0xC4, 0x00}, -1, 0, 0},
        ParseCase{"fill_bytes_and_unknown_markers", cat({{0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0x01}, sof0(16, 32)}), 0, 16, 32},
        ParseCase{"no_frame", {0xFF, 0xD8, 0xFF, 0xD9}, -1, 0, 0},
        ParseCase{"empty", {}, -1, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(TrimTrailingZeros, DropsZerosNeverTheFirstByte) {
  Bytes a{0xFF, 0xD9, 0, 0, 0};
  uint32_t len = 5;
  // The return value is the number of zeros dropped, and len is cut to the last nonzero byte: 5 ->
  // 2.
  EXPECT_EQ(trim_trailing_zeros(a.data(), &len), 3);
  EXPECT_EQ(len, 2u);
  Bytes z(4, 0);
  len = 4;
  // An all-zero buffer keeps its first byte, so 4 -> 1 drops 3. A length of 0 is refused with -1,
  // and the 2-byte buffer FF D9 drops nothing.
  EXPECT_EQ(trim_trailing_zeros(z.data(), &len), 3);
  EXPECT_EQ(len, 1u);
  len = 0;
  EXPECT_EQ(trim_trailing_zeros(z.data(), &len), -1);
  len = 2;
  EXPECT_EQ(trim_trailing_zeros(a.data(), &len), 0);
}

}  // namespace
