// stationctl: drives a simulated board from outside a running station.
//
//   stationctl [--root DIR] screenshot FILE.png   save the LCD as a PNG
//   stationctl [--root DIR] watchdog              keep-alives seen, and whether one is overdue
//   stationctl [--root DIR] events                the board's event log (reboots, network, clock)
//   stationctl [--root DIR] clock                 the station's clock (YYYY-MM-DD HH:MM:SS)
//   stationctl [--root DIR] readonly MOUNT on|off|stuck
//                                                 flash partition read-only (stuck: remounts fail)
//   stationctl [--root DIR] key KEYS              press keys on the keypad, in order ("123#")
//   stationctl [--root DIR] type KEYS FILE.png    press keys as a person does (each once the
//                                                 screen has settled), then save the screen
//                                                 once the station has answered the last key
//                                                 (a "#" it holds for a "*" waited out)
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
//   stationctl [--root DIR] wait-idle [SECONDS]   returns once the idle screen is up and the
//                                                 keypad is read; gives up after SECONDS
//                                                 (default 120) saying what the screen shows
//   stationctl --help                             the commands
//
// DIR defaults to $STATION_ROOT.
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
               "  wait-idle [SECONDS]   wait until the idle screen is up and the keypad is read;\n"
               "                        after SECONDS (default 120) give up, saying what the\n"
               "                        screen shows\n"
               "  screenshot FILE.png   save the simulated LCD as a PNG\n"
               "  watchdog              watchdog keep-alives and deadline state\n"
               "  events                the simulated board's event log\n"
               "  clock                 the station's clock, local time\n"
               "  readonly MOUNT on|off|stuck\n"
               "                        mount a partition (/mnt/nand1-2) read-only, writable,\n"
               "                        or read-only with failing remounts\n"
               "  key KEYS              press keypad keys in order: 0-9 * # w s @ $\n"
               "  type KEYS FILE.png    press the keys one by one, each once the screen has\n"
               "                        settled, then save the screen as a PNG once the\n"
               "                        station has answered the last key (a \"#\" on the idle\n"
               "                        screen: after its wait of about a second for a \"*\")\n"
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
               "                        station has read it pressed\n"
               "  door open|close       the door contact; returns once the station has\n"
               "                        read it long enough to count it\n"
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
               "                        the latest of any) got from the station\n");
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

int cmd_screenshot(const char* out) {
  std::vector<uint16_t> px;
  if (!read_screen(px)) {
    std::fprintf(stderr, "stationctl: no screen at %s (is the station running?)\n",
                 board_sim_path("fb0").c_str());
    return 1;
  }
  // While the camera picture is shown the panel takes YUV 4:2:2 (Y0 U Y1 V per two pixels):
  // decode it so the PNG shows what the panel shows.
  std::ifstream fmt(board_sim_path(kSimFbFormatFile));
  std::string format;
  if (fmt >> format && format == "yuv422") yuv422_to_rgb565(px);
  if (png_write_rgb565(out, px.data(), kSimFbWidth, kSimFbHeight) != 0) {
    std::fprintf(stderr, "stationctl: cannot write %s\n", out);
    return 1;
  }
  std::printf("%s\n", out);
  return 0;
}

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

// Each key is one press and release, written as the keypad driver reports them.
int cmd_key(const char* keys) {
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_code(*k) < 0) {
      std::fprintf(stderr, "stationctl: the keypad has no key '%c' (keys: 0-9 * # w s @ $)\n", *k);
      return 2;
    }
  }
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_press(*k) == 0) continue;
    int e = errno;
    if (e == ENOENT || e == ENXIO)
      std::fprintf(stderr, "stationctl: the station is not reading its keypad (is it running?)\n");
    else
      std::fprintf(stderr, "stationctl: key '%c': %s\n", *k, std::strerror(e));
    return 1;
  }
  std::printf("%s\n", keys);
  return 0;
}

// Waits until the station has drawn what a key asked for: the screen is taken as settled
// once three looks 150 ms apart find it unchanged (at most about 3 s, for a screen that
// keeps moving such as a blinking icon).
void wait_screen_settled() {
  std::vector<uint16_t> last, now;
  read_screen(last);
  int same = 0;
  for (int look = 0; look < 20 && same < 2; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    read_screen(now);
    same = now == last ? same + 1 : 0;
    last.swap(now);
  }
}

// The panel's bytes as they are now ("" when there is none).
std::string panel_bytes() {
  std::vector<uint16_t> px;
  if (!read_screen(px)) return "";
  return std::string(reinterpret_cast<const char*>(px.data()), kSimFbBytes);
}

// A "#" typed on the idle screen with nothing typed before it stands on the screen while the
// station waits (about a second) for a "*" that would start the installer login; only then
// does it answer: the door-code entry, or the box saying door codes are off. Waits, reading
// the panel, until the "#" has shown and the idle screen no longer shows it. The bound only
// stops a station that never answers.
void wait_hash_answered() {
  constexpr auto kBound = std::chrono::seconds(30);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool shown = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string now = panel_bytes();
    if (idle_entry_shown(now)) {
      shown = true;
    } else if (shown || screen_seen_on(now).kind != "idle") {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A person waits for the screen before the next key: a key pressed while the station is
// still switching windows would reach the window being left. The picture is saved once the
// station has answered the last key: a "#" it holds for a "*" is waited out.
int cmd_type(const char* keys, const char* out) {
  for (const char* k = keys; *k; ++k) {
    if (board_sim_keypad_code(*k) < 0) {
      std::fprintf(stderr, "stationctl: the keypad has no key '%c' (keys: 0-9 * # w s @ $)\n", *k);
      return 2;
    }
  }
  wait_screen_settled();
  for (const char* k = keys; *k; ++k) {
    const char one[2] = {*k, 0};
    std::vector<uint16_t> before, now;
    read_screen(before);
    // Keys typed after this one come within the station's wait, as a person types "#*".
    const bool held_for_star = *k == '#' && k[1] == '\0' && idle_entry_empty(panel_bytes());
    if (int rc = cmd_key(one); rc != 0) return rc;
    if (held_for_star) wait_hash_answered();
    // On a busy machine the station may take longer than one look to start on the key, and
    // an unchanged screen would pass as settled: first wait (bounded, for a key that draws
    // nothing) until the key shows, then until the screen settles.
    for (int look = 0; look < 30; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      read_screen(now);
      if (now != before) break;
    }
    wait_screen_settled();
  }
  return cmd_screenshot(out);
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

// Waits until the station has read its inputs n times more (the first read may have begun
// before the change, so one more than needed): it reads them every tick, so this is the
// station's pace, not a time (the bound only ends the wait for a station that stopped).
bool wait_inputs_read(unsigned n = 1) {
  const SimGpioState start = board_sim_gpio_state();
  if (!start.opened) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (board_sim_gpio_state().reads >= start.reads + n + 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

int cmd_exit() {
  if (!board_sim_gpio_state().opened) {
    std::fprintf(stderr, "stationctl: the station never opened its GPIO\n");
    return 1;
  }
  board_sim_gpio_set_inputs(-1, 1);
  const bool seen = wait_inputs_read();
  board_sim_gpio_set_inputs(-1, 0);
  if (!seen) {
    std::fprintf(stderr, "stationctl: the station is not reading its inputs (is it running?)\n");
    return 1;
  }
  wait_inputs_read();  // so that a next press is a new edge
  std::printf("exit pressed and released\n");
  return 0;
}

// The station counts the door as open after 3 readings in a row and as closed after 10: the
// command returns once a running station has read the new level that often.
int cmd_door(const std::string& state) {
  if (state != "open" && state != "close") return usage();
  const bool open = state == "open";
  board_sim_gpio_set_inputs(open ? 1 : 0, -1);
  if (board_sim_gpio_state().opened && !wait_inputs_read(open ? 3 : 10))
    std::fprintf(stderr, "stationctl: the station is not reading its inputs (is it running?)\n");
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
