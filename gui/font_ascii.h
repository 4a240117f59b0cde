// The built-in ASCII glyph tables (generated at build time from the Terminus and DejaVu
// Sans Mono fonts). Rows top to bottom, each row's bits most significant bit first, left to
// right; a set bit is foreground.
#pragma once

#include <cstdint>

// 8x16, one byte a row, indexed by the character code 0..127.
extern const uint8_t font_ascii_8x16[128][16];
// 12x24, two bytes a row (12 columns used), codes 0x20..0x7F.
extern const uint8_t font_ascii_12x24[96][48];
// 24x48, three bytes a row, codes 0x20..0x7F.
extern const uint8_t font_ascii_24x48[96][144];
// 16x32, two bytes a row, indexed by the character code 0..127 (font type 9).
extern const uint8_t font_ascii_16x32[128][64];
