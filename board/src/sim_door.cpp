// The outside side of the simulated door hardware: records into the card reader's FIFO,
// the GPIO input word, and the read-outs of the relay, the lights and the MCU.
#include "board/sim_door.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "board/door_dev.h"

namespace {

constexpr size_t kMaxRecords = 64;  // 384 bytes: one atomic pipe write

void write_text_atomic(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

int board_sim_mcu_events(const uint8_t* records, size_t n_bytes) {
  if (records == nullptr || n_bytes == 0 || n_bytes % kMcuEventSize != 0 ||
      n_bytes > kMaxRecords * kMcuEventSize) {
    errno = EINVAL;
    return -1;
  }
  const std::string path = board_sim_path(kSimCardReaderFifo);
  // The station keeps the FIFO open read-write, so a writer never waits for a reader;
  // non-blocking so a station that stopped reading cannot hang the tool.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t w = ::write(fd, records, n_bytes);
  int e = errno;
  ::close(fd);
  if (w < 0) {
    errno = e;
    return -1;
  }
  if (static_cast<size_t>(w) != n_bytes) {  // below PIPE_BUF a write is whole
    errno = EIO;
    return -1;
  }
  return 0;
}

int board_sim_card(uint32_t number) {
  const uint8_t rec[kMcuEventSize] = {0, uint8_t(number >> 24), uint8_t(number >> 16),
                                      uint8_t(number >> 8), uint8_t(number), 0};
  return board_sim_mcu_events(rec, sizeof rec);
}

int board_sim_tamper(bool triggered) {
  const uint8_t rec[kMcuEventSize] = {13, uint8_t(triggered ? 0 : 1), 0, 0, 0, 0};
  return board_sim_mcu_events(rec, sizeof rec);
}

uint32_t board_sim_gpio_inputs() {
  std::ifstream in(board_sim_path(kSimGpioInputsFile));
  uint32_t word = 0;
  if (in >> word) return word;
  return kGpioInExitReleased;  // at rest: door closed, button released
}

int board_sim_gpio_set_inputs(int door_open, int exit_pressed) {
  uint32_t word = board_sim_gpio_inputs();
  if (door_open == 1) word |= kGpioInDoorOpen;
  if (door_open == 0) word &= ~kGpioInDoorOpen;
  if (exit_pressed == 1) word &= ~kGpioInExitReleased;
  if (exit_pressed == 0) word |= kGpioInExitReleased;
  write_text_atomic(board_sim_path(kSimGpioInputsFile), std::to_string(word) + "\n");
  return 0;
}

SimGpioState board_sim_gpio_state() {
  SimGpioState s;
  std::ifstream in(board_sim_path(kSimGpioStateFile));
  std::string key;
  unsigned long long v = 0;
  while (in >> key >> v) {
    s.opened = true;
    if (key == "keypad_light") s.keypad_light = static_cast<int>(v);
    if (key == "camera_light") s.camera_light = static_cast<int>(v);
    if (key == "relay") s.relay = static_cast<int>(v);
    if (key == "reads") s.reads = v;
  }
  return s;
}

std::string board_sim_mcu_state() {
  std::ifstream in(board_sim_path(kSimMcuStateFile));
  std::ostringstream out;
  out << in.rdbuf();
  return in ? out.str() : std::string();
}
