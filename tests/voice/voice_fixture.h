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
#include "support/eventually.h"
#include "support/test_root.h"

using Bytes = std::vector<uint8_t>;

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
    board_sim_voice_hold_line(false);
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

// The built-in register list as the station must write it, in order.
inline const std::pair<uint16_t, uint16_t> kBuiltin[49] = {
    {0x1E34, 0x000B}, {0x1E35, 0x0000}, {0x1E3D, 0x0200}, {0x1E3E, 0x0200}, {0x1E41, 0x0101},
    {0x1E32, 0x0000}, {0x1E44, 0x01B1}, {0x1E45, 0x43CF}, {0x1E46, 0x0051}, {0x1E51, 0xD000},
    {0x1E47, 0x1000}, {0x1E48, 0x1200}, {0x1E49, 0x1200}, {0x1E4D, 0x0080}, {0x1E63, 0x0001},
    {0x1E88, 0x4000}, {0x1E8B, 0x0030}, {0x1E8C, 0x0004}, {0x1E90, 0x0001}, {0x1E86, 0x000A},
    {0x1E87, 0x0004}, {0x1E92, 0x2800}, {0x1E95, 0x2800}, {0x1EA0, 0x1200}, {0x1EA1, 0x2000},
    {0x1EA2, 0x2000}, {0x1EBD, 0x7020}, {0x1EBE, 0x7010}, {0x1EBF, 0x7000}, {0x1EC0, 0x0800},
    {0x1EC1, 0x0A00}, {0x1EC2, 0x1000}, {0x1ECA, 0x0200}, {0x1EE3, 0x1000}, {0x1EEF, 0x0900},
    {0x1F10, 0x7FFF}, {0x1F11, 0x6050}, {0x1F12, 0x4C9F}, {0x1F13, 0x3F82}, {0x1F14, 0x3631},
    {0x1F15, 0x2EB2}, {0x1F16, 0x2711}, {0x1F17, 0x1EF8}, {0x1F18, 0x17CB}, {0x1F19, 0x12F0},
    {0x1F29, 0x1500}, {0x1F2A, 0x3000}, {0x1F2B, 0x5000}, {0x1F4B, 0x0000},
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
