// Pressing keys of a simulated station: the driver's side of the keypad FIFO.
#include "board/sim_keypad.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board/board.h"

namespace {

constexpr size_t kMaxEvents = 128;  // 128 x 24 bytes stays within one atomic pipe write

// The key matrix as the station names it, and what the transposed wiring reports for each
// position: row r, column c reports the character of row c, column r.
constexpr char kStationKeys[16] = {'1', '2', '3', 'w', '4', '5', '6', 's',
                                   '7', '8', '9', '@', '*', '0', '#', '$'};

}  // namespace

int board_sim_keypad_code(char key) {
  for (int i = 0; i < 16; ++i) {
    if (kStationKeys[i] != key) continue;
    int row = i / 4, col = i % 4;
    return static_cast<unsigned char>(kStationKeys[col * 4 + row]);
  }
  return -1;
}

int board_sim_keypad_write(const struct input_event* events, size_t n) {
  if (events == nullptr || n == 0 || n > kMaxEvents) {
    errno = EINVAL;
    return -1;
  }
  std::string path = board_sim_path(kSimKeypadFifo);
  // Non-blocking: a station that is not reading must not hang the writer.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t len = n * sizeof(struct input_event);
  ssize_t w = ::write(fd, events, len);
  int e = errno;
  ::close(fd);
  if (w < 0) {
    errno = e;
    return -1;
  }
  if (static_cast<size_t>(w) != len) {  // cannot happen below PIPE_BUF; never half a key
    errno = EIO;
    return -1;
  }
  return 0;
}

int board_sim_keypad_press(char key) {
  int code = board_sim_keypad_code(key);
  if (code < 0) {
    errno = EINVAL;
    return -1;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct input_event ev[4];
  std::memset(ev, 0, sizeof ev);
  for (auto& e : ev) {
    e.input_event_sec = now.tv_sec;
    e.input_event_usec = now.tv_usec;
  }
  ev[0].type = EV_KEY, ev[0].code = static_cast<__u16>(code), ev[0].value = 1;
  ev[1].type = EV_SYN, ev[1].code = SYN_REPORT;
  ev[2].type = EV_KEY, ev[2].code = static_cast<__u16>(code), ev[2].value = 0;
  ev[3].type = EV_SYN, ev[3].code = SYN_REPORT;
  return board_sim_keypad_write(ev, 4);
}
