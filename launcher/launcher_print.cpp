// The launcher's console output.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "launcher/launcher.h"

void launcher_printf(const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  size_t len = n < static_cast<int>(sizeof text) ? static_cast<size_t>(n) : sizeof text - 1;
  // One write per message: the children print to the same console, and a message split
  // in two would let their texts land in the middle of it.
  size_t done = 0;
  while (done < len) {
    ssize_t w = write(STDOUT_FILENO, text + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}
