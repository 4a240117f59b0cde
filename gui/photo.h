// Photo (an RGB565 block shown at a row and column) and album (a list of photos). No screen
// of the station uses them; forms still know how to show and free a photo.
#pragma once

#include <atomic>
#include <cstdint>

struct qv_list;

struct PHOTO_T {
  int32_t type;              // WIDGET_PHOTO
  const uint16_t* pixels;    // RGB565, not owned
  int32_t visible;
  int32_t row;
  int32_t col;
  int32_t height;
  int32_t width;
  int (*show)(PHOTO_T* photo, int row, int col);
};

// A list node holding an object of a form or an album (tracked block).
struct PHOTO_NODE_T {
  PHOTO_NODE_T* prev;
  PHOTO_NODE_T* next;
  void* data;
};

struct ALBUM_T {
  uint32_t user;
  qv_list* photos;  // nodes PHOTO_NODE_T (block "add_photo")
  int (*add_photo)(ALBUM_T* album, PHOTO_T* photo);
};

extern std::atomic<int> photo_count;
extern std::atomic<int> album_count;

PHOTO_T* photo_new(const uint16_t* pixels, int height, int width);
int photo_show(PHOTO_T* photo, int row, int col);
int photo_delete(PHOTO_T* photo);

ALBUM_T* album_new(uint32_t user);
int album_add_photo(ALBUM_T* album, PHOTO_T* photo);
// Frees the photos, the list and the album. -1 for NULL.
int album_delete(ALBUM_T* album);
