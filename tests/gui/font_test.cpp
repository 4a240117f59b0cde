// Text renderers on small font fixtures, and the generated pack's fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gui/font.h"
#include "gui/font_ascii.h"
#include "gui/lcd.h"
#include "runtime/local_config.h"
#include "support/test_root.h"

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    vpost.refresh = nullptr;
    lcd_fill_screen(0);
    LocalCfg.Language = 0;
  }
  void TearDown() override {
    LocalCfg.Language = 0;
    vpost.refresh = vpost_refresh;
    for (int i = 0; i < 4; ++i) font_set_image(i, nullptr, 0);
  }
  static uint16_t px(int r, int c) { return lcd_back_buffer()[r * LCD_WIDTH + c]; }
  static int count(uint16_t colour) {
    return int(std::count(lcd_back_buffer(), lcd_back_buffer() + LCD_PIXELS, colour));
  }
  static std::vector<uint16_t> snapshot() {
    return std::vector<uint16_t>(lcd_back_buffer(), lcd_back_buffer() + LCD_PIXELS);
  }
};

constexpr FONT_ATTR_T kWhiteOnKey{FONT_16, 0xFFFF, LCD_COLOR_KEY, 0};
constexpr FONT_ATTR_T kWhiteOnBlue{FONT_16, 0xFFFF, 0x001F, 0};

TEST_F(Text, AsciiGlyphAtItsPlace) {
  lcd_draw_text(30, 40, "A", &kWhiteOnBlue);
  const uint8_t* g = font_ascii_8x16['A'];
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(px(30 + r, 40 + c), (g[r] & (0x80 >> c)) ? 0xFFFF : 0x001F) << r << "," << c;
  EXPECT_EQ(px(30, 48), 0);
  EXPECT_EQ(px(46, 40), 0);
}

TEST_F(Text, TransparentBackgroundChangesOnlyForeground) {
  lcd_fill_screen(0x1111);
  lcd_draw_text(0, 0, "A", &kWhiteOnKey);
  int set = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 8; ++c) set += __builtin_popcount(font_ascii_8x16['A'][r] >> (7 - c) & 1);
  EXPECT_GT(set, 0);
  EXPECT_EQ(count(0xFFFF), set);
  EXPECT_EQ(count(0x1111), LCD_PIXELS - set);
}

TEST_F(Text, Gb2312GlyphsFromTheFontFiles) {
  // One 16x16 glyph for the character B0 A1 (row 16, cell 1 of the table): a frame.
  size_t index16 = (0xB0 - 0xA1) * 94 + (0xA1 - 0xA1);
  std::vector<uint8_t> hz16((index16 + 1) * 32, 0);
  uint8_t* g = &hz16[index16 * 32];
  g[0] = g[1] = 0xFF;                 // top row
  for (int r = 0; r < 16; ++r) g[r * 2] |= 0x80, g[r * 2 + 1] |= 0x01;  // both sides
  font_set_image(0, hz16.data(), hz16.size());
  lcd_draw_text(100, 200, "\xB0\xA1", &kWhiteOnKey);
  EXPECT_EQ(px(100, 200), 0xFFFF);
  EXPECT_EQ(px(100, 215), 0xFFFF);
  EXPECT_EQ(px(115, 200), 0xFFFF);
  EXPECT_EQ(px(115, 215), 0xFFFF);
  EXPECT_EQ(px(108, 207), 0);
  EXPECT_EQ(count(0xFFFF), 16 + 15 + 15);
  // 24x24, column by column: column 2 fully set, row 5 of column 10 set.
  std::vector<uint8_t> hz24((index16 + 1) * 72, 0);
  uint8_t* h = &hz24[index16 * 72];
  h[2 * 3] = h[2 * 3 + 1] = h[2 * 3 + 2] = 0xFF;
  h[10 * 3] = 0x80 >> 5;
  font_set_image(1, hz24.data(), hz24.size());
  lcd_fill_screen(0);
  FONT_ATTR_T a24{FONT_24, 0xF800, LCD_COLOR_KEY, 0};
  lcd_draw_text(10, 10, "\xB0\xA1", &a24);
  for (int r = 0; r < 24; ++r) EXPECT_EQ(px(10 + r, 12), 0xF800) << r;
  EXPECT_EQ(px(15, 20), 0xF800);
  EXPECT_EQ(count(0xF800), 25);
}

TEST_F(Text, MissingOrShortFontFileDrawsNothing) {
  std::vector<uint8_t> tiny(40, 0xFF);  // holds glyph 0 and part of glyph 1 only
  font_set_image(0, tiny.data(), tiny.size());
  lcd_draw_text(0, 0, "\xA1\xA2\xB0\xA1\xF7\xFE", &kWhiteOnBlue);
  EXPECT_EQ(count(0xFFFF), 0);
  EXPECT_EQ(count(0x001F), 0);
  lcd_draw_text(0, 0, "\xA1\xA1", &kWhiteOnBlue);  // glyph 0 is inside the file
  EXPECT_EQ(count(0xFFFF), 256);
}

TEST_F(Text, WidthExamples) {
  struct Case { const char* text; FONT_ATTR_T attr; int want; };
  const Case cases[] = {
      {"AB", {FONT_16, 0, 0, 2}, 18},
      {"AB", {FONT_PHRASE_24, 0, 0, 2}, 0},
      {"", {FONT_16, 0, 0, 2}, 0},
      {"A\xB0\xA1", {FONT_16, 0, 0, 1}, 8 + 1 + 16},
      {"A\xB0", {FONT_16, 0, 0, 0}, 8},  // a lead byte followed by NUL ends the text
      {"A\x01" "B", {FONT_24, 0, 0, 0}, 24},
      {"A\x01" "B", {FONT_16, 0, 0, 0}, 24},
      {"\xB0\xA1" "1", {FONT_48, 0, 0, 3}, 24},
      {"12/3", {FONT_DIGIT_12, 0, 0, 1}, 4 * 13 - 1},
      {"12", {FONT_DIGIT_30, 0, 0, 0}, 60},
      {"ab", {FONT_32, 0, 0, 4}, 36},
  };
  for (const Case& k : cases) EXPECT_EQ(lcd_text_width(k.text, &k.attr), k.want) << k.text;
}

TEST_F(Text, ControlCharactersByType) {
  FONT_ATTR_T t1{FONT_24, 0xFFFF, LCD_COLOR_KEY, 0};
  lcd_draw_text(0, 0, "AB", &t1);
  auto plain = snapshot();
  lcd_fill_screen(0);
  lcd_draw_text(0, 0, "A\x01\x02" "B", &t1);  // skipped without moving the pen
  EXPECT_EQ(snapshot(), plain);
  lcd_fill_screen(0);
  lcd_draw_text(0, 0, "\x01", &kWhiteOnBlue);  // type 0 draws its 8x16 cell
  EXPECT_EQ(count(0x001F) + count(0xFFFF), 8 * 16);
}

TEST_F(Text, ClipDrawsOnlyForegroundInsideTheWindow) {
  lcd_fill_screen(0x2222);
  lcd_draw_text_clip(4, 11, 0, 0, "HH", &kWhiteOnBlue);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      bool inside = c >= 4 && c <= 11;
      bool set = font_ascii_8x16['H'][r] & (0x80 >> (c % 8));
      EXPECT_EQ(px(r, c), inside && set ? 0xFFFF : 0x2222) << r << "," << c;
    }
  }
}

TEST_F(Text, TextBoxWrapsAndStops) {
  // Box of 3 glyphs a line (8 + 8 + 8 < 30) and two lines of 19 rows.
  lcd_draw_text_box(0, 0, 40, 30, "AAAAAAAAAA", &kWhiteOnBlue);
  auto blue_at = [&](int r, int c) { return px(r, c) == 0x001F || px(r, c) == 0xFFFF; };
  EXPECT_TRUE(blue_at(0, 0));
  EXPECT_TRUE(blue_at(0, 16));
  EXPECT_FALSE(blue_at(0, 24));  // 24 + 8 does not fit before 30
  EXPECT_TRUE(blue_at(19, 0));   // second line 19 rows lower
  EXPECT_FALSE(blue_at(38, 0));  // a third line would end past the box: stopped
  EXPECT_EQ(count(0x001F) + count(0xFFFF), 6 * 8 * 16);
  lcd_fill_screen(0);
  lcd_draw_text_box(50, 100, 200, 400, "AB\nC\rD", &kWhiteOnBlue);
  EXPECT_TRUE(blue_at(50, 100));   // A
  EXPECT_TRUE(blue_at(69, 100));   // "\n": C at the left edge of the next line
  EXPECT_EQ(count(0x001F) + count(0xFFFF), 3 * 8 * 16);  // "\r" put D over C
}

// ---- phrase fonts ---------------------------------------------------------------------------

// A phrase font with the index at the offset the station reads, written from the entry
// table: FF FF, u32 offset, u16 length, u16 width, u16 height, 0.
struct PhraseFont {
  std::vector<uint8_t> bytes;
  explicit PhraseFont(uint32_t index_offset, int ids) : bytes(index_offset + ids * 6 * 64, 0) {}
  void add(uint32_t index_offset, int id, int slot, int width, int height, uint8_t fill,
           const uint8_t marker[2] = nullptr) {
    int bpr = (width + 7) / 8;
    uint32_t off = uint32_t(bytes.size());
    bytes.insert(bytes.end(), size_t(bpr) * height, fill);
    uint8_t* e = &bytes[index_offset + (id * 6 + slot) * 64];
    e[0] = marker ? marker[0] : 0xFF;
    e[1] = marker ? marker[1] : 0xFF;
    std::memcpy(e + 2, &off, 4);  // little-endian host
    uint16_t len = uint16_t(bpr * height), w = uint16_t(width), h = uint16_t(height);
    std::memcpy(e + 6, &len, 2);
    std::memcpy(e + 8, &w, 2);
    std::memcpy(e + 10, &h, 2);
  }
};

TEST_F(Text, PhraseOfTheCurrentLanguageRedrawsWithoutReload) {
  PhraseFont f(PHRASE16_INDEX_OFFSET, 100);
  f.add(PHRASE16_INDEX_OFFSET, 94, 0, 10, 3, 0xFF);   // English: solid 16x3 (padding drawn)
  f.add(PHRASE16_INDEX_OFFSET, 94, 3, 8, 2, 0xAA);    // German: stripes 8x2
  font_set_image(3, f.bytes.data(), f.bytes.size());
  FONT_ATTR_T a{FONT_PHRASE_16, 0xFFFF, LCD_COLOR_KEY, 2};
  int w = 0, h = 0;
  ASSERT_EQ(font_phrase_size(FONT_PHRASE_16, "94", &w, &h), 0);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 3);
  lcd_draw_text(20, 30, "94", &a);
  EXPECT_EQ(count(0xFFFF), 16 * 3);
  EXPECT_EQ(px(20, 45), 0xFFFF);
  LocalCfg.Language = 3;
  lcd_fill_screen(0);
  lcd_draw_text(20, 30, "94", &a);
  EXPECT_EQ(count(0xFFFF), 4 * 2);
  EXPECT_EQ(px(20, 30), 0xFFFF);
  EXPECT_EQ(px(20, 31), 0);
  // Codes without a slot of their own (6 to 9 and others) show slot 0.
  for (int code : {6, 7, 8, 9, 200}) {
    LocalCfg.Language = code;
    lcd_fill_screen(0);
    lcd_draw_text(20, 30, "94", &a);
    EXPECT_EQ(count(0xFFFF), 16 * 3) << code;
  }
}

TEST_F(Text, InvalidPhraseEntriesDrawNothing) {
  PhraseFont f(PHRASE24_INDEX_OFFSET, 20);
  const uint8_t bad_marker[2] = {0xFF, 0xFE};
  f.add(PHRASE24_INDEX_OFFSET, 1, 0, 8, 8, 0xFF, bad_marker);
  f.add(PHRASE24_INDEX_OFFSET, 2, 0, 8, 8, 0xFF);
  f.bytes[PHRASE24_INDEX_OFFSET + (2 * 6) * 64 + 11] = 1;  // height above 255
  f.add(PHRASE24_INDEX_OFFSET, 3, 0, 8, 8, 0xFF);
  f.bytes[PHRASE24_INDEX_OFFSET + (3 * 6) * 64 + 12] = 1;
  f.add(PHRASE24_INDEX_OFFSET, 4, 0, 0, 8, 0xFF);          // width 0
  f.add(PHRASE24_INDEX_OFFSET, 5, 0, 8, 8, 0xFF);
  uint32_t beyond = 0xFFFFFFF0u;                            // bitmap past the end of the file
  std::memcpy(&f.bytes[PHRASE24_INDEX_OFFSET + (5 * 6) * 64 + 2], &beyond, 4);
  f.add(PHRASE24_INDEX_OFFSET, 6, 0, 4000, 25, 0xFF);      // larger than the working buffer
  f.add(PHRASE24_INDEX_OFFSET, 7, 0, 8, 8, 0xFF);          // the one good entry
  font_set_image(2, f.bytes.data(), f.bytes.size());
  FONT_ATTR_T a{FONT_PHRASE_24, 0xFFFF, 0x001F, 0};
  for (const char* id : {"1", "2", "3", "4", "5", "6", "8", "19", "20", "999999", "-1", "x"}) {
    lcd_fill_screen(0);
    lcd_draw_text(0, 0, id, &a);
    EXPECT_EQ(count(0xFFFF) + count(0x001F), 0) << id;
    EXPECT_EQ(font_phrase_size(FONT_PHRASE_24, id, nullptr, nullptr), -1) << id;
  }
  lcd_draw_text(0, 0, "7", &a);
  EXPECT_EQ(count(0xFFFF), 64);
  // A short file (cut inside the index) draws nothing for the entries it lost.
  font_set_image(2, f.bytes.data(), PHRASE24_INDEX_OFFSET + 7 * 6 * 64 + 5);
  lcd_fill_screen(0);
  lcd_draw_text(0, 0, "7", &a);
  EXPECT_EQ(count(0xFFFF), 0);
  font_set_image(2, nullptr, 0);
  lcd_draw_text(0, 0, "7", &a);
  EXPECT_EQ(count(0xFFFF), 0);
}

TEST(TextIds, DecimalText) {
  char buf[12];
  EXPECT_STREQ(text_id_string(94, buf), "94");
  EXPECT_STREQ(text_id_string(0, buf), "0");
  EXPECT_EQ(text_id_string(287, buf), buf);
}

// ---- the generated pack --------------------------------------------------------------------

TEST_F(Text, GeneratedPackFontsLoadAndDraw) {
  TestRoot root;
  std::filesystem::path pack = STATION_BINARY_DIR "/resources/pack/Resources";
  ASSERT_TRUE(std::filesystem::exists(pack / "font/hz.bin")) << "build the resource_pack target";
  std::filesystem::remove_all(root.working() + "/Resources");
  std::filesystem::create_directory_symlink(pack, root.working() + "/Resources");
  load_fonts();
  // Every slot of the OK caption (14) is there in both phrase fonts.
  for (int lang = 0; lang < 6; ++lang) {
    LocalCfg.Language = lang;
    for (uint16_t f : {FONT_PHRASE_24, FONT_PHRASE_16}) {
      int w = 0, h = 0;
      ASSERT_EQ(font_phrase_size(f, "14", &w, &h), 0) << lang;
      EXPECT_GT(w, 4);
      EXPECT_LE(h, f == FONT_PHRASE_24 ? 24 : 16);
    }
  }
  FONT_ATTR_T a{FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2};
  lcd_draw_text(10, 10, "12", &a);
  EXPECT_GT(count(0xFFFF), 20);
  // A GB2312 character of the 16 and 24 pixel fonts has ink.
  lcd_fill_screen(0);
  lcd_draw_text(50, 50, "\xBB\xB6\xD3\xAD", &kWhiteOnKey);
  EXPECT_GT(count(0xFFFF), 30);
  lcd_fill_screen(0);
  FONT_ATTR_T a24{FONT_24, 0xFFFF, LCD_COLOR_KEY, 0};
  lcd_draw_text(50, 50, "\xBB\xB6", &a24);
  EXPECT_GT(count(0xFFFF), 30);
}

}  // namespace
