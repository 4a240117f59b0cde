// stationctl: drives a simulated board from outside a running station.
//
//   stationctl [--root DIR] screenshot FILE.png   save the LCD as a PNG
//   stationctl [--root DIR] watchdog              keep-alives seen, and whether one is overdue
//   stationctl [--root DIR] events                the board's event log (reboots, network, clock)
//   stationctl [--root DIR] clock                 the station's clock (YYYY-MM-DD HH:MM:SS)
//   stationctl [--root DIR] readonly MOUNT on|off|stuck
//                                                 flash partition read-only (stuck: remounts fail)
//   stationctl [--root DIR] key KEYS              press keys on the keypad, in order ("123#"),
//                                                 all in one piece
//   stationctl [--root DIR] type KEYS FILE.png    press keys as a person does (each once the
//                                                 screen has settled), then save the station's
//                                                 answer to the last key: the screen once
//                                                 settled (a "#" it holds for a "*" waited
//                                                 out), or the message box the key brought
//                                                 if that closed by itself before
//   stationctl [--root DIR] speaker FILE.wav|clear
//                                                 what the loudspeaker played, as a WAV file
//   stationctl [--root DIR] mic tone HZ [LEVEL] | mic file FILE [loop] | mic off
//                                                 what the microphone hears (FILE: A-law bytes)
//   stationctl [--root DIR] audio                 the sound devices' state (open, volumes)
//   stationctl [--root DIR] card NUMBER           a card at the reader
//   stationctl [--root DIR] tamper on|off         the tamper switch triggered or restored
//   stationctl [--root DIR] exit                  press the exit button (released once the
//                                                 station has read it pressed)
//   stationctl [--root DIR] door open|close       the door contact (returns once the station
//                                                 has read it long enough to count it)
//   stationctl [--root DIR] relay | lights        the lock relay; keypad and camera lights
//   stationctl [--root DIR] mcu                   what the MCU was told
//   stationctl [--root DIR] voice [silent|answer] the voice processor's record; its answers
//   stationctl [--root DIR] camera [still|moving|light N|error on|off]
//                                                 the camera's scene: frozen or moving, light,
//                                                 the camera's hard error (every sync fails)
//   stationctl [--root DIR] video FILE.jpg|.png [UNIT] [main|reduced]
//                                                 the last picture an indoor unit got
//   stationctl [--root DIR] screen                which screen the panel shows (idle,
//                                                 language, other), told by the resource
//                                                 pack's full-screen pictures
//   stationctl [--root DIR] wait-idle [SECONDS]   returns once the idle screen is up with
//                                                 nothing typed and no box open, and the
//                                                 keypad is read; gives up after SECONDS
//                                                 (default 120) saying what the screen shows
//   stationctl --help                             the commands
//
// DIR defaults to $STATION_ROOT. Status: 0 done; 1 the command could not do its job (the
// station is not running, or a wait for it ran out: stderr says what was waited for and what
// the screen showed); 2 a wrong command line; 3 (key, type) the station does not read its
// keypad (yet): nothing was pressed.
#include <linux/input.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_audio.h"
#include "board/sim_door.h"
#include "board/sim_voice.h"
#include "board/sim_fb.h"
#include "board/sim_keypad.h"
#include "camera_cmds.h"
#include "png_writer.h"
#include "screen_cmds.h"

namespace {

// The commands, on stdout with status 0 when asked for (--help), else on stderr with 2.
int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: stationctl [--root DIR] COMMAND   (DIR defaults to $STATION_ROOT)\n"
               "       stationctl --help\n"
               "  screen                which screen the panel shows: idle, language or other\n"
               "  wait-idle [SECONDS]   wait until the idle screen is up with nothing typed and\n"
               "                        no box open, and the keypad is read; after SECONDS\n"
               "                        (default 120) give up (status 1), saying what the\n"
               "                        screen shows\n"
               "  screenshot FILE.png   save the simulated LCD as a PNG\n"
               "  watchdog              watchdog keep-alives and deadline state\n"
               "  events                the simulated board's event log\n"
               "  clock                 the station's clock, local time\n"
               "  readonly MOUNT on|off|stuck\n"
               "                        mount a partition (/mnt/nand1-2) read-only, writable,\n"
               "                        or read-only with failing remounts\n"
               "  key KEYS              press keypad keys in order: 0-9 * # w s @ $; up to 32\n"
               "                        keys reach the station in one piece\n"
               "  type KEYS FILE.png    press the keys one by one, each once the screen has\n"
               "                        settled, then save as a PNG the station's answer to\n"
               "                        the last key: the screen once it has settled (a \"#\"\n"
               "                        on the idle screen: after its wait of about a second\n"
               "                        for a \"*\"), or, when the key brought a message box\n"
               "                        that closed by itself before, the box as last seen.\n"
               "                        Status 1 when the answer could not be seen (the\n"
               "                        station never answered, or its answer came and went\n"
               "                        unseen); a screen that keeps changing is saved as\n"
               "                        last seen after about 3 s, saying so on stderr\n"
               "  speaker FILE.wav      save what the loudspeaker played (16-bit, 8000 Hz)\n"
               "  speaker clear         forget what the loudspeaker played so far\n"
               "  mic tone HZ [LEVEL]   the microphone hears a sine (LEVEL 0..1, default 0.5)\n"
               "  mic file FILE [loop]  the microphone hears FILE (8-bit A-law, 8000 Hz, mono),\n"
               "                        once (then silence) or in a loop\n"
               "  mic off               the microphone hears silence\n"
               "  audio                 state of the simulated sound devices\n"
               "  card NUMBER           a card at the reader (decimal, or 0x hexadecimal)\n"
               "  tamper on|off         the tamper switch triggered (on) or restored (off)\n"
               "  exit                  press the exit button; it is released once the\n"
               "                        station has read it pressed (status 1 when the\n"
               "                        station does not read its inputs)\n"
               "  door open|close       the door contact; returns once the station has\n"
               "                        read it long enough to count it (status 1 when\n"
               "                        the station does not read its inputs)\n"
               "  relay                 the lock relay: on or off\n"
               "  lights                the keypad light and the camera light\n"
               "  mcu                   what the MCU was told (frames, watchdog, MAC, ...)\n"
               "  voice                 the voice processor's record: registers written in\n"
               "                        order, amplifier, power and reset steps\n"
               "  voice silent|answer   the voice processor stops or resumes its answers\n"
               "  camera [still|moving|light N|error on|off]\n"
               "                        the camera's scene: a frozen or moving test card, and\n"
               "                        its light (0..255, 128 as drawn); no argument: show it;\n"
               "                        error on: the camera's hard error, every frame sync\n"
               "                        fails and nothing is captured until error off\n"
               "  video FILE.jpg|.png [UNIT] [main|reduced]\n"
               "                        save the last picture an indoor unit (address UNIT, or\n"
               "                        the latest of any) got from the station\n"
               "status: 0 done; 1 the command could not do its job (a wait for the station\n"
               "ran out: stderr says what it waited for and what the screen showed); 2 a\n"
               "wrong command line; 3 (key, type) the station does not read its keypad (yet):\n"
               "nothing was pressed\n");
  return asked ? 0 : 2;
}

uint16_t rgb565_of(int y, int u, int v) {
  auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
  int c = y - 16, d = u - 128, e = v - 128;
  int r = clamp((298 * c + 409 * e + 128) >> 8);
  int g = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  int b = clamp((298 * c + 516 * d + 128) >> 8);
  return uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

void yuv422_to_rgb565(std::vector<uint16_t>& px) {
  const auto* raw = reinterpret_cast<const uint8_t*>(px.data());
  std::vector<uint16_t> out(px.size());
  for (size_t i = 0; i + 1 < px.size(); i += 2) {
    const uint8_t* q = raw + i * 2;  // Y0 U Y1 V
    out[i] = rgb565_of(q[0], q[1], q[3]);
    out[i + 1] = rgb565_of(q[2], q[1], q[3]);
  }
  px.swap(out);
}

// The simulated screen as it is now: false when there is none.
bool read_screen(std::vector<uint16_t>& px) {
  std::ifstream in(board_sim_path("fb0"), std::ios::binary);
  px.assign(kSimFbWidth * kSimFbHeight, 0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(px.data()), kSimFbBytes));
}

// A look at the panel: its bytes as the station left them, and whether the panel took them
// as YUV 4:2:2 (the camera picture) or RGB565.
struct Look {
  std::string bytes;  // "" when there is no screen
  bool yuv = false;
};

Look look_now() {
  Look l;
  std::ifstream fmt(board_sim_path(kSimFbFormatFile));
  std::string format;
  l.yuv = fmt >> format && format == "yuv422";
  std::vector<uint16_t> px;
  if (read_screen(px)) l.bytes.assign(reinterpret_cast<const char*>(px.data()), kSimFbBytes);
  return l;
}

int no_screen() {
  std::fprintf(stderr, "stationctl: no screen at %s (is the station running?)\n",
               board_sim_path("fb0").c_str());
  return 1;
}

// Saves a look as a PNG, as the panel shows it.
int save_look(const Look& look, const char* out) {
  if (look.bytes.size() != size_t(kSimFbBytes)) return no_screen();
  std::vector<uint16_t> px(kSimFbWidth * kSimFbHeight);
  std::memcpy(px.data(), look.bytes.data(), kSimFbBytes);
  // While the camera picture is shown the panel takes YUV 4:2:2 (Y0 U Y1 V per two pixels):
  // decode it so the PNG shows what the panel shows.
  if (look.yuv) yuv422_to_rgb565(px);
  if (png_write_rgb565(out, px.data(), kSimFbWidth, kSimFbHeight) != 0) {
    std::fprintf(stderr, "stationctl: cannot write %s\n", out);
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}

int cmd_screenshot(const char* out) { return save_look(look_now(), out); }

// The station's clock as the station reads it: the sim's offset to the PC's clock (or the
// frozen time) under sim/, in local time.
int cmd_clock() {
  struct timeval tv;
  board_clock_get(&tv);
  time_t t = tv.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  std::printf("%s\n", text);
  return 0;
}

int cmd_watchdog() {
  std::ifstream in(board_sim_path("watchdog"));
  std::string key;
  long long kicks = 0, last_ms = 0, missed = 0, v = 0;
  while (in >> key >> v) {
    if (key == "kicks") kicks = v;
    if (key == "last_ms") last_ms = v;
    if (key == "missed") missed = v;
  }
  if (!in.eof() && kicks == 0) {
    std::fprintf(stderr, "stationctl: the watchdog was never opened\n");
    return 1;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  long long since = (now.tv_sec * 1000LL + now.tv_usec / 1000) - last_ms;
  std::printf("kicks %lld\nmissed %lld\nms_since_last %lld\noverdue %s\n", kicks, missed, since,
              since > kSimWatchdogTimeoutMs ? "yes" : "no");
  return 0;
}

int cmd_events() {
  std::ifstream in(board_sim_path("events.log"));
  std::cout << in.rdbuf();
  return 0;
}

int cmd_readonly(const char* mount, const std::string& state) {
  if (state != "on" && state != "off" && state != "stuck") return usage();
  board_sim_fs_set_readonly(mount, state != "off", state == "stuck");
  std::printf("%s %s\n", mount, state.c_str());
  return 0;
}

// Keys in one write to the keypad: 4 records a key, and one write takes at most 128.
constexpr int kKeysInOnePiece = 32;

bool keys_known(const char* keys) {
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_code(*k) < 0) {
      std::fprintf(stderr, "stationctl: the keypad has no key '%c' (keys: 0-9 * # w s @ $)\n", *k);
      return false;
    }
  }
  return true;
}

// Presses keys, each one press and release written as the keypad driver reports them. Up to
// 32 keys go to the station in one write: however long this tool is held up, they arrive
// together, as keys typed within a moment do ("#*", the installer login, within the second
// the station waits after a "#"). 0; 3 when the station is not reading its keypad (nothing
// was pressed); 1 on another failure.
int press_keys(const char* keys, size_t n) {
  for (size_t from = 0; from < n; from += kKeysInOnePiece) {
    const size_t count = std::min(n - from, size_t(kKeysInOnePiece));
    std::vector<input_event> events;
    timeval now;
    gettimeofday(&now, nullptr);
    for (size_t i = from; i < from + count; ++i) {
      const auto code = static_cast<__u16>(board_sim_keypad_code(keys[i]));
      for (int value : {1, 0}) {
        input_event ev{};
        ev.input_event_sec = now.tv_sec;
        ev.input_event_usec = now.tv_usec;
        ev.type = EV_KEY, ev.code = code, ev.value = value;
        events.push_back(ev);
        input_event sync{};
        sync.input_event_sec = now.tv_sec;
        sync.input_event_usec = now.tv_usec;
        sync.type = EV_SYN, sync.code = SYN_REPORT;
        events.push_back(sync);
      }
    }
    if (board_sim_keypad_write(events.data(), events.size()) == 0) continue;
    const int e = errno;
    if (e == ENOENT || e == ENXIO) {
      std::fprintf(stderr, "stationctl: the station is not reading its keypad (is it running?)\n");
      return from == 0 ? 3 : 1;  // keys already pressed: not "nothing pressed"
    }
    std::fprintf(stderr, "stationctl: keys \"%.*s\": %s\n", int(count), keys + from, std::strerror(e));
    return 1;
  }
  return 0;
}

int cmd_key(const char* keys) {
  if (!keys_known(keys)) return 2;
  if (int rc = press_keys(keys, std::strlen(keys)); rc != 0) return rc;
  std::printf("%s\n", keys);
  return 0;
}

// The bound of the waits for the station's answer: it only ends the wait for a station that
// stopped or never answers; a busy machine's slowness stays well inside it.
constexpr auto kAnswerBound = std::chrono::seconds(120);

// What a wait that ran out tells: what it waited for, and what the panel showed last.
void say_ran_out(const std::string& waited_for, const Look& last) {
  const ScreenSeen seen = last.bytes.empty() ? screen_seen() : screen_seen_on(last.bytes);
  std::fprintf(stderr, "stationctl: %s; the screen shows %s\n", waited_for.c_str(), seen.words.c_str());
}

// The looks at the panel after a key: the latest, and the latest that showed a message box
// the key brought (one not shown before the key). Such a box is the station's answer to the
// key even once it has closed by itself (a notice on its timer): what follows it was not
// brought by the key.
class Looks {
 public:
  explicit Looks(Look before) : before_(std::move(before)) {}
  const Look& look() {
    latest_ = look_now();
    if (latest_.bytes != before_.bytes && box_on(latest_.bytes)) box_ = latest_;
    return latest_;
  }
  const Look& latest() const { return latest_; }
  bool changed() const { return !latest_.bytes.empty() && latest_.bytes != before_.bytes; }
  bool box_seen() const { return !box_.bytes.empty(); }
  // The answer: the latest look, unless the box the key brought has closed since.
  const Look& answer() const { return box_seen() && !box_on(latest_.bytes) ? box_ : latest_; }

 private:
  Look before_, latest_, box_;
};

// Waits until the station has drawn what a key asked for: the screen is taken as settled
// once three looks 150 ms apart find it unchanged. A screen that keeps moving (a blinking
// icon, the camera picture) is taken as it is after 20 looks (about 3 s), saying so.
void wait_screen_settled(Looks& looks, const char* after) {
  std::string last = looks.look().bytes;
  int same = 0;
  for (int look = 0; look < 20 && same < 2; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string& now = looks.look().bytes;
    same = now == last ? same + 1 : 0;
    last = now;
  }
  if (same < 2)
    say_ran_out(std::string("the screen kept changing for 3 s ") + after + " (taken as last seen)",
                looks.latest());
}

// A "#" typed on the idle screen with nothing typed before it stands on the screen while the
// station waits (about a second) for a "*" that would start the installer login; only then
// does it answer: the door-code entry, or the box saying door codes are off, which closes by
// itself about a second later. Waits, looking at the panel, until the station has answered:
// a screen other than the idle one (the box, the entry). true then; false, saying why, when
// the "#" went from the idle screen without an answer seen (it came and went while this tool
// was held up) or none came within the bound.
bool wait_hash_answered(Looks& looks) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
  bool shown = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string& now = looks.look().bytes;
    if (!idle_shown(now)) return true;
    if (idle_entry_shown(now)) {
      shown = true;
    } else if (shown) {
      say_ran_out("the station's answer to \"#\" came and went unseen (the \"#\" left the idle "
                  "screen, and no other screen was seen before the idle one came back)",
                  looks.latest());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  say_ran_out(std::string("no answer to \"#\" seen within ") + std::to_string(kAnswerBound.count()) +
                  " s (" + (shown ? "the \"#\" stayed on the idle screen" :
                                    "the \"#\" never showed: the station never took it, or its "
                                    "answer came and went unseen") + ")",
              looks.latest());
  return false;
}

// A person waits for the screen before the next key: a key pressed while the station is
// still switching windows would reach the window being left. The picture saved is the
// station's answer to the last key, as a person saw it: the screen once settled, or the box
// the key brought if the box has closed by itself before the screen settled (it is not lost
// however long this tool was held up after seeing it). The picture is taken from the looks,
// never from a fresh one after the wait. A key answered by a box that closes by itself is best
// typed last: a key after it may reach the box or the screen after it.
int cmd_type(const char* keys, const char* out) {
  if (!keys_known(keys)) return 2;
  {
    Looks first(look_now());
    wait_screen_settled(first, "before the first key");
  }
  Look answer;
  for (const char* k = keys; *k; ++k) {
    const Look before = look_now();
    // Keys typed after this one come within the station's wait, as a person types "#*".
    const bool held_for_star = *k == '#' && k[1] == '\0' && idle_entry_empty(before.bytes);
    Looks after(before);
    if (int rc = press_keys(k, 1); rc != 0) return rc;
    if (held_for_star && !wait_hash_answered(after)) return 1;
    // On a busy machine the station may take longer than one look to start on the key, and
    // an unchanged screen would pass as settled: first wait (bounded, for a key that draws
    // nothing) until the key shows, then until the screen settles.
    for (int look = 0; look < 30 && !after.changed(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      after.look();
    }
    const std::string where = std::string("after the key '") + *k + "'";
    wait_screen_settled(after, where.c_str());
    answer = after.answer();
  }
  return save_look(answer, out);
}

}  // namespace

void put_le(std::string& out, uint32_t v, int n) {
  for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// The loudspeaker's A-law bytes decoded into a 16-bit mono WAV file at 8000 Hz.
int cmd_speaker(const char* arg) {
  if (std::strcmp(arg, "clear") == 0) {
    board_sim_speaker_clear();
    return 0;
  }
  const std::string alaw = board_sim_speaker_read();
  const uint32_t data = static_cast<uint32_t>(alaw.size() * 2);
  std::string wav = "RIFF";
  put_le(wav, 36 + data, 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);      // fmt chunk size
  put_le(wav, 1, 2);       // PCM
  put_le(wav, 1, 2);       // mono
  put_le(wav, 8000, 4);    // samples a second
  put_le(wav, 16000, 4);   // bytes a second
  put_le(wav, 2, 2);       // block align
  put_le(wav, 16, 2);      // bits a sample
  wav += "data";
  put_le(wav, data, 4);
  for (char c : alaw)
    put_le(wav, static_cast<uint16_t>(board_alaw_decode(static_cast<uint8_t>(c))), 2);
  std::ofstream out(arg, std::ios::binary);
  out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
  if (!out) {
    std::fprintf(stderr, "stationctl: cannot write %s\n", arg);
    return 1;
  }
  std::printf("%s: %zu samples (%.3f s)\n", arg, alaw.size(), alaw.size() / 8000.0);
  return 0;
}

int cmd_mic(int argc, char** argv, int i) {
  const std::string what = argv[i];
  int rc;
  if (what == "off") {
    rc = board_sim_mic_silence();
  } else if (what == "tone" && i + 1 < argc) {
    const double level = i + 2 < argc ? std::atof(argv[i + 2]) : 0.5;
    rc = board_sim_mic_tone(std::atof(argv[i + 1]), level);
  } else if (what == "file" && i + 1 < argc) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "stationctl: cannot read %s\n", argv[i + 1]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool loop = i + 2 < argc && std::strcmp(argv[i + 2], "loop") == 0;
    rc = board_sim_mic_samples(bytes.data(), bytes.size(), loop);
  } else {
    return usage();
  }
  if (rc != 0) {
    std::fprintf(stderr, "stationctl: mic: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

int cmd_audio() {
  std::ifstream in(board_sim_path(kSimAudioStateFile));
  if (!in) {
    std::printf("the station has not opened its sound devices\n");
    return 0;
  }
  std::cout << in.rdbuf();
  return 0;
}

int mcu_event_failed(const char* what) {
  if (errno == ENOENT)
    std::fprintf(stderr, "stationctl: the station never opened its card reader\n");
  else
    std::fprintf(stderr, "stationctl: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int cmd_card(const char* number) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(number, &end, 0);
  if (errno != 0 || end == number || *end != '\0' || v > 0xFFFFFFFFull) {
    std::fprintf(stderr, "stationctl: %s is not a card number (0 to 4294967295)\n", number);
    return 2;
  }
  if (board_sim_card(static_cast<uint32_t>(v)) != 0) return mcu_event_failed("card");
  std::printf("card %llu\n", v);
  return 0;
}

int cmd_tamper(const std::string& state) {
  if (state != "on" && state != "off") return usage();
  if (board_sim_tamper(state == "on") != 0) return mcu_event_failed("tamper");
  std::printf("tamper %s\n", state.c_str());
  return 0;
}

constexpr int kInputsBoundS = 120;

// Waits until the station has read its inputs n times more (the first read may have begun
// before the change, so one more than needed): it reads them every tick, so this is the
// station's pace, not a time (the bound only ends the wait for a station that stopped).
bool wait_inputs_read(unsigned n = 1) {
  const SimGpioState start = board_sim_gpio_state();
  if (!start.opened) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kInputsBoundS);
  while (std::chrono::steady_clock::now() < until) {
    if (board_sim_gpio_state().reads >= start.reads + n + 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// What a wait for the station's reads of its inputs that ran out tells: what it waited for,
// and how often the station read them meanwhile.
int inputs_not_read(const char* waited_for, const SimGpioState& start, unsigned needed) {
  std::fprintf(stderr,
               "stationctl: %s: the station read its inputs %llu times in %d s, fewer than the %u "
               "needed (is it running?)\n",
               waited_for, static_cast<unsigned long long>(board_sim_gpio_state().reads - start.reads),
               kInputsBoundS, needed + 1);
  return 1;
}

int cmd_exit() {
  if (!board_sim_gpio_state().opened) {
    std::fprintf(stderr, "stationctl: the station never opened its GPIO\n");
    return 1;
  }
  board_sim_gpio_set_inputs(-1, 1);
  SimGpioState start = board_sim_gpio_state();
  const bool seen = wait_inputs_read();
  board_sim_gpio_set_inputs(-1, 0);
  if (!seen) return inputs_not_read("the exit button pressed was never read", start, 1);
  start = board_sim_gpio_state();
  // So that a next press is a new edge.
  if (!wait_inputs_read()) return inputs_not_read("the exit button released was never read", start, 1);
  std::printf("exit pressed and released\n");
  return 0;
}

// The station counts the door as open after 3 readings in a row and as closed after 10: the
// command returns once a running station has read the new level that often.
int cmd_door(const std::string& state) {
  if (state != "open" && state != "close") return usage();
  const bool open = state == "open";
  board_sim_gpio_set_inputs(open ? 1 : 0, -1);
  const SimGpioState start = board_sim_gpio_state();
  // A station that has not opened its GPIO yet reads the level once it does.
  if (start.opened && !wait_inputs_read(open ? 3 : 10))
    return inputs_not_read(open ? "the door open was not read long enough to count"
                                : "the door closed was not read long enough to count",
                           start, open ? 3 : 10);
  std::printf("door %s\n", open ? "open" : "closed");
  return 0;
}

int cmd_outputs(bool relay) {
  const SimGpioState s = board_sim_gpio_state();
  if (!s.opened) {
    std::fprintf(stderr, "stationctl: the station never opened its GPIO\n");
    return 1;
  }
  if (relay)
    std::printf("relay %s\n", s.relay ? "on" : "off");
  else
    std::printf("keypad_light %s\ncamera_light %s\n", s.keypad_light ? "on" : "off",
                s.camera_light ? "on" : "off");
  return 0;
}

int cmd_mcu() {
  const std::string state = board_sim_mcu_state();
  if (state.empty()) {
    std::fprintf(stderr, "stationctl: the station never opened its card reader\n");
    return 1;
  }
  std::fputs(state.c_str(), stdout);
  return 0;
}

int cmd_voice(const char* what) {
  if (what != nullptr) {
    const std::string w = what;
    if (w != "silent" && w != "answer") return usage();
    if (board_sim_voice_set_silent(w == "silent") != 0) {
      std::perror("stationctl: voice");
      return 1;
    }
    std::printf("voice processor %s\n", w == "silent" ? "silent" : "answering");
    return 0;
  }
  const std::string rec = board_sim_voice_record();
  std::printf("answers %s\n", board_sim_voice_silent() ? "no" : "yes");
  if (rec.empty()) {
    std::fprintf(stderr, "stationctl: the station never opened its voice processor\n");
    return 1;
  }
  std::fputs(rec.c_str(), stdout);
  return 0;
}

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a)
    if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) return usage(true);
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--root") == 0 && i + 1 >= argc) return usage();
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    setenv("STATION_ROOT", argv[i + 1], 1);
    i += 2;
  }
  if (i >= argc) return usage();
  const std::string cmd = argv[i];
  // An unknown command or option is refused before the board is looked at.
  static const char* const kCommands[] = {
      "screenshot", "watchdog", "events", "clock", "key", "type", "readonly", "speaker",
      "mic", "audio", "card", "tamper", "exit", "door", "relay", "lights", "mcu", "voice",
      "camera", "video", "screen", "wait-idle"};
  if (std::none_of(std::begin(kCommands), std::end(kCommands),
                   [&](const char* c) { return cmd == c; }))
    return usage();
  if (board_init() != 0) return 1;
  if (cmd == "screenshot" && i + 1 < argc) return cmd_screenshot(argv[i + 1]);
  if (cmd == "watchdog") return cmd_watchdog();
  if (cmd == "events") return cmd_events();
  if (cmd == "clock") return cmd_clock();
  if (cmd == "key" && i + 1 < argc) return cmd_key(argv[i + 1]);
  if (cmd == "type" && i + 2 < argc) return cmd_type(argv[i + 1], argv[i + 2]);
  if (cmd == "readonly" && i + 2 < argc) return cmd_readonly(argv[i + 1], argv[i + 2]);
  if (cmd == "speaker" && i + 1 < argc) return cmd_speaker(argv[i + 1]);
  if (cmd == "mic" && i + 1 < argc) return cmd_mic(argc, argv, i + 1);
  if (cmd == "audio") return cmd_audio();
  if (cmd == "card" && i + 1 < argc) return cmd_card(argv[i + 1]);
  if (cmd == "tamper" && i + 1 < argc) return cmd_tamper(argv[i + 1]);
  if (cmd == "exit") return cmd_exit();
  if (cmd == "door" && i + 1 < argc) return cmd_door(argv[i + 1]);
  if (cmd == "relay") return cmd_outputs(true);
  if (cmd == "lights") return cmd_outputs(false);
  if (cmd == "mcu") return cmd_mcu();
  if (cmd == "voice") return cmd_voice(i + 1 < argc ? argv[i + 1] : nullptr);
  if (cmd == "camera") return cmd_camera(argc, argv, i + 1);
  if (cmd == "video" && i + 1 < argc) return cmd_video(argc, argv, i + 1);
  if (cmd == "screen" && i + 1 == argc) return cmd_screen();
  if (cmd == "wait-idle" && i + 2 >= argc) return cmd_wait_idle(i + 1 < argc ? argv[i + 1] : nullptr);
  return usage();
}
