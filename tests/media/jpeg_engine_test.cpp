// The JPEG front end with the SoC's engine: a fake engine device, written from the engine's
// requests and records, decodes what it is fed and writes RGB565 rows into its buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "board/sim_camera.h"
#include "jpeg_fixture.h"
#include "media/jpeg_file.h"
#include "media/jpeg_hw.h"
#include "sim/sim_device.h"
#include "support/test_root.h"

namespace {

uint32_t word(const uint8_t* rec, size_t off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}
void set_word(uint8_t* rec, size_t off, uint32_t v) { std::memcpy(rec + off, &v, 4); }

struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }

// Decodes a whole JPEG to RGB with the library; false when it cannot.
bool decode_rgb(const std::vector<uint8_t>& jpg, std::vector<uint8_t>* rgb, uint32_t* w,
                uint32_t* h) {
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
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  *w = c.output_width;
  *h = c.output_height;
  rgb->assign(size_t(*w) * *h * 3, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = rgb->data() + size_t(c.output_scanline) * *w * 3;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// The front end's pauses between polls of a working engine, counted instead of slept.
std::atomic<int> g_pauses{0};
void count_pause(unsigned) { ++g_pauses; }

class FakeJpegEngine : public SimDevice {
 public:
  int work_pauses = 0;         // the front end's pauses a job takes once it has its input
  static constexpr uint32_t kBufSize = 2 * 1024 * 1024;
  bool busy = false;           // another process holds the engine
  uint32_t forced_state = 0;   // a state to report instead of decoding (12, 15)
  uint32_t chunk = 1500;       // bytes it asks for at each input wait
  int opens = 0, triggers = 0, continues = 0;
  uint8_t param[kJpegParamSize] = {};
  std::vector<uint8_t> stream;

  int open(int) override {
    if (busy) {
      errno = EBUSY;
      return -1;
    }
    ++opens;
    fd_ = memfd_create("fake-jpeg-engine", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, kBufSize) != 0) return -1;
    map_ = static_cast<uint8_t*>(
        mmap(nullptr, kBufSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    stream.clear();
    state_ = 0;
    waiting_ = true;
    return fd_;
  }
  void close(int fd) override {
    if (map_) munmap(map_, kBufSize);
    map_ = nullptr;
    ::close(fd);
  }
  ssize_t write(int, const void* buf, size_t len) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    stream.insert(stream.end(), p, p + len);
    return static_cast<ssize_t>(len);
  }
  ssize_t read(int, void* buf, size_t len) override {
    if (len < kJpegResultSize) {
      errno = EINVAL;
      return -1;
    }
    std::memcpy(buf, result_, kJpegResultSize);
    return kJpegResultSize;
  }
  int ioctl(int, unsigned long request, void* arg) override {
    switch (request) {
      case JPEG_GET_JPEG_BUFFER:
        *static_cast<int*>(arg) = kBufSize;
        return 0;
      case JPEG_SET_PARAM:
        std::memcpy(param, arg, kJpegParamSize);
        return 0;
      case JPEG_GET_INPUT_WAIT:
        *static_cast<int*>(arg) = waiting_ ? 1 : 0;
        return 0;
      case JPEG_GET_STATE:
        std::memset(arg, 0, kJpegParamSize);
        // Still working: no state yet, and no input wanted.
        set_word(static_cast<uint8_t*>(arg), kJpegResultState,
                 g_pauses.load() >= done_at_ ? state_ : 0);
        return 0;
      case JPEG_GET_INPUT_SIZE:
        *static_cast<int*>(arg) = static_cast<int>(chunk);
        return 0;
      case JPEG_TRIGGER:
        ++triggers;
        run();
        return 0;
      case JPEG_INPUT_CONTINUE:
        ++continues;
        run();
        return 0;
      default:
        errno = ENOTTY;
        return -1;
    }
  }

 private:
  // Decodes once the whole bitstream (up to its EOI) has been written.
  void run() {
    const bool complete = stream.size() >= 2 && stream[stream.size() - 2] == 0xFF &&
                          stream.back() == 0xD9;
    if (!complete) {
      waiting_ = true;
      return;
    }
    waiting_ = false;
    done_at_ = g_pauses.load() + work_pauses;
    std::memset(result_, 0, sizeof result_);
    if (forced_state) {
      state_ = forced_state;
      set_word(result_, kJpegResultState, state_);
      return;
    }
    std::vector<uint8_t> rgb;
    uint32_t sw = 0, sh = 0;
    if (!decode_rgb(stream, &rgb, &sw, &sh)) {
      state_ = JPEG_STATE_DECODE_ERROR;
      set_word(result_, kJpegResultState, state_);
      return;
    }
    const uint32_t ow = word(param, kJpegParamOutWidth);
    const uint32_t oh = word(param, kJpegParamOutHeight);
    const bool scaled = word(param, kJpegParamScale) == 1;
    // Without scaling the engine writes whole 16-pixel blocks: the rows carry padding.
    const uint32_t row_px = scaled ? ow : (ow + 15) / 16 * 16;
    uint8_t* out = map_ + word(param, kJpegParamOutOffset);
    std::memset(out, 0xEE, size_t(row_px) * 2 * oh);
    for (uint32_t y = 0; y < oh; ++y)
      for (uint32_t x = 0; x < ow; ++x) {
        const uint8_t* s = &rgb[(size_t(y * sh / oh) * sw + x * sw / ow) * 3];
        const uint16_t v = jpeg_rgb565(s[0], s[1], s[2]);
        out[(size_t(y) * row_px + x) * 2] = uint8_t(v);
        out[(size_t(y) * row_px + x) * 2 + 1] = uint8_t(v >> 8);
      }
    state_ = JPEG_STATE_DONE;
    set_word(result_, kJpegResultWidth, row_px);
    set_word(result_, kJpegResultHeight, oh);
    set_word(result_, kJpegResultState, state_);
    set_word(result_, kJpegResultLength, row_px * 2 * oh);
  }

  int fd_ = -1;
  uint8_t* map_ = nullptr;
  bool waiting_ = true;
  int done_at_ = 0;
  uint32_t state_ = 0;
  uint8_t result_[kJpegResultSize] = {};
};

class JpegEngine : public ::testing::Test {
 protected:
  // The fake stands behind video0, which the front end opens while the board does not list
  // video1 (the simulated board lists it from the start).
  void SetUp() override {
    std::filesystem::remove_all(root_.root() + "/sys/class/video4linux/video1");
    sim_device_override("/dev/video0", &engine_);
  }
  void TearDown() override {
    sim_device_override("/dev/video0", nullptr);
    sim_device_override("/dev/video1", nullptr);
  }
  void expect_quadrants(const std::vector<uint8_t>& bin, uint32_t w, uint32_t h) {
    EXPECT_TRUE(rgb565_near(bin_pixel(bin, w, w / 4, h / 4), {255, 0, 0}));
    EXPECT_TRUE(rgb565_near(bin_pixel(bin, w, 3 * w / 4, h / 4), {0, 255, 0}));
    EXPECT_TRUE(rgb565_near(bin_pixel(bin, w, w / 4, 3 * h / 4), {0, 0, 255}));
    EXPECT_TRUE(rgb565_near(bin_pixel(bin, w, 3 * w / 4, 3 * h / 4), {255, 255, 255}));
  }

  TestRoot root_;
  FakeJpegEngine engine_;
};

TEST_F(JpegEngine, DownScaledPictureIsDecodedByTheEngine) {
  const std::vector<uint8_t> jpg = make_jpeg({640, 480});
  ASSERT_TRUE(write_file("big.jpg", jpg));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("big.jpg", "big.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(engine_.triggers, 1);
  EXPECT_GT(engine_.continues, 0);  // fed in several rounds
  EXPECT_EQ(engine_.stream, jpg);   // the whole bitstream, from its first byte, once
  EXPECT_EQ(word(engine_.param, kJpegParamMode), JPEG_MODE_RGB565);
  EXPECT_EQ(word(engine_.param, kJpegParamScale), 1u);
  EXPECT_EQ(word(engine_.param, kJpegParamOutWidth), 320u);
  EXPECT_EQ(word(engine_.param, kJpegParamOutHeight), 240u);
  EXPECT_EQ(word(engine_.param, kJpegParamOutOffset), kJpegOutputOffset);
  EXPECT_EQ(word(engine_.param, kJpegParamOutCapacity), FakeJpegEngine::kBufSize - kJpegOutputOffset);
  EXPECT_EQ(word(engine_.param, kJpegParamWord112), 1u);
  EXPECT_FALSE(hw_jpeg_engine_open());  // closed with the decompressor
  const std::vector<uint8_t> bin = read_file("big.bin");
  ASSERT_EQ(bin.size(), 8u + 320 * 240 * 2);
  expect_quadrants(bin, 320, 240);
}

TEST_F(JpegEngine, RowPaddingOfUnscaledPicturesIsSteppedOver) {
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({300, 200})));  // rows padded to 304
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(engine_.triggers, 1);
  EXPECT_EQ(word(engine_.param, kJpegParamScale), 0u);
  const std::vector<uint8_t> bin = read_file("pic.bin");
  ASSERT_EQ(bin.size(), 8u + 300 * 200 * 2);
  expect_quadrants(bin, 300, 200);
  // The last column of every row is picture, never the engine's padding.
  for (uint32_t y = 0; y < 200; y += 7) EXPECT_NE(bin_pixel(bin, 300, 299, y), 0xEEEE) << y;
  EXPECT_TRUE(rgb565_near(bin_pixel(bin, 300, 299, 199), {255, 255, 255}));
}

struct SoftwareCase {
  const char* name;
  JpegSpec spec;
};
void PrintTo(const SoftwareCase& c, std::ostream* os) { *os << c.name; }

class JpegEngineFallback : public JpegEngine, public ::testing::WithParamInterface<SoftwareCase> {};

TEST_P(JpegEngineFallback, FormatsTheEngineCannotDecodeGoToSoftware) {
  const JpegSpec& spec = GetParam().spec;
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg(spec)));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(engine_.opens, 1);
  EXPECT_EQ(engine_.triggers, 0);
  EXPECT_FALSE(hw_jpeg_engine_open());
  EXPECT_EQ(w, spec.width);
  EXPECT_EQ(read_file("pic.bin").size(), 8 + size_t(spec.width) * spec.height * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JpegEngineFallback,
    ::testing::Values(SoftwareCase{"progressive", {64, 48, 3, true}},
                      SoftwareCase{"greyscale", {64, 48, 1}},
                      SoftwareCase{"yuv411", {64, 48, 3, false, 4, 1}},
                      SoftwareCase{"transposed", {64, 48, 3, false, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegEngine, EngineErrorsFailThePictureNotTheProgram) {
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({64, 64})));
  int w = 0, h = 0;
  for (uint32_t state : {JPEG_STATE_DECODE_ERROR, JPEG_STATE_MEMORY_SHORTAGE}) {
    engine_.forced_state = state;
    EXPECT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), -1) << state;
    EXPECT_FALSE(hw_jpeg_engine_open());
    EXPECT_FALSE(std::filesystem::exists("pic.bin"));
  }
  engine_.forced_state = 0;
  EXPECT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 64);
}

// While the engine works without asking for input the front end pauses between its polls,
// and gives the job up after 5000 pauses (5 s).
TEST_F(JpegEngine, TheFrontEndPausesWhileTheEngineWorks) {
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({64, 64})));
  jpeg_hw_set_sleep(count_pause);
  struct Case {
    int work_pauses;
    int rc;
    int pauses;
  } cases[] = {{0, 0, 0}, {30, 0, 30}, {1 << 30, -1, 5001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work_pauses);
    engine_.work_pauses = c.work_pauses;
    g_pauses = 0;
    int w = 0, h = 0;
    EXPECT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), c.rc);
    EXPECT_EQ(g_pauses.load(), c.pauses);
  }
  jpeg_hw_set_sleep(nullptr);
}

TEST_F(JpegEngine, TruncatedBitstreamNeverEndsTheEngineJob) {
  std::vector<uint8_t> jpg = make_jpeg({64, 64});
  jpg.resize(jpg.size() - 40);  // no EOI: the engine keeps asking for more
  ASSERT_TRUE(write_file("cut.jpg", jpg));
  int w = 0, h = 0;
  EXPECT_EQ(Jpeg_Decompress_File("cut.jpg", "cut.bin", 480, 272, &w, &h), -1);
  EXPECT_FALSE(hw_jpeg_engine_open());
}

TEST_F(JpegEngine, BusyEngineMeansSoftware) {
  engine_.busy = true;
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({640, 480})));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(engine_.opens, 0);
  EXPECT_EQ(w, 320);
  expect_quadrants(read_file("pic.bin"), 320, 240);
}

TEST_F(JpegEngine, Video1IsTakenWhenTheBoardListsIt) {
  FakeJpegEngine video1;
  sim_device_override("/dev/video1", &video1);
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({64, 48})));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(video1.opens, 0);  // no video1 listed yet: video0
  EXPECT_EQ(engine_.opens, 1);

  std::filesystem::create_directories(root_.root() + "/sys/class/video4linux/video1");
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(video1.opens, 1);
  EXPECT_EQ(video1.triggers, 1);
  EXPECT_EQ(engine_.opens, 1);
}

TEST_F(JpegEngine, OutputLargerThanTheEngineBufferGoesToSoftware) {
  // 1/1 at 1200x800 would need 1200*2*800 bytes of output, more than the fake's buffer
  // leaves after its bitstream and input areas.
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({1200, 800, 3, false, 2, 2, 60})));
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 1280, 800, &w, &h), 0);
  EXPECT_EQ(w, 1200);
  EXPECT_EQ(engine_.opens, 1);
  EXPECT_EQ(engine_.triggers, 0);
}

// The simulated board's own engine behind video1 serves the front end's decode requests.
TEST(SimulatedJpegEngine, DecodesPicturesForTheFrontEnd) {
  TestRoot root;
  ASSERT_TRUE(write_file("pic.jpg", make_jpeg({640, 480})));
  const uint64_t jobs = sim_jpeg_engine_jobs();
  int w = 0, h = 0;
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(sim_jpeg_engine_jobs(), jobs + 1);
  const std::vector<uint8_t> bin = read_file("pic.bin");
  ASSERT_EQ(bin.size(), 8u + 320 * 240 * 2);
  EXPECT_TRUE(rgb565_near(bin_pixel(bin, 320, 80, 60), {255, 0, 0}));
  EXPECT_TRUE(rgb565_near(bin_pixel(bin, 320, 240, 180), {255, 255, 255}));

  // While another holder has it, the same picture is decoded in software.
  HeldEngine held;
  ASSERT_GE(held.fd, 0);
  ASSERT_EQ(Jpeg_Decompress_File("pic.jpg", "pic.bin", 480, 272, &w, &h), 0);
  EXPECT_EQ(sim_jpeg_engine_jobs(), jobs + 1);
  EXPECT_EQ(w, 320);
}

}  // namespace