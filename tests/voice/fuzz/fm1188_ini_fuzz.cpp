// Arbitrary bytes as the voice processor's settings file: the reader never takes more than
// 60 pairs, a valid volume table is one of numbers, and the switches stay in their ranges.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/fm1188.h"

namespace {

std::string g_dir;
void remove_dir() {
  std::error_code ec;
  std::filesystem::current_path("/", ec);
  std::filesystem::remove_all(g_dir, ec);
}

bool set_up() {
  // The reader looks for "./Resources/database/fm1188.ini": a working folder of our own.
  char tmpl[] = "/tmp/fm1188-ini-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  std::atexit(remove_dir);
  std::filesystem::current_path(tmpl);
  std::filesystem::create_directories("Resources/database");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = set_up();
  if (!ready) return 0;
  FILE* f = std::fopen(kFm1188IniFile, "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  if (load_fm1188_config() != 0) __builtin_trap();
  const FM1188_CFG_T c = fm1188_config();
  if (c.count < 0 || c.count > kFm1188PairMax) __builtin_trap();
  if (c.volume_ctrl != 0 && c.volume_ctrl != 1) __builtin_trap();
  if (c.power_ctrl != kFm1188PowerMcu && c.power_ctrl != kFm1188PowerSoc &&
      c.power_ctrl != kFm1188PowerNone)
    __builtin_trap();
  return 0;
}
