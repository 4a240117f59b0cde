// A JPEG picture decoded and saved as a PNG file.
#pragma once

#include <cstdint>
#include <vector>

// Decodes jpg and writes it to out as an 8-bit RGB PNG; prints "OUT: WxH" on success, why
// not on the error output otherwise. Returns 0 or 1.
int jpeg_to_png(const std::vector<uint8_t>& jpg, const char* out);
