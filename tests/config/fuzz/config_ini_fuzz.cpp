// Fuzz target: "./config.ini" as found on a station's flash (any bytes, any length) goes
// through the start-up load. Whatever it holds, the station ends with a 1264-byte record on
// disk, a record that matches the file where the file had the right size, and the damaged
// file kept aside otherwise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "runtime/local_config.h"
#include "runtime/log.h"
#include "support/test_root.h"

namespace {

std::vector<uint8_t> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TestRoot& sandbox() {
  static std::unique_ptr<TestRoot> root = [] {
    auto r = std::make_unique<TestRoot>();
    std::ofstream(r->working() + "/Vorn") << "program";
    return r;
  }();
  return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sandbox();
  std::filesystem::remove("config.ini.bad");
  {
    std::ofstream out("config.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  LocalCfg = LocalCfg_T{};
  local_config_init();
  log_set_dbg_switch(0);
  log_set_log_switch(0);

  std::vector<uint8_t> file = slurp("config.ini");
  if (file.size() != kLocalCfgSize) std::abort();
  std::vector<uint8_t> record(kLocalCfgSize);
  localcfg_encode(LocalCfg, std::span<uint8_t, kLocalCfgSize>(record.data(), kLocalCfgSize));
  // Texts always end inside their field.
  if (LocalCfg.Public_Pwd[19] != 0 || LocalCfg.Project_Pwd[19] != 0 ||
      LocalCfg.Welcome_Text[999] != 0 || LocalCfg.Version[25] != 0)
    std::abort();
  if (LocalCfg.Broadcast_IP != std::array<uint8_t, 4>{255, 255, 255, 255}) std::abort();
  if (size == kLocalCfgSize) {
    // Loaded as it was, apart from the repaired broadcast address and text ends.
    for (size_t i = 0; i < kLocalCfgSize; ++i) {
      bool repaired = (i >= 0x2E && i < 0x32) || i == 0x50 + 19 || i == 0x64 + 19 ||
                      i == 0x8C + 999 || i == 0x48C + 25;
      if (!repaired && record[i] != data[i]) std::abort();
    }
    if (std::filesystem::exists("config.ini.bad")) std::abort();
  } else {
    std::vector<uint8_t> bad = slurp("config.ini.bad");
    if (bad.size() != size || (size > 0 && std::memcmp(bad.data(), data, size) != 0)) std::abort();
    if (record != file) std::abort();
  }
  return 0;
}
