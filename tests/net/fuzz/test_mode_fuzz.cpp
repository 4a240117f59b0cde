// Arbitrary texts of port 8400 through the parser and the sub-command builder.
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/test_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kTestModeRecvSize) size = kTestModeRecvSize;
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size) std::memcpy(text.get(), data, size);
  text[size] = '\0';
  TEST_MODE_CMD_T up;
  if (test_mode_parse(text.get(), &up) != 0) return 0;
  uint8_t out[kTestModeSubMax];
  (void)test_mode_subcommand(up, out);
  (void)test_mode_is_entry(up);
  return 0;
}
