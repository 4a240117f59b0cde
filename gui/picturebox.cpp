// Picture box widget.
#include "gui/picturebox.h"

#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "board/board.h"
#include "gui/lcd.h"
#include "gui/widget.h"
#include "media/jpeg_file.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"

std::atomic<int> picturebox_count{0};

namespace {

// Assembles the value byte by byte, least significant first, so the header reads the same on any
// host byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct File {
  FILE* f = nullptr;
  // The path is passed through board_path before it is opened. The destructor closes the file on
  // every return of read_picture, including the early error returns.
  explicit File(const char* path) : f(std::fopen(board_path(path).c_str(), "rb")) {}
  ~File() {
    if (f) std::fclose(f);
  }
};

// Reads a picture file: the 8-byte header, then width x height pixels of bpp bytes into a
// new "picbox:buffer" block. 0; -2 when the file is missing, -3 when it is short, -4 when
// its sizes are not those of a picture of this screen. A header that promises more pixels
// than the file holds is short: nothing is allocated for it.
int read_picture(const char* path, size_t bpp, void** pixels, uint32_t* w, uint32_t* h) {
  File file(path);
  if (!file.f) return -2;
  uint8_t head[8];
  // A file shorter than the 8 header bytes gives -3.
  if (std::fread(head, 1, sizeof head, file.f) != sizeof head) return -3;
  // Pictures are drawn on the screen and no larger than it (full-screen pictures are its
  // size); the sizes are judged before they are multiplied, so that no product of a
  // header's sizes can wrap.
  const uint32_t width = le32(head), height = le32(head + 4);
  // For example, a header of 0 x 100, or any width above LCD_WIDTH, gives -4 before any size is
  // multiplied or any memory is taken.
  if (width == 0 || height == 0 || width > uint32_t(LCD_WIDTH) || height > uint32_t(LCD_HEIGHT)) {
    debug_printf("picbox: %s: %u x %u is no picture of this screen\r\n", path, width, height);
    return -4;
  }
  const uint64_t bytes = uint64_t(width) * height * bpp;
  struct stat st {};
  // The 8 header bytes have already been read, so st_size is at least 8 and the subtraction cannot
  // wrap. For example, a 4 x 2 RGBA picture needs 32 pixel bytes, so the file must be at least 40
  // bytes long, or the result is -3.
  if (fstat(fileno(file.f), &st) != 0 || bytes > uint64_t(st.st_size) - sizeof head) return -3;
  void* buf = mem_new("picbox:buffer", bytes);
  if (!buf) return -3;
  // A short read frees the buffer, so the caller never receives partly filled pixels.
  if (std::fread(buf, 1, bytes, file.f) != bytes) {
    mem_free(buf);
    return -3;
  }
  // The file stores RGB565 pixels low byte first. On a big-endian host each 16-bit pixel is
  // swapped, so the bytes 0x34 0x12, read as 0x3412, become 0x1234. RGBA bytes stay in file order.
  if constexpr (std::endian::native == std::endian::big) {
    if (bpp == 2) {
      auto* p = static_cast<uint16_t*>(buf);
      for (uint64_t i = 0; i < bytes / 2; ++i) p[i] = static_cast<uint16_t>(p[i] << 8 | p[i] >> 8);
    }
  }
  *pixels = buf;
  *w = width;
  *h = height;
  return 0;
}

char* copy_name(const char* name) {
  const size_t n = std::strlen(name);
  // The copy includes the terminator and goes into a tracked block. NULL is returned when no block
  // can be had.
  char* copy = static_cast<char*>(mem_new("picbox fname", n + 1));
  if (copy) std::memcpy(copy, name, n + 1);
  return copy;
}

// The ".bin" beside a ".jpg": the extension after the last "." replaced by "bin".
std::string bin_name_of(const char* jpg) {
  std::string name(jpg);
  // For example, "img/a.jpg" gives "img/a.bin". A name with no dot at all gives just "bin",
  // because npos + 1 wraps to 0.
  const size_t dot = name.rfind('.');
  return name.substr(0, dot + 1) + "bin";
}

int load_ppng(PICTUREBOX_T* box, const char* path) {
  // Names longer than kPicboxPpngNameMax characters are refused before any file is opened.
  if (std::strlen(path) > kPicboxPpngNameMax) {
    debug_printf("filename too long!\r\n");
    return -1;
  }
  void* px = nullptr;
  uint32_t w = 0, h = 0;
  // Four bytes per pixel. A missing file (-2) is logged with its name; short or oversized files
  // are logged generically. All of these cases return -1 with nothing allocated.
  const int rc = read_picture(path, 4, &px, &w, &h);
  if (rc == -2) {
    debug_printf("no such file as: %s\r\n", path);
    return -1;
  }
  if (rc != 0) {
    debug_printf(">picbox:Cannot Read the Image File!@%d\n", __LINE__);
    return -1;
  }
  // The name is copied only once the pixels are in hand. If the copy fails, the pixels are freed,
  // so the box is left holding nothing.
  box->fname = copy_name(path);
  if (!box->fname) {
    mem_free(px);
    return -1;
  }
  box->buffer = px;
  box->width = static_cast<int32_t>(w);
  box->height = static_cast<int32_t>(h);
  box->format = PICBOX_RGBA;
  return 0;
}

int load_jpg(PICTUREBOX_T* box, const char* path) {
  if (std::strlen(path) > kPicboxJpgNameMax) {
    debug_printf("filename too long!\r\n");
    return -1;
  }
  // The name must be stored first, because picturebox_load_bin derives the ".bin" path from
  // box->fname.
  box->fname = copy_name(path);
  if (!box->fname) return -1;
  box->format = PICBOX_RGB565;
  // A ".bin" already beside the ".jpg" is used as it is. Only when that load fails is the JPEG
  // decoded into the ".bin", given the box size, and then read back.
  if (picturebox_load_bin(box) == 0) return 0;
  const std::string bin = bin_name_of(path);
  debug_printf("do_image_convert...\r\n");
  debug_printf("output file will be named as:%s\r\n", bin.c_str());
  int w = 0, h = 0;
  if (Jpeg_Decompress_File(path, bin.c_str(), box->box_width, box->box_height, &w, &h) != 0) {
    // On any failure the name and any pixels are released, so the box is empty and picturebox_new
    // can free it.
    picturebox_free_image(box);
    return -1;
  }
  debug_printf("JPEG decompressed done!!!\r\n\r\n");
  debug_printf("width = %d, height = %d\r\n", w, h);
  if (picturebox_load_bin(box) != 0) {
    picturebox_free_image(box);
    return -1;
  }
  return 0;
}

}  // namespace

PICTUREBOX_T* picturebox_new(const char* path, int box_width, int box_height) {
  void* mem = mem_new("picbox", sizeof(PICTUREBOX_T));
  if (!mem) return nullptr;
  auto* box = new (mem) PICTUREBOX_T{};
  box->type = WIDGET_PICTUREBOX;
  box->box_width = box_width;
  box->box_height = box_height;
  box->visible = 1;
  // LCD_COLOR_KEY stands for "no colour key", so picturebox_draw takes the plain area path for
  // such a box until key is changed.
  box->key = LCD_COLOR_KEY;
  box->mode = 0;
  box->format = PICBOX_RGB565;
  box->set_image = picturebox_set_image;
  box->draw = picturebox_draw;
  if (!path) {
    debug_printf("picturebox_new: file = NULL!\r\n");
  } else if (box->set_image(box, path) != 0) {
    picturebox_free_image(box);
    mem_free(box);
    return nullptr;
  }
  widget_count_up(picturebox_count);
  return box;
}

void picturebox_free_image(PICTUREBOX_T* box) {
  if (!box) return;
  mem_free(box->fname);
  mem_free(box->buffer);
  // Resetting the pointers and sizes means a later draw or set_image sees an empty box rather than
  // freed blocks.
  box->fname = nullptr;
  box->buffer = nullptr;
  box->width = box->height = 0;
}

int picturebox_set_image(PICTUREBOX_T* box, const char* path) {
  if (!box) return -1;
  // The old picture is released first. A failed load therefore leaves the box empty, not showing
  // its previous picture.
  picturebox_free_image(box);
  if (!path) return 0;
  const char* dot = std::strrchr(path, '.');
  // An empty path or one without a dot gives -1. The extension is the text after the last dot,
  // compared case-sensitively.
  if (!*path || !dot) return -1;
  const char* ext = dot + 1;
  if (std::strcmp(ext, "ppng") == 0) return load_ppng(box, path);
  if (std::strcmp(ext, "jpg") == 0) return load_jpg(box, path);
  // Any other extension, including upper-case ones, returns 0 with the box left empty.
  return 0;
}

int picturebox_load_bin(PICTUREBOX_T* box) {
  if (!box || !box->fname) {
    debug_printf("filename is NULL!\r\n");
    return -1;
  }
  // The same limit as load_jpg applies, since fname here is the ".jpg" name from which the ".bin"
  // name is derived.
  if (std::strlen(box->fname) > kPicboxJpgNameMax) {
    debug_printf("filename too long!\r\n");
    return -1;
  }
  const std::string bin = bin_name_of(box->fname);
  void* px = nullptr;
  uint32_t w = 0, h = 0;
  const int rc = read_picture(bin.c_str(), 2, &px, &w, &h);
  if (rc == -2) {
    debug_printf("no such file as: %s\r\n", bin.c_str());
    return -1;
  }
  if (rc != 0) {
    debug_printf(">picbox:Cannot Read the Image File!\n");
    return -1;
  }
  // The old buffer is replaced only after the new picture has been fully read, so a failed load
  // keeps whatever the box held before.
  mem_free(box->buffer);
  box->buffer = px;
  box->width = static_cast<int32_t>(w);
  box->height = static_cast<int32_t>(h);
  return 0;
}

int picturebox_draw(PICTUREBOX_T* box) {
  if (!box || box->visible <= 0) return 0;
  if (!box->buffer) return -1;
  if (box->format == PICBOX_RGB565) {
    const auto* px = static_cast<const uint16_t*>(box->buffer);
    if (box->mode == 0) {
      // Without a colour key, the picture is drawn into the area bounded by row + box_height and
      // col + box_width. With a key, it is drawn with box->key passed to the keyed draw. Mode 1
      // uses the clipped draw; any other RGB565 mode draws nothing and returns 0.
      if (box->key == LCD_COLOR_KEY)
        lcd_draw_bitmap_area(box->row, box->col, box->row + box->box_height,
                             box->col + box->box_width, box->height, box->width, px);
      else
        lcd_draw_bitmap_key(box->row, box->col, box->height, box->width, px, box->key);
    } else if (box->mode == 1) {
      lcd_draw_bitmap_clip(box->row, box->col, box->height, box->width, px);
    }
    return 0;
  }
  const auto* px = static_cast<const uint8_t*>(box->buffer);
  // RGBA pictures use the bottom-right-anchored draw in mode 3 and the plain RGBA draw in every
  // other mode.
  if (box->mode == 3)
    lcd_draw_rgba_end(box->row, box->col, box->height, box->width, px);
  else
    lcd_draw_rgba(box->row, box->col, box->height, box->width, px);
  return 0;
}

int picturebox_delete(PICTUREBOX_T* box) {
  if (!box) {
    debug_printf("picturebox_delete\r\n");
    return -1;
  }
  picturebox_free_image(box);
  mem_free(box);
  widget_count_down(picturebox_count, "picturebox_delete", __LINE__);
  return 0;
}

PICTUREBOX_T* lang_picture_new(const char* name, int row, int col) {
  char path[128];
  // snprintf cuts the path at 127 characters. A NULL name gives ".../.ppng", which then fails to
  // load, so NULL is returned.
  std::snprintf(path, sizeof path, "./Resources/img/%s/%s.ppng",
                localcfg_get(&LocalCfg_T::Language) == 6 ? "chinese" : "english", name ? name : "");
  // The box size is 0 x 0 because a ".ppng" load does not use box_width or box_height.
  PICTUREBOX_T* box = picturebox_new(path, 0, 0);
  if (box) {
    box->row = row;
    box->col = col;
  }
  return box;
}

PICTUREBOX_T* lang_picture_new_centered(const char* name, int middle) {
  PICTUREBOX_T* box = lang_picture_new(name, 0, 0);
  if (!box) return nullptr;
  // For example, a picture 200 wide gets col 140, so it spans 140 to 340 around column 240. A
  // middle picture 100 tall gets row 86.
  box->col = 240 - box->width / 2;
  if (middle) {
    debug_printf("width = %d\r\n", box->width);
    debug_printf("height = %d\r\n", box->height);
    box->row = 136 - box->height / 2;
  } else {
    box->row = 58 - box->height / 2;
  }
  return box;
}
