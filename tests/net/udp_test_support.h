// Shared set-up of the intercom transport tests: a station identity in the configuration
// record, and peers' sockets written from the wire tables (never from the station's encoder).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/udp_head.h"
#include "runtime/local_config.h"

namespace udptest {

// Unit door station 2 of building 01, unit 2: {'2', 01, 02, 00, 02, 00} at 10.3.0.8.
inline const uint8_t kOwnAddr[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const uint8_t kOwnIp[4] = {10, 3, 0, 8};
inline const uint8_t kChallenge[8] = {12, 199, 0, 57, 100, 3, 150, 88};
inline const uint8_t kResponse[8] = {0xA1, 0x02, 0xB3, 0x04, 0xC5, 0x06, 0xD7, 0x08};

inline void set_station_identity() {
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwnAddr, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
  std::memcpy(Local.Boot_Challenge.data(), kChallenge, 8);
  std::memcpy(Local.Boot_Response.data(), kResponse, 8);
  std::memcpy(PublicHead, kPublicHeadDefault, sizeof PublicHead);
}

// A datagram as a peer builds it, straight from the head table.
inline std::vector<uint8_t> peer_datagram(const uint8_t prefix[10], const uint8_t dest[6],
                                          const uint8_t src[6], uint8_t family, uint8_t code,
                                          uint16_t len_field, size_t data_bytes) {
  std::vector<uint8_t> d(42 + data_bytes, 0);
  std::memcpy(&d[0], prefix, 10);
  std::memcpy(&d[10], dest, 6);
  std::memcpy(&d[16], src, 6);
  for (int i = 0; i < 16; ++i) d[22 + i] = static_cast<uint8_t>(0x40 + i);  // their codes
  d[38] = family;
  d[39] = code;
  d[40] = static_cast<uint8_t>(len_field & 0xFF);
  d[41] = static_cast<uint8_t>(len_field >> 8);
  for (size_t i = 0; i < data_bytes; ++i) d[42 + i] = static_cast<uint8_t>(i + 1);
  return d;
}

// A UDP socket bound to ip:port (port 0: any).
inline int bound_socket(const char* ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline ssize_t send_to(int fd, const std::vector<uint8_t>& d, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// One datagram, or an empty vector when none arrives within timeout_ms (a guard against a
// hung test, not a timing assertion).
inline std::vector<uint8_t> recv_dgram(int fd, int timeout_ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return {};
  std::vector<uint8_t> buf(4096);
  ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace udptest
