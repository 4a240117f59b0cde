// Saved back-buffer rectangle (plain heap).
#include "gui/rect_save.h"

#include <new>

#include "gui/lcd.h"

RECT_SAVE_T* rect_save_new(int top, int left, int bottom, int right) {
  const int w = right - left;
  const int h = bottom - top;
  // Bottom and right are exclusive: (0, 0, 2, 3) saves 2 rows by 3 columns, while top 10 with
  // bottom 10 gives NULL.
  if (w <= 0 || h <= 0) return nullptr;
  auto* save = new (std::nothrow) RECT_SAVE_T{};
  if (!save) return nullptr;
  // The count is formed in size_t, not int. The () zero-fills the pixels, so they stay 0 until
  // rect_save_read.
  save->pixels = new (std::nothrow) uint16_t[size_t(w) * size_t(h)]();
  if (!save->pixels) {
    delete save;
    return nullptr;
  }
  save->top = top;
  save->left = left;
  save->width = w;
  save->height = h;
  return save;
}

void rect_save_read(RECT_SAVE_T* save) {
  if (!save) return;
  // Pixels are stored row-major: pixel (r, c) sits at r * width + c. rect_save_restore uses the
  // same order.
  for (int r = 0; r < save->height; ++r)
    for (int c = 0; c < save->width; ++c)
      save->pixels[size_t(r) * save->width + c] = lcd_get_pixel(save->top + r, save->left + c);
}

void rect_save_restore(const RECT_SAVE_T* save) {
  if (!save) return;
  for (int r = 0; r < save->height; ++r)
    for (int c = 0; c < save->width; ++c)
      lcd_draw_pixel(save->top + r, save->left + c, save->pixels[size_t(r) * save->width + c]);
}

void rect_save_delete(RECT_SAVE_T* save) {
  if (!save) return;
  // These are plain new[] and new blocks, not tracked mem blocks, so they must never reach
  // mem_free.
  delete[] save->pixels;
  delete save;
}
