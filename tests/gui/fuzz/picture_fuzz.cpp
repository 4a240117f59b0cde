// Picture files fed with arbitrary bytes: the same bytes are read as a ".ppng" (RGBA) and as
// the ".bin" picture beside a ".jpg" (RGB565). Whatever the header says, a picture is either
// refused or loaded with sizes of this screen and all its pixels, drawn without touching
// memory outside it, and freed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "runtime/mem.h"

namespace {

// One sandbox for the whole run (removed at exit), working directory inside it.
struct Sandbox {
  std::string root;
  std::filesystem::path old_cwd;
  Sandbox() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "station-picture-fuzz-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    root = made ? made : "";
    std::error_code ec;
    const std::string work = root + "/mnt/nand1-2/working";
    std::filesystem::create_directories(work + "/Resources/img", ec);
    std::filesystem::create_directories(root + "/sim", ec);
    board_set_root(root);
    old_cwd = std::filesystem::current_path(ec);
    std::filesystem::current_path(work, ec);
    mem_list_init();
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

bool write_file(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

// Loads the picture, checks what was loaded and draws it in every placement mode.
void load_and_draw(const char* name) {
  PICTUREBOX_T* pic = picturebox_new(name, LCD_WIDTH, LCD_HEIGHT);
  if (pic == nullptr) return;
  if (pic->buffer == nullptr || pic->width <= 0 || pic->height <= 0 ||
      pic->width > LCD_WIDTH || pic->height > LCD_HEIGHT)
    __builtin_trap();  // a picture the screen cannot hold was taken
  for (int mode : {0, 1, 3}) {
    pic->mode = mode;
    for (auto [row, col] : {std::pair{0, 0}, std::pair{LCD_HEIGHT, LCD_WIDTH}, std::pair{-5, 470}}) {
      pic->row = row;
      pic->col = col;
      pic->draw(pic);
    }
  }
  picturebox_delete(pic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sandbox();
  const uint32_t blocks = mem_live_blocks();
  if (write_file("./Resources/img/f.ppng", data, size)) load_and_draw("./Resources/img/f.ppng");
  // No ".jpg" exists: only the ".bin" beside it is read (the conversion finds nothing).
  if (write_file("./Resources/img/f.bin", data, size)) load_and_draw("./Resources/img/f.jpg");
  if (mem_live_blocks() != blocks) __builtin_trap();  // a picture outlived its box
  if (picturebox_count.load() != 0) __builtin_trap();
  return 0;
}
