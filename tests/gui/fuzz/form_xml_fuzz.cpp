// Layout loader fed with arbitrary layout files: whatever the file holds, the loader adds
// well-formed textboxes or nothing, and the form frees all of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/lcd.h"
#include "runtime/mem.h"

namespace {

// One sandbox for the whole run (removed at exit), working directory inside it.
struct Sandbox {
  std::string root;
  std::filesystem::path old_cwd;
  Sandbox() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "station-formxml-fuzz-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    root = made ? made : "";
    std::error_code ec;
    const std::string work = root + "/mnt/nand1-2/working";
    std::filesystem::create_directories(work + "/Resources/xml", ec);
    std::filesystem::create_directories(work + "/Resources/img", ec);
    std::filesystem::create_directories(root + "/tmp", ec);
    std::filesystem::create_directories(root + "/sim", ec);
    board_set_root(root);
    old_cwd = std::filesystem::current_path(ec);
    std::filesystem::current_path(work, ec);
    // The forms' background.
    FILE* f = std::fopen("./Resources/img/bg.bin", "wb");
    if (f) {
      static const uint8_t zero[LCD_FRAME_BYTES] = {};
      std::fwrite(zero, 1, sizeof zero, f);
      std::fclose(f);
    }
    mem_list_init();
  }
  ~Sandbox() {
    form_xml_reset();
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sandbox();
  FILE* f = std::fopen("./Resources/xml/form.xml", "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  form_xml_reset();

  const uint32_t blocks = mem_live_blocks();
  FORM_T* form = form_new("./Resources/img/bg.bin");
  if (!form) return 0;
  for (const char* name : {"win_home", "win_root", "win_t", "textbox"}) form_load_window(name, form);
  form_paint(form);
  form_delete(form);
  if (mem_live_blocks() != blocks) __builtin_trap();  // a textbox outlived its form

  int values[4];
  int count = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  get_param_from_string(text.c_str(), 4, values, &count);
  if (count < 0 || count > 4) __builtin_trap();
  return 0;
}
