// The station's version texts: the application text (customisable prefix, build and date)
// and the MCU text made from what the MCU reported about itself. The version screen and the
// network version answers show them.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills app and mcu (each NUL-terminated, cut to its size - 1 characters).
void get_version_strings(char* app, size_t app_size, char* mcu, size_t mcu_size);

// The MCU text of a prefix and what the MCU reported: firmware version byte, reader kind
// (12 IC card reader, 13 ID card reader) and the firmware date (two-digit year, month, day).
void version_mcu_text(const char* prefix, uint8_t version, uint8_t reader, const uint8_t date[3],
                      char* out, size_t size);
