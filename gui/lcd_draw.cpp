// Drawing primitives over the back buffer. Every primitive writes only pixels with
// 0 <= row < LCD_HEIGHT and 0 <= col < LCD_WIDTH, whatever the caller passes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gui/lcd.h"
#include "runtime/log.h"

namespace {

inline uint16_t* back() { return lcd_back_buffer(); }

// Bounds test shared by put and lcd_get_pixel; both ranges are half-open, so row LCD_HEIGHT or
// column LCD_WIDTH is already off screen.
inline bool on_screen(int row, int col) {
  return row >= 0 && row < LCD_HEIGHT && col >= 0 && col < LCD_WIDTH;
}

// Single-pixel write used by the line, outline, circle and rounded-bitmap primitives; off-screen
// pixels are dropped one by one, so those shapes may lie partly or wholly off the screen.
inline void put(int row, int col, uint16_t c) {
  if (on_screen(row, col)) back()[row * LCD_WIDTH + col] = c;
}

// Multiplying by 0x10001 copies the pixel into both halves of the word; the mask keeps red and
// blue in the low half and green in the high half, with zero gaps between fields so one multiply
// can scale all three without carries crossing fields.
inline uint32_t spread(uint16_t x) { return (uint32_t(x) * 0x10001u) & 0x07E0F81Fu; }

// Pixels left out on each side of the first six rows of a rounded corner.
constexpr int kRoundInset[6] = {6, 4, 3, 2, 1, 1};

// Columns [c0, c1) of a row that a rounded rectangle keeps, counted from its edges.
int round_inset(int r, int height, int corners) {
  // Bit 1 of corners rounds the top rows and bit 2 the bottom rows; the top test wins when a short
  // rectangle is in both. Example: height 40, corners 3, r 39 gives from_bottom 0 and an inset of
  // 6 on each side, while r 20 gives 0.
  if ((corners & 1) && r < 6) return kRoundInset[r];
  int from_bottom = height - 1 - r;
  if ((corners & 2) && from_bottom >= 0 && from_bottom < 6) return kRoundInset[from_bottom];
  return 0;
}

// Subtracts rb from the 5-bit red and blue fields and g from the 6-bit green field, each clamped
// at 0. Example: 0xFFFF darkened by 25 and 50 becomes red 6, green 13, blue 6.
inline uint16_t darken(uint16_t p, int rb, int g) {
  int r = std::max(0, ((p >> 11) & 0x1F) - rb);
  int gg = std::max(0, ((p >> 5) & 0x3F) - g);
  int b = std::max(0, (p & 0x1F) - rb);
  return uint16_t((r << 11) | (gg << 5) | b);
}

// Copies rows x cols pixels of a picture `stride` pixels wide to (row, col), clipped to the
// screen.
void copy_clipped(int row, int col, int rows, int cols, int stride, const uint16_t* pixels) {
  // Source offsets subtract the unclipped origin, so rows and columns cut off at the top or left
  // are skipped in the picture, not shifted onto the screen. An empty row range leaves the loop
  // unrun; the byte count is two per pixel.
  int r0 = std::max(row, 0), r1 = std::min(row + rows, LCD_HEIGHT);
  int c0 = std::max(col, 0), c1 = std::min(col + cols, LCD_WIDTH);
  if (c1 <= c0) return;
  for (int r = r0; r < r1; ++r)
    std::memcpy(back() + r * LCD_WIDTH + c0, pixels + size_t(r - row) * stride + (c0 - col),
                size_t(c1 - c0) * 2);
}

// Both corner pairs are rounded; the picture width is the stride and every pixel goes through put,
// so clipping is per pixel. dark takes 15 from red and blue and 30 from green.
void copy_round(int row, int col, int height, int width, const uint16_t* px, bool dark) {
  if (px == nullptr || height <= 0 || width <= 0) return;
  for (int r = 0; r < height; ++r) {
    int inset = round_inset(r, height, 3);
    for (int c = inset; c < width - inset; ++c) {
      uint16_t p = px[size_t(r) * width + c];
      put(row + r, col + c, dark ? darken(p, 15, 30) : p);
    }
  }
}

}  // namespace

// Each field becomes d + alpha*(s - d)/32 in spread form, then green is folded back down from the
// high half. alpha 0 leaves the destination and 16 gives about the midpoint; the callers here pass
// 1 to 31.
void rgb565_blend(uint16_t source, uint16_t* destination, int alpha) {
  uint32_t s = spread(source);
  uint32_t d = spread(*destination);
  uint32_t r = d + ((uint32_t(alpha) * (s - d)) >> 5);
  *destination = uint16_t((r & 0xF81F) | ((r >> 16) & 0x07E0));
}

// Keeps the top 5, 6 and 5 bits of the red, green and blue bytes of a 0xRRGGBB value. Example:
// 0xFFFFFF gives 0xFFFF and 0 gives 0.
uint16_t rgb888_to_rgb565(uint32_t rgb) {
  return uint16_t(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

// Same packing from bytes in red, green, blue, alpha order; the alpha byte is only reported
// through alpha when it is non-null and does not change the colour.
uint16_t rgba_to_rgb565(const uint8_t* rgba, uint8_t* alpha) {
  if (alpha) *alpha = rgba[3];
  return uint16_t(((rgba[0] & 0xF8) << 8) | ((rgba[1] & 0xFC) << 3) | (rgba[2] >> 3));
}

void lcd_fill_screen(uint16_t colour) { std::fill_n(back(), LCD_PIXELS, colour); }

void lcd_draw_pixel(int row, int col, uint16_t colour) { put(row, col, colour); }

// Off-screen reads return 0 instead of indexing outside the buffer.
uint16_t lcd_get_pixel(int row, int col) {
  return on_screen(row, col) ? back()[row * LCD_WIDTH + col] : 0;
}

// Integer Bresenham walk along the axis with the larger difference; the start pixel is put first,
// so a zero-length line draws exactly that one pixel.
void lcd_draw_line(int row0, int col0, int row1, int col1, uint16_t colour) {
  put(row0, col0, colour);
  if (row0 == row1 && col0 == col1) return;
  int drow = std::abs(row1 - row0), dcol = std::abs(col1 - col0);
  int srow = row1 >= row0 ? 1 : -1, scol = col1 >= col0 ? 1 : -1;
  // Rows are the major axis when the differences tie.
  bool rows_major = drow >= dcol;
  int dmajor = rows_major ? drow : dcol, dminor = rows_major ? dcol : drow;
  int major = rows_major ? row0 : col0, major_end = rows_major ? row1 : col1;
  int minor = rows_major ? col0 : row0;
  int smajor = rows_major ? srow : scol, sminor = rows_major ? scol : srow;
  // d is the decision error: when it is not negative the minor coordinate steps and the error
  // falls by 2*(dmajor - dminor). Example: (0,0) to (0,3) has dminor 0 and d -3, never steps the
  // row, and puts columns 0, 1 and 2.
  int d = 2 * dminor - dmajor;
  // The end pixel itself is not drawn: the loop stops when the major value reaches it.
  while (major != major_end) {
    if (d < 0) {
      d += 2 * dminor;
    } else {
      minor += sminor;
      d += 2 * (dminor - dmajor);
    }
    if (rows_major) put(major, minor, colour);
    else put(minor, major, colour);
    major += smajor;
  }
}

// Draws the same pixels as lcd_draw_line; only a single-point line also writes a debug line.
void lcd_draw_line_v2(int row0, int col0, int row1, int col1, uint16_t colour) {
  if (row0 == row1 && col0 == col1) {
    put(row0, col0, colour);
    debug_printf("lcd_draw_line_v2--->%d\r\n", __LINE__);
    return;
  }
  lcd_draw_line(row0, col0, row1, col1, colour);
}

// An edge at or past the screen limit is moved in by one for the bottom and right lines only; the
// top and left lines, and the ends of the vertical lines, use the values as given.
void lcd_draw_rect(int top, int left, int bottom, int right, uint16_t colour) {
  int b = bottom >= LCD_HEIGHT ? bottom - 1 : bottom;
  int r = right >= LCD_WIDTH ? right - 1 : right;
  lcd_draw_line(top, left, top, right, colour);
  lcd_draw_line(b, left, b, right, colour);
  lcd_draw_line(top, left, bottom, left, colour);
  lcd_draw_line(top, r, bottom, r, colour);
}

// Outline of width by height pixels from (row, col) with both ends included; corners are written
// twice, and a width or height of 1 gives a single line.
void lcd_draw_rect_size(int row, int col, int width, int height, uint16_t colour) {
  if (width <= 0 || height <= 0) return;
  int last_row = row + height - 1, last_col = col + width - 1;
  for (int c = col; c <= last_col; ++c) {
    put(row, c, colour);
    put(last_row, c, colour);
  }
  for (int r = row; r <= last_row; ++r) {
    put(r, col, colour);
    put(r, last_col, colour);
  }
}

// bottom and right are exclusive. Example: (10, 20, 12, 25) fills 2 rows of 5 pixels; right equal
// to left passes the first test but is stopped by the column check.
void lcd_fill_rect(int top, int left, int bottom, int right, uint16_t colour) {
  if (right < left || bottom <= top) return;
  int r0 = std::max(top, 0), r1 = std::min(bottom, LCD_HEIGHT);
  int c0 = std::max(left, 0), c1 = std::min(right, LCD_WIDTH);
  if (c1 <= c0) return;
  for (int r = r0; r < r1; ++r) std::fill_n(back() + r * LCD_WIDTH + c0, c1 - c0, colour);
}

// alpha is out of 32: above 31 the fill is opaque, 0 or less draws nothing, and otherwise each
// pixel of the same half-open area as lcd_fill_rect is blended.
void lcd_fill_rect_alpha(int top, int left, int bottom, int right, uint16_t colour, int alpha) {
  if (alpha > 31) {
    lcd_fill_rect(top, left, bottom, right, colour);
    return;
  }
  if (right < left || bottom <= top || alpha <= 0) return;
  int r0 = std::max(top, 0), r1 = std::min(bottom, LCD_HEIGHT);
  int c0 = std::max(left, 0), c1 = std::min(right, LCD_WIDTH);
  for (int r = r0; r < r1; ++r) {
    uint16_t* p = back() + r * LCD_WIDTH;
    for (int c = c0; c < c1; ++c) rgb565_blend(colour, &p[c], alpha);
  }
}

// The inset comes from the row's place in the rectangle, not on screen, so a rectangle cut off at
// the top keeps its bottom rounding. Rows off screen are skipped whole; alpha above 31 writes the
// colour outright.
void lcd_fill_round_rect_alpha(int row, int col, int height, int width, uint16_t colour,
                               int alpha, int corners) {
  if (height <= 0 || width <= 0) return;
  for (int r = 0; r < height; ++r) {
    int y = row + r;
    if (y < 0 || y >= LCD_HEIGHT) continue;
    int inset = round_inset(r, height, corners);
    int c0 = std::max(col + inset, 0), c1 = std::min(col + width - inset, LCD_WIDTH);
    uint16_t* p = back() + y * LCD_WIDTH;
    for (int c = c0; c < c1; ++c) {
      if (alpha > 31) p[c] = colour;
      else rgb565_blend(colour, &p[c], alpha);
    }
  }
}

// Takes 25 from red and blue and 50 from green on every on-screen pixel of the area; a
// non-positive height or width leaves the ranges empty.
void lcd_darken_rect(int row, int col, int height, int width) {
  int r0 = std::max(row, 0), r1 = std::min(row + height, LCD_HEIGHT);
  int c0 = std::max(col, 0), c1 = std::min(col + width, LCD_WIDTH);
  for (int r = r0; r < r1; ++r) {
    uint16_t* p = back() + r * LCD_WIDTH;
    for (int c = c0; c < c1; ++c) p[c] = darken(p[c], 25, 50);
  }
}

void lcd_draw_bitmap_clip(int row, int col, int height, int width, const uint16_t* pixels) {
  if (pixels == nullptr || height <= 0 || width <= 0) return;
  copy_clipped(row, col, height, width, width, pixels);
}

// Always clipped: a block that does not fit the screen is cut at its edges instead of being
// written past the back buffer; a block that fits draws exactly the same pixels.
void lcd_draw_bitmap(int row, int col, int height, int width, const uint16_t* pixels) {
  lcd_draw_bitmap_clip(row, col, height, width, pixels);
}

// Pixels equal to key are left unwritten, making that colour transparent; source columns are
// counted from the unclipped col, so clipping at the left skips source pixels.
void lcd_draw_bitmap_key(int row, int col, int height, int width, const uint16_t* pixels,
                         uint16_t key) {
  if (pixels == nullptr || height <= 0 || width <= 0) return;
  int r0 = std::max(row, 0), r1 = std::min(row + height, LCD_HEIGHT);
  int c0 = std::max(col, 0), c1 = std::min(col + width, LCD_WIDTH);
  for (int r = r0; r < r1; ++r) {
    const uint16_t* src = pixels + size_t(r - row) * width;
    uint16_t* dst = back() + r * LCD_WIDTH;
    for (int c = c0; c < c1; ++c)
      if (src[c - col] != key) dst[c] = src[c - col];
  }
}

// Copies the part that fits both the picture and the area, with the picture width kept as stride.
// Example: a 100-wide, 50-high picture into an area of 30 rows by 40 columns copies 30 rows of 40
// pixels.
void lcd_draw_bitmap_area(int top, int left, int bottom, int right, int height, int width,
                          const uint16_t* pixels) {
  if (pixels == nullptr || height <= 0 || width <= 0 || bottom == top) return;
  int rows = std::min(height, bottom - top), cols = std::min(width, right - left);
  if (rows <= 0 || cols <= 0) return;
  copy_clipped(top, left, rows, cols, width, pixels);
}

// The source pointer starts at the first on-screen column of each row and advances 4 bytes per
// pixel.
void lcd_draw_rgba(int row, int col, int height, int width, const uint8_t* pixels) {
  if (pixels == nullptr || height <= 0 || width <= 0) return;
  int r0 = std::max(row, 0), r1 = std::min(row + height, LCD_HEIGHT);
  int c0 = std::max(col, 0), c1 = std::min(col + width, LCD_WIDTH);
  for (int r = r0; r < r1; ++r) {
    const uint8_t* src = pixels + (size_t(r - row) * width + (c0 - col)) * 4;
    uint16_t* dst = back() + r * LCD_WIDTH;
    for (int c = c0; c < c1; ++c, src += 4) {
      uint8_t a;
      uint16_t s = rgba_to_rgb565(src, &a);
      if (a == 0) continue;
      // Alpha 255 is copied and 0 skipped; values between are divided by 8 into the 0..31 range of
      // rgb565_blend. Example: 128 becomes 16, about half of each.
      if (a == 255) dst[c] = s;
      else rgb565_blend(s, &dst[c], a / 8);
    }
  }
}

// Places the picture so that bottom and right are its exclusive lower edges: height 20 at bottom
// 100 covers rows 80 to 99.
void lcd_draw_rgba_end(int bottom, int right, int height, int width, const uint8_t* pixels) {
  if (height == 0) return;
  lcd_draw_rgba(bottom - height, right - width, height, width, pixels);
}

void lcd_draw_bitmap_round(int row, int col, int height, int width, const uint16_t* pixels) {
  copy_round(row, col, height, width, pixels, false);
}

void lcd_draw_bitmap_round_dark(int row, int col, int height, int width,
                                const uint16_t* pixels) {
  copy_round(row, col, height, width, pixels, true);
}

// n points give n-1 segments; each segment leaves out its end pixel, which the next segment's
// start puts, so only the final point is not drawn. n below 2 draws nothing.
void lcd_draw_polyline(const int* rows, const int* cols, int n, uint16_t colour) {
  if (rows == nullptr || cols == nullptr) return;
  for (int i = 1; i < n; ++i) lcd_draw_line(rows[i - 1], cols[i - 1], rows[i], cols[i], colour);
}

// Midpoint circle: one octant is walked with x rising from 0 and each point is mirrored into all
// eight octants. Radius 0 writes only the centre.
void lcd_draw_circle(int row, int col, int radius, uint16_t colour) {
  if (radius < 0) return;
  int x = 0, y = radius, d = 3 - 2 * radius;
  while (x <= y) {
    put(row + y, col + x, colour);
    put(row + y, col - x, colour);
    put(row - y, col + x, colour);
    put(row - y, col - x, colour);
    put(row + x, col + y, colour);
    put(row + x, col - y, colour);
    put(row - x, col + y, colour);
    put(row - x, col - y, colour);
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
}

// offsets holds one row offset per column, 0 to 255 below row; n values make n-1 joined segments,
// and the refresh runs only when asked and vpost.refresh is set.
void lcd_draw_curve(int row, int col, const uint8_t* offsets, int n, uint16_t colour,
                    int refresh) {
  if (offsets == nullptr) return;
  for (int i = 1; i < n; ++i)
    lcd_draw_line_v2(row + offsets[i - 1], col + i - 1, row + offsets[i], col + i, colour);
  if (refresh && vpost.refresh) vpost.refresh();
}

// The first argument is unused; rows 263 to 267 run from column 19 toward end. Example: percent 50
// gives end 19 + 224 = 243.
void lcd_draw_progress(int, int percent) {
  int end = 19 + percent * 448 / 100;
  for (int r = 263; r <= 267; ++r) lcd_draw_line(r, 19, r, end, 0xF800);
  if (vpost.refresh) vpost.refresh();
}

// Made on first use; being recursive, a thread already holding it, such as the message box drawing
// under it, can take it again.
std::recursive_mutex& lcd_draw_lock() {
  static std::recursive_mutex m;
  return m;
}
