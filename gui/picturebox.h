// Picture box: a ".ppng" RGBA picture, or a ".jpg" shown through the ".bin" picture converted
// from it, at a row and column of the screen.
//
// ".ppng" (made offline), little-endian:
//   offset 0  u32 width
//   offset 4  u32 height
//   offset 8  width x height pixels of 4 bytes R, G, B, A, rows from the top-left
// ".bin" beside a ".jpg": BIN_IMAGE (u32 width, u32 height, RGB565 pixels low byte first).
#pragma once

#include <atomic>
#include <cstdint>

// Longest file names taken, in characters.
constexpr size_t kPicboxPpngNameMax = 69;
constexpr size_t kPicboxJpgNameMax = 49;

// Pixel formats of a picture box.
constexpr int32_t PICBOX_RGB565 = 0;
constexpr int32_t PICBOX_RGBA = 1;

struct PICTUREBOX_T {
  int32_t type;        // WIDGET_PICTUREBOX
  int32_t row;
  int32_t col;
  int32_t box_width;   // a ".jpg" is scaled to fit, an RGB565 picture cut to this box
  int32_t box_height;
  int32_t width;       // of the picture
  int32_t height;
  char* fname;         // owned (block "picbox fname")
  void* buffer;        // owned pixels (block "picbox:buffer"): uint16_t or 4-byte RGBA
  int32_t visible;
  uint16_t key;        // colour key, 0x9999 = none
  int32_t mode;        // 0 plain, 1 clipped (RGB565); 3 placed by its bottom-right (RGBA)
  int32_t format;      // PICBOX_RGB565 or PICBOX_RGBA
  int (*set_image)(PICTUREBOX_T* box, const char* path);
  int (*draw)(PICTUREBOX_T* box);
};

extern std::atomic<int> picturebox_count;

// path NULL gives a picture box without a picture. NULL when a block cannot be had or the
// picture cannot be loaded.
PICTUREBOX_T* picturebox_new(const char* path, int box_width, int box_height);
int picturebox_set_image(PICTUREBOX_T* box, const char* path);
void picturebox_free_image(PICTUREBOX_T* box);
// Loads the ".bin" picture named after the box's ".jpg". 0 or -1.
int picturebox_load_bin(PICTUREBOX_T* box);
int picturebox_draw(PICTUREBOX_T* box);
int picturebox_delete(PICTUREBOX_T* box);

// The language picture "./Resources/img/<language>/<name>.ppng": "chinese" for language 6,
// "english" for every other language (the station keeps only these two folders).
PICTUREBOX_T* lang_picture_new(const char* name, int row, int col);
// The same picture centred on column 240, and on row 136 (middle not 0) or row 58.
PICTUREBOX_T* lang_picture_new_centered(const char* name, int middle);
