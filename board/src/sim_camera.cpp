// The camera simulation's helpers shared by both back ends: the scene file and reading the
// test card's frame number back from a decoded picture.
#include <algorithm>
#include <fstream>

#include "board/board.h"
#include "board/sim_camera.h"

int sim_camera_scene_set(bool still, int light, bool error) {
  std::ofstream out(board_sim_path("camera"), std::ios::trunc);
  out << (still ? "still" : "moving") << "\nlight " << light << "\n";
  if (error) out << "error\n";
  return out ? 0 : -1;
}

int sim_test_card_number(const uint8_t* luma, int w, int h, size_t stride) {
  if (!luma || w < kSimCamStripBits * 2 || h < 16) return -1;
  const int row = (kSimCamStripTop + (kSimCamHeight - kSimCamStripTop) / 2) * h / kSimCamHeight;
  int vals[kSimCamStripBits];
  int lo = 255, hi = 0;
  for (int b = 0; b < kSimCamStripBits; ++b) {
    const int x = (b * 2 + 1) * w / (kSimCamStripBits * 2);
    vals[b] = luma[row * stride + x];
    lo = std::min(lo, vals[b]);
    hi = std::max(hi, vals[b]);
  }
  if (hi - lo < 32) return hi > 128 ? 0xFFFF : 0;  // all one colour
  int n = 0;
  for (int b = 0; b < kSimCamStripBits; ++b) n = (n << 1) | (vals[b] > (lo + hi) / 2 ? 1 : 0);
  return n;
}
