// The sender-policy tables of the command families: each case names the family's policy,
// the command, the source address code in the head, the datagram's source IPv4 and whether
// the policy lets it through. The peers the tables speak of live here once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "net/udp_head.h"
#include "runtime/local_config.h"

namespace policytest {

using Bytes = std::vector<uint8_t>;
using Policy = int (*)(const _ComonDataHead*, const uint8_t*);

struct Sender {
  const char* name;
  Policy policy;
  uint16_t cmd;
  Bytes addr;  // source address code in the head
  Bytes ip;    // source IPv4 of the datagram
  bool allowed;
};
inline void PrintTo(const Sender& c, std::ostream* os) { *os << c.name; }
// Names the instantiated cases after the table's names.
inline std::string sender_name(const ::testing::TestParamInfo<Sender>& info) {
  return info.param.name;
}

inline const Bytes kUnit = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};      // 10.3.5.2
inline const Bytes kUnitB = {'b', 0x01, 0x02, 0x05, 0x03, 0x01};     // device 7: 10.3.5.194
inline const Bytes kGuardUnit = {'1', 0x00, 0x01, 0, 0, 0};          // 10.0.1.1
inline const Bytes kGuard = {0x12, 0x00, 0x02, 0, 0, 0};             // 10.0.1.2
inline const Bytes kManage = {0x11, 0, 0, 0, 0, 0};                  // no unicast rule: Manage_IP
inline const Bytes kStation = {'2', 0x01, 0x02, 0x00, 0x03, 0x00};   // 10.3.0.16
inline const Bytes kCentreIp = {10, 0, 0, 1};
inline const Bytes kUnitIp = {10, 3, 5, 2};

// The peers the policies look up: the guard unit's group, a guard station configured by its
// address, the centre.
inline void set_policy_peers() {
  LocalCfg.GuardUnit_IP = {238, 0, 0, 2};
  LocalCfg.Guard_IP = {10, 0, 1, 9};  // a guard station configured by its address
  LocalCfg.Manage_IP = {10, 0, 0, 1};
}

// Whether the policy lets a head of this command and source address code through from ip.
inline bool passes(Policy policy, uint16_t cmd, const Bytes& addr, const Bytes& ip) {
  _ComonDataHead head{};
  std::memcpy(head.src_addr, addr.data(), 6);
  head.family = static_cast<uint8_t>(cmd >> 8);
  head.code = static_cast<uint8_t>(cmd & 0xFF);
  return policy(&head, ip.data()) == 0;
}

// A table of Sender cases over the peers above.
class SenderPolicy : public ::testing::TestWithParam<Sender> {
 protected:
  void SetUp() override { set_policy_peers(); }
  static bool passes(const Sender& c) { return policytest::passes(c.policy, c.cmd, c.addr, c.ip); }
};

}  // namespace policytest
