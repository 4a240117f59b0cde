// RGB565 screens to PNG files.
#pragma once

#include <cstdint>
#include <string>

// Writes a width x height RGB565 image as an 8-bit RGB PNG. Returns 0 or -1.
int png_write_rgb565(const std::string& path, const uint16_t* pixels, int width, int height);
