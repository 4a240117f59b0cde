// The tail of a program's output for a failed wait's message: what it printed last.
#pragma once

#include <cstddef>
#include <string>

// The last `lines` lines of `out` (a final newline ends the last one, and is kept).
inline std::string last_lines(const std::string& out, size_t lines) {
  size_t at = out.size();
  if (at > 0 && out[at - 1] == '\n') --at;
  for (size_t n = 0; n < lines && at > 0; ++n) {
    const size_t nl = out.rfind('\n', at - 1);
    at = nl == std::string::npos ? 0 : nl;
  }
  if (at > 0) ++at;
  return out.substr(at);
}
