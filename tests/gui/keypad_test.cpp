// The keypad thread over the simulated event device, posting to a running window manager.
// Events are written into the device's FIFO as the keypad driver reports them: native input
// events whose codes are the transposed matrix, written here from the keypad's table (not
// from the station's map).
#include "media/keypad.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>

#include "board/sim_keypad.h"
#include "runtime/local_config.h"
#include "sim/sim_device.h"
#include "win_fixture.h"

using Lines = std::vector<std::string>;

namespace {

// What the driver reports for each key of the station (row r, column c reports the key at
// row c, column r): "1"->"1", "2"->"4", "w"->"*", "@"->"#", "$"->"$" ...
const std::map<char, char> kDriverCode = {
    {'1', '1'}, {'2', '4'}, {'3', '7'}, {'w', '*'}, {'4', '2'}, {'5', '5'},
    {'6', '8'}, {'s', '0'}, {'7', '3'}, {'8', '6'}, {'9', '9'}, {'@', '#'},
    {'*', 'w'}, {'0', 's'}, {'#', '@'}, {'$', '$'}};

input_event ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.input_event_sec = 1000;
  e.input_event_usec = 5;
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// Press, two auto-repeats, release, with syncs: one key as the driver delivers it held down.
void write_key(char station_key) {
  uint16_t code = static_cast<uint8_t>(kDriverCode.at(station_key));
  input_event seq[] = {ev(EV_KEY, code, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, code, 2),
                       ev(EV_SYN, 0, 0),    ev(EV_KEY, code, 2), ev(EV_KEY, code, 0),
                       ev(EV_SYN, 0, 0)};
  ASSERT_EQ(board_sim_keypad_write(seq, std::size(seq)), 0) << strerror(errno);
}

std::mutex g_tone_mu;
std::condition_variable g_tone_cv;
std::vector<std::string> g_tones;
std::string g_ready_at_tone;  // this tone marks the user interface ready
void record_tone(const char* path) {
  std::lock_guard lk(g_tone_mu);
  g_tones.push_back(path);
  if (!g_ready_at_tone.empty() && g_ready_at_tone == path) system_state.ui = 1;
  g_tone_cv.notify_all();
}

}  // namespace

TEST(KeypadMap, DriverCodesMapBackToTheStationsKeys) {
  for (const auto& [station, driver] : kDriverCode) {
    SCOPED_TRACE(std::string(1, station));
    EXPECT_EQ(keypad_remap_code(static_cast<uint8_t>(driver)), static_cast<uint8_t>(station));
    EXPECT_EQ(board_sim_keypad_code(station), driver);  // the sim's driver agrees
  }
  // The high byte of the code is kept; other bytes pass unchanged.
  EXPECT_EQ(keypad_remap_code(0x0100 | '*'), 0x0100 | 'w');
  EXPECT_EQ(keypad_remap_code('x'), 'x');
  EXPECT_EQ(board_sim_keypad_code('x'), -1);
}

class KeypadTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    {
      std::lock_guard lk(g_tone_mu);
      g_tones.clear();
      g_ready_at_tone.clear();
    }
    keypad_set_tone_player(record_tone);
    LocalCfg.KeyTone_Off = 0;
    go(W_A);
  }
  void TearDown() override {
    stop_keypad();
    keypad_set_tone_player(nullptr);
    sim_device_override("/dev/input/event0", nullptr);
    sim_device_override("/dev/input/event1", nullptr);
    WinTest::TearDown();
  }
  void start_keypad() {
    keypad_thread_ = std::thread([] { thread_keypad(nullptr); });
    // The thread opens the device right away (the interface is ready): wait for it to be
    // reading, with a deadline that only turns a hang into a failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (keypad_fd() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_GE(keypad_fd(), 0) << "keypad not opened";
  }
  void stop_keypad() {
    if (!keypad_thread_.joinable()) return;
    keypad_shutdown();
    keypad_thread_.join();
  }
  std::thread keypad_thread_;
};

TEST_F(KeypadTest, PressesReachTheWindowInOrderOncePerPressWithTheirTones) {
  start_keypad();
  for (char k : std::string("123#w$@0")) write_key(k);
  wait_journal_size(8);
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a key 1", "run win_a key 2", "run win_a key 3",
                                   "run win_a key #", "run win_a key w", "run win_a key $",
                                   "run win_a key @", "run win_a key 0"}));
  std::lock_guard lk(g_tone_mu);
  EXPECT_EQ(g_tones, (std::vector<std::string>{
                         "./Resources/audio/1-1.pcm.alaw", "./Resources/audio/1-2.pcm.alaw",
                         "./Resources/audio/1-3.pcm.alaw", "./Resources/audio/4-3.pcm.alaw",
                         "./Resources/audio/1-4.pcm.alaw", "./Resources/audio/4-4.pcm.alaw",
                         "./Resources/audio/3-4.pcm.alaw", "./Resources/audio/4-2.pcm.alaw"}));
}

TEST_F(KeypadTest, KeyMessageCarriesTheEventWithItsCodeRemapped) {
  WIN_KEY_MSG_T got{};
  g_win[W_A].on_run = [&got](qv_msg* m) {
    if (m->type == MSG_KEY && m->length == sizeof got) std::memcpy(&got, m->buf, sizeof got);
  };
  start_keypad();
  write_key('w');
  wait_journal_size(1);
  settle();
  EXPECT_EQ(got.key, 'w');
  EXPECT_EQ(got.event.type, EV_KEY);
  EXPECT_EQ(got.event.code, 'w');
  EXPECT_EQ(got.event.value, 1);
  EXPECT_EQ(got.event.input_event_sec, 1000);
  EXPECT_EQ(got.event.input_event_usec, 5);
}

TEST_F(KeypadTest, NothingIsPostedWhileTheInterfaceIsNotReady) {
  start_keypad();
  system_state.ui = 0;
  // The tone of "6" plays on the keypad thread right before that key is posted: it marks
  // the interface ready there, so "5" (handled before it) met a station not ready and "6"
  // a ready one, whatever the timing.
  g_ready_at_tone = "./Resources/audio/2-3.pcm.alaw";
  write_key('5');
  write_key('6');
  wait_journal_size(1);
  settle();
  EXPECT_EQ(take_journal(), Lines{"run win_a key 6"});
  std::lock_guard lk(g_tone_mu);
  EXPECT_EQ(g_tones.size(), 2u);  // both were read and toned
}

TEST_F(KeypadTest, KeyToneOffPostsWithoutTone) {
  LocalCfg.KeyTone_Off = 1;
  start_keypad();
  write_key('8');
  ASSERT_EQ(board_sim_keypad_press('9'), 0);  // as stationctl presses it
  // Both keys at the window first: a fence could overtake the keypad thread.
  wait_journal_size(2);
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a key 8", "run win_a key 9"}));
  std::lock_guard lk(g_tone_mu);
  EXPECT_TRUE(g_tones.empty());
}

TEST_F(KeypadTest, SimulatedKeyIsTakenAsGiven) {
  start_keypad();
  keypad_simulate_key('2');  // no remap: "2" stays "2"
  keypad_simulate_key('x');  // not a key: no tone, still posted
  settle();
  EXPECT_EQ(take_journal(), (Lines{"run win_a key 2", "run win_a key x"}));
  std::lock_guard lk(g_tone_mu);
  EXPECT_EQ(g_tones, std::vector<std::string>{"./Resources/audio/1-2.pcm.alaw"});
}

TEST_F(KeypadTest, SecondEventDeviceIsUsedWhenTheFirstIsNoKeypad) {
  auto other = simdev_input_new("gpio-keys", "other-input");
  auto keypad = simdev_input_new("Door Keypad v2", kSimKeypadFifo);
  sim_device_override("/dev/input/event0", other.get());
  sim_device_override("/dev/input/event1", keypad.get());
  start_keypad();
  write_key('7');
  wait_journal_size(1);
  settle();
  EXPECT_EQ(take_journal(), Lines{"run win_a key 7"});
  stop_keypad();
}

TEST_F(KeypadTest, WithoutAKeypadTheThreadEndsAndTheStationRunsOn) {
  auto other = simdev_input_new("gpio-keys", "other-input");
  sim_device_override("/dev/input/event0", other.get());  // event1 does not exist
  std::thread t([] { thread_keypad(nullptr); });
  t.join();
  EXPECT_EQ(keypad_fd(), -1);
  errno = 0;
  EXPECT_NE(board_sim_keypad_press('1'), 0);
  EXPECT_TRUE(errno == ENOENT || errno == ENXIO) << errno;
  key('1');
  settle();
  EXPECT_EQ(take_journal(), Lines{"run win_a key 1"});
}

// A keypad whose driver fails a read now and then: the first read after each arm() returns
// what the case says without taking the event, later reads go to the keypad itself.
class FlakyKeypad : public SimDevice {
 public:
  FlakyKeypad() : real_(simdev_input_new("Door Keypad", kSimKeypadFifo)) {}
  void arm(ssize_t result, int err) {
    std::lock_guard lk(mu_);
    result_ = result;
    err_ = err;
    armed_ = true;
  }
  int open(int flags) override { return real_->open(flags); }
  ssize_t read(int fd, void* buf, size_t len) override {
    {
      std::lock_guard lk(mu_);
      if (armed_) {
        armed_ = false;
        errno = err_;
        return result_;
      }
    }
    return real_->read(fd, buf, len);
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return real_->ioctl(fd, request, arg);
  }
  void close(int fd) override { real_->close(fd); }

 private:
  std::unique_ptr<SimDevice> real_;
  std::mutex mu_;
  bool armed_ = false;
  ssize_t result_ = 0;
  int err_ = 0;
};

std::atomic<int> g_pauses{0};
void count_pause(unsigned ms) {
  EXPECT_EQ(ms, 1000u);
  g_pauses.fetch_add(1);
}

// A read that fails does not end the keypad: the thread pauses, reads again and the keys
// typed afterwards reach the window, read failure after read failure.
TEST_F(KeypadTest, AFailedReadIsReadAgainAfterAPause) {
  struct {
    const char* what;
    ssize_t result;
    int err;
  } cases[] = {{"read error", -1, EIO}, {"end of stream", 0, 0}, {"short event", 8, 0}};
  FlakyKeypad flaky;
  sim_device_override("/dev/input/event0", &flaky);
  g_pauses = 0;
  keypad_set_sleep(count_pause);
  start_keypad();
  char key = '1';
  int pauses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    flaky.arm(c.result, c.err);
    write_key(key);
    wait_journal_size(1);
    settle();
    EXPECT_EQ(take_journal(), Lines{std::string("run win_a key ") + key});
    EXPECT_EQ(g_pauses.load(), ++pauses);
    ++key;
  }
  // Reading well again: no pause.
  write_key('9');
  wait_journal_size(1);
  settle();
  EXPECT_EQ(take_journal(), Lines{"run win_a key 9"});
  EXPECT_EQ(g_pauses.load(), pauses);
  stop_keypad();
  keypad_set_sleep(nullptr);
}

TEST(KeypadDevice, SimulatedDeviceAnswersLikeAnEventDevice) {
  TestRoot root;
  int fd = board_open("/dev/input/event0", O_RDONLY);
  ASSERT_GE(fd, 0);
  char name[256] = {};
  ASSERT_GT(board_ioctl(fd, EVIOCGNAME(sizeof name), name), 0);
  EXPECT_NE(std::strstr(name, "Keypad"), nullptr);
  unsigned char bits[4] = {};
  ASSERT_GT(board_ioctl(fd, EVIOCGBIT(0, sizeof bits), bits), 0);
  EXPECT_TRUE(bits[0] & (1 << EV_SYN));
  EXPECT_TRUE(bits[0] & (1 << EV_KEY));
  // Whole events only: a smaller buffer is refused.
  char small[8];
  EXPECT_EQ(board_read(fd, small, sizeof small), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(board_sim_keypad_press('s'), 0);
  input_event e[4];
  ASSERT_EQ(board_read(fd, e, sizeof e), static_cast<ssize_t>(sizeof e));
  EXPECT_EQ(e[0].type, EV_KEY);
  EXPECT_EQ(e[0].code, '0');  // "s" is wired to the "0" position
  EXPECT_EQ(e[0].value, 1);
  EXPECT_EQ(e[1].type, EV_SYN);
  EXPECT_EQ(e[2].value, 0);
  EXPECT_EQ(board_sim_keypad_press('x'), -1);
  EXPECT_EQ(errno, EINVAL);
  board_close(fd);
  // Nobody reading: the writer is told at once, never blocked.
  EXPECT_EQ(board_sim_keypad_press('1'), -1);
  EXPECT_EQ(errno, ENXIO);
}
