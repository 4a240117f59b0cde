// Fakes of the door hardware, put in front of the simulated board: an MCU and a GPIO driver
// written from the device tables (frame bytes, request numbers, input bits), recording what
// the station does with them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_device.h"
#include "support/eventually.h"

using Bytes = std::vector<uint8_t>;

// The MCU: every write the station makes is kept as it came; records for the station are
// pushed into a pipe whose read end is the station's descriptor. An answer function may
// queue records for a frame (the MAC read, the version query).
class FakeMcu : public SimDevice {
 public:
  ~FakeMcu() override {
    if (wr_ >= 0) ::close(wr_);
  }
  int open(int flags) override {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    std::lock_guard lk(mu_);
    if (wr_ >= 0) ::close(wr_);
    wr_ = p[1];
    return p[0];
  }
  // The next n reads fail with EIO and take nothing.
  void fail_reads(int n) {
    std::lock_guard lk(mu_);
    fail_reads_ = n;
  }
  ssize_t read(int fd, void* buf, size_t len) override {
    {
      std::lock_guard lk(mu_);
      if (fail_reads_ > 0) {
        --fail_reads_;
        errno = EIO;
        return -1;
      }
    }
    return ::read(fd, buf, len);
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    const auto* b = static_cast<const uint8_t*>(buf);
    Bytes frame(b, b + len);
    std::function<std::vector<Bytes>(const Bytes&)> answer;
    {
      std::lock_guard lk(mu_);
      writes_.push_back(frame);
      answer = answer_;
    }
    if (answer)
      for (const Bytes& r : answer(frame)) push(r);
    return static_cast<ssize_t>(len);
  }
  void push(const Bytes& bytes) {
    int fd;
    {
      std::lock_guard lk(mu_);
      fd = wr_;
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::vector<Bytes> take() {
    std::lock_guard lk(mu_);
    std::vector<Bytes> w;
    w.swap(writes_);
    return w;
  }
  void set_answer(std::function<std::vector<Bytes>(const Bytes&)> fn) {
    std::lock_guard lk(mu_);
    answer_ = std::move(fn);
  }

 private:
  std::mutex mu_;
  int wr_ = -1;
  int fail_reads_ = 0;
  std::vector<Bytes> writes_;
  std::function<std::vector<Bytes>(const Bytes&)> answer_;
};

// The GPIO driver: the input word the test scripts, and every request the station makes.
class FakeGpio : public SimDevice {
 public:
  // Any real descriptor will do: reads and requests never reach it.
  int open(int flags) override { return eventfd(0, EFD_CLOEXEC); }
  ssize_t read(int fd, void* buf, size_t len) override {
    if (len < 4) {
      errno = EINVAL;
      return -1;
    }
    std::lock_guard lk(mu_);
    if (read_fail_) {
      errno = EIO;
      return -1;
    }
    std::memcpy(buf, &word_, 4);
    ++reads_;
    return 4;
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lk(mu_);
    requests_.push_back(request);
    if (fail_) {
      errno = EIO;
      return -1;
    }
    if (request == 0x40046705) relay_ = 1;
    if (request == 0x40046706) relay_ = 0;
    if (request == 0x40046700) keypad_ = 1;
    if (request == 0x40046701) keypad_ = 0;
    if (request == 0x40046702) camera_ = 1;
    if (request == 0x40046703) camera_ = 0;
    return 0;
  }
  // Bit 0 set: door open; bit 1 clear: exit button pressed.
  void set_inputs(bool door_open, bool exit_pressed) {
    std::lock_guard lk(mu_);
    word_ = (door_open ? 1u : 0u) | (exit_pressed ? 0u : 2u);
  }
  void set_fail(bool fail) {
    std::lock_guard lk(mu_);
    fail_ = fail;
  }
  // Input reads fail with EIO while set.
  void set_read_fail(bool fail) {
    std::lock_guard lk(mu_);
    read_fail_ = fail;
  }
  int relay() {
    std::lock_guard lk(mu_);
    return relay_;
  }
  int keypad() {
    std::lock_guard lk(mu_);
    return keypad_;
  }
  int camera() {
    std::lock_guard lk(mu_);
    return camera_;
  }
  std::vector<unsigned long> take_requests() {
    std::lock_guard lk(mu_);
    std::vector<unsigned long> r;
    r.swap(requests_);
    return r;
  }

 private:
  std::mutex mu_;
  uint32_t word_ = 2;  // door closed, button released
  uint64_t reads_ = 0;
  bool fail_ = false;
  bool read_fail_ = false;
  int relay_ = 0, keypad_ = 0, camera_ = 0;
  std::vector<unsigned long> requests_;
};
