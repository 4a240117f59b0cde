// The display device layer over the simulated framebuffer and refresh device.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/lcd.h"
#include "support/test_root.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// size checks that follow then catch.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A raw full-screen picture of one colour (little-endian pixels).
void write_screen(const std::string& path, uint16_t colour, size_t bytes = LCD_FRAME_BYTES) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string data(bytes, '\0');
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    data[i] = char(colour & 0xFF);
    data[i + 1] = char(colour >> 8);
  }
  std::ofstream(path, std::ios::binary) << data;
}

// Each test gets its own root with a boot picture (wait.bin) and a fallback picture (404.bin).
// These are written before the display is started, because starting it loads the boot picture.
class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two colours differ so that a test can tell the boot picture from the fallback.
    write_screen(root.working() + "/Resources/img/wait.bin", 0x1234);
    write_screen(root.working() + "/Resources/img/404.bin", 0x0404);
    ASSERT_EQ(hw_lcm_init(), 0);
    ASSERT_EQ(bsp_vpost_init(), 0);
  }
  // Closes the display after every test, so the next test starts it afresh.
  void TearDown() override { lcd_device_close(); }

  // Reads the framebuffer in row-major order: row r, column c is element r * LCD_WIDTH + c.
  uint16_t fb(int r, int c) { return lcd_framebuffer()[r * LCD_WIDTH + c]; }

  // The root is built with the fixture, before SetUp runs, so root.working() is valid in SetUp.
  TestRoot root;
};

TEST_F(Device, StartShowsTheBootPictureOnTheFramebuffer) {
  EXPECT_EQ(lcd_framebuffer_size(), LCD_FRAME_BYTES);
  EXPECT_EQ(fb(0, 0), 0x1234);
  // Row 271, column 479 is the last pixel of the screen, so the whole frame came from the picture.
  EXPECT_EQ(fb(271, 479), 0x1234);
  EXPECT_EQ(vpost.buffered_bitmap, lcd_back_buffer());
  EXPECT_EQ(vpost.bitmap[100], 0);
  // What the station tools see: the file behind the framebuffer.
  std::string bytes = slurp(root.sim("fb0"));
  ASSERT_EQ(bytes.size(), LCD_FRAME_BYTES);
  // The file holds pixels low byte first: 0x1234 reads back as 0x34, then 0x12.
  EXPECT_EQ(uint8_t(bytes[0]), 0x34);
  EXPECT_EQ(uint8_t(bytes[1]), 0x12);
}

TEST_F(Device, RefreshCopiesTheBackBufferAndClosesItsUpdate) {
  lcd_fill_screen(0xF800);
  lcd_draw_pixel(5, 6, 0x07E0);
  EXPECT_EQ(fb(5, 6), 0x1234);  // nothing reaches the screen before the refresh
  vpost.refresh();
  EXPECT_EQ(fb(5, 6), 0x07E0);
  EXPECT_EQ(fb(0, 0), 0xF800);
  // The refresh ended its own update: the driver has none open now.
  int fd = board_open("/dev/fb0", O_RDWR);
  ASSERT_GE(fd, 0);
  // A second end with no update open is refused with EINVAL, which shows the refresh closed its
  // own update.
  EXPECT_EQ(board_ioctl(fd, LCD_IOC_END_UPDATE, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  board_close(fd);
}

TEST_F(Device, MissingPictureShowsTheFallback) {
  std::vector<uint16_t> buf(LCD_PIXELS, 0);
  // A missing picture still returns 0 because the fallback picture is loaded in its place.
  EXPECT_EQ(load_image_file("./Resources/img/nothing.bin", buf.data()), 0);
  EXPECT_EQ(buf[0], 0x0404);
  std::filesystem::remove(root.working() + "/Resources/img/404.bin");
  // With the fallback gone as well, the load fails.
  EXPECT_EQ(load_image_file("./Resources/img/nothing.bin", buf.data()), -1);
}

TEST_F(Device, ShortPictureIsAnError) {
  write_screen(root.working() + "/Resources/img/short.bin", 0x5555, 1000);
  std::vector<uint16_t> buf(LCD_PIXELS, 0);
  // A 1000-byte file is shorter than a frame, so it is rejected rather than loaded in part.
  EXPECT_EQ(load_image_file("./Resources/img/short.bin", buf.data()), -1);
  // A full picture loads into the same buffer afterwards; its last pixel checks that the whole
  // frame was filled.
  EXPECT_EQ(load_image_file("./Resources/img/wait.bin", buf.data()), 0);
  EXPECT_EQ(buf[LCD_PIXELS - 1], 0x1234);
}

TEST_F(Device, ScreenshotSavesTheFramebuffer) {
  // A null name, a name with "..", and an 87-character name are all refused before anything is
  // written, so the screenshot directory is never created.
  EXPECT_EQ(api_screen_shot(nullptr), -1);
  EXPECT_EQ(api_screen_shot("../escape"), -1);
  EXPECT_EQ(api_screen_shot(std::string(87, 'a').c_str()), -1);
  ASSERT_FALSE(std::filesystem::exists(root.working() + "/screenshot"));
  lcd_fill_screen(0xBEEF);
  vpost.refresh();
  ASSERT_EQ(api_screen_shot("win_home"), 0);
  std::string bytes = slurp(root.working() + "/screenshot/win_home.bin");
  ASSERT_EQ(bytes.size(), LCD_FRAME_BYTES);
  // The last pixel is stored low byte first: 0xBEEF ends in 0xEF, 0xBE.
  EXPECT_EQ(uint8_t(bytes[LCD_FRAME_BYTES - 2]), 0xEF);
  EXPECT_EQ(uint8_t(bytes[LCD_FRAME_BYTES - 1]), 0xBE);
  // An 86-character name is accepted, so the length limit lies between 86 and 87.
  EXPECT_EQ(api_screen_shot(std::string(86, 'b').c_str()), 0);
}

TEST_F(Device, PixelFormatAndRefresher) {
  EXPECT_EQ(lcd_set_pixel_format(LCD_FORMAT_422), 0);
  EXPECT_EQ(slurp(root.sim("fb_format")), "yuv422\n");
  EXPECT_EQ(lcd_set_pixel_format(LCD_FORMAT_565), 0);
  EXPECT_EQ(slurp(root.sim("fb_format")), "rgb565\n");
  // An unknown format still returns 0, but the format file keeps its last value.
  EXPECT_EQ(lcd_set_pixel_format(1234), 0);  // only the bracket
  EXPECT_EQ(slurp(root.sim("fb_format")), "rgb565\n");
  auto refreshes = [&] {
    unsigned long long n = 0;
    std::sscanf(slurp(root.sim("vpost")).c_str(), "refreshes %llu", &n);
    return n;
  };
  vpost_refresher();
  unsigned long long first = refreshes();
  // Starting the display may already have refreshed the screen, so only a lower bound is checked
  // here. Each later call adds exactly one refresh.
  EXPECT_GE(first, 1u);
  vpost_refresher();
  EXPECT_EQ(refreshes(), first + 1);
}

TEST_F(Device, ShowImageFileGoesStraightToTheScreen) {
  write_screen(root.working() + "/Resources/img/blue.bin", 0x001F);
  EXPECT_EQ(lcd_show_image_file("./Resources/img/blue.bin"), 0);
  EXPECT_EQ(fb(100, 100), 0x001F);
  // The picture bypasses the back buffer, which still holds the boot picture.
  EXPECT_EQ(lcd_back_buffer()[0], 0x1234);
  EXPECT_EQ(lcd_show_image_file("./Resources/img/none.bin"), -1);
}

TEST(DeviceSim, RefreshDeviceTakesOnlyItsRequest) {
  TestRoot root;
  int fd = board_open("/dev/vpost_refresh", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(board_ioctl(fd, VPOST_IOC_REFRESH, nullptr), 0);
  // The refresh request is refused when it carries a non-null argument.
  EXPECT_EQ(board_ioctl(fd, VPOST_IOC_REFRESH, reinterpret_cast<void*>(1)), -1);
  EXPECT_EQ(board_ioctl(fd, 0x761D, nullptr), -1);
  board_close(fd);
  int fb = board_open("/dev/fb0", O_RDWR);
  ASSERT_GE(fb, 0);
  // An input-format value of 7 is refused.
  EXPECT_EQ(board_ioctl(fb, LCD_IOC_INPUT_FORMAT, reinterpret_cast<void*>(7)), -1);
  EXPECT_EQ(board_ioctl(fb, LCD_IOC_BEGIN_UPDATE, nullptr), 0);
  EXPECT_EQ(board_ioctl(fb, LCD_IOC_END_UPDATE, nullptr), 0);
  // Begin and end must pair: a second end without a begin fails.
  EXPECT_EQ(board_ioctl(fb, LCD_IOC_END_UPDATE, nullptr), -1);
  board_close(fb);
}

}  // namespace

namespace {

// The boot picture of the generated pack with the progress bar over it, as start-up shows it.
TEST(BootScreen, PackPictureAndProgressReachTheFramebuffer) {
  TestRoot root;
  // The resources are generated by the build; the test links them into its root in place of its
  // own copy.
  std::filesystem::path pack = STATION_BINARY_DIR "/resources/pack/Resources";
  ASSERT_TRUE(std::filesystem::exists(pack / "img/wait.bin")) << "build the resource_pack target";
  std::filesystem::remove_all(root.working() + "/Resources");
  // The root's own Resources directory is removed first, so the link can take its name.
  std::filesystem::create_directory_symlink(pack, root.working() + "/Resources");
  ASSERT_EQ(hw_lcm_init(), 0);
  ASSERT_EQ(bsp_vpost_init(), 0);
  std::string want = slurp(root.working() + "/Resources/img/wait.bin");
  ASSERT_EQ(want.size(), LCD_FRAME_BYTES);
  // The framebuffer must match the pack's boot picture byte for byte.
  EXPECT_EQ(std::memcmp(lcd_framebuffer(), want.data(), LCD_FRAME_BYTES), 0);
  // At 100 the bar spans columns 19 to 466, which is 448 columns. Half of that is 224 columns, and
  // 19 + 224 - 1 = 242.
  lcd_draw_progress(0, 50);  // refreshes: columns 19 to 242 of rows 263-267 turn red
  const uint16_t* fb = lcd_framebuffer();
  EXPECT_EQ(fb[265 * LCD_WIDTH + 100], 0xF800);
  EXPECT_EQ(fb[263 * LCD_WIDTH + 242], 0xF800);
  // Column 243 and row 262 lie just outside the bar, so both ends of it are exact.
  EXPECT_NE(fb[265 * LCD_WIDTH + 243], 0xF800);
  EXPECT_NE(fb[262 * LCD_WIDTH + 100], 0xF800);
  lcd_device_close();
}

}  // namespace
