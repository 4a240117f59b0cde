// Fuzz target: arbitrary settings-file contents through the INI reader and writer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/ini.h"

namespace {

// The path is made once per process: mkstemp creates the file, its descriptor is closed so fopen
// can reopen it each run, and atexit unlinks it.
std::string scratch_file() {
  static std::string path = [] {
    std::string tmpl = "/tmp/ini-fuzz-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) abort();
    close(fd);
    // A lambda given to atexit cannot capture anything, so the path is kept in a static it can
    // still reach.
    static std::string keep = tmpl;
    atexit([] { unlink(keep.c_str()); });
    return tmpl;
  }();
  return path;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch_file();
  put(path, data, size);
  char value[kIniValueSize];
  for (const char* section : {"pwd", "a", "", "FM1188"})
    for (const char* key : {"public_pwd", "k", "", "language"}) {
      int rc = ini_get_value(path.c_str(), section, key, value);
      // A value that reads back successfully longer than kIniLineMax could not have come from one
      // line, so the fuzzer aborts on it.
      if (rc == 0 && std::string(value).size() > static_cast<size_t>(kIniLineMax)) abort();
    }
  static char names[16][kIniValueSize];
  static char values[16][kIniValueSize];
  int n = ini_get_sections(path.c_str(), names, 16);
  if (n > 0) {
    ini_get_section_values(path.c_str(), names[0], values, 16);
    ini_set_value(path.c_str(), names[0], "fuzz_key", "fuzz value");
    ini_get_value(path.c_str(), names[0], "fuzz_key", value);
  }
  // The input is written back first, so the new-section write starts from the fuzzed bytes, not
  // from the file just changed.
  put(path, data, size);
  ini_set_value(path.c_str(), "new section", "k", "v");
  return 0;
}
