// Common ground of the widget tests: a sandbox root with the pictures the widgets read,
// the back buffer cleared to a known colour, a small phrase font, and the tracked
// allocator's statistics taken at the start so that every test can prove it freed all.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/font.h"
#include "gui/lcd.h"
#include "runtime/mem.h"
#include "support/test_root.h"

constexpr uint16_t kScreenColour = 0x1082;  // what the back buffer holds before drawing

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

inline void put_le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A raw full-screen picture of one colour.
inline void write_screen(const std::string& path, uint16_t colour) {
  std::vector<uint8_t> b;
  b.reserve(LCD_FRAME_BYTES);
  for (int i = 0; i < LCD_PIXELS; ++i) {
    b.push_back(uint8_t(colour));
    b.push_back(uint8_t(colour >> 8));
  }
  write_bytes(path, b);
}

// A ".ppng" of one RGBA colour.
inline void write_ppng(const std::string& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g,
                       uint8_t bl, uint8_t a) {
  std::vector<uint8_t> b;
  put_le32(b, w);
  put_le32(b, h);
  for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {r, g, bl, a});
  write_bytes(path, b);
}

// A phrase-font image holding full blocks of w x h pixels for the given text ids (every
// language slot), installed as phrase font 16 or 24.
inline void install_phrase_font(uint16_t font, const std::vector<int>& ids, int w, int h) {
  const uint32_t index = font == FONT_PHRASE_24 ? PHRASE24_INDEX_OFFSET : PHRASE16_INDEX_OFFSET;
  int max_id = 0;
  for (int id : ids) max_id = std::max(max_id, id);
  const size_t entries = size_t(max_id + 1) * PHRASE_SLOTS;
  const uint32_t bitmap_at = index + uint32_t(entries * PHRASE_ENTRY_SIZE);
  const uint32_t bitmap_len = uint32_t((w + 7) / 8 * h);
  std::vector<uint8_t> img(bitmap_at + bitmap_len, 0);
  std::fill(img.begin() + bitmap_at, img.end(), 0xFF);
  for (int id : ids)
    for (int slot = 0; slot < PHRASE_SLOTS; ++slot) {
      uint8_t* e = &img[index + (size_t(id) * PHRASE_SLOTS + slot) * PHRASE_ENTRY_SIZE];
      e[0] = e[1] = 0xFF;
      for (int i = 0; i < 4; ++i) e[2 + i] = uint8_t(bitmap_at >> (8 * i));
      e[6] = uint8_t(bitmap_len), e[7] = uint8_t(bitmap_len >> 8);
      e[8] = uint8_t(w), e[9] = uint8_t(w >> 8);
      e[10] = uint8_t(h), e[11] = 0, e[12] = 0;
    }
  font_set_image(font == FONT_PHRASE_24 ? 2 : 3, img.data(), img.size());
}

inline uint16_t px(int row, int col) { return lcd_back_buffer()[row * LCD_WIDTH + col]; }

// Number of pixels of the colour in rows [top, bottom) and columns [left, right).
inline int count_colour(int top, int left, int bottom, int right, uint16_t colour) {
  int n = 0;
  for (int r = top; r < bottom; ++r)
    for (int c = left; c < right; ++c) n += px(r, c) == colour;
  return n;
}

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const int init = mem_list_init();
    ASSERT_EQ(init, 0);
    write_screen(root_.working() + "/Resources/img/404.bin", 0x0F0F);
    write_screen(root_.working() + "/Resources/img/bg.bin", 0x1234);
    // The label's digit fonts draw through a picture box made on this picture.
    write_ppng(root_.working() + "/Resources/img/2.ppng", 4, 4, 0, 0, 0, 0);
    lcd_fill_screen(kScreenColour);
    blocks_ = mem_live_blocks();
    bytes_ = mem_live_size();
  }
  void TearDown() override {
    EXPECT_EQ(mem_live_blocks(), blocks_) << "tracked blocks left behind";
    EXPECT_EQ(mem_live_size(), bytes_);
  }

  TestRoot root_;
  uint32_t blocks_ = 0;
  uint32_t bytes_ = 0;
};
