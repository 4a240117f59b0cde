// The audio test view: A-law expansion from the G.711 rule, the integer FFT against a
// floating-point DFT, and what a frame puts on the screen (drawn by the display's own
// primitives into the back buffer) for silence, tones across the axis and a loud block
// followed by silence.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "board/sim_audio.h"
#include "gui/font.h"
#include "gui/lcd.h"
#include "media/spectrum_view.h"

namespace {

using Block = std::vector<uint8_t>;

constexpr uint16_t kGreen = 0x07E0, kRed = 0xF800, kBlue = 0x001F, kWhite = 0xFFFF;

// 512 bytes of A-law: a sine of hz at 8000 samples a second, level 0..1 of full scale.
Block tone(double hz, double level) {
  Block b(512);
  for (size_t n = 0; n < b.size(); ++n)
    b[n] = board_alaw_encode(
        static_cast<int16_t>(std::lround(level * 32000 * std::sin(2 * M_PI * hz * n / 8000))));
  return b;
}

class SpectrumView : public ::testing::Test {
 protected:
  void SetUp() override {
    lcd_spectrum_install();
    vpost.refresh = nullptr;
    Fft_Init();
    Spectrum_Init();
  }
  void TearDown() override { spectrum_set_lcd(nullptr); }

  SPECTRUM_FRAME_T frame(const Block& b) {
    Alaw_Decode_Block(b.data(), 128);
    Spectrum_Draw();
    SPECTRUM_FRAME_T f{};
    spectrum_last_frame(&f);
    return f;
  }
  static uint16_t px(int row, int col) { return lcd_back_buffer()[row * LCD_WIDTH + col]; }
  static int count(int top, int left, int bottom, int right, uint16_t c) {
    int n = 0;
    for (int r = top; r < bottom; ++r)
      for (int col = left; col < right; ++col) n += px(r, col) == c;
    return n;
  }
};

// Hand-worked from the expansion rule: XOR 0x55, segment bits 4-6, mantissa << 4, bit 7
// the sign.
TEST(Alaw, ExpansionTable) {
  const struct {
    uint8_t byte;
    int16_t value;
  } cases[] = {
      {0xD5, 8},       {0x55, -8},      // segment 0, mantissa 0: silence
      {0xD4, 24},      {0xDA, 248},     // segment 0, mantissa 1 and 15
      {0xC5, 264},     {0xCA, 504},     // segment 1: + 0x108
      {0xF5, 528},     {0xE5, 1056},    // segments 2 and 3: shifted
      {0xAA, 32256},   {0x2A, -32256},  // segment 7, mantissa 15: full scale
      {0x80, 5504},    {0x00, -5504},
  };
  for (const auto& c : cases) EXPECT_EQ(alaw_expand(c.byte), c.value) << int(c.byte);
  // Every byte agrees with the simulated codec's own decoder, and is odd-symmetric.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(alaw_expand(uint8_t(b)), board_alaw_decode(uint8_t(b))) << b;
    EXPECT_EQ(alaw_expand(uint8_t(b)), -alaw_expand(uint8_t(b ^ 0x80))) << b;
  }
}

TEST_F(SpectrumView, DecodesTheFirst128BytesOfTheBlock) {
  Block b(512, 0x55);
  for (int n = 0; n < 128; ++n) b[n] = (n % 2) ? 0xAA : 0xD5;
  const SPECTRUM_FRAME_T f = frame(b);
  for (int n = 0; n < 128; ++n) EXPECT_EQ(f.samples[n], (n % 2) ? 32256 : 8) << n;
}

// The Q10 transform of a full-scale block stays within a few per cent of the exact DFT; a
// 32-bit product would overflow and land far off.
TEST_F(SpectrumView, FftMatchesTheDftAtFullScale) {
  const Block cases[] = {Block(512, 0xAA), tone(500, 1.0), tone(1500, 1.0), tone(125, 0.3)};
  for (const Block& b : cases) {
    Alaw_Decode_Block(b.data(), 128);
    SPECTRUM_FRAME_T f{};
    spectrum_last_frame(&f);
    int32_t re[128], im[128];
    spectrum_fft(re, im);
    for (int k = 0; k < 64; ++k) {
      std::complex<double> x = 0;
      for (int n = 0; n < 128; ++n) x += double(f.samples[n]) * std::polar(1.0, -2 * M_PI * k * n / 128);
      const double tol = 0.02 * 128 * 32256 / 8 + 64;
      EXPECT_NEAR(re[k], x.real(), tol) << "bin " << k;
      EXPECT_NEAR(im[k], x.imag(), tol) << "bin " << k;
    }
  }
  Alaw_Decode_Block(Block(512, 0xAA).data(), 128);
  int32_t re[128], im[128];
  spectrum_fft(re, im);
  EXPECT_EQ(re[0], 128 * 32256);
}

TEST_F(SpectrumView, SilenceDrawsNoBarsAndAFlatWaveform) {
  const SPECTRUM_FRAME_T f = frame(Block(512, kAlawSilence));
  EXPECT_EQ(f.max_magnitude, 8192u);
  EXPECT_EQ(f.wave_amplitude, 1024);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(f.height[k], 0) << k;
  EXPECT_EQ(count(0, 0, 130, LCD_WIDTH, kGreen), 0);
  // The trace lies on the zero line (which is drawn over it): no blue pixel anywhere.
  EXPECT_EQ(count(0, 0, LCD_HEIGHT, LCD_WIDTH, kBlue), 0);
  EXPECT_EQ(px(210, 100), kSpectrumZeroColour);
  // The frames of both halves (the station's line leaves out its end point).
  for (int col = 19; col < 468; ++col) EXPECT_EQ(px(131, col), kWhite) << col;
  for (int row = 29; row < 131; ++row) EXPECT_EQ(px(row, 19), kWhite) << row;
  for (int col = 19; col < 461; ++col) EXPECT_EQ(px(261, col), kWhite) << col;
  EXPECT_EQ(px(139, 19), kWhite);  // a long tick: rows 132-139
  EXPECT_NE(px(140, 19), kWhite);
  EXPECT_EQ(px(136, 75), kWhite);  // a short one: rows 132-136
  EXPECT_NE(px(137, 75), kWhite);
  EXPECT_GT(count(10, 19, 26, 110, kSpectrumTitleBg), 100);   // " Spectrum "
  EXPECT_GT(count(160, 23, 176, 114, kSpectrumTitleBg), 100);  // " Waveform "
  EXPECT_GT(count(140, 236, 156, 260, 0xFFE0), 10);            // "2k"
}

// The frequency axis as drawn: 8000 samples a second carry tones up to 4 kHz, so the nine
// ticks from column 19 to column 467 run from 0 to 4 kHz, labelled "0" to "4k" below every
// second one (112 columns to the kilohertz).
int axis_column(double hz) { return 19 + static_cast<int>(std::lround(hz * 112 / 1000)); }

// True when text is drawn in the view's label style with its top-left corner at (row, col)
// of the frame: the text is drawn alone into the back buffer and every glyph pixel compared.
bool frame_has_label(const std::vector<uint16_t>& frame, int row, int col, const char* text) {
  constexpr uint16_t kYellow = 0xFFE0;
  const FONT_ATTR_T style{0, kYellow, 0x9999, 1};
  lcd_fill_screen(0);
  lcd_draw_text(0, 0, text, &style);
  int pixels = 0;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; ++c) {
      if (lcd_back_buffer()[r * LCD_WIDTH + c] != kYellow) continue;
      ++pixels;
      if (frame[(row + r) * LCD_WIDTH + col + c] != kYellow) return false;
    }
  return pixels > 4;
}

TEST_F(SpectrumView, TheAxisReadsZeroToFourKilohertz) {
  frame(Block(512, kAlawSilence));
  const std::vector<uint16_t> shown(lcd_back_buffer(), lcd_back_buffer() + LCD_PIXELS);
  const struct {
    int col;
    const char* text;
  } labels[] = {{18, "0"}, {124, "1k"}, {236, "2k"}, {348, "3k"}, {460, "4k"}};
  for (const auto& l : labels) {
    EXPECT_TRUE(frame_has_label(shown, 140, l.col, l.text)) << l.text;
  }
  for (const char* wrong : {"8k", "6k"})
    for (const auto& l : labels) EXPECT_FALSE(frame_has_label(shown, 140, l.col, wrong)) << wrong;
}

// A tone shows as the tallest bar right above its place on the axis, across the whole
// range the axis names: nothing of it folds onto another bar.
TEST_F(SpectrumView, AToneShowsAtItsFrequencyOnTheAxis) {
  for (double hz : {250.0, 500.0, 1000.0, 2000.0, 3000.0, 3750.0}) {
    frame(tone(hz, 0.5));
    // The columns of the tallest green bar, read from the back buffer.
    int top_row = kSpectrumBarBase + 1, first = -1, last = -1;
    for (int col = 20; col < 468; ++col)
      for (int row = 30; row < top_row; ++row)
        if (px(row, col) == kGreen) {
          top_row = row;
          first = col;
          break;
        }
    for (last = first; last + 1 < LCD_WIDTH && px(top_row, last + 1) == kGreen;) ++last;
    ASSERT_GE(first, 0) << hz << " Hz shows no bar";
    EXPECT_LE(top_row, kSpectrumBarBase - 90) << hz;
    const double centre = (first + last) / 2.0;
    EXPECT_NEAR(centre, axis_column(hz), 4.0) << hz << " Hz";
  }
}

TEST_F(SpectrumView, A2kHzTonePeaksAtBar32) {
  const SPECTRUM_FRAME_T f = frame(tone(2000, 0.5));
  int best = 1;
  for (int k = 1; k < 64; ++k)
    if (f.magnitude[k] > f.magnitude[best]) best = k;
  EXPECT_EQ(best, 32);
  EXPECT_EQ(f.height[32], 100);
  // Bar 32 fills columns 237-242 from row 30 to 130; its neighbours' columns stay dark.
  for (int col = 237; col <= 242; ++col) {
    EXPECT_EQ(px(31, col), kGreen) << col;
    EXPECT_EQ(px(130, col), kGreen) << col;
  }
  EXPECT_NE(px(60, 236), kGreen);
  EXPECT_NE(px(60, 243), kGreen);
  for (int col = 237; col <= 242; ++col) EXPECT_EQ(px(30, col), kRed) << col;  // the peak
  EXPECT_NE(px(30, 243), kRed);
  // A tone of this level swings the trace away from the zero line.
  EXPECT_GT(count(160, 20, 260, 460, kBlue), 200);
}

TEST_F(SpectrumView, PeaksHoldFiveFramesThenFallFiveRows) {
  frame(tone(2000, 0.5));
  SPECTRUM_FRAME_T f{};
  spectrum_last_frame(&f);
  ASSERT_EQ(f.peak_row[32], 30);
  const Block quiet(512, kAlawSilence);
  std::vector<int> rows;
  for (int i = 0; i < 24; ++i) rows.push_back(frame(quiet).peak_row[32]);
  const std::vector<int> want = {30, 30, 30, 30, 30, 35, 40, 45, 50, 55, 60, 65,
                                 70, 75, 80, 85, 90, 95, 100, 105, 110, 115, 120, 125};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(frame(quiet).peak_row[32], 130);
  EXPECT_EQ(frame(quiet).peak_row[32], 130);
  for (int col = 237; col <= 242; ++col) EXPECT_EQ(px(130, col), kRed) << col;
  EXPECT_EQ(count(0, 237, 130, 243, kRed), 0);
}

TEST_F(SpectrumView, InitPutsEveryPeakAtRow30) {
  frame(tone(2000, 0.5));
  Spectrum_Init();
  SPECTRUM_FRAME_T f{};
  spectrum_last_frame(&f);
  for (int k = 1; k < 64; ++k) {
    EXPECT_EQ(f.peak_row[k], 30);
    EXPECT_EQ(f.hold[k], 0);
  }
}

}  // namespace
