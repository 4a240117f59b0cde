// Fuzz target: console command lines, both whole (parser, number parser, system commands)
// and character by character through the line editor.
//
// The settings row reaches every numbered setting, among them the factory reset and the
// reboot: they run on a throw-away station root (so the settings file they save lands there,
// next to the "./Vorn" of a station's working directory), every question is answered "yes",
// and the end of the program and the reboot are stood in for, so the fuzzer goes on.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"
#include "runtime/console.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

std::string g_root;

void make_root() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "console-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_root = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
  fs::create_directories(g_root + "/mnt/nand1-2/working/Resources/img");
  board_set_root(g_root);
  fs::current_path(g_root + "/mnt/nand1-2/working");
  std::ofstream("./Vorn") << "program";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    make_root();
    LocalCfgHooks h{};
    h.messagebox_run = [](int, int, int, int) { return 0; };  // "yes"
    h.end_program = [](int) {};
    local_config_set_hooks(h);
    sys_reboot_set_hook([] {});
    log_set_dbg_switch(kDbgSwitchOn);  // the prints run too, arguments and all
    console_init();
    return true;
  }();
  (void)ready;
  std::string line(reinterpret_cast<const char*>(data), size);
  std::string text = line.c_str();  // up to the first NUL, as a C caller would pass it
  unsigned long v = 0;
  console_str2num(text.c_str(), &v);
  console_str2num_nocase(text.c_str(), &v);
  console_parse(text.c_str());
  usmart_proc(text.c_str());
  for (char c : line) console_rx_char(c);
  console_rx_char('\r');
  usmart_scan();
  console_init();
  return 0;
}
