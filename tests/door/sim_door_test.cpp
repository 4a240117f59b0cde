// The simulated MCU and GPIO driver of the sandbox board, spoken to as the station does,
// with frames and records written from the device tables.
#include <fcntl.h>
#include <poll.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/door_dev.h"
#include "board/sim_door.h"
#include "door_fixture.h"
#include "support/test_root.h"

namespace {

// The next record from the MCU, or an empty one when none is waiting.
Bytes next_record(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return {};
  Bytes r(6);
  EXPECT_EQ(board_read(fd, r.data(), 6), 6);
  return r;
}

std::string state_value(const std::string& key) {
  std::istringstream in(board_sim_mcu_state());
  std::string k, v;
  while (in >> k >> v)
    if (k == key) return v;
  return "";
}

void send(int fd, const Bytes& b) {
  ASSERT_EQ(board_write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

}  // namespace

TEST(SimMcu, TakesFramesByTheirLengthByteAndAnswersMacAndVersion) {
  TestRoot root;
  const int fd = board_open("/dev/card_reader", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A MAC read in one write: event 9 with bytes 3-5, event 10 with bytes 0-2, all FF so far.
  send(fd, {1, 9, 1, 10});
  EXPECT_EQ(next_record(fd), (Bytes{9, 0xFF, 0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(next_record(fd), (Bytes{10, 0xFF, 0xFF, 0xFF, 0, 0}));
  // The MAC written in two pieces, then read again.
  send(fd, {7, 11, 0x00, 0x0E});
  send(fd, {0xED, 0x12, 0x34, 0x56});
  send(fd, {1, 10, 1, 9});
  EXPECT_EQ(next_record(fd), (Bytes{10, 0x00, 0x0E, 0xED, 0, 0}));
  EXPECT_EQ(next_record(fd), (Bytes{9, 0x12, 0x34, 0x56, 0, 0}));
  // Version: event 12 with version, reader kind and date.
  send(fd, {1, 12});
  EXPECT_EQ(next_record(fd), (Bytes{12, 11, 13, 26, 12, 1}));
  EXPECT_EQ(next_record(fd), Bytes{});
  // What the MCU keeps.
  send(fd, {2, 13, 2, 2, 3, 2, 2, 3, 0, 2, 3, 0, 1, 8, 1, 5, 2, 17, 5, 1, 15, 1, 16, 1, 18});
  EXPECT_EQ(state_value("version_queries"), "1");
  EXPECT_EQ(state_value("edition"), "2");
  EXPECT_EQ(state_value("watchdog_started"), "1");
  EXPECT_EQ(state_value("watchdog_feeds"), "2");
  EXPECT_EQ(state_value("backlight"), "8");
  EXPECT_EQ(state_value("spk_volume"), "5");
  EXPECT_EQ(state_value("handshake_first"), "1");
  EXPECT_EQ(state_value("dsp_power"), "1");
  EXPECT_EQ(state_value("reboots"), "1");
  EXPECT_EQ(state_value("mac"), "00:0e:ed:12:34:56");
  std::ifstream events(root.sim("events.log"));
  std::stringstream ev;
  ev << events.rdbuf();
  EXPECT_NE(ev.str().find("mcu-reboot"), std::string::npos);
  board_close(fd);
  // The MAC survives a restart of the station.
  const int again = board_open("/dev/card_reader", O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  send(again, {1, 9});
  EXPECT_EQ(next_record(again), (Bytes{9, 0x12, 0x34, 0x56, 0, 0}));
  board_close(again);
}

TEST(SimMcu, CardsAndTamperEnterAsWholeRecords) {
  TestRoot root;
  EXPECT_EQ(board_sim_card(1), -1) << "no station has opened the reader";
  const int fd = board_open("/dev/card_reader", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(board_sim_card(0x0012D687), 0);
  ASSERT_EQ(board_sim_tamper(true), 0);
  ASSERT_EQ(board_sim_tamper(false), 0);
  EXPECT_EQ(next_record(fd), (Bytes{0, 0x00, 0x12, 0xD6, 0x87, 0}));
  EXPECT_EQ(next_record(fd), (Bytes{13, 0, 0, 0, 0, 0}));
  EXPECT_EQ(next_record(fd), (Bytes{13, 1, 0, 0, 0, 0}));
  const uint8_t half[3] = {0, 1, 2};
  EXPECT_EQ(board_sim_mcu_events(half, sizeof half), -1);
  EXPECT_EQ(errno, EINVAL);
  board_close(fd);
}

TEST(SimGpio, SixRequestsWithArgumentZeroAndTheInputWord) {
  TestRoot root;
  const int fd = board_open("/dev/gpio_ctrl", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint32_t word = 0;
  ASSERT_EQ(board_read(fd, &word, 4), 4);
  EXPECT_EQ(word, 2u) << "at rest: door closed, button released";
  const unsigned long on[] = {0x40046700, 0x40046702, 0x40046705};
  const unsigned long off[] = {0x40046701, 0x40046703, 0x40046706};
  for (unsigned long r : on) EXPECT_EQ(board_ioctl(fd, r, nullptr), 0);
  SimGpioState s = board_sim_gpio_state();
  EXPECT_EQ(s.keypad_light + s.camera_light + s.relay, 3);
  EXPECT_EQ(board_ioctl(fd, off[2], nullptr), 0);
  s = board_sim_gpio_state();
  EXPECT_EQ(s.relay, 0);
  EXPECT_EQ(s.keypad_light, 1);
  int one = 1;
  EXPECT_EQ(board_ioctl(fd, off[0], &one), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(board_ioctl(fd, 0x40046704, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  for (unsigned long r : off) EXPECT_EQ(board_ioctl(fd, r, nullptr), 0);
  // Door open, button pressed: bit 0 set, bit 1 clear.
  board_sim_gpio_set_inputs(1, 1);
  ASSERT_EQ(board_read(fd, &word, 4), 4);
  EXPECT_EQ(word, 1u);
  board_sim_gpio_set_inputs(-1, 0);
  ASSERT_EQ(board_read(fd, &word, 4), 4);
  EXPECT_EQ(word, 3u);
  EXPECT_EQ(board_sim_gpio_state().reads, 3u);
  board_close(fd);
}

// The board's events name the read at which the station first saw each new input level and
// the read after which it switched the relay, so that a test can count the station's
// debounce in its own reads. Reads of an unchanged level add no line.
TEST(SimGpio, EventsNameTheReadOfEachNewLevelAndOfTheRelaySwitch) {
  TestRoot root;
  // The device lives as long as the program: the relay as an earlier test left it is put off
  // first, and the lines that count come after the next open.
  const int first = board_open("/dev/gpio_ctrl", O_RDWR | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(board_ioctl(first, kGpioRelayOff, nullptr), 0);
  board_close(first);
  const auto events = [&] {
    std::ifstream in(root.sim("events.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const size_t sp = line.find(' ');
      EXPECT_TRUE(sp != std::string::npos && sp > 0) << "a line without its stamp: " << line;
      lines.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return lines;
  };
  const size_t before = events().size();
  const int fd = board_open("/dev/gpio_ctrl", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t r0 = board_sim_gpio_state().reads;
  uint32_t word = 0;
  const auto read_times = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(board_read(fd, &word, 4), 4);
  };
  const auto read_no = [&](uint64_t k) { return std::to_string(r0 + k); };
  board_sim_gpio_set_inputs(0, 0);
  read_times(3);  // reads 1-3: door closed, button released
  board_sim_gpio_set_inputs(1, -1);
  read_times(2);  // reads 4-5: the door open
  ASSERT_EQ(board_ioctl(fd, kGpioRelayOn, nullptr), 0);
  ASSERT_EQ(board_ioctl(fd, kGpioRelayOn, nullptr), 0);  // already on: no line
  board_sim_gpio_set_inputs(0, 1);
  read_times(1);  // read 6: shut, the button pressed
  board_sim_gpio_set_inputs(-1, 0);
  read_times(4);  // reads 7-10: released
  ASSERT_EQ(board_ioctl(fd, kGpioRelayOff, nullptr), 0);
  board_close(fd);

  const std::vector<std::string> all = events();
  const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
  const std::vector<std::string> want = {
      "gpio-open",
      "gpio-in door closed exit released, read " + read_no(1),
      "gpio-in door open exit released, read " + read_no(4),
      "relay on, read " + read_no(5),
      "gpio-in door closed exit pressed, read " + read_no(6),
      "gpio-in door closed exit released, read " + read_no(7),
      "relay off, read " + read_no(10),
  };
  EXPECT_EQ(lines, want);

  // After the next open the first read is new to its reader, even at the level seen last.
  const int again = board_open("/dev/gpio_ctrl", O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  ASSERT_EQ(board_read(again, &word, 4), 4);
  board_close(again);
  EXPECT_EQ(events().back(), "gpio-in door closed exit released, read " + read_no(11));
}
