// Keypad input: device search, key map, key tones and MSG_KEY.
#include "media/keypad.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "media/audio_player.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/win_msg.h"

namespace {

// Key characters by position, row by row; the tone of index i is "<i/4+1>-<i%4+1>".
constexpr char kKeys[16] = {'1', '2', '3', 'w', '4', '5', '6', 's',
                            '7', '8', '9', '@', '*', '0', '#', '$'};

// The transposed wiring: each pair is exchanged, the diagonal ("1", "5", "9", "$") stays.
constexpr char kSwap[][2] = {{'2', '4'}, {'3', '7'}, {'6', '8'},
                             {'*', 'w'}, {'0', 's'}, {'#', '@'}};

constexpr int kEventDevices = 4;  // "/dev/input/event0" and the three after it
constexpr size_t kNameSize = 256;

std::atomic<int> g_fd{-1};
std::atomic<keypad_tone_player_fn> g_player{nullptr};

// The key message object: made by the keypad thread, also used by the automatic test
// service's thread, so every use holds the mutex.
std::mutex g_msg_mu;
qv_msg* g_keypad_msg = nullptr;

// Wakes the thread for shutdown; made once, lives for the process.
std::atomic<bool> g_stop{false};
int wake_fd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// Pause after a failed read of the keypad.
constexpr unsigned kReadRetryMs = 1000;
std::atomic<void (*)(unsigned)> g_sleep{nullptr};

// Waits up to ms for the wake-up; true when shutdown was asked for.
bool wait_or_stop(int ms) {
  if (g_stop.load()) return true;
  pollfd p{wake_fd(), POLLIN, 0};
  poll(&p, 1, ms);
  return g_stop.load();
}

// The pause after a failed read; a shutdown ends it at once.
void pause_ms(unsigned ms) {
  if (auto fn = g_sleep.load()) {
    fn(ms);
    return;
  }
  wait_or_stop(static_cast<int>(ms));
}

// Opens event device n (0 to 3) read-only; *path names it.
int open_event_device(int n, const char** path) {
  switch (n) {
    case 0: return board_open(*path = "/dev/input/event0", O_RDONLY | O_CLOEXEC);
    case 1: return board_open(*path = "/dev/input/event1", O_RDONLY | O_CLOEXEC);
    case 2: return board_open(*path = "/dev/input/event2", O_RDONLY | O_CLOEXEC);
    default: return board_open(*path = "/dev/input/event3", O_RDONLY | O_CLOEXEC);
  }
}

// The first event device, in order, whose name contains "Keypad"; the search ends at the
// first device that does not open. -1 when none.
int init_device_keypad() {
  debug_printf("\r\n>init_device_keypad:\r\n");
  for (int n = 0; n < kEventDevices; ++n) {
    const char* path = "";
    int fd = open_event_device(n, &path);
    debug_printf("trying to open %s ...\n", path);
    if (fd < 0) break;
    char name[kNameSize] = {};
    if (board_ioctl(fd, EVIOCGNAME(sizeof name), name) < 0) debug_printf("%s evdev ioctl error!\n", path);
    name[sizeof name - 1] = '\0';
    if (std::strstr(name, "Keypad") != nullptr) {
      debug_printf("Keypad device is %s\n", path);
      return fd;
    }
    board_close(fd);
  }
  debug_printf("can not find any Keypad device!\n");
  return -1;
}

void log_event_types(int fd) {
  unsigned char bits[(EV_MAX + 8) / 8] = {};
  if (board_ioctl(fd, EVIOCGBIT(0, sizeof bits), bits) < 0) return;
  for (unsigned type = 0; type < EV_MAX; ++type) {
    if (!(bits[type / 8] & (1u << (type % 8)))) continue;
    switch (type) {
      case EV_SYN: debug_printf(" EV_SYN\n"); break;
      case EV_KEY: debug_printf(" EV_KEY\n"); break;
      case EV_REL: debug_printf(" EV_REL\n"); break;
      default: debug_printf(" Other event type: 0x%04hx\n", static_cast<unsigned short>(type));
    }
  }
}

// One event as read: only presses count (releases, auto-repeats and syncs are skipped).
void handle_event(struct input_event ev) {
  if (ev.type == EV_SYN || ev.value != 1) return;
  ev.code = keypad_remap_code(ev.code);
  keypad_play_keytone(static_cast<char>(ev.code & 0xFF));
  keypad_post_msg(&ev);
}

// A failed read (the device reports an error, its end, or something that is not a whole
// event) is logged once and read again after a pause: the keypad is the visitor's only way
// in, so the thread never gives up on it, and the pause keeps a device that reports nothing
// but errors from taking the processor.
void read_loop(int fd) {
  bool failing = false;
  auto failed = [&](const char* what, int err) {
    if (!failing) syslog_printf("keypad: %s, errno=%d, reading again\r\n", what, err);
    failing = true;
    pause_ms(kReadRetryMs);
  };
  while (!g_stop.load()) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno != EINTR) failed("poll failed", errno);
      continue;
    }
    if (g_stop.load()) return;
    if (!(p[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    struct input_event ev;
    ssize_t n = board_read(fd, &ev, sizeof ev);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != static_cast<ssize_t>(sizeof ev)) {
      failed(n < 0 ? "read failed" : n == 0 ? "end of stream" : "short event", n < 0 ? errno : 0);
      continue;
    }
    if (failing) syslog_printf("keypad: reading again\r\n");
    failing = false;
    handle_event(ev);
  }
}

}  // namespace

uint16_t keypad_remap_code(uint16_t code) {
  char low = static_cast<char>(code & 0xFF);
  for (const auto& pair : kSwap) {
    if (low == pair[0]) low = pair[1];
    else if (low == pair[1]) low = pair[0];
    else continue;
    break;
  }
  return static_cast<uint16_t>((code & 0xFF00) | static_cast<unsigned char>(low));
}

void keypad_play_keytone(char key) {
  {
    auto lk = localcfg_lock();
    if (LocalCfg.KeyTone_Off != 0) return;
  }
  int index = -1;
  for (int i = 0; i < 16; ++i)
    if (kKeys[i] == key) index = i;
  if (index < 0) {
    debug_printf("wrong keytone!!!!!!\r\n");
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "./Resources/audio/%d-%d.pcm.alaw", index / 4 + 1, index % 4 + 1);
  if (keypad_tone_player_fn play = g_player.load()) {
    play(path);
  } else if (AUDIO_PLAYER_T* player = g_audio_player.load()) {
    // Refused while a ring tone of an outgoing call plays or call audio streams; otherwise
    // it cuts off whatever plays.
    player->audio_player_start(player, path, APM_ONESHOT);
  }
}

void keypad_post_msg(const struct input_event* event) {
  if (event == nullptr || system_state.ui.load() != 1) return;
  std::lock_guard lk(g_msg_mu);
  qv_msg* msg = g_keypad_msg;
  if (msg == nullptr) return;
  auto* key = static_cast<WIN_KEY_MSG_T*>(msg->alloc_buf(msg, sizeof(WIN_KEY_MSG_T)));
  if (key == nullptr) return;
  std::memset(key, 0, sizeof *key);
  key->key = static_cast<char>(event->code & 0xFF);
  key->event = *event;
  msg->type = MSG_KEY;
  if (win_msg_post(msg) != 0) msg->free_buf(msg);  // not sent: dropped
}

void keypad_simulate_key(char key) {
  struct input_event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.code = static_cast<unsigned char>(key);
  keypad_play_keytone(key);
  keypad_post_msg(&ev);
}

void keypad_set_tone_player(keypad_tone_player_fn play) { g_player.store(play); }

void keypad_set_sleep(void (*sleep_ms)(unsigned ms)) { g_sleep.store(sleep_ms); }

int keypad_fd() { return g_fd.load(); }

void keypad_shutdown() {
  g_stop.store(true);
  uint64_t one = 1;
  ssize_t w = write(wake_fd(), &one, sizeof one);
  (void)w;
}

void* thread_keypad(void*) {
  // The keys go to the screens: nothing is read before the window manager runs them.
  while (system_state.ui.load() != 1) {
    if (wait_or_stop(1000)) break;
  }
  int fd = g_stop.load() ? -1 : init_device_keypad();
  if (fd < 0) {
    if (!g_stop.load()) debug_printf("init error\n");
  } else {
    g_fd.store(fd);
    log_event_types(fd);
    {
      std::lock_guard lk(g_msg_mu);
      if (g_keypad_msg == nullptr) g_keypad_msg = qv_msg_init(0, nullptr, 0);
      debug_printf(g_keypad_msg ? "keypad_msg new OK!\r\n" : "keypad_msg NULL\r\n");
    }
    thread_info_add_self("keypad");
    read_loop(fd);
    g_fd.store(-1);
    board_close(fd);
    std::lock_guard lk(g_msg_mu);
    if (g_keypad_msg != nullptr) qv_msg_delete(g_keypad_msg);
    g_keypad_msg = nullptr;
  }
  // Ready for another run (tests): the stop request is used up.
  if (g_stop.exchange(false)) {
    uint64_t v;
    ssize_t r = read(wake_fd(), &v, sizeof v);
    (void)r;
  }
  return nullptr;
}
