// Card-copy tests: card files built with plain SQL, and peers that speak the copy protocol
// byte by byte from the wire table (never through the station's own sender or receiver).
//
//   head     00 01 SS SS SS SS   command 1, file size most significant byte first
//   answers  02 ready, 05 merged, 07 refused (table full)
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isolation/building_net.h"

// The station under test: door station 1 of building 01, unit 1 (building-unit 11).
constexpr const char* kStationIp = "10.2.192.0";
// Peers: door station 2 of the same unit, perimeter-gate station 1, the management centre and
// an indoor unit (building 01, unit 1, floor 01, room 01).
constexpr const char* kDoorPeerIp = "10.2.192.8";
constexpr const char* kGatePeerIp = "10.0.2.1";
constexpr const char* kManageIp = "10.0.0.1";
constexpr const char* kIndoorIp = "10.2.193.0";

constexpr const char* kCardTableSql =
    "CREATE TABLE card (ID INTEGER NOT NULL UNIQUE, type INTEGER NOT NULL, name TEXT, "
    "owner TEXT, FLOOR INTEGER, AUTH TEXT, REG_DATE TEXT, EXP_DATE TEXT, note TEXT);";

inline void sql_on(const std::string& path, const std::string& text) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(c, text.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << text.substr(0, 200);
  sqlite3_free(err);
  sqlite3_close(c);
}

inline int64_t count_on(const std::string& path, const std::string& text) {
  sqlite3* c = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, text.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return n;
}

// Resident cards first..last as the station stores them, in one statement.
inline std::string cards_sql(int64_t first, int64_t last, int floor = 9999) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
         ") INSERT OR REPLACE INTO card SELECT i, 1, 'resident', '0', " + std::to_string(floor) +
         ", '0000000000000000000', '2016-01-05', '1970-01-01', 'not set' FROM n;";
}

// A fresh card file at path: the table as the stations ship it, then the statements.
inline void make_card_file(const std::string& path, const std::string& statements) {
  std::filesystem::remove(path);
  sql_on(path, std::string(kCardTableSql) + "BEGIN;" + statements + "COMMIT;");
}

inline std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The 6-byte head, written out from the wire table.
inline std::vector<uint8_t> head_bytes(uint16_t command, uint32_t size) {
  return {static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command),
          static_cast<uint8_t>(size >> 24),   static_cast<uint8_t>(size >> 16),
          static_cast<uint8_t>(size >> 8),    static_cast<uint8_t>(size)};
}

inline sockaddr_in endpoint(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

inline bool send_bytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What one read brought: the bytes, or closed (end of stream or reset), or nothing within
// wait_ms.
struct ReadResult {
  std::vector<uint8_t> bytes;
  bool closed = false;
  bool timed_out = false;
};
inline ReadResult read_some(int fd, int wait_ms) {
  ReadResult r;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) != 1) {
    r.timed_out = true;
    return r;
  }
  uint8_t buf[1024];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) r.closed = true;
  else r.bytes.assign(buf, buf + n);
  return r;
}

// A connection from a peer address of the building network to the station's port 8000.
inline int peer_connect(const BuildingNet& net, const char* from_ip) {
  const int fd = net.peer_socket(AF_INET, SOCK_STREAM);
  if (fd < 0) return -1;
  sockaddr_in src = endpoint(from_ip, 0);
  sockaddr_in dst = endpoint(kStationIp, 8000);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
