// Spectrum and waveform test view.
#include "media/spectrum_view.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// N is 128: the FFT size, the 7-bit range of g_bitrev and the length of every per-point array.
constexpr int N = kSpectrumPoints;
constexpr int kTwiddles = N / 2;
// Twiddles are scaled by 1024, so cos(pi/4) is stored as 724 and each product is divided by 1024
// again after the multiply.
constexpr int kQ = 1024;  // Q10 twiddles
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kYellow = 0xFFE0;
constexpr uint16_t kBlack = 0x0000;
constexpr uint16_t kTransparent = 0x9999;
constexpr uint8_t kPeakStart = 30;
constexpr int kPeakHold = 5;
constexpr int kPeakFall = 5;
constexpr int kBarRows = 100;          // a bar of magnitude M is 100 rows high
// Floor of the bar scale: with no bin above 8192, a magnitude of 4096 gives 4096 * 100 / 8192 = 50
// rows, so a quiet block is not stretched to full height.
constexpr uint32_t kMagnitudeFloor = 8192;
constexpr int kWaveFloor = 1024;
constexpr int kWaveRows = 50;          // a sample of amplitude A is 50 rows off the zero line
constexpr int kWaveSamples = 111;      // columns 20 .. 459

std::atomic<const SPECTRUM_LCD_T*> g_lcd{nullptr};

struct Twiddles {
  std::array<int16_t, kTwiddles> cos{}, sin{};
  Twiddles() {
    for (int k = 0; k < kTwiddles; ++k) {
      const double a = 2.0 * M_PI * k / N;
      cos[k] = static_cast<int16_t>(std::lround(std::cos(a) * kQ));
      sin[k] = static_cast<int16_t>(std::lround(std::sin(a) * kQ));
    }
  }
};
const Twiddles& twiddles() {
  static const Twiddles t;
  return t;
}

// Module state: one test thread at a time.
std::array<int16_t, N> g_samples{};
std::array<int32_t, N> g_re{}, g_im{};
std::array<uint8_t, N> g_bitrev{};
std::array<uint32_t, kSpectrumBars> g_mag{};
uint32_t g_max = 0;
std::array<int, kSpectrumBars> g_height{};
std::array<uint8_t, kSpectrumBars> g_peak{};
std::array<uint8_t, kSpectrumBars> g_hold{};
int g_wave_amp = kWaveFloor;

// In-place radix-2 decimation in time over g_re/g_im, reading g_samples through g_bitrev, so
// Fft_Init must have run first; with an unbuilt table every point would take sample 0.
void fft_run() {
  const Twiddles& tw = twiddles();
  for (int i = 0; i < N; ++i) {
    g_re[i] = g_samples[g_bitrev[i]];
    g_im[i] = 0;
  }
  for (int i = 0; i < N; i += 2) {
    const int32_t a = g_re[i], b = g_re[i + 1];
    g_re[i] = a + b;
    g_re[i + 1] = a - b;
    g_im[i] = g_im[i + 1] = 0;
  }
  // A full-scale block grows to 128 x 32767 per point; times a Q10 twiddle that is past
  // 32 bits, so the products are taken in 64 bits.
  for (int span = 4; span <= N; span <<= 1) {
    const int half = span / 2, step = N / span;
    for (int g = 0; g < N; g += span)
      for (int k = 0; k < half; ++k) {
        const int i = g + k, j = i + half;
        const int64_t c = tw.cos[step * k], s = tw.sin[step * k];
        // This multiplies by cos minus j sin, the forward transform; the division truncates toward
        // zero, dropping less than one unit per product.
        const auto tr = static_cast<int32_t>((s * g_im[j] + c * g_re[j]) / kQ);
        const auto ti = static_cast<int32_t>((c * g_im[j] - s * g_re[j]) / kQ);
        g_re[j] = g_re[i] - tr;
        g_im[j] = g_im[i] - ti;
        g_re[i] += tr;
        g_im[i] += ti;
      }
  }
}

}  // namespace

void spectrum_set_lcd(const SPECTRUM_LCD_T* ops) { g_lcd.store(ops); }

int16_t alaw_expand(uint8_t byte) {
  // Even bits are inverted on the wire; after the XOR, bit 7 is the sign, bits 4-6 the segment and
  // bits 0-3 the step. E.g. 0xD5 gives a = 0x80: segment 0, t = 8, sign set, so A-law silence
  // expands to +8.
  const int a = byte ^ 0x55;
  const int seg = (a >> 4) & 7;
  int t = (a & 0x0F) << 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

void Fft_Init() {
  for (int i = 0; i < N; ++i) {
    int r = 0;
    // 7-bit reversal: index 1 maps to 64, index 3 to 96.
    for (int b = 0; b < 7; ++b)
      if (i & (1 << b)) r |= 1 << (6 - b);
    g_bitrev[i] = static_cast<uint8_t>(r);
  }
  (void)twiddles();
}

void Spectrum_Init() {
  g_peak.fill(kPeakStart);
  g_hold.fill(0);
  g_mag.fill(0);
  g_height.fill(0);
  g_max = 0;
}

void Alaw_Decode_Block(const uint8_t* block, int count) {
  if (block == nullptr) return;
  // A count above 128 is cut to 128 and a negative one to 0; samples past count keep the previous
  // block's values.
  count = std::clamp(count, 0, N);
  for (int n = 0; n < count; ++n) g_samples[n] = alaw_expand(block[n]);
}

void spectrum_fft(int32_t* re, int32_t* im) {
  fft_run();
  std::memcpy(re, g_re.data(), sizeof g_re);
  std::memcpy(im, g_im.data(), sizeof g_im);
}

void Spectrum_Draw() {
  const std::array<int16_t, N> wave = g_samples;
  fft_run();

  // Magnitudes of bins 1..63; re^2 + im^2 of a loud block is far past 32 bits.
  uint32_t m_max = kMagnitudeFloor;
  for (int k = 1; k < kSpectrumBars; ++k) {
    const int64_t re = g_re[k], im = g_im[k];
    const auto sq = static_cast<uint64_t>(re * re + im * im);
    // E.g. sq = 50: the root is about 7.07, m = 7, and 49 <= 50 < 64 keeps it.
    auto m = static_cast<uint64_t>(std::sqrt(static_cast<long double>(sq)));
    while (m * m > sq) --m;  // truncated, whatever the rounding of the square root
    while ((m + 1) * (m + 1) <= sq) ++m;
    g_mag[k] = static_cast<uint32_t>(m);
    m_max = std::max(m_max, g_mag[k]);
  }
  g_max = m_max;
  for (int k = 1; k < kSpectrumBars; ++k) {
    g_height[k] = static_cast<int>(uint64_t{g_mag[k]} * kBarRows / m_max);
    const int top = kSpectrumBarBase - g_height[k];
    // Row numbers grow downward, so a falling marker's row increases, capped at the base row 130.
    if (g_hold[k] == 0)
      g_peak[k] = static_cast<uint8_t>(std::min(g_peak[k] + kPeakFall, kSpectrumBarBase));
    else
      --g_hold[k];
    // A bar whose top is above the marker (a smaller row) lifts the marker to it and restarts the
    // hold: height 50 gives top 80, and a marker at row 100 moves to 80 with hold 5.
    if (top < g_peak[k]) {
      g_peak[k] = static_cast<uint8_t>(top);
      g_hold[k] = kPeakHold;
    }
  }
  int amp = kWaveFloor;
  // Largest absolute value over all 128 samples, not only the 111 drawn; the floor of 1024 keeps a
  // quiet block from filling the waveform's height.
  for (int16_t s : wave) amp = std::max(amp, std::abs(int{s}));
  g_wave_amp = amp;

  const SPECTRUM_LCD_T* lcd = g_lcd.load();
  if (lcd == nullptr) return;
  lcd->fill_screen(kBlack);
  // Spectrum frame.
  lcd->draw_line(131, 19, 131, 468, kWhite);
  lcd->draw_line(29, 19, 131, 19, kWhite);
  for (int t = 0; t < 9; ++t) {
    // Ticks at columns 19 to 467, one every 56 columns, that is every 500 Hz, since a bar is 7
    // columns for 62.5 Hz; even ticks are longer.
    const int col = 19 + 56 * t;
    // The station's line leaves out its end point.
    lcd->draw_line(132, col, 132 + ((t % 2 == 0) ? 8 : 5), col, kWhite);
  }
  lcd->draw_text(10, 19, " Spectrum ", 0, kWhite, kSpectrumTitleBg, 1);
  static constexpr struct {
    int col;
    const char* text;
  } kLabels[] = {{18, "0"}, {124, "1k"}, {236, "2k"}, {348, "3k"}, {460, "4k"}};
  for (const auto& l : kLabels) lcd->draw_text(140, l.col, l.text, 0, kYellow, kTransparent, 1);
  // Bars and their peaks.
  for (int k = 1; k < kSpectrumBars; ++k) {
    // Bar 1 covers columns 20 to 25 and bar 63 columns 454 to 459; bar 16 starts at 125, by the 1k
    // label at 124.
    const int col = 20 + 7 * (k - 1);
    for (int c = col; c < col + 6; ++c) {
      lcd->draw_line(kSpectrumBarBase, c, kSpectrumBarBase - g_height[k], c, kSpectrumBarColour);
    }
    lcd->draw_line(g_peak[k], col, g_peak[k], col + 6, kSpectrumPeakColour);
  }
  // Waveform frame and trace.
  lcd->draw_line(261, 19, 261, 461, kWhite);
  lcd->draw_line(159, 19, 261, 19, kWhite);
  lcd->draw_text(160, 23, " Waveform ", 0, kWhite, kSpectrumTitleBg, 1);
  // Row 210 is zero: s = A gives row 160 and s = -A row 260, inside the frame drawn from 159 to
  // 261.
  auto row_of = [amp](int s) { return kSpectrumWaveZero - s * kWaveRows / amp; };
  for (int n = 0; n + 1 < kWaveSamples; ++n)
    lcd->draw_line(row_of(wave[n]), 20 + 4 * n, row_of(wave[n + 1]), 23 + 4 * n,
                   kSpectrumWaveColour);
  lcd->draw_line(kSpectrumWaveZero, 19, kSpectrumWaveZero, 461, kSpectrumZeroColour);
  if (lcd->refresh) lcd->refresh();
}

// Copies the results of the last Spectrum_Draw, but the samples are the current ones, which a
// later Alaw_Decode_Block may already have replaced.
void spectrum_last_frame(SPECTRUM_FRAME_T* out) {
  if (out == nullptr) return;
  std::memcpy(out->samples, g_samples.data(), sizeof out->samples);
  std::memcpy(out->magnitude, g_mag.data(), sizeof out->magnitude);
  out->max_magnitude = g_max;
  std::memcpy(out->height, g_height.data(), sizeof out->height);
  std::memcpy(out->peak_row, g_peak.data(), sizeof out->peak_row);
  std::memcpy(out->hold, g_hold.data(), sizeof out->hold);
  out->wave_amplitude = g_wave_amp;
}
