// The audio test view drawn into the back buffer.
#include "gui/font.h"
#include "gui/lcd.h"
#include "media/spectrum_view.h"

namespace {

void draw_text(int row, int col, const char* text, int font, uint16_t fg, uint16_t bg,
               int spacing) {
  // Packs the separate values into the FONT_ATTR_T that lcd_draw_text takes.
  const FONT_ATTR_T attr{static_cast<uint16_t>(font), fg, bg, static_cast<uint16_t>(spacing)};
  lcd_draw_text(row, col, text, &attr);
}

void refresh() {
  // Does nothing when vpost has no refresh hook.
  if (vpost.refresh) vpost.refresh();
}

constexpr SPECTRUM_LCD_T kSpectrumLcd{lcd_fill_screen, lcd_draw_line, draw_text, refresh};

}  // namespace

// The table has static storage, so the pointer handed to spectrum_set_lcd stays valid for the
// whole run.
void lcd_spectrum_install() { spectrum_set_lcd(&kSpectrumLcd); }
