// The settings menu walked over an arbitrary menu.xml: the menu window's own operations
// (create, keys, leave) run on this thread without a screen, as the window manager would
// run them, and the radio and volume commands run between the keys.
//
// Input: [0] station kind selector; [1] number of keys k; [2, 2 + k) keys, each taken modulo
// "sw#*rtv"; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "runtime/console.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

std::string g_root;

bool set_up() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "menu-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_root = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  fs::create_directories(g_root + "/mnt/nand1-2/working/Resources/xml");
  fs::create_directories(g_root + "/sim");
  board_set_root(g_root);
  fs::current_path(g_root + "/mnt/nand1-2/working");
  mem_list_init();
  destructor_list_init();
  console_init();
  test_xml_console_bind();
  menugui_register(&win_test_xml);
  return true;
}

void key(char k) {
  qv_msg m{};
  m.type = MSG_KEY;
  m.length = 1;
  m.buf = &k;
  next_window.store(nullptr);
  win_test_xml.on_run(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < 2) return 0;
  static const uint8_t kKinds[4] = {'2', 0x13, '1', 0};
  LocalCfg.device_tpye = kKinds[data[0] & 3];
  LocalCfg.Language = (data[0] & 4) ? 6 : 0;
  const size_t k = std::min<size_t>(data[1], size - 2);
  {
    std::ofstream f("./Resources/xml/menu.xml", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 2 + k), static_cast<std::streamsize>(size - 2 - k));
  }
  set_menu_mode(0);
  load_menu_xml();
  win_test_xml.on_create(nullptr);
  static const char kKeys[] = "sw#*rtv";
  for (size_t i = 0; i < k; ++i) {
    const char c = kKeys[data[2 + i] % 7];
    if (c == 'r') {
      on_radio_checked();
      continue;
    }
    if (c == 't' || c == 'v') {
      (c == 't' ? talk_selection : vol_selection)(static_cast<char>(data[2 + i] % 5));
      continue;
    }
    key(c);
    const int mode = get_menu_mode();
    if (mode == 0) continue;
    win_test_xml.on_destroy();
    if (mode == 3) break;
    if (mode == 1 && c != '#') continue;
    win_test_xml.on_create(&win_test_xml);
  }
  // Whatever is left goes as on the idle return.
  destructor_unregister_all();
  set_menu_mode(0);
  return 0;
}
