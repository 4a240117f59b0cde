// Drawing primitives on the back buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "gui/lcd.h"

namespace {

// Drawing primitives are checked directly on the back buffer.
class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refresh hook is cleared so that drawing never reaches a framebuffer.
    vpost.refresh = nullptr;  // no framebuffer here: drawing only
    lcd_fill_screen(0);
  }
  // The real refresh is put back so later tests in the same process find the display working.
  void TearDown() override { vpost.refresh = vpost_refresh; }

  // Counts pixels of one colour over the whole back buffer.
  static int count(uint16_t colour) {
    return int(std::count(lcd_back_buffer(), lcd_back_buffer() + LCD_PIXELS, colour));
  }
  static uint16_t px(int r, int c) { return lcd_back_buffer()[r * LCD_WIDTH + c]; }
};

TEST_F(Draw, LineWithEqualEndsDrawsOnePixel) {
  // Equal ends still draw their single pixel, even though lines leave out their end point.
  lcd_draw_line(10, 10, 10, 10, 0xFFFF);
  EXPECT_EQ(count(0xFFFF), 1);
  EXPECT_EQ(px(10, 10), 0xFFFF);
}

TEST_F(Draw, LineIsHalfOpen) {
  lcd_draw_line(0, 0, 0, 5, 0x1234);
  // The end point is excluded: (0,0) to (0,5) covers columns 0 to 4, which is 5 pixels.
  for (int c = 0; c <= 4; ++c) EXPECT_EQ(px(0, c), 0x1234) << c;
  EXPECT_EQ(px(0, 5), 0);
  EXPECT_EQ(count(0x1234), 5);
  lcd_fill_screen(0);
  lcd_draw_line(7, 3, 2, 3, 0x1234);  // upwards: rows 7 down to 3
  for (int r = 3; r <= 7; ++r) EXPECT_EQ(px(r, 3), 0x1234) << r;
  EXPECT_EQ(count(0x1234), 5);
}

TEST_F(Draw, BresenhamDiagonalAndShallowLine) {
  // Rows are the major axis on a tie; each step draws the current row at the updated
  // column, so after the start pixel the line runs (0,1), (1,2), (2,3), (3,4).
  lcd_draw_line(0, 0, 4, 4, 0xF800);
  EXPECT_EQ(px(0, 0), 0xF800);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(px(i, i + 1), 0xF800) << i;
  // The end (4,4) is left out: the start pixel plus four steps gives 5 pixels.
  EXPECT_EQ(px(4, 4), 0);
  EXPECT_EQ(count(0xF800), 5);
  lcd_fill_screen(0);
  // A shallow line from (0,0) to (2,8): d starts at 2*2-8 = -4.
  lcd_draw_line(0, 0, 2, 8, 0x07E0);
  const int rows[8] = {0, 1, 1, 1, 1, 2, 2, 2};  // rows of columns 0..7
  for (int c = 0; c < 8; ++c) EXPECT_EQ(px(rows[c], c), 0x07E0) << c;
  // Columns 0 to 7 are drawn and the end column 8 is left out, so 8 pixels.
  EXPECT_EQ(count(0x07E0), 8);
}

TEST_F(Draw, LinesOffTheScreenAreClipped) {
  // Both ends lie off the screen; only the part on the screen is drawn.
  lcd_draw_line(-50, -50, 300, 600, 0xFFFF);
  lcd_draw_line(271, 470, 271, 900, 0xFFFF);
  EXPECT_GT(count(0xFFFF), 0);
  // The second line runs from column 470 to 900 on the last row and is cut at column 479.
  EXPECT_EQ(px(271, 479), 0xFFFF);
}

TEST_F(Draw, RectSizeIsExactlyTheOutline) {
  lcd_draw_rect_size(10, 20, 7, 5, 0xFFFF);
  // A 7 by 5 outline has 2*7 + 2*5 = 24 edge pixels, less the 4 corners counted twice, which
  // leaves 20.
  EXPECT_EQ(count(0xFFFF), 2 * 7 + 2 * 5 - 4);
  for (auto [r, c] : {std::pair{10, 20}, {10, 26}, {14, 20}, {14, 26}}) EXPECT_EQ(px(r, c), 0xFFFF);
  // Row 15, column 27 and the centre stay empty, so the rectangle covers rows 10 to 14 and columns
  // 20 to 26 with a hollow middle.
  EXPECT_EQ(px(15, 20), 0);
  EXPECT_EQ(px(10, 27), 0);
  EXPECT_EQ(px(12, 23), 0);
}

TEST_F(Draw, RectAtTheScreenEdgeMovesItsEdgesInside) {
  // The far coordinates 272 and 480 are one past the screen; the edges still land on row 271 and
  // column 479.
  lcd_draw_rect(260, 470, 272, 480, 0xFFFF);
  EXPECT_EQ(px(271, 475), 0xFFFF);  // bottom edge drawn on row 271
  EXPECT_EQ(px(265, 479), 0xFFFF);  // right edge on column 479
}

TEST_F(Draw, FillRectAreaAndEmptyCases) {
  // An area of zero height or with right below left fills nothing.
  lcd_fill_rect(5, 5, 5, 50, 0xFFFF);
  lcd_fill_rect(5, 50, 20, 49, 0xFFFF);
  EXPECT_EQ(count(0xFFFF), 0);
  // The ends are exclusive: (-3,-4) to (2,3) keeps rows 0 and 1 and columns 0 to 2, which is 2 * 3
  // = 6 pixels.
  lcd_fill_rect(-3, -4, 2, 3, 0xFFFF);  // clipped to rows 0-1, columns 0-2
  EXPECT_EQ(count(0xFFFF), 6);
  // Rows 270 to 271 by columns 478 to 479 is 2 * 2 = 4 pixels.
  lcd_fill_rect(270, 478, 300, 600, 0x1111);
  EXPECT_EQ(count(0x1111), 4);
}

TEST_F(Draw, AlphaFillEndsAndBlend) {
  lcd_fill_screen(0x0000);
  // Alpha runs from 0 to 32. At 32 the colour is copied, and at 0 the pixels underneath stay as
  // they were.
  lcd_fill_rect_alpha(0, 0, 10, 10, 0xFFFF, 32);
  EXPECT_EQ(count(0xFFFF), 100);
  lcd_fill_rect_alpha(0, 0, 10, 10, 0x0000, 0);
  EXPECT_EQ(count(0xFFFF), 100);
  lcd_fill_rect_alpha(20, 0, 21, 1, 0xFFFF, 16);
  EXPECT_EQ(px(20, 0), 0x7BEF);  // half of white over black
}

TEST_F(Draw, BlendTable) {
  struct Case { uint16_t s, d; int a; uint16_t want; };
  // Each expected value equals the source field times a/32 plus the destination field times
  // (32-a)/32, rounded down. At alpha 16, white over black gives r 31 to 15, g 63 to 31 and b 31
  // to 15, which is 0x7BEF. At alpha 15 the fields become 14, 29 and 14, which is 0x73AE.
  const Case cases[] = {
      {0xFFFF, 0x0000, 16, 0x7BEF}, {0xFFFF, 0x0000, 32, 0xFFFF}, {0xF800, 0x001F, 0, 0x001F},
      {0xF800, 0x0000, 8, 0x3800}, {0x07E0, 0x0000, 16, 0x03E0}, {0x0000, 0xFFFF, 16, 0x7BEF}, {0xFFFF, 0x0000, 15, 0x73AE}};
  for (const Case& k : cases) {
    uint16_t d = k.d;
    rgb565_blend(k.s, &d, k.a);
    EXPECT_EQ(d, k.want) << std::hex << k.s << " over " << k.d << " alpha " << std::dec << k.a;
  }
}

TEST_F(Draw, ColourConversions) {
  // Each field keeps its high bits: 0xCD >> 3 = 25, 0x33 >> 2 = 12 and 0x33 >> 3 = 6, and
  // (25<<11)|(12<<5)|6 = 0xC986.
  EXPECT_EQ(rgb888_to_rgb565(0xCD3333), 0xC986);
  EXPECT_EQ(rgb888_to_rgb565(0x0B8322), 0x0C04);
  EXPECT_EQ(rgb888_to_rgb565(0xFFFFFF), 0xFFFF);
  const uint8_t rgba[4] = {0xFF, 0x80, 0x08, 0x7F};
  uint8_t a = 0;
  // 0xFF, 0x80 and 0x08 give 31, 32 and 1, which is 0xFC01. The alpha byte is handed back
  // separately.
  EXPECT_EQ(rgba_to_rgb565(rgba, &a), 0xFC01);
  EXPECT_EQ(a, 0x7F);
}

TEST_F(Draw, RoundRectLeavesOutTheCorners) {
  lcd_fill_round_rect_alpha(0, 0, 20, 30, 0xFFFF, 32, 1);
  // Row 0 keeps columns 6 .. width-7; row 5 loses one pixel each side; the bottom is square.
  EXPECT_EQ(px(0, 5), 0);
  EXPECT_EQ(px(0, 6), 0xFFFF);
  EXPECT_EQ(px(0, 23), 0xFFFF);
  EXPECT_EQ(px(0, 24), 0);
  EXPECT_EQ(px(5, 0), 0);
  EXPECT_EQ(px(5, 1), 0xFFFF);
  EXPECT_EQ(px(6, 0), 0xFFFF);
  EXPECT_EQ(px(19, 0), 0xFFFF);
  lcd_fill_screen(0);
  // With style 2 the rounding moves to the bottom corners, and the top is square.
  lcd_fill_round_rect_alpha(0, 0, 20, 30, 0xFFFF, 32, 2);
  EXPECT_EQ(px(0, 0), 0xFFFF);
  EXPECT_EQ(px(19, 5), 0);
  EXPECT_EQ(px(19, 6), 0xFFFF);
}

TEST_F(Draw, DarkenFloorsEachField) {
  lcd_fill_screen(0xFFFF);
  lcd_draw_pixel(0, 1, 0x0841);  // r 1, g 2, b 1: all below the steps
  lcd_darken_rect(0, 0, 1, 2);
  // The expected fields are 31-25, 63-50 and 31-25. Darkening the all-zero-ish pixel floors every
  // field at 0 instead of wrapping.
  EXPECT_EQ(px(0, 0), (6 << 11) | (13 << 5) | 6);
  EXPECT_EQ(px(0, 1), 0);
  // The area (0,0)-(1,2) is only row 0, so row 1 is untouched.
  EXPECT_EQ(px(1, 0), 0xFFFF);
}

TEST_F(Draw, RgbaSkipsCopiesAndBlends) {
  // Three RGBA pixels, all white, with alpha 0, 255 and 128.
  const uint8_t pic[3 * 4] = {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 128};
  lcd_draw_rgba(1, 1, 1, 3, pic);
  EXPECT_EQ(px(1, 1), 0);
  EXPECT_EQ(px(1, 2), 0xFFFF);
  EXPECT_EQ(px(1, 3), 0x7BEF);  // alpha 128 blends with 16/32
  lcd_fill_screen(0);
  lcd_draw_rgba_end(10, 20, 1, 3, pic);  // last row 9, last column 19
  EXPECT_EQ(px(9, 18), 0xFFFF);
  // There is no expectation here; it runs the zero-row case, which must not draw.
  lcd_draw_rgba_end(10, 20, 0, 3, pic);
}

TEST_F(Draw, BitmapsAreClippedAndKeyed) {
  std::vector<uint16_t> block(4 * 4, 0xABCD);
  // Element 5 is row 1, column 1 of the 4 by 4 block; it holds the key colour, which is not drawn.
  block[5] = 0x9999;
  lcd_draw_bitmap_key(0, 0, 4, 4, block.data(), 0x9999);
  EXPECT_EQ(px(1, 1), 0);
  EXPECT_EQ(px(1, 2), 0xABCD);
  lcd_fill_screen(0);
  lcd_draw_bitmap(270, 478, 4, 4, block.data());  // half off the screen: only 2x2 lands
  lcd_draw_bitmap_clip(-2, -2, 4, 4, block.data());
  // Each of the two calls lands a 2 by 2 corner: 4 + 4 = 8 pixels.
  EXPECT_EQ(count(0xABCD) + count(0x9999), 8);
  lcd_fill_screen(0);
  lcd_draw_bitmap_area(10, 10, 12, 13, 4, 4, block.data());  // 2 rows, 3 columns fit
  // The area is rows 10 to 11 and columns 10 to 12, so 2 * 3 = 6 pixels from the block.
  EXPECT_EQ(count(0xABCD) + count(0x9999), 6);
  lcd_draw_bitmap_area(10, 10, 10, 13, 4, 4, block.data());
  // An area with zero height adds nothing.
  EXPECT_EQ(count(0xABCD) + count(0x9999), 6);
}

TEST_F(Draw, PixelsOutsideTheScreen) {
  lcd_draw_pixel(-1, 0, 0xFFFF);
  lcd_draw_pixel(0, 480, 0xFFFF);
  lcd_draw_pixel(272, 0, 0xFFFF);
  EXPECT_EQ(count(0xFFFF), 0);
  lcd_fill_screen(0x1234);
  // Reading off the screen returns 0 rather than touching memory.
  EXPECT_EQ(lcd_get_pixel(-1, 5), 0);
  EXPECT_EQ(lcd_get_pixel(5, 480), 0);
  EXPECT_EQ(lcd_get_pixel(271, 479), 0x1234);
}

TEST_F(Draw, ProgressBarEnds) {
  lcd_draw_progress(0, 0);
  // At 0 the bar is a single column, 19, over its five rows 263 to 267.
  EXPECT_EQ(count(0xF800), 5);
  for (int r = 263; r <= 267; ++r) EXPECT_EQ(px(r, 19), 0xF800);
  lcd_fill_screen(0);
  lcd_draw_progress(0, 100);
  // At 100 it covers columns 19 to 466, which is 448 columns by 5 rows, 2240 pixels.
  EXPECT_EQ(count(0xF800), 5 * (466 - 19 + 1));
  EXPECT_EQ(px(263, 466), 0xF800);
  EXPECT_EQ(px(263, 467), 0);
  EXPECT_EQ(px(262, 100), 0);
  EXPECT_EQ(px(268, 100), 0);
}

TEST_F(Draw, CircleAndCurve) {
  lcd_draw_circle(100, 100, 10, 0xFFFF);
  // Points at radius 10 below and to the left of the centre are on the outline; the centre stays
  // empty.
  EXPECT_EQ(px(110, 100), 0xFFFF);
  EXPECT_EQ(px(100, 90), 0xFFFF);
  EXPECT_EQ(px(100, 100), 0);
  const uint8_t trace[3] = {5, 5, 9};
  lcd_fill_screen(0);
  // Each trace value is the row drawn at its column: 5 at column 0 and 5 at column 1.
  lcd_draw_curve(0, 0, trace, 3, 0x07E0, 0);
  EXPECT_EQ(px(5, 0), 0x07E0);
  EXPECT_EQ(px(5, 1), 0x07E0);
}

}  // namespace
