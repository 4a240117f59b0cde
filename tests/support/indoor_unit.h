// The scripted indoor unit of the end-to-end tests and benchmarks.
//
// A scripted indoor unit on the building side of a BuildingNet: it listens on port 8300 for
// everything sent to the peers' side (its own address, its flat's group, the management
// centre and cloud copies), answers from its own address, and streams and receives call
// audio on port 8302. By default it is unit 1 of the tests' flat 503; an Identity makes it
// any unit of any flat (the sandbox's indoor-unit tool, tools/indoorunit), and a PeerSide
// runs it where the caller's own network namespace is the building network. Every datagram
// it builds is written here byte by byte from the protocol tables, never with the station's
// encoders, so a mistake the station shares with its own encoder cannot hide.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "isolation/building_net.h"
#include "support/e2e_bound.h"

namespace indoor {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The station: unit door station 2 of building 01, unit 2, at 10.3.0.8. The flat 503 its
// visitor dials, the flat's group, and the flat's indoor unit 1.
inline const Bytes kPrefix = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
inline const Bytes kStation = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const Bytes kFlat = {0x61, 0x01, 0x02, 0x05, 0x03, 0x00};
inline const Bytes kUnit = {0x61, 0x01, 0x02, 0x05, 0x03, 0x01};
inline const Bytes kUnitCodes = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
                                 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
constexpr const char* kStationIp = "10.3.0.8";
constexpr const char* kUnitIp = "10.3.5.2";
constexpr const char* kFlatGroup = "238.0.113.35";
constexpr const char* kStrangerIp = "10.9.9.9";

inline std::vector<std::string> building_peers() {
  return {"10.0.0.100", "10.0.0.1", "10.0.0.3", "10.0.0.8", "10.0.0.125", kUnitIp,
          kStrangerIp};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Who the unit is and which station it talks to. The defaults are the tests' flat 503 and
// station; an empty stranger_ip leaves the stranger's socket out.
struct Identity {
  Bytes prefix = kPrefix;
  Bytes station = kStation;
  Bytes unit = kUnit;
  std::string station_ip = kStationIp;
  std::string unit_ip = kUnitIp;
  std::string flat_group = kFlatGroup;
  std::string stranger_ip = kStrangerIp;
};

// Where the unit's sockets are made: a function that opens one (domain, type) in the
// building network, and the index of the building network's link there.
struct PeerSide {
  std::function<int(int, int)> socket;
  int ifindex = 0;
};

// A command of the unit to the station: prefix, destination, source, the unit's own
// challenge and response, family, code, length (low byte first), data.
inline Bytes unit_command(const Identity& id, uint16_t cmd, const Bytes& data) {
  return cat({id.prefix, id.station, id.unit, kUnitCodes,
              {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd & 0xFF),
               static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>(data.size() >> 8)},
              data});
}
inline Bytes unit_command(uint16_t cmd, const Bytes& data) {
  return unit_command(Identity{}, cmd, data);
}

// An audio datagram of a peer: the 38-byte media head (kind 0, stream type 0, sequence,
// length n, one chunk of n bytes), four zero bytes, the samples.
inline Bytes audio_datagram(const Bytes& prefix, const Bytes& station, const Bytes& src,
                            uint16_t seq, const Bytes& samples) {
  const uint32_t n = static_cast<uint32_t>(samples.size());
  Bytes d = cat({prefix, station, src});
  const Bytes rest = {0, 0, static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8),
                      static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0,
                      1, 0, 1, 0,
                      static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                      static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                      0, 0, 0, 0};
  d.insert(d.end(), rest.begin(), rest.end());
  d.insert(d.end(), samples.begin(), samples.end());
  return d;
}
inline Bytes audio_datagram(const Bytes& src, uint16_t seq, const Bytes& samples) {
  return audio_datagram(kPrefix, kStation, src, seq, samples);
}
// The unit's own audio datagram to its station.
inline Bytes audio_datagram(const Identity& id, uint16_t seq, const Bytes& samples) {
  return audio_datagram(id.prefix, id.station, id.unit, seq, samples);
}

inline uint16_t command_of(const Bytes& d) {
  return d.size() >= 42 ? static_cast<uint16_t>(d[38] << 8 | d[39]) : 0;
}

// G.711 A-law, written out from the standard for the peer's side.
inline int16_t alaw_to_linear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  t += seg == 0 ? 8 : 0x108;
  if (seg > 1) t <<= seg - 1;
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

inline uint8_t linear_to_alaw(int16_t pcm) {
  int v = pcm >> 3;
  uint8_t mask = 0xD5;
  if (v < 0) {
    mask = 0x55;
    v = -v - 1;
  }
  static constexpr int kEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int seg = 0;
  while (seg < 8 && v > kEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int q = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>((seg << 4 | q) ^ mask);
}

// n samples of a sine at hz and level (0..1 of full scale), from sample `first` on.
inline Bytes sine_alaw(double hz, double level, uint64_t first, size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    const double v = level * 32767.0 * std::sin(2.0 * M_PI * hz * double(first + i) / 8000.0);
    out[i] = linear_to_alaw(static_cast<int16_t>(std::lround(v)));
  }
  return out;
}

// How far decoded samples are from a sine of hz and level at its best-fitting phase: the
// largest error over the samples, in units of the A-law step at each sample's size (1.0 =
// one step). A-law keeps five bits a segment, so a faithful copy of the sine stays within 1;
// another tone, a gap or a jump in the stream does not.
inline double sine_misfit(const Bytes& alaw, double hz, double level) {
  const double w = 2.0 * M_PI * hz / 8000.0;
  double s = 0, c = 0;
  for (size_t i = 0; i < alaw.size(); ++i) {
    s += alaw_to_linear(alaw[i]) * std::sin(w * double(i));
    c += alaw_to_linear(alaw[i]) * std::cos(w * double(i));
  }
  const double phase = std::atan2(c, s);  // least squares: y = a sin(w i + phase)
  double worst = 0;
  for (size_t i = 0; i < alaw.size(); ++i) {
    const double want = level * 32767.0 * std::sin(w * double(i) + phase);
    const double step = 16.0 + std::fabs(want) / 32.0;
    worst = std::max(worst, std::fabs(alaw_to_linear(alaw[i]) - want) / step);
  }
  return worst;
}

// Binds fd to ip:port; false where the socket or the bind failed.
inline bool bind_to(int fd, const char* ip, uint16_t port) {
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

struct Rx {
  Bytes data;
  std::string dest;  // the IPv4 address the datagram was sent to
  std::string src;
  Clock::time_point at;
  // The kernel's stamp of the datagram, where the socket asks for it (the unit's command and
  // audio sockets do; SO_TIMESTAMPNS, the system clock). On the building network's link the
  // kernel takes it when the sender's datagram enters the link, in the sender's send call:
  // it is the moment the station sent it, however late this side gets to read it.
  std::chrono::system_clock::time_point stamp{};
  // Datagrams the receiving socket had dropped (its buffer full) before this one was queued,
  // where the socket counts them (the unit's audio socket does).
  uint32_t drops = 0;
};

class IndoorUnit {
 public:
  explicit IndoorUnit(const BuildingNet& net, Identity id = {})
      : IndoorUnit(PeerSide{[&net](int domain, int type) { return net.peer_socket(domain, type); },
                            net.peer_ifindex()},
                   std::move(id)) {}
  IndoorUnit(const PeerSide& side, Identity id) : id_(std::move(id)) {
    cmd_rx_ = side.socket(AF_INET, SOCK_DGRAM);
    int on = 1;
    setsockopt(cmd_rx_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // The station's own time of every command: when it sent it.
    setsockopt(cmd_rx_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ok_ = bind_to(cmd_rx_, "0.0.0.0", 8300);
    ifindex_ = side.ifindex;
    ok_ = ok_ && join(id_.flat_group.c_str());
    cmd_tx_ = side.socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(cmd_tx_, id_.unit_ip.c_str(), 0);
    audio_ = side.socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(audio_, id_.unit_ip.c_str(), 8302);
    // A datagram the kernel dropped for a full buffer (a test thread held up on a loaded
    // machine) shows as a gap in the station's sequence: the count tells such a gap from
    // one the station made.
    ok_ = ok_ && setsockopt(audio_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
    // The station's own time of every audio datagram too: what it sent before or after a
    // command of its own.
    ok_ = ok_ && setsockopt(audio_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    if (!id_.stranger_ip.empty()) {
      stranger_ = side.socket(AF_INET, SOCK_DGRAM);
      ok_ = ok_ && bind_to(stranger_, id_.stranger_ip.c_str(), 8302);
    }
  }
  ~IndoorUnit() {
    for (int fd : {cmd_rx_, cmd_tx_, audio_, stranger_})
      if (fd >= 0) close(fd);
  }
  IndoorUnit(const IndoorUnit&) = delete;
  IndoorUnit& operator=(const IndoorUnit&) = delete;

  bool ok() const { return ok_; }
  const Identity& identity() const { return id_; }

  // Also hears what is sent to this group on port 8300 (a guard device's group, say).
  bool join(const char* group) {
    ip_mreqn m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    m.imr_ifindex = ifindex_;
    return setsockopt(cmd_rx_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
  }
  int audio_socket() const { return audio_; }

  // The next command datagram to the peers' side whose code is cmd, or an empty Rx after
  // the guard time (a station that never sends it, not a timing requirement). Others that
  // arrive meanwhile are kept for later asks.
  Rx wait_command(uint16_t cmd, int guard_ms = kE2eBoundMs) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (command_of(it->data) == cmd) {
        Rx r = *it;
        kept_.erase(it);
        return r;
      }
    const auto until = Clock::now() + std::chrono::milliseconds(guard_ms);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return {};
      if (pump_) pump_();
      Rx r = receive(cmd_rx_, std::min(left, 20));
      if (r.data.empty()) continue;
      if (command_of(r.data) == cmd) return r;
      if (answering_ && answer_heartbeat(r)) continue;
      kept_.push_back(std::move(r));
      if (kept_.size() > 256) kept_.pop_front();
    }
  }
  // Called in every wait, as StationView::set_pump.
  void set_pump(std::function<void()> pump) { pump_ = std::move(pump); }

  // With on, every wait answers the heartbeat asks (COM_HANDASK to the unit) that arrive
  // while it waits for something else, as a unit in a call does: a call or monitoring whose
  // unit misses three asks is dropped by the station, and a test held up in a long wait
  // would otherwise miss them. Off (the default) they are kept like any other command.
  void answer_heartbeats_while_waiting(bool on) { answering_ = on; }

  // Forgets what was kept.
  void forget() {
    kept_.clear();
    while (!receive(cmd_rx_, 0).data.empty()) {
    }
  }

  // The unit answers every heartbeat ask that waits (COM_HANDASK 0x351 -> COM_HANDREPLY
  // 0x352); returns how many it answered.
  int answer_heartbeats() {
    int n = 0;
    for (;;) {
      Rx r = receive(cmd_rx_, 0);
      if (r.data.empty()) break;
      if (command_of(r.data) == 0x0351 && r.dest == id_.unit_ip) {
        send_command(0x0352, {});
        ++n;
      } else {
        kept_.push_back(std::move(r));
      }
    }
    return n;
  }

  void send_command(uint16_t cmd, const Bytes& data) {
    send(cmd_tx_, unit_command(id_, cmd, data), 8300);
  }
  void send_audio(const Bytes& d) { send(audio_, d, 8302); }
  void stranger_send(const Bytes& d) { send(stranger_, d, 8302); }

  // One audio datagram from the station, or empty after timeout_ms.
  Rx receive_audio(int timeout_ms) { return receive(audio_, timeout_ms); }

  static Rx receive(int fd, int timeout_ms) {
    Rx rx;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return rx;
    uint8_t buf[2048];
    char cbuf[256];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = cbuf;
    m.msg_controllen = sizeof cbuf;
    const ssize_t n = recvmsg(fd, &m, 0);
    if (n < 0) return rx;
    rx.at = Clock::now();
    rx.data.assign(buf, buf + n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::memcpy(&rx.drops, CMSG_DATA(c), sizeof rx.drops);
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        rx.stamp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        char text[16];
        inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
        rx.dest = text;
      }
    }
    char text[16];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    rx.src = text;
    return rx;
  }

 private:
  // A heartbeat ask to the unit is answered at once (true); anything else is left (false).
  bool answer_heartbeat(const Rx& r) {
    if (command_of(r.data) != 0x0351 || r.dest != id_.unit_ip) return false;
    send_command(0x0352, {});
    return true;
  }
  void send(int fd, const Bytes& d, uint16_t port) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, id_.station_ip.c_str(), &to.sin_addr);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  Identity id_;
  int cmd_rx_ = -1, cmd_tx_ = -1, audio_ = -1, stranger_ = -1;
  int ifindex_ = 0;
  std::function<void()> pump_;
  bool ok_ = false;
  bool answering_ = false;
  std::deque<Rx> kept_;
};

}  // namespace indoor
