// Typing a key sequence on the simulated station's keypad in one piece.
//
// A window that leaves by itself when no key comes (the idle return after 30 s of the
// dialing and installer screens) may leave between two presses of a test that was held up
// between them, and the keys after that land on another window. Keys written in one piece
// reach the station together: its keypad thread posts them back to back, so the window
// thread has them all queued before it counts another idle tick, and the keys typed behind
// one that asks for a new window are held for that window while it is on its way.
#pragma once

#include <linux/input.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_keypad.h"

// Presses and releases every key of keys, in order, in one write to the keypad. The keypad
// thread opens its device some time after the first screen shows: until it reads, the
// write is tried again (a guard time, not a timing demand). false with errno as
// board_sim_keypad_write, or EINVAL for a character the keypad lacks or more than 32 keys.
inline bool type_keys(const std::string& keys, int guard_ms = 20000) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::vector<input_event> ev;
  for (char k : keys) {
    const int code = board_sim_keypad_code(k);
    if (code < 0) {
      errno = EINVAL;
      return false;
    }
    for (int value : {1, 0}) {
      input_event key{}, sync{};
      key.input_event_sec = sync.input_event_sec = now.tv_sec;
      key.input_event_usec = sync.input_event_usec = now.tv_usec;
      key.type = EV_KEY;
      key.code = static_cast<__u16>(code);
      key.value = value;
      sync.type = EV_SYN;
      sync.code = SYN_REPORT;
      ev.push_back(key);
      ev.push_back(sync);
    }
  }
  if (ev.empty() || ev.size() > 128) {
    errno = EINVAL;
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  for (;;) {
    if (board_sim_keypad_write(ev.data(), ev.size()) == 0) return true;
    if ((errno != ENOENT && errno != ENXIO) || std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
