// The audio test view: a live spectrum with peak-hold bars over a waveform, drawn over the
// whole screen once per 512-byte A-law block by the loop-test threads.
//
// The first 128 samples of a block of 8000 Hz A-law (16 ms) are run through a 128-point
// integer FFT with Q10 twiddles and drawn: 63 bars of 62.5 Hz each over the axis "0" to "4k"
// (bar 16 is 1 kHz, bar 48 is 3 kHz; 4 kHz is the highest tone 8000 samples a second carry),
// a red peak marker per bar that holds 5 frames and then falls 5 rows a frame, and the 111
// first samples joined as a waveform. Every sample is taken: a thinned block would fold the
// tones above its own half rate onto lower bars.
//
// The view's arrays are module globals: one test thread uses them at a time. The drawing
// goes through the display operations the screens install (this folder cannot draw itself);
// without them the analysis still runs and nothing is drawn.
#pragma once

#include <cstdint>

constexpr int kSpectrumPoints = 128;
constexpr int kSpectrumBars = 64;  // bars 1..63 drawn; 0 is the constant part

// Colours and rows of the view (RGB565; rows of the 480x272 screen).
constexpr uint16_t kSpectrumBarColour = 0x07E0;
constexpr uint16_t kSpectrumPeakColour = 0xF800;
constexpr uint16_t kSpectrumWaveColour = 0x001F;
constexpr uint16_t kSpectrumZeroColour = 0x8430;  // RGB 0x878787
constexpr uint16_t kSpectrumTitleBg = 0x051F;
constexpr int kSpectrumBarBase = 130;  // bars grow upwards from this row
constexpr int kSpectrumWaveZero = 210;

// Display operations of the view: rows before columns; text in a font of the station.
struct SPECTRUM_LCD_T {
  void (*fill_screen)(uint16_t colour);
  void (*draw_line)(int row0, int col0, int row1, int col1, uint16_t colour);
  // bg 0x9999: transparent.
  void (*draw_text)(int row, int col, const char* text, int font, uint16_t fg, uint16_t bg,
                    int spacing);
  void (*refresh)();
};
// Installs the operations (static storage; nullptr: analysis only).
void spectrum_set_lcd(const SPECTRUM_LCD_T* ops);

// Builds the bit-reversal table.
void Fft_Init();
// Every peak row := 30, hold counts and magnitudes := 0.
void Spectrum_Init();
// Decodes the first count bytes of an A-law block into count samples (at most 128).
void Alaw_Decode_Block(const uint8_t* block, int count);
// Analyses the current samples and draws the whole view, then refreshes the display.
void Spectrum_Draw();

// One A-law byte as a 16-bit sample (G.711).
int16_t alaw_expand(uint8_t byte);

// ---- what the last frame showed (tests, benchmarks) ---------------------------------------
struct SPECTRUM_FRAME_T {
  int16_t samples[kSpectrumPoints];     // the decoded block
  uint32_t magnitude[kSpectrumBars];    // per bin, 1..63
  uint32_t max_magnitude;               // M, at least 8192
  int height[kSpectrumBars];            // bar heights in rows
  uint8_t peak_row[kSpectrumBars];
  uint8_t hold[kSpectrumBars];
  int wave_amplitude;                   // A, at least 1024
};
void spectrum_last_frame(SPECTRUM_FRAME_T* out);
// The FFT of the current samples into re/im (128 each), as Spectrum_Draw runs it.
void spectrum_fft(int32_t* re, int32_t* im);
