// Fuzz target: console command lines, both whole (parser, number parser, system commands)
// and character by character through the line editor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/console.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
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
