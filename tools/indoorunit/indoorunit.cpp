// indoorunit: indoor unit N of a flat, on the sandbox's building network. It waits for the
// station's call to its flat, rings, picks up, talks (sends a tone to the station's
// loudspeaker and listens to the station's microphone), opens the door, hangs up, then
// watches the door camera (monitoring) and hangs up again, and saves the newest picture it
// received. It prints each step. A simulation tool: the station knows nothing of it.
//
//   indoorunit [OPTIONS] ROOM [N]          (N: the unit of the flat, 1..8, default 1)
//     --tone HZ        the tone the unit talks with (default 600)
//     --ring S         seconds it rings before it picks up (default 2)
//     --talk S         seconds it talks (default 4)
//     --watch S        seconds it watches after the call (default 3; 0: no monitoring)
//     --no-door        leaves the door shut
//     --picture FILE   where the newest picture goes: JPEG as received, or PNG for a name
//                      ending in ".png" (default $STATION_ROOT/indoor-ROOM-N.jpg: the
//                      sandbox's root)
//     --wait S         how long it waits for the call (default 300)
//     --address        prints the unit's IPv4 address and ends
//     --ready-fd FD    writes "listening" and a newline to FD and closes it once the unit
//                      listens for the call (its ports taken, its flat's group joined)
//     --help           prints this usage and ends
//
// Runs in the building network's namespace (tools/station-sandbox unit does that and puts
// the unit's address on the link). It takes the station's address code and IPv4 address
// from the sandbox's config.ini ($STATION_ROOT), and the system prefix and the remote-unlock
// code from the sandbox's customisation files where they set them.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_png.h"
#include "support/indoor_unit.h"
#include "video_reassembly.h"

namespace {

using namespace indoor;
using Ms = std::chrono::milliseconds;

constexpr uint16_t kCallAsk = 0x0301, kCallReply = 0x0381, kHangUp = 0x0302,
                   kHangUpReply = 0x0382, kPick = 0x0303, kPickReply = 0x0383,
                   kMonitorAsk = 0x0304, kMonitorReply = 0x0384,
                   kBusy = 0x0350, kUnlock = 0x0409, kUnlockReply = 0x0489,
                   kFloorAsk = 0x080A, kFloorReply = 0x088A;
constexpr size_t kConfigSize = 1264;
// How long the unit waits for the station's answer to one of its own asks (pick-up, unlock,
// hang-up, monitoring): a bound on a station that never answers, not a timing requirement,
// generous enough for a station on a busy machine.
constexpr int kAnswerBoundMs = 120000;
const Bytes kDefaultUnlockCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

struct Options {
  int room = -1;
  int unit = 1;
  double tone = 600;
  int ring_s = 2, talk_s = 4, watch_s = 3, wait_s = 300;
  bool door = true;
  bool address_only = false;
  bool help = false;
  int ready_fd = -1;
  std::string picture;
};

constexpr const char* kUsage =
    "usage: indoorunit [OPTIONS] ROOM [N]\n"
    "Indoor unit N (1..8, default 1) of flat ROOM on the sandbox's building network: waits for\n"
    "the door station's call, rings, picks up, talks, opens the door, hangs up, watches the\n"
    "camera and saves the newest picture it received, printing each step. Run it through\n"
    "tools/station-sandbox unit, which puts its address on the link.\n"
    "  --tone HZ        the tone the unit talks with (default 600)\n"
    "  --ring S         seconds it rings before it picks up (default 2)\n"
    "  --talk S         seconds it talks (default 4)\n"
    "  --watch S        seconds it watches after the call (default 3; 0: no monitoring)\n"
    "  --no-door        leaves the door shut\n"
    "  --picture FILE   where the newest picture goes (default $STATION_ROOT/indoor-ROOM-N.jpg;\n"
    "                   PNG for a name ending in \".png\")\n"
    "  --wait S         how long it waits for the call (default 300)\n"
    "  --address        prints the unit's IPv4 address and ends\n"
    "  --ready-fd FD    writes \"listening\" to FD and closes it once it listens for the call\n"
    "  --help           prints this and ends\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "indoorunit: %s\n", why.c_str());
  std::exit(1);
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool number(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  std::vector<const char*> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--tone" && more) {
      o.tone = std::atof(argv[++i]);
      if (!(o.tone >= 50 && o.tone <= 3900)) return std::nullopt;
    } else if (a == "--ring" && more) {
      if (!number(argv[++i], 0, 25, &o.ring_s)) return std::nullopt;
    } else if (a == "--talk" && more) {
      if (!number(argv[++i], 1, 100, &o.talk_s)) return std::nullopt;
    } else if (a == "--watch" && more) {
      if (!number(argv[++i], 0, 25, &o.watch_s)) return std::nullopt;
    } else if (a == "--wait" && more) {
      if (!number(argv[++i], 1, 86400, &o.wait_s)) return std::nullopt;
    } else if (a == "--picture" && more) {
      o.picture = argv[++i];
    } else if (a == "--no-door") {
      o.door = false;
    } else if (a == "--address") {
      o.address_only = true;
    } else if (a == "--ready-fd" && more) {
      if (!number(argv[++i], 3, 1023, &o.ready_fd)) return std::nullopt;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    } else if (!a.empty() && a[0] == '-') {
      return std::nullopt;
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (pos.empty() || pos.size() > 2) return std::nullopt;
  if (!number(pos[0], 1, 9999, &o.room)) return std::nullopt;
  if (pos.size() == 2 && !number(pos[1], 1, 8, &o.unit)) return std::nullopt;
  // By default into the sandbox's root, not wherever the unit was started from.
  if (o.picture.empty()) {
    const char* root = std::getenv("STATION_ROOT");
    o.picture = (root && *root ? std::string(root) + "/" : std::string()) + "indoor-" +
                std::to_string(o.room) + "-" + std::to_string(o.unit) + ".jpg";
  }
  return o;
}

uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

std::string dotted(const uint8_t* a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

std::string hex(const Bytes& b) {
  std::string out;
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    out += t;
  }
  return out;
}

// The flat rule of the building network's addressing: the floor code and room index of room
// R (floor F, room on the floor RF), or false where the room has no address.
bool floor_code(int r, int* code, int* index) {
  const int f = r / 100, rf = r % 100;
  if (r == 0 || f >= 64 || (f > 9 && (rf < 1 || rf > 32))) return false;
  if (r <= 99) {
    *code = 60 + (r - 1) / 32;
    *index = (r - 1) % 32 + 1;
  } else if (rf == 0) {
    *code = 63;
    *index = r / 100 + 3;
  } else if (f <= 9 && rf >= 33) {
    *code = 29 + 3 * f + (rf - 1) / 32;
    *index = rf - 32 * ((rf - 1) / 32);
  } else {
    *code = f;
    *index = rf;
  }
  return true;
}

// Unit n (1..8) of room `room` in the station's building and unit: its address code, its
// IPv4 address and the flat's group.
struct Flat {
  Bytes code;
  std::string ip, group;
};

// What a visitor types to call the room, as the station's configuration sets its dialing: a
// room number of as many digits as the station dials with goes at its last digit (a "#"
// after it does nothing), a shorter one with "#"; with short-code dialing on, the flat's
// short code.
std::string how_visitor_dials(const std::string& cfg, int room) {
  constexpr size_t kDialMode = 0x079, kRoomDigits = 0x083;
  constexpr uint8_t kDialByShortCode = 10;
  constexpr int kMostRoomDigits = 4;
  if (static_cast<uint8_t>(cfg[kDialMode]) == kDialByShortCode)
    return "short-code dialing is on: a visitor types the flat's short code";
  int digits = static_cast<uint8_t>(cfg[kRoomDigits]);
  if (digits < 1 || digits > kMostRoomDigits) digits = kMostRoomDigits;
  const std::string number = std::to_string(room);
  if (static_cast<int>(number.size()) == digits)
    return "a visitor types \"" + number + "\": it dials at its last digit";
  if (static_cast<int>(number.size()) > digits)
    return "the station dials rooms of " + std::to_string(digits) + " digits: no visitor can type it";
  return "a visitor types \"" + number + "#\"";
}

std::optional<Flat> flat_of(const Bytes& station, int room, int n) {
  const int bu = 10 * from_bcd(station[1]) + from_bcd(station[2]);
  int code = 0, index = 0;
  if (bu == 0 || bu >= 1000 || !floor_code(room, &code, &index)) return std::nullopt;
  Flat f;
  f.code = {static_cast<uint8_t>(n <= 6 ? 'a' : 'b'), station[1], station[2],
            bcd(room / 100), bcd(room % 100), static_cast<uint8_t>(n <= 6 ? n : n - 6)};
  const uint8_t ip[4] = {10, static_cast<uint8_t>(bu / 4),
                         static_cast<uint8_t>((bu % 4) * 64 + code),
                         static_cast<uint8_t>((n - 1) * 32 + (index - 1))};
  f.ip = dotted(ip);
  const uint32_t g = static_cast<uint32_t>(bu * 2528 - 1536 + code * 32 + index);
  const uint8_t group[4] = {238, static_cast<uint8_t>(g >> 16), static_cast<uint8_t>(g >> 8),
                            static_cast<uint8_t>(g)};
  f.group = dotted(group);
  return f;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of key in [section] of an INI file ("key=value" lines), or empty.
std::string ini_value(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  std::string line, current;
  auto trim = [](std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos && trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
    }
  }
  return {};
}

// n bytes from hexadecimal digits, or nothing where the text is not that.
std::optional<Bytes> from_hex(const std::string& text, size_t n) {
  if (text.size() != 2 * n) return std::nullopt;
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    char* end = nullptr;
    const std::string two = text.substr(2 * i, 2);
    const long v = std::strtol(two.c_str(), &end, 16);
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(two[0]))) return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// What the unit heard: the loudest frequency (10 Hz steps) and the level.
struct Heard {
  double hz = 0;
  double dbfs = -100;
  double purity = 0;  // the share of the sound's power within 70 Hz of that frequency
};
// Over the last second heard, in blocks of 256 samples (32 ms, four datagrams) so that a
// datagram lost on the way breaks no more than its block.
Heard analyse(const Bytes& alaw) {
  constexpr size_t kBlock = 256;
  constexpr int kLow = 100, kHigh = 3900, kStep = 10;
  Heard h;
  const size_t n = std::min<size_t>(alaw.size(), 8000) / kBlock * kBlock;
  if (n == 0) return h;
  std::vector<double> spectrum((kHigh - kLow) / kStep + 1, 0.0);
  double power = 0;
  const size_t first = alaw.size() - n;
  for (size_t b = 0; b < n; b += kBlock) {
    double x[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
      const double v = alaw_to_linear(alaw[first + b + i]) / 32768.0;
      power += v * v;
      x[i] = v * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kBlock)));  // Hann
    }
    for (size_t k = 0; k < spectrum.size(); ++k) {
      const double w = 2 * M_PI * (kLow + kStep * double(k)) / 8000.0;
      double s = 0, c = 0;
      for (size_t i = 0; i < kBlock; ++i) {
        s += x[i] * std::sin(w * double(i));
        c += x[i] * std::cos(w * double(i));
      }
      spectrum[k] += s * s + c * c;
    }
  }
  power /= double(n);
  h.dbfs = power > 0 ? 10 * std::log10(power) : -100;
  if (power < 1e-6) return h;
  size_t peak = 0;
  double total = 0;
  for (size_t k = 0; k < spectrum.size(); ++k) {
    total += spectrum[k];
    if (spectrum[k] > spectrum[peak]) peak = k;
  }
  double near = 0;
  for (size_t k = 0; k < spectrum.size(); ++k)
    if (std::abs(int(k) - int(peak)) * kStep <= 70) near += spectrum[k];
  h.hz = kLow + kStep * double(peak);
  h.purity = total > 0 ? near / total : 0;
  return h;
}

std::string describe(const Heard& h) {
  char t[96];
  if (h.dbfs < -60) return "silence";
  if (h.purity > 0.8)
    std::snprintf(t, sizeof t, "a %.0f Hz tone at %.0f dBFS", h.hz, h.dbfs);
  else
    std::snprintf(t, sizeof t, "sound at %.0f dBFS, loudest near %.0f Hz", h.dbfs, h.hz);
  return t;
}

// The size of a JPEG picture from its frame header, or 0x0.
std::string jpeg_size(const std::vector<uint8_t>& j) {
  for (size_t i = 2; i + 8 < j.size();) {
    if (j[i] != 0xFF) return "?";
    const uint8_t m = j[i + 1];
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (m >= 0xC0 && m <= 0xC3) {
      const int h = j[i + 5] << 8 | j[i + 6], w = j[i + 7] << 8 | j[i + 8];
      return std::to_string(w) + "x" + std::to_string(h);
    }
    i += 2 + len;
  }
  return "?";
}

class Unit {
 public:
  Unit(const PeerSide& side, Identity id, int video_fd)
      : unit_(side, std::move(id)), video_(video_fd) {
    inet_pton(AF_INET, unit_.identity().unit_ip.c_str(), &own_ip_);
  }
  bool ok() const { return unit_.ok(); }
  IndoorUnit& raw() { return unit_; }

  // The next command of code cmd meant for this unit (its address or its flat's group),
  // while the unit keeps answering the heartbeat and taking audio and video; empty after ms
  // (0: only one that has come already).
  Rx wait(uint16_t cmd, int ms) {
    const auto until = Clock::now() + Ms(ms);
    for (;;) {
      const int left = int(std::chrono::duration_cast<Ms>(until - Clock::now()).count());
      Rx r = unit_.wait_command(cmd, std::clamp(left, 0, 20));
      if (!r.data.empty() && for_me(r)) return r;
      if (left <= 0) return {};
      pump(0);
    }
  }

  // ms of the unit's life: the heartbeat answered, the station's audio and video taken, the
  // unit's tone sent every 8 ms while talking, a hang-up of the station answered.
  void pump(int ms) {
    const auto until = Clock::now() + Ms(ms);
    do {
      if (talking_ && Clock::now() >= next_send_) {
        unit_.send_audio(audio_datagram(unit_.identity(), seq_,
                                        sine_alaw(tone_hz_, 0.3, uint64_t(seq_) * 64, 64)));
        ++seq_;
        ++sent_;
        next_send_ += Ms(8);
      }
      pollfd p[2] = {{unit_.audio_socket(), POLLIN, 0}, {video_, POLLIN, 0}};
      int wait_ms = int(std::chrono::duration_cast<Ms>(until - Clock::now()).count());
      if (talking_)
        wait_ms = std::min(wait_ms, int(std::chrono::duration_cast<Ms>(next_send_ - Clock::now()).count()));
      wait_ms = std::max(0, std::min(wait_ms, 20));
      if (poll(p, 2, wait_ms) > 0) {
        if (p[0].revents & POLLIN) take_audio();
        if (p[1].revents & POLLIN) take_video();
      }
      unit_.answer_heartbeats();
      Rx bye = unit_.wait_command(kHangUp, 0);
      if (!bye.data.empty() && for_me(bye)) {
        if (bye.data.size() > 42 && bye.data[42] == 0) unit_.send_command(kHangUpReply, {});
        station_hung_up_ = true;
      }
    } while (Clock::now() < until);
  }

  void start_talking(double hz) {
    tone_hz_ = hz;
    talking_ = true;
    next_send_ = Clock::now();
  }
  void stop_talking() { talking_ = false; }
  void clear_heard() { heard_.clear(); }
  const Bytes& heard() const { return heard_; }
  int sent() const { return sent_; }
  int pictures() const { return pictures_; }
  const std::vector<uint8_t>& picture() const { return picture_; }
  bool station_hung_up() {
    const bool b = station_hung_up_;
    station_hung_up_ = false;
    return b;
  }

 private:
  bool for_me(const Rx& r) const {
    return r.dest == unit_.identity().unit_ip || r.dest == unit_.identity().flat_group;
  }
  void take_audio() {
    Rx a = unit_.receive_audio(0);
    if (a.data.size() <= 42) return;
    heard_.insert(heard_.end(), a.data.begin() + 42, a.data.end());
    if (heard_.size() > 16000) heard_.erase(heard_.begin(), heard_.end() - 8000);
  }
  void take_video() {
    uint8_t buf[2048];
    const ssize_t n = recv(video_, buf, sizeof buf, 0);
    VideoPicture pic;
    if (n > 0 && reassembly_.take(own_ip_, buf, size_t(n), &pic)) {
      picture_ = std::move(pic.jpeg);
      ++pictures_;
    }
  }

  IndoorUnit unit_;
  int video_;
  uint32_t own_ip_ = 0;
  VideoReassembly reassembly_;
  bool talking_ = false;
  double tone_hz_ = 600;
  uint16_t seq_ = 0;
  int sent_ = 0;
  Clock::time_point next_send_;
  Bytes heard_;
  int pictures_ = 0;
  std::vector<uint8_t> picture_;
  bool station_hung_up_ = false;
};

// The unit's hang-up, answered by the station (or the station's own, already answered).
bool hang_up(Unit& u) {
  if (u.station_hung_up()) {
    say("  the station had hung up already");
    return true;
  }
  u.raw().send_command(kHangUp, {0x00});
  // A station hanging up meanwhile answers no more: the wait ends with its own hang-up too.
  Rx r;
  const auto until = Clock::now() + Ms(kAnswerBoundMs);
  while (r.data.empty() && !u.station_hung_up() && Clock::now() < until)
    r = u.wait(kHangUpReply, 100);
  if (r.data.empty() && u.station_hung_up()) return true;
  return !r.data.empty();
}

enum class MonitorAnswer { kWatching, kBusy, kNone };

// The monitoring ask until the station takes it. Each ask waits for its own answer (the
// monitoring's reply or "busy"); a busy station is asked again, for as long as the bound.
MonitorAnswer ask_to_watch(Unit& u) {
  const auto until = Clock::now() + Ms(kAnswerBoundMs);
  for (;;) {
    u.raw().send_command(kMonitorAsk, {0x02});
    Rx reply, busy;
    while (reply.data.empty() && busy.data.empty() && Clock::now() < until) {
      reply = u.wait(kMonitorReply, 20);
      if (reply.data.empty()) busy = u.wait(kBusy, 0);
    }
    if (!reply.data.empty()) return MonitorAnswer::kWatching;
    if (busy.data.empty()) return MonitorAnswer::kNone;
    if (Clock::now() >= until) return MonitorAnswer::kBusy;
    u.pump(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = parse(argc, argv);
  if (!parsed) return usage();
  const Options& o = *parsed;
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* root_env = std::getenv("STATION_ROOT");
  if (root_env == nullptr || *root_env == '\0')
    die("STATION_ROOT is not set: run it through tools/station-sandbox unit");
  const std::string root = root_env;
  const std::string working = root + "/mnt/nand1-2/working";

  // The station's own address code and address, as it saved them.
  std::string cfg;
  for (int i = 0; i < 100 && (cfg = read_file(working + "/config.ini")).size() != kConfigSize; ++i)
    std::this_thread::sleep_for(Ms(100));
  if (cfg.size() != kConfigSize) die("no config.ini of the station in " + working + " (is it running?)");
  const Bytes station(cfg.begin() + 1, cfg.begin() + 7);
  const std::string station_ip = dotted(reinterpret_cast<const uint8_t*>(cfg.data()) + 0x0E);
  if (station[0] != '2') die("the station is not a unit door station (kind " + hex({station[0]}) + ")");
  const std::optional<Flat> flat = flat_of(station, o.room, o.unit);
  if (!flat) die("room " + std::to_string(o.room) + " has no address in this building");
  if (o.address_only) {
    say("%s", flat->ip.c_str());
    return 0;
  }

  const std::string custom = working + "/Resources/Customization/customization.dat";
  const std::string settings = working + "/Resources/Customization/settings.dat";
  Identity id;
  if (auto p = from_hex(ini_value(custom, "UDP_Init", "PublicHead"), 10)) id.prefix = *p;
  Bytes unlock_code = kDefaultUnlockCode;
  if (auto c = from_hex(ini_value(settings, "settings", "remote_unlock_code"), 8)) unlock_code = *c;
  id.station = station;
  id.station_ip = station_ip;
  id.unit = flat->code;
  id.unit_ip = flat->ip;
  id.flat_group = flat->group;
  id.stranger_ip.clear();

  const int ifindex = static_cast<int>(if_nametoindex("bnet0"));
  if (ifindex == 0) die("no building network here (bnet0): run it through tools/station-sandbox unit");
  PeerSide side{[](int domain, int type) { return socket(domain, type, 0); }, ifindex};
  const int video = socket(AF_INET, SOCK_DGRAM, 0);
  if (!bind_to(video, flat->ip.c_str(), 8303))
    die("cannot take " + flat->ip + ":8303 (is the address on bnet0, and no other unit 1 running?)");
  Unit u(side, id, video);
  if (!u.ok()) die("cannot take the unit's ports on " + flat->ip + " (another indoor unit running?)");

  say("indoor unit %d of flat %d: address %s (%s), flat group %s", o.unit, o.room,
      hex(flat->code).c_str(), flat->ip.c_str(), flat->group.c_str());
  say("door station %s at %s", hex(station).c_str(), station_ip.c_str());
  say("waiting for a call to flat %d (%s)", o.room, how_visitor_dials(cfg, o.room).c_str());
  if (o.ready_fd >= 0) {
    // Whoever started the unit may let the visitor type now: a call reaches it from here on.
    // A starter that has gone (nobody reads) costs the unit nothing: it still takes the call.
    std::signal(SIGPIPE, SIG_IGN);
    static constexpr char kListening[] = "listening\n";
    const ssize_t told = write(o.ready_fd, kListening, sizeof kListening - 1);
    static_cast<void>(told);
    close(o.ready_fd);
  }

  Rx ask = u.wait(kCallAsk, o.wait_s * 1000);
  if (ask.data.empty()) die("no call came in " + std::to_string(o.wait_s) + " s");
  say("ringing: the door station calls flat %d", o.room);
  // Rings, and wants the camera's full picture.
  u.raw().send_command(kCallReply, {0x01, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
  u.pump(o.ring_s * 1000);

  u.raw().send_command(kPick, {});
  if (u.wait(kPickReply, kAnswerBoundMs).data.empty())
    die("the station did not answer the pick-up");
  say("picked up: talking for %d s, with a %.0f Hz tone", o.talk_s, o.tone);
  u.clear_heard();
  u.start_talking(o.tone);
  u.pump(o.talk_s * 1000);
  // A station on a busy machine may start its microphone late: the talk goes on until the
  // unit has heard the stretch it judges (a second), within the bound.
  const auto heard_by = Clock::now() + Ms(kAnswerBoundMs);
  while (u.heard().size() < 8000 && !u.station_hung_up() && Clock::now() < heard_by) u.pump(100);
  say("talked: heard the station's microphone: %s (%zu bytes); sent %d audio datagrams to its "
      "loudspeaker; %d pictures from its camera",
      describe(analyse(u.heard())).c_str(), u.heard().size(), u.sent(), u.pictures());

  bool door_ok = true;
  if (o.door) {
    u.raw().send_command(kUnlock, unlock_code);
    Rx r = u.wait(kUnlockReply, kAnswerBoundMs);
    door_ok = !r.data.empty() && r.data.size() > 42 && r.data[42] == 1;
    if (r.data.empty())
      say("door: the station did not answer the unlock");
    else
      say("door: %s", door_ok ? "opened" : "the station refused to open it");
    if (door_ok) {
      // The station follows every unlock it grants an indoor unit with a floor ask, for the
      // lift: the unit answers it before it hangs up (a busy machine may send it late).
      if (!u.wait(kFloorAsk, kAnswerBoundMs).data.empty()) {
        u.raw().send_command(kFloorReply, {static_cast<uint8_t>(o.room / 100)});
        say("  the station asked for the floor: told it %d, for the lift", o.room / 100);
      } else {
        say("  the station did not ask for the floor");
      }
    }
  }
  u.stop_talking();
  const bool call_ended = hang_up(u);
  say(call_ended ? "hung up" : "hung up; the station did not answer the hang-up");
  const int call_pictures = u.pictures();

  bool watched = true;
  if (o.watch_s > 0) {
    // The station answers every monitoring ask: busy while its screen is in use (the "hung
    // up" box after the call, which closes by itself), else with the monitoring. Each ask
    // waits for its answer; a busy one is asked again once the box has had a moment.
    const MonitorAnswer answer = ask_to_watch(u);
    watched = answer == MonitorAnswer::kWatching;
    if (answer == MonitorAnswer::kNone) {
      say("watch: the station did not answer the monitoring ask");
    } else if (answer == MonitorAnswer::kBusy) {
      say("watch: the station stayed busy");
    } else {
      say("watching the door camera for %d s", o.watch_s);
      u.clear_heard();
      u.pump(o.watch_s * 1000);
      say("watched: %d pictures, heard %s", u.pictures() - call_pictures,
          describe(analyse(u.heard())).c_str());
      const bool ended = hang_up(u);
      say(ended ? "hung up" : "hung up; the station did not answer the hang-up");
    }
  }

  if (u.picture().empty()) {
    say("no picture received");
    return 1;
  }
  const std::string& file = o.picture;
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) {
    if (jpeg_to_png(u.picture(), file.c_str()) != 0) die("cannot save the picture as " + file);
  } else {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(u.picture().data()), std::streamsize(u.picture().size()));
    if (!out) die("cannot write " + file);
  }
  say("saved the newest picture received (%s JPEG, %zu bytes) as %s",
      jpeg_size(u.picture()).c_str(), u.picture().size(), o.picture.c_str());
  return door_ok && call_ended && watched ? 0 : 1;
}
