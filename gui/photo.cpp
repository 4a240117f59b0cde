// Photo and album objects.
#include "gui/photo.h"

#include <new>

#include "gui/lcd.h"
#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

std::atomic<int> photo_count{0};
std::atomic<int> album_count{0};

// Only the pixel pointer is stored. photo_delete frees just the photo block, so the owner of the
// pixel array must keep it alive while the photo is shown and must free it.
PHOTO_T* photo_new(const uint16_t* pixels, int height, int width) {
  void* mem = mem_new("photo", sizeof(PHOTO_T));
  if (!mem) return nullptr;
  auto* photo = new (mem) PHOTO_T{};
  photo->type = WIDGET_PHOTO;
  photo->pixels = pixels;
  photo->visible = 1;
  photo->height = height;
  photo->width = width;
  photo->show = photo_show;
  debug_printf("new photo = %p\r\n", static_cast<void*>(photo));
  widget_count_up(photo_count);
  return photo;
}

int photo_show(PHOTO_T* photo, int row, int col) {
  // A hidden photo (visible 0 or less) draws nothing, and so does one without pixels; both still
  // return 0. Drawing uses the row and col arguments, not the row and col fields.
  if (!photo || photo->visible <= 0) return 0;
  debug_printf("photo_show:%p\r\n", static_cast<void*>(photo));
  if (photo->pixels) lcd_draw_bitmap(row, col, photo->height, photo->width, photo->pixels);
  return 0;
}

int photo_delete(PHOTO_T* photo) {
  if (!photo) return -1;
  mem_free(photo);
  widget_count_down(photo_count, "photo_delete", __LINE__);
  return 0;
}

ALBUM_T* album_new(uint32_t user) {
  void* mem = mem_new("album", sizeof(ALBUM_T));
  if (!mem) return nullptr;
  auto* album = new (mem) ALBUM_T{};
  album->photos = qv_list_new_tracked();
  // When the list cannot be made, the album block is freed before widget_count_up, so album_count
  // is unchanged on failure.
  if (!album->photos) {
    mem_free(album);
    return nullptr;
  }
  album->user = user;
  album->add_photo = album_add_photo;
  debug_printf("new album = %p\r\n", static_cast<void*>(album));
  widget_count_up(album_count);
  return album;
}

int album_add_photo(ALBUM_T* album, PHOTO_T* photo) {
  if (!album) return -1;
  // Each photo gets its own tracked node, and a NULL photo is appended as well. The result is
  // whatever qv_list_append returns.
  auto* node = static_cast<PHOTO_NODE_T*>(mem_new("add_photo", sizeof(PHOTO_NODE_T)));
  if (!node) {
    debug_printf("(PHOTO_NODE_P)malloc(sizeof(PHOTO_NODE_T)) FAIL!!!!!\r\n");
    return -1;
  }
  *node = PHOTO_NODE_T{nullptr, nullptr, photo};
  return qv_list_append(album->photos, node);
}

int album_delete(ALBUM_T* album) {
  if (!album) return -1;
  // Photos are freed through the node data while the nodes are still readable. qv_list_delete
  // frees the nodes only after that, so every photo added to the album is deleted with it.
  for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(album->photos->head); n; n = n->next)
    photo_delete(static_cast<PHOTO_T*>(n->data));
  qv_list_delete(album->photos);  // frees the nodes (tracked)
  mem_free(album);
  widget_count_down(album_count, "album_delete", __LINE__);
  return 0;
}
