// The station seen from outside, as a visitor and an installer see it: its screen (the
// simulated LCD under <root>/sim/fb0, told apart by the screen pictures of the resource
// pack), its keypad, its microphone and what its loudspeaker played.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "support/e2e_bound.h"
#include "board/sim_audio.h"
#include "board/sim_fb.h"
#include "board/sim_keypad.h"

namespace visitor {

using Pixels = std::vector<uint16_t>;

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Pixels pixels_of(const std::string& bytes) {
  Pixels p(kSimFbWidth * kSimFbHeight, 0);
  if (bytes.size() < p.size() * 2) return p;
  for (size_t i = 0; i < p.size(); ++i)
    p[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                 static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return p;
}

enum class Screen { kUnknown, kHome, kDialing, kCalling, kTalking };

inline const char* screen_name(Screen s) {
  switch (s) {
    case Screen::kHome: return "idle";
    case Screen::kDialing: return "dialing";
    case Screen::kCalling: return "calling";
    case Screen::kTalking: return "talking";
    default: return "unknown";
  }
}

class StationView {
 public:
  explicit StationView(std::string working) : working_(std::move(working)) {
    home_ = pixels_of(read_all(working_ + "/Resources/img/xhome.bin"));
    dialing_ = pixels_of(read_all(working_ + "/Resources/img/dialing.bin"));
    call_ = pixels_of(read_all(working_ + "/Resources/img/call.bin"));
  }

  Pixels frame() const { return pixels_of(read_all(board_sim_path("fb0"))); }

  // Share of the pixels of a rectangle (rows top..bottom-1, columns left..right-1) that show
  // the picture.
  static double match(const Pixels& f, const Pixels& pic, int top, int left, int bottom,
                      int right) {
    int same = 0, all = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x, ++all)
        same += f[size_t(y) * kSimFbWidth + x] == pic[size_t(y) * kSimFbWidth + x];
    return all ? double(same) / all : 0;
  }

  // Which window shows: the one whose picture covers most of the screen; the calling and
  // talking windows share theirs and differ in the title, which the talk window hides.
  Screen screen() const {
    const Pixels f = frame();
    const double h = match(f, home_, 0, 0, kSimFbHeight, kSimFbWidth);
    const double d = match(f, dialing_, 0, 0, kSimFbHeight, kSimFbWidth);
    const double c = match(f, call_, 0, 0, kSimFbHeight, kSimFbWidth);
    const double best = std::max({h, d, c});
    if (best < 0.6) return Screen::kUnknown;
    if (best == h) return Screen::kHome;
    if (best == d) return Screen::kDialing;
    const double title = match(f, call_, 18, 110, 40, 238);
    return title > 0.999 ? Screen::kTalking : Screen::kCalling;
  }

  // Something is drawn in the rectangle of the call picture (a field that shows text): more
  // than a few dozen pixels differ from the picture.
  bool drawn_over_call(int top, int left, int bottom, int right) const {
    const double area = double(bottom - top) * (right - left);
    return (1.0 - match(frame(), call_, top, left, bottom, right)) * area > 40;
  }

  // Called in every wait (the test drains the program's output there, so a program that
  // prints a lot never blocks on a full pipe).
  void set_pump(std::function<void()> pump) { pump_ = std::move(pump); }

  // Waits until the screen shows s (false after the guard time).
  bool wait_screen(Screen s, int guard_ms = kE2eBoundMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (screen() != s) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (pump_) pump_();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // One key press. The keypad thread opens its device some time after the first screen
  // shows: until it reads, the press is tried again (a guard time, not a timing demand).
  static bool press(char key, int guard_ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    for (;;) {
      if (board_sim_keypad_press(key) == 0) return true;
      if ((errno != ENOENT && errno != ENXIO) || std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // What the loudspeaker played, from the record the simulated codec keeps.
  static std::string speaker() { return read_all(board_sim_path(kSimSpeakerFile)); }

  // Waits until the loudspeaker record holds at least n bytes more than it held at `from`.
  bool wait_speaker(size_t from, size_t n, int guard_ms = 20000) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (speaker().size() < from + n) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (pump_) pump_();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string pack_file(const std::string& name) const {
    return read_all(working_ + "/Resources/" + name);
  }

 private:
  std::string working_;
  Pixels home_, dialing_, call_;
  std::function<void()> pump_;
};

}  // namespace visitor
