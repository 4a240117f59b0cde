// The voice processor under test: the simulated chip of the board (pacing off, so bytes do
// not take their line time), the driver's waits recorded instead of slept, and the station's
// bytes on the line captured exactly as written.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_voice.h"
#include "media/fm1188.h"
#include "runtime/system_state.h"
#include "sim/sim_device.h"
#include "support/test_root.h"

using Bytes = std::vector<uint8_t>;

inline bool eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The board's serial line, with every byte the station writes kept in order.
class CapturedLine : public SimDevice {
 public:
  CapturedLine() : real_(simdev_fm1188_serial_new()) {}
  int open(int flags) override { return real_->open(flags); }
  ssize_t write(int fd, const void* buf, size_t len) override {
    {
      std::lock_guard lk(mu_);
      const auto* b = static_cast<const uint8_t*>(buf);
      bytes_.insert(bytes_.end(), b, b + len);
    }
    return real_->write(fd, buf, len);
  }
  void close(int fd) override { real_->close(fd); }
  Bytes take() {
    std::lock_guard lk(mu_);
    Bytes b;
    b.swap(bytes_);
    return b;
  }

 private:
  std::unique_ptr<SimDevice> real_;
  std::mutex mu_;
  Bytes bytes_;
};

inline std::mutex g_sleep_mu;
inline std::vector<unsigned> g_sleeps;
inline void record_sleep(unsigned ms) {
  std::lock_guard lk(g_sleep_mu);
  g_sleeps.push_back(ms);
}

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_sim_voice_set_pacing(false);
    board_sim_voice_set_ready_value(0x8000);
    board_sim_voice_mcu_power(true);
    fm1188_set_sleep(record_sleep);
    fm1188_set_read_timeout_ms(20000);  // the chip answers at once; this only ends a hang
    sim_device_override("/dev/ttyS1", &line_);
    std::filesystem::create_directories("Resources/database");
    {
      std::lock_guard lk(g_sleep_mu);
      g_sleeps.clear();
    }
    system_state.fm1188 = 0;
  }
  void TearDown() override {
    fm1188_shutdown();
    sim_device_override("/dev/ttyS1", nullptr);
    fm1188_set_sleep(nullptr);
    fm1188_set_read_timeout_ms(1000);
    board_sim_voice_set_pacing(true);
  }
  void write_ini(const std::string& text) {
    std::ofstream(kFm1188IniFile) << text;
  }
  // The chip takes bytes on a thread of its own; a read returns only after the chip took
  // every frame sent before it, so after this the chip's record is complete.
  void settle() { fm1188_read(0x1E00); }
  // The chip's record, one entry per line.
  std::vector<std::string> record() {
    std::vector<std::string> out;
    std::istringstream in(board_sim_voice_record());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<unsigned> sleeps() {
    std::lock_guard lk(g_sleep_mu);
    return g_sleeps;
  }

  TestRoot root_;
  CapturedLine line_;

 public:
  static void PrintTo(const VoiceTest&, std::ostream*) {}
};

// Frames written out from the line table.
inline Bytes wr(uint16_t r, uint16_t v) {
  return {0xFC, 0xF3, 0x3B, uint8_t(r >> 8), uint8_t(r), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes sel(uint16_t r) { return {0xFC, 0xF3, 0x37, uint8_t(r >> 8), uint8_t(r)}; }
inline const Bytes kReadLow = {0xFC, 0xF3, 0x60, 0x25};
inline const Bytes kReadHigh = {0xFC, 0xF3, 0x60, 0x26};
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
