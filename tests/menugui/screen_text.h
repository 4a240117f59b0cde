// Glyph checks of texts drawn by labels and textboxes: the text is drawn here, the same way,
// into the back buffer, and every glyph pixel must be found in the frame at one placement
// inside the given area. Use only while no window thread draws (after the rig stopped).
#pragma once

#include <string>

#include "gui/font.h"
#include "gui/lcd.h"
#include "screen_rig.h"

// True when text (GB2312) in this style is in the frame with its first glyph's top-left
// corner somewhere in rows [top, top + drow] and columns [left, left + dcol].
inline bool frame_has_text(const Frame& f, int top, int left, int drow, int dcol,
                           const std::string& text, const FONT_ATTR_T& style) {
  constexpr uint16_t kScratch = 0x0841;
  const uint16_t fg = style.fg == kScratch ? 0x0842 : style.fg;
  FONT_ATTR_T s = style;
  s.fg = fg;
  s.bg = LCD_COLOR_KEY;
  lcd_fill_screen(kScratch);
  lcd_draw_text(0, 0, text.c_str(), &s);
  std::vector<std::pair<int, int>> glyph;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < LCD_WIDTH; ++c)
      if (lcd_back_buffer()[r * LCD_WIDTH + c] == fg) glyph.emplace_back(r, c);
  if (glyph.size() < 8) return false;
  for (int dr = 0; dr <= drow; ++dr)
    for (int dc = 0; dc <= dcol; ++dc) {
      bool all = true;
      for (auto [r, c] : glyph) {
        const int rr = top + dr + r, cc = left + dc + c;
        if (rr >= LCD_HEIGHT || cc >= LCD_WIDTH || f[rr * LCD_WIDTH + cc] != style.fg) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
  return false;
}
