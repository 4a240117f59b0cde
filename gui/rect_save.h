// A saved rectangle of the back buffer, to put back what a temporary drawing covered.
#pragma once

#include <cstdint>

struct RECT_SAVE_T {
  uint16_t* pixels;
  int32_t top;
  int32_t left;
  int32_t width;
  int32_t height;
};

// NULL when there is no memory (or the rectangle is empty or inverted).
RECT_SAVE_T* rect_save_new(int top, int left, int bottom, int right);
// Copies the back-buffer pixels of the rectangle into the save.
void rect_save_read(RECT_SAVE_T* save);
// Draws the saved pixels back, pixel by pixel.
void rect_save_restore(const RECT_SAVE_T* save);
void rect_save_delete(RECT_SAVE_T* save);
