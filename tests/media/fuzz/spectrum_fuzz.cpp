// Arbitrary audio blocks through the test view: decode, FFT and drawing into the back buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gui/lcd.h"
#include "media/spectrum_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    lcd_spectrum_install();
    vpost.refresh = nullptr;
    Fft_Init();
    Spectrum_Init();
    return true;
  }();
  (void)once;
  // Blocks of 512 bytes; a short tail is padded with silence as a short read would leave it.
  for (size_t off = 0; off < size || off == 0; off += 512) {
    uint8_t block[512];
    std::memset(block, 0xD5, sizeof block);
    const size_t n = size > off ? std::min<size_t>(512, size - off) : 0;
    if (n) std::memcpy(block, data + off, n);
    Alaw_Decode_Block(block, 128);
    Spectrum_Draw();
    if (size == 0) break;
  }
  return 0;
}
