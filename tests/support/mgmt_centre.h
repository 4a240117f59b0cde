// The scripted management centre of the end-to-end tests, at 10.0.0.1 on the building side
// of a BuildingNet, with a stranger at 10.9.9.9 that claims the centre's address code. Every
// datagram the centre sends is written here byte by byte from the protocol tables.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "isolation/building_net.h"
#include "startup/vorn_rig.h"
#include "support/indoor_unit.h"
#include "support/station_config.h"

namespace indoor {

constexpr const char* kCentreIp = "10.0.0.1";
inline const Bytes kCentre = {0x11, 0, 0, 0, 0, 0};
inline const Bytes kCentreCodes = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                   0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};

// The management centre and a stranger, both on the building side.
class Centre {
 public:
  // Without a receive socket of its own, what is sent to the building side's port 8300 is
  // read by whoever binds it there (the indoor unit).
  explicit Centre(const BuildingNet& net, bool receive = true) {
    ok_ = true;
    if (receive) {
      rx_ = net.peer_socket(AF_INET, SOCK_DGRAM);
      int on = 1;
      setsockopt(rx_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
      ok_ = bind_to(rx_, "0.0.0.0", 8300);
    }
    tx_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(tx_, kCentreIp, 0);
    stranger_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(stranger_, kStrangerIp, 0);
  }
  ~Centre() {
    for (int fd : {rx_, tx_, stranger_})
      if (fd >= 0) close(fd);
  }
  Centre(const Centre&) = delete;
  Centre& operator=(const Centre&) = delete;

  bool ok() const { return ok_; }

  // The next datagram with this command, or empty after the guard time.
  Rx wait_command(uint16_t cmd, VornRig& vorn, int guard_ms = kE2eBoundMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
    while (std::chrono::steady_clock::now() < until) {
      vorn.output();
      Rx r = IndoorUnit::receive(rx_, 20);
      if (!r.data.empty() && command_of(r.data) == cmd) return r;
    }
    return {};
  }
  // A command of the centre (or, with the centre's own address code, of the stranger).
  void send(uint16_t cmd, const Bytes& data, bool stranger = false) {
    Bytes d = cat({kPrefix, kStation, kCentre, kCentreCodes,
                   {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd & 0xFF),
                    static_cast<uint8_t>(data.size() & 0xFF),
                    static_cast<uint8_t>(data.size() >> 8)},
                   data});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8300);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    sendto(stranger ? stranger_ : tx_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  }

 private:
  int rx_ = -1, tx_ = -1, stranger_ = -1;
  bool ok_ = false;
};

}  // namespace indoor
