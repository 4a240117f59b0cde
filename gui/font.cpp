// Font files, the text renderers and the text-id convention.
#include "gui/font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "gui/font_ascii.h"
#include "gui/lcd.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// A font file as loaded: the buffer and how many of its bytes the file filled. Glyphs and
// phrases are only read from the filled part.
struct FontImage {
  // The buffer is sized to the file's expected length and zero-filled before reading. valid counts
  // the bytes the read delivered, and gb_glyph and find_phrase bound every access by valid rather
  // than data.size(), so the zeroed tail of a short file is never read as glyphs.
  std::vector<uint8_t> data;
  size_t valid = 0;
};

// These are the slots of g_font. Their order is the which numbering of font_set_image, and
// kImageCount bounds its check.
enum { kHz16, kHz24, kRes24, kRes16, kImageCount };
FontImage g_font[kImageCount];

// The trail byte runs 0xA1..0xFE, which is 94 values, so a glyph's index is (hi - 0xA1) * 94 + (lo
// - 0xA1).
constexpr int kGlyphsPerRow = 94;  // GB2312 characters per row of the code table

// Writes to the back buffer only. Pixels off the screen are dropped one by one, so a glyph partly
// past an edge still draws its visible part.
inline void put(int row, int col, uint16_t c) {
  if (row >= 0 && row < LCD_HEIGHT && col >= 0 && col < LCD_WIDTH)
    lcd_back_buffer()[row * LCD_WIDTH + col] = c;
}

// The pixel policy of one drawing call: foreground always, background unless transparent or
// foreground-only, and an optional inclusive column window.
struct Pen {
  uint16_t fg, bg;
  bool draw_bg;
  // The default window admits every column; only lcd_draw_text_clip narrows it.
  int min_col = INT_MIN, max_col = INT_MAX;

  // The column window is tested before the screen bounds. When draw_bg is false, a clear bit
  // leaves the pixel untouched.
  void pixel(int row, int col, bool set) const {
    if (col < min_col || col > max_col) return;
    if (set) put(row, col, fg);
    else if (draw_bg) put(row, col, bg);
  }
};

// Using the colour key as background turns background drawing off, which gives transparent text;
// the column window stays open.
Pen pen_for(const FONT_ATTR_T* a) {
  return Pen{a->fg, a->bg, a->bg != LCD_COLOR_KEY};
}

// Row-major glyph, most significant bit first: h rows of bytes_per_row bytes, w columns drawn.
void draw_rows(const Pen& pen, int row, int col, const uint8_t* g, int w, int h,
               int bytes_per_row) {
  // Bit c of a row sits in byte c >> 3 under mask 0x80 >> (c & 7); for c = 10 that is byte 1 and
  // mask 0x20.
  for (int r = 0; r < h; ++r) {
    const uint8_t* line = g + r * bytes_per_row;
    for (int c = 0; c < w; ++c) pen.pixel(row + r, col + c, line[c >> 3] & (0x80 >> (c & 7)));
  }
}

// Column-major 24x24 glyph of "hz24.bin": 24 columns of three bytes, rows top to bottom.
void draw_columns24(const Pen& pen, int row, int col, const uint8_t* g) {
  for (int c = 0; c < 24; ++c) {
    // Rows run down each column, so row r of column c is in byte c * 3 + (r >> 3); c = 5, r = 10
    // reads byte 16 under mask 0x20. 24 columns of 3 bytes make the 72-byte glyph.
    const uint8_t* column = g + c * 3;
    for (int r = 0; r < 24; ++r) pen.pixel(row + r, col + c, column[r >> 3] & (0x80 >> (r & 7)));
  }
}

// The glyph of GB2312 character (hi, lo) in a font image, or nullptr when the code lies
// outside the table or the file did not fill that glyph.
const uint8_t* gb_glyph(int which, uint8_t hi, uint8_t lo, size_t glyph_bytes) {
  // Only the lower bound of hi is checked here; a hi that is too large gives an offset past valid
  // and fails the check below. Example: hi 0xB0, lo 0xA1 gives index 15 * 94 = 1410, which is
  // offset 45120 in the 32-byte table.
  if (hi < 0xA1 || lo < 0xA1 || lo > 0xFE) return nullptr;
  size_t index = size_t(hi - 0xA1) * kGlyphsPerRow + size_t(lo - 0xA1);
  size_t off = index * glyph_bytes;
  const FontImage& f = g_font[which];
  // Bounded by the filled bytes, so a missing or short file yields nullptr and the caller leaves
  // that cell blank.
  if (off + glyph_bytes > f.valid) return nullptr;
  return f.data.data() + off;
}

// Draws one line of text of type 0, 1, 2 or 9 and returns the column after it.
int draw_line_text(const Pen& pen, int row, int col, const char* text, const FONT_ATTR_T* a) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  // Spacing is added after every character, the last one too, so the returned column includes a
  // trailing gap.
  int sp = a->spacing;
  switch (a->font) {
    case FONT_16:
      while (*s) {
        // Every code below 0x80, control codes included, has a glyph in the 128-entry 8x16 table.
        if (*s < 0x80) {
          draw_rows(pen, row, col, font_ascii_8x16[*s], 8, 16, 1);
          col += 8 + sp;
          ++s;
        } else {
          if (s[1] == 0) break;  // a lead byte without its second byte ends the text
          // A code with no glyph still advances 16 + spacing, so the rest of the line keeps its
          // place.
          if (const uint8_t* g = gb_glyph(kHz16, s[0], s[1], 32)) draw_rows(pen, row, col, g, 16, 16, 2);
          col += 16 + sp;
          s += 2;
        }
      }
      break;
    case FONT_24:
      while (*s) {
        if (*s < 0x80) {
          // The 12x24 table starts at 0x20, so control codes are skipped without advancing.
          if (*s >= 0x20) {
            draw_rows(pen, row, col, font_ascii_12x24[*s - 0x20], 12, 24, 2);
            col += 12 + sp;
          }
          ++s;
        } else {
          if (s[1] == 0) break;
          if (const uint8_t* g = gb_glyph(kHz24, s[0], s[1], 72)) draw_columns24(pen, row, col, g);
          col += 24 + sp;
          s += 2;
        }
      }
      break;
    case FONT_48:
      while (*s) {
        if (*s < 0x80) {
          if (*s >= 0x20) {
            draw_rows(pen, row, col, font_ascii_24x48[*s - 0x20], 24, 48, 3);
            col += 24 + sp;
          }
          ++s;
        } else {
          if (s[1] == 0) break;
          s += 2;  // no GB2312 glyphs at this size
        }
      }
      break;
    case FONT_32:
      // Each byte is one 16-pixel cell here. Bytes of 0x80 or more are not paired and not drawn,
      // yet they still advance.
      for (; *s; ++s) {
        if (*s < 0x80) draw_rows(pen, row, col, font_ascii_16x32[*s], 16, 32, 2);
        col += 16 + sp;
      }
      break;
    // Digit and phrase types draw nothing here; lcd_draw_text sends phrases elsewhere before
    // reaching this function.
    default:
      break;
  }
  return col;
}

// A validated phrase-index entry.
struct Phrase {
  const uint8_t* bits;
  uint32_t length;
  int width, height;
};

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Looks up the phrase of a text id; false (and why, for the log) when nothing may be drawn.
bool find_phrase(uint16_t font, const char* text, Phrase* out, bool log) {
  if (text == nullptr) return false;
  // Any font other than FONT_PHRASE_24 selects the 16-pixel phrase image and its index.
  int which = font == FONT_PHRASE_24 ? kRes24 : kRes16;
  uint32_t index = font == FONT_PHRASE_24 ? PHRASE24_INDEX_OFFSET : PHRASE16_INDEX_OFFSET;
  char* end = nullptr;
  errno = 0;
  // The leading decimal digits of the text give the id. An id outside 0..0xFFFF, or an overflow
  // error, means nothing is drawn.
  long id = std::strtol(text, &end, 10);
  if (errno != 0 || id < 0 || id > 0xFFFF) return false;
  const FontImage& f = g_font[which];
  // The entry is at index + (id * 6 + slot) * 64. For example, text id 94 in slot 2 of the
  // 24-pixel font sits at 0x112C70 + 566 * 64 = 0x11B9F0.
  size_t entry = size_t(index) +
                 (size_t(id) * PHRASE_SLOTS + phrase_slot_for_language(font_current_language())) *
                     PHRASE_ENTRY_SIZE;
  // Bytes 0 to 12 of the entry are read below, so all 13 must lie in the filled part.
  if (entry + 13 > f.valid) return false;
  const uint8_t* e = f.data.data() + entry;
  // Byte 11 is the high byte of the height, so a valid phrase is at most 255 rows tall.
  if (e[0] != 0xFF || e[1] != 0xFF || e[11] != 0 || e[12] != 0) {
    if (log) debug_printf("return\r\n");
    return false;
  }
  Phrase p{nullptr, le16(e + 6), le16(e + 8), le16(e + 10)};
  if (p.width == 0 || p.height == 0) return false;
  // Each row takes ceil(width / 8) bytes, so width 100 and height 24 need 13 * 24 = 312 bytes. The
  // stated length must cover that, and the work buffer must hold it.
  size_t need = size_t((p.width + 7) / 8) * p.height;
  if (size_t(p.length) < need || need > PHRASE_WORK_BYTES) {
    if (log) debug_printf("phrase %ld: bitmap of %u bytes does not fit\r\n", id, p.length);
    return false;
  }
  uint32_t off = le32(e + 2);
  // The sum is taken in size_t from a 32-bit offset and a 16-bit length, and the bitmap must end
  // within the filled bytes.
  if (size_t(off) + p.length > f.valid) return false;
  p.bits = f.data.data() + off;
  *out = p;
  return true;
}

void draw_phrase(const Pen& pen, int row, int col, const char* text, uint16_t font) {
  Phrase p;
  if (!find_phrase(font, text, &p, true)) return;
  // The bitmap is copied into the renderer's fixed working buffer first, as on the board,
  // where the phrase font may be replaced by an update while a screen is drawn.
  uint8_t work[PHRASE_WORK_BYTES];
  // This is the same byte count find_phrase checked against PHRASE_WORK_BYTES, so the copy fits in
  // work.
  size_t n = size_t((p.width + 7) / 8) * p.height;
  std::memcpy(work, p.bits, n);
  int bytes_per_row = (p.width + 7) / 8;
  // Each row is drawn bytes_per_row * 8 pixels wide: the padding bits of the last byte too.
  draw_rows(pen, row, col, work, bytes_per_row * 8, p.height, bytes_per_row);
}

// Reads up to length bytes into buffer and returns how many arrived. err stays 0 only when all of
// them did, or when length is 0.
size_t read_font_file(const char* path, uint8_t* buffer, size_t length, int* err) {
  *err = 0;
  int fd = board_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return 0;
  }
  size_t got = 0;
  while (got < length) {
    ssize_t n = board_read(fd, buffer + got, length - got);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is end of file; a read error keeps its errno.
    if (n <= 0) {
      if (n < 0) *err = errno;
      break;
    }
    got += size_t(n);
  }
  board_close(fd);
  // A file shorter than length, with no read error, reports EIO.
  if (got < length && *err == 0) *err = EIO;
  return got;
}

// A failure here is only logged. valid keeps whatever prefix was read, so a partial file still
// serves the glyphs it contains.
void load_one(int which, const char* path, size_t length) {
  FontImage& f = g_font[which];
  f.data.assign(length, 0);
  f.valid = 0;
  int err = 0;
  f.valid = read_font_file(path, f.data.data(), length, &err);
  if (err != 0) debug_printf("[event:%d]@func:%s,line:%d\r\n", err, "api_load_font", __LINE__);
}

// Returns 0 when the file cannot be stat'ed; load_one then keeps an empty image, and every phrase
// lookup in it fails.
size_t file_length(const char* path) {
  struct stat st{};
  if (::stat(board_path(path).c_str(), &st) != 0 || st.st_size < 0) return 0;
  return size_t(st.st_size);
}

}  // namespace

int phrase_slot_for_language(int language) {
  // For example, language 8 maps to slot 0 and language 3 to slot 3.
  return (language >= 0 && language < PHRASE_SLOTS) ? language : 0;
}

// The language is read on each call, so a change shows on the next draw without reloading any
// font.
int font_current_language() { return localcfg_get(&LocalCfg_T::Language); }

int api_load_font(const char* path, uint8_t* buffer, size_t length) {
  // Unlike load_one, anything short of exactly length bytes counts as a failure.
  if (path == nullptr || buffer == nullptr) return -1;
  int err = 0;
  size_t got = read_font_file(path, buffer, length, &err);
  if (got != length) {
    debug_printf("[event:%d]@func:%s,line:%d\r\n", err, "api_load_font", __LINE__);
    return -1;
  }
  return 0;
}

void load_fonts() {
  debug_printf(">loading font...\r\n");
  // The two GB2312 files are read at their fixed sizes; the phrase files are read at their size on
  // disk.
  load_one(kHz16, "./Resources/font/hz.bin", HZ16_FILE_SIZE);
  load_one(kHz24, "./Resources/font/hz24.bin", HZ24_FILE_SIZE);
  load_one(kRes24, "./Resources/font/Font_res_24.bin", file_length("./Resources/font/Font_res_24.bin"));
  load_one(kRes16, "./Resources/font/Font_res_16.bin", file_length("./Resources/font/Font_res_16.bin"));
}

void font_set_image(int which, const uint8_t* data, size_t length) {
  // An unknown slot is ignored. Otherwise valid becomes the whole copied length.
  if (which < 0 || which >= kImageCount) return;
  FontImage& f = g_font[which];
  f.data.assign(data, data + length);
  f.valid = length;
}

void lcd_draw_text(int row, int col, const char* text, const FONT_ATTR_T* attr) {
  if (text == nullptr || attr == nullptr) return;
  Pen pen = pen_for(attr);
  // Phrase types take the index path. Every other type, including the digit types that draw
  // nothing, goes to draw_line_text.
  if (attr->font == FONT_PHRASE_24 || attr->font == FONT_PHRASE_16) {
    draw_phrase(pen, row, col, text, attr->font);
    return;
  }
  draw_line_text(pen, row, col, text, attr);
}

// Uses the same advance rules as draw_line_text, minus the trailing spacing.
int lcd_text_width(const char* text, const FONT_ATTR_T* attr) {
  if (text == nullptr || attr == nullptr) return 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  int sp = attr->spacing, sum = 0;
  switch (attr->font) {
    case FONT_16:
    case FONT_24:
    case FONT_48: {
      int ascii = attr->font == FONT_16 ? 8 : attr->font == FONT_24 ? 12 : 24;
      int gb = attr->font == FONT_16 ? 16 : attr->font == FONT_24 ? 24 : 0;
      while (*s) {
        if (*s < 0x80) {
          // Type 0 counts every ASCII byte, while types 1 and 2 count only codes from 0x20, as
          // they are drawn. Type 2 gives GB2312 characters zero width, since gb is 0.
          if (attr->font == FONT_16 || *s >= 0x20) sum += ascii + sp;
          ++s;
        } else {
          if (s[1] == 0) break;
          if (gb) sum += gb + sp;
          s += 2;
        }
      }
      break;
    }
    case FONT_DIGIT_30:
    case FONT_DIGIT_12:
    case FONT_DIGIT_24:
    case FONT_32: {
      // The digit types are measured at a fixed width per byte, though draw_line_text draws none
      // of them.
      int w = attr->font == FONT_DIGIT_30 ? 30 : attr->font == FONT_DIGIT_12 ? 12
            : attr->font == FONT_DIGIT_24 ? 24 : 16;
      for (; *s; ++s) sum += w + sp;
      break;
    }
    default:
      return 0;  // phrase widths come from the phrase index
  }
  // Drops the spacing after the last character: "AB" in FONT_16 with spacing 2 gives 10 + 10 - 2 =
  // 18. The guard keeps empty text at 0.
  if (sum >= sp) sum -= sp;
  return sum;
}

void lcd_draw_text_clip(int min_col, int max_col, int row, int col, const char* text,
                        const FONT_ATTR_T* attr) {
  if (text == nullptr || attr == nullptr || attr->font != FONT_16) return;
  // Background drawing is off, so only set bits inside min_col..max_col change pixels.
  Pen pen{attr->fg, attr->bg, false, min_col, max_col};
  draw_line_text(pen, row, col, text, attr);
}

void lcd_draw_text_box(int top, int left, int bottom, int right, const char* text,
                       const FONT_ATTR_T* attr) {
  if (text == nullptr || attr == nullptr) return;
  Pen pen = pen_for(attr);
  // Type 2 is drawn on one line from (top, left), with no wrapping and no check against the box.
  if (attr->font == FONT_48) {
    draw_line_text(pen, top, left, text, attr);
    return;
  }
  if (attr->font != FONT_16 && attr->font != FONT_24) return;
  bool t0 = attr->font == FONT_16;
  // Lines advance 19 rows for type 0 and 29 for type 1, which leaves 3 and 5 blank rows under each
  // glyph.
  const int line_h = t0 ? 19 : 29;
  int r = top, c = left;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  while (*s) {
    uint8_t ch = *s;
    if (ch == '\n') {
      c = left;
      r += line_h;
      ++s;
      continue;
    }
    if (ch == '\r') {
      // A carriage return moves to the left edge in type 0 only; type 1 ignores it.
      if (t0) c = left;
      ++s;
      continue;
    }
    bool gb = ch >= 0x80;
    if (gb && s[1] == 0) break;
    // Type 0 draws control characters from its 128-entry table.
    if (!gb && ch < 0x20 && !t0) {  // type 1 skips other control characters
      ++s;
      continue;
    }
    int w = gb ? (t0 ? 16 : 24) : (t0 ? 8 : 12);
    int gh = t0 ? 16 : 24;
    // A character that fits before right must still leave a full line height above bottom. One
    // that does not fit wraps first and then needs only its glyph height. Example, type 0 with top
    // 0 and bottom 40: text on row 19 fits, since 19 + 19 = 38 < 40, but a wrap to row 38 stops,
    // since 38 + 16 = 54. Either stop ends the whole text, not just the line.
    if (c + w < right) {
      if (r + line_h >= bottom) {
        debug_printf(gb ? "4.stop.....%s" : "2.stop.....%s", text);
        if (!gb) debug_printf("limit:%d.  actual:%d . \r\nNeed more pixal:%d\r\n", bottom,
                              r + line_h, r + line_h - bottom);
        return;
      }
    } else {
      c = left;
      r += line_h;
      if (r + gh >= bottom) {
        debug_printf(gb ? "3.stop.....%s" : "1.stop.....%s", text);
        return;
      }
    }
    if (gb) {
      if (t0) {
        // A missing glyph leaves a blank cell but still advances.
        if (const uint8_t* g = gb_glyph(kHz16, s[0], s[1], 32)) draw_rows(pen, r, c, g, 16, 16, 2);
      } else if (const uint8_t* g = gb_glyph(kHz24, s[0], s[1], 72)) {
        draw_columns24(pen, r, c, g);
      }
      s += 2;
    } else {
      if (t0) draw_rows(pen, r, c, font_ascii_8x16[ch], 8, 16, 1);
      else draw_rows(pen, r, c, font_ascii_12x24[ch - 0x20], 12, 24, 2);
      ++s;
    }
    c += w + attr->spacing;
  }
}

char* text_id_string(int id, char* buffer) {
  // 12 bytes hold any int: "-2147483648" is 11 characters plus the NUL.
  if (buffer) std::snprintf(buffer, 12, "%d", id);
  return buffer;
}

int font_phrase_size(uint16_t font, const char* text_id, int* width, int* height) {
  // Fails exactly when draw_phrase would draw nothing. The reported width is the bitmap's own, but
  // drawing covers ceil(width / 8) * 8 columns, up to 7 more.
  Phrase p;
  if ((font != FONT_PHRASE_24 && font != FONT_PHRASE_16) || !find_phrase(font, text_id, &p, false))
    return -1;
  if (width) *width = p.width;
  if (height) *height = p.height;
  return 0;
}
