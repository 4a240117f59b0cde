// Fuzz target: the text renderers over font files and texts from outside (font files arrive
// with software updates). Input: byte 0 the font type, byte 1 the language code, bytes 2-3
// the spacing, then a text up to its first NUL, then the bytes that follow are used as the
// phrase index of both phrase fonts (at the station's index offsets) and as the start of both
// GB2312 fonts. Nothing may be read or written outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/font.h"
#include "gui/lcd.h"
#include "runtime/local_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  vpost.refresh = nullptr;
  FONT_ATTR_T attr{data[0], 0xFFFF, uint16_t(data[1] & 1 ? LCD_COLOR_KEY : 0x001F),
                   uint16_t((data[2] | data[3] << 8) & 0x3F)};
  LocalCfg.Language = data[1];
  const char* text_begin = reinterpret_cast<const char*>(data + 4);
  size_t rest = size - 4;
  size_t text_len = strnlen(text_begin, rest);
  std::string text(text_begin, text_len);
  const uint8_t* font_bytes = data + 4 + std::min(rest, text_len + 1);
  size_t font_len = size - size_t(font_bytes - data);

  std::vector<uint8_t> res24(PHRASE24_INDEX_OFFSET);
  res24.insert(res24.end(), font_bytes, font_bytes + font_len);
  std::vector<uint8_t> res16(PHRASE16_INDEX_OFFSET);
  res16.insert(res16.end(), font_bytes, font_bytes + font_len);
  font_set_image(0, font_bytes, font_len);
  font_set_image(1, font_bytes, font_len);
  font_set_image(2, res24.data(), res24.size());
  font_set_image(3, res16.data(), res16.size());

  lcd_draw_text(int(data[2]) - 20, int(data[3]) * 2 - 40, text.c_str(), &attr);
  lcd_text_width(text.c_str(), &attr);
  lcd_draw_text_box(10, 10, 200, 300, text.c_str(), &attr);
  lcd_draw_text_clip(5, 400, 100, -8, text.c_str(), &attr);
  int w = 0, h = 0;
  for (uint16_t f : {FONT_PHRASE_24, FONT_PHRASE_16}) {
    font_phrase_size(f, text.c_str(), &w, &h);
    attr.font = f;
    lcd_draw_text(0, 0, text.c_str(), &attr);
  }
  return 0;
}
