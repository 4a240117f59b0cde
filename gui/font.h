// Fonts and text: the text style, the GB2312 and phrase font files, the four text renderers
// and the text-id convention.
//
// Texts are NUL-terminated GB2312: a byte below 0x80 is one ASCII character, a byte of 0x80
// or more starts a two-byte character. Fixed phrases (titles, prompts, captions) are
// pre-rendered bitmaps in the phrase fonts, one per text id and language; widgets carry them
// as the text id written in decimal ("94").
#pragma once

#include <cstddef>
#include <cstdint>

// Text style, passed by pointer.
struct FONT_ATTR_T {
  uint16_t font;     // font type (below)
  uint16_t fg;       // foreground colour, RGB565
  uint16_t bg;       // background colour, RGB565; LCD_COLOR_KEY (0x9999) = transparent
  uint16_t spacing;  // extra pixels after each character
};
static_assert(sizeof(FONT_ATTR_T) == 8);

// Font types.
constexpr uint16_t FONT_16 = 0;         // ASCII 8x16, GB2312 16x16 ("hz.bin")
constexpr uint16_t FONT_24 = 1;         // ASCII 12x24, GB2312 24x24 ("hz24.bin")
constexpr uint16_t FONT_48 = 2;         // ASCII 24x48; GB2312 skipped
constexpr uint16_t FONT_DIGIT_30 = 3;   // digit pictures of the label widget, 30 wide
constexpr uint16_t FONT_PHRASE_24 = 4;  // phrase of a text id, "Font_res_24.bin"
constexpr uint16_t FONT_PHRASE_16 = 5;  // phrase of a text id, "Font_res_16.bin"
constexpr uint16_t FONT_DIGIT_12 = 6;   // digit pictures 12x24
constexpr uint16_t FONT_DIGIT_24 = 7;   // digit pictures 24x48
constexpr uint16_t FONT_32 = 9;         // ASCII 16x32

// Font files and their sizes.
constexpr size_t HZ16_FILE_SIZE = 267616;  // "hz.bin": 32 bytes a glyph
constexpr size_t HZ24_FILE_SIZE = 600048;  // "hz24.bin": 72 bytes a glyph, column by column

// Phrase-font index: 64-byte entries from these offsets, entry n*6+L for text id n in
// language slot L.
//   bytes 0-1   0xFF 0xFF: the entry is valid
//   bytes 2-5   u32 LE offset of the phrase bitmap from the start of the file
//   bytes 6-7   u16 LE length of the bitmap in bytes
//   bytes 8-9   u16 LE width in pixels
//   bytes 10-11 u16 LE height in rows (byte 11 must be 0)
//   byte 12     must be 0
//   bytes 13-63 not read
// The bitmap is height rows of ceil(width/8) bytes, most significant bit first.
constexpr uint32_t PHRASE24_INDEX_OFFSET = 0x112C70;
constexpr uint32_t PHRASE16_INDEX_OFFSET = 0x7D493;
constexpr size_t PHRASE_ENTRY_SIZE = 64;
constexpr int PHRASE_SLOTS = 6;
// A phrase bitmap is copied into the renderer's working buffer of this size; a longer
// bitmap is not drawn.
constexpr size_t PHRASE_WORK_BYTES = 12288;

// Language slot of a language code: codes 0 to 5 have their own slot; the codes 6 to 9
// (Chinese, Chinese variant, Persian, Turkish) and any other code show the English phrases
// of slot 0, since the phrase fonts hold no other slots.
int phrase_slot_for_language(int language);

// The configured language (LocalCfg Language), read at the moment of drawing.
int font_current_language();

// Loads the four font files of "./Resources/font/" into buffers that live for the run.
void load_fonts();
// Reads length bytes of path into buffer: 0, or -1 when it cannot be opened or read whole.
int api_load_font(const char* path, uint8_t* buffer, size_t length);

void lcd_draw_text(int row, int col, const char* text, const FONT_ATTR_T* attr);
int lcd_text_width(const char* text, const FONT_ATTR_T* attr);
// Type 0 only: foreground pixels in columns min_col..max_col (inclusive).
void lcd_draw_text_clip(int min_col, int max_col, int row, int col, const char* text,
                        const FONT_ATTR_T* attr);
// Multi-line text inside a box (types 0 and 1; type 2 on one line).
void lcd_draw_text_box(int top, int left, int bottom, int right, const char* text,
                       const FONT_ATTR_T* attr);
// Writes "%d" of id into buffer (at least 12 bytes) and returns it.
char* text_id_string(int id, char* buffer);

// Width and height of the phrase of a text id (decimal text) in phrase font 4 or 5 for the
// current language. 0, or -1 when the entry is not valid (nothing would be drawn).
int font_phrase_size(uint16_t font, const char* text_id, int* width, int* height);

// Tests and tools: install a font image directly (a copy is kept). which: 0 hz.bin, 1
// hz24.bin, 2 Font_res_24.bin, 3 Font_res_16.bin.
void font_set_image(int which, const uint8_t* data, size_t length);
