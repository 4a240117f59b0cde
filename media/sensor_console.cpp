// The sensor register console (see gpio_ctrl.h).
#include <cstdio>

#include "media/gpio_ctrl.h"
#include "runtime/console.h"
#include "runtime/log.h"

namespace {

// A decimal number, or "0X" with upper-case hexadecimal digits, of at most 255.
bool parse_byte(const char* word, uint8_t* out) {
  unsigned long v = 0;
  if (console_str2num(word, &v) != 0 || v > 0xFF) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

int thread_stdin_step(FILE* in) {
  char reg[32];
  char val[32];
  if (in == nullptr || std::fscanf(in, "%31s %31s", reg, val) != 2) return -1;
  uint8_t pair[2];
  if (!parse_byte(reg, &pair[0]) || !parse_byte(val, &pair[1])) {
    debug_printf("input error...\r\n");
    return 0;
  }
  auto write = gpio_hooks().video_set_sensor_regs;
  if (write == nullptr || write(1, pair) != 0) return 0;
  return 1;
}

void* thread_stdin(void*) {
  while (thread_stdin_step(stdin) >= 0) {
  }
  return nullptr;
}
