// The call-test station with the door and card family and the lift family installed, a
// recording lock, card worker, card store and fee prompts, and the remote-unlock code as an
// indoor unit of the building holds it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "call/call_test_support.h"
#include "net/door_cmd.h"

namespace doortest {

using namespace calltest;

// The remote-unlock code every device of the building carries (the station's default).
inline const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};
// The unit's lift controller {'5', 01, 02, 0, 1, 0} at 10.3.0.1.
inline const Bytes kLift = {'5', 0x01, 0x02, 0x00, 0x01, 0x00};
inline const Bytes kLiftIp = {10, 3, 0, 1};

// TEA as published (Wheeler and Needham) on two 32-bit words and four key words, and the
// 8-byte block read and written big-endian: the peers' reference, not the station's cipher.
inline void reference_tea(uint32_t v[2], const uint32_t k[4]) {
  uint32_t y = v[0], z = v[1], sum = 0;
  for (int n = 0; n < 32; ++n) {
    sum += 0x9E3779B9;
    y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
    z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
  }
  v[0] = y;
  v[1] = z;
}
inline Bytes reference_tea_block(const Bytes& b, const uint32_t k[4]) {
  uint32_t v[2] = {uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3],
                   uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]};
  reference_tea(v, k);
  Bytes out;
  for (uint32_t w : v)
    for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<uint8_t>(w >> sh));
  return out;
}
// The password key 3c71e0a95f28d4b6170e9a3d62c85f04 as four big-endian words.
inline const uint32_t kPasswdKey[4] = {0x3c71e0a9, 0x5f28d4b6, 0x170e9a3d, 0x62c85f04};

inline void d_open() { rec().add("Door_Open"); }
inline void d_held() { rec().add("held_open"); }
inline void d_time(int t) { rec().add("unlock_time " + std::to_string(t)); }
inline std::mutex g_card_mu;
inline std::vector<DOOR_CARD_REQ_T> g_card_reqs;
inline std::vector<Bytes> g_card_data;
inline int d_card(const DOOR_CARD_REQ_T* r) {
  std::lock_guard<std::mutex> l(g_card_mu);
  g_card_reqs.push_back(*r);
  g_card_data.emplace_back(r->data, r->data + (r->data ? r->data_len : 0));
  rec().add("card " + std::to_string(r->cmd));
  return 0;
}
inline std::atomic<int> g_export_size{0};
inline int d_export(int type) {
  rec().add("export " + std::to_string(type));
  std::ofstream f("./Resources/database/card_id_auth.bin", std::ios::binary | std::ios::trunc);
  // Each type's file reads differently: byte i is i * 7 + type.
  for (int i = 0; i < g_export_size.load(); ++i) f.put(static_cast<char>(i * 7 + type));
  return 0;
}
inline void d_fee1() { rec().add("fee_indicate"); }
inline void d_fee2() { rec().add("fee_overdue"); }
inline const DOOR_OPS_T kDoorOps = {d_open, d_held, d_time, d_card, d_export, d_fee1, d_fee2};

class DoorStation : public CallStation {
 protected:
  void SetUp() override {
    CallStation::SetUp();
    LocalCfg.Floor = 1;
    LocalCfg.LiftCtrl_Off = 0;
    LocalCfg.CardCmd_IP = {0, 0, 0, 0};
    LocalCfg.CardCmd_Addr = {0, 0, 0, 0, 0, 0};
    door_reset();
    door_ops_set(&kDoorOps);
    {
      std::lock_guard<std::mutex> l(g_card_mu);
      g_card_reqs.clear();
      g_card_data.clear();
    }
    g_export_size = 0;
    std::filesystem::create_directories(root_.working() + "/Resources/database");
    std::filesystem::create_directories(root_.working() + "/Resources/Customization");
    ASSERT_EQ(door_family_register(), 0);
  }
  void TearDown() override {
    door_family_unregister();
    door_reset();
    door_ops_set(nullptr);
    CallStation::TearDown();
  }

  void from_peer(const Bytes& addr, const Bytes& ip, uint16_t cmd, const Bytes& data,
                 const Bytes& dest = B6(kOwnAddr)) {
    inject(peer_dgram(addr, cmd, data, dest.data()), ip);
  }
  void from_centre(uint16_t cmd, const Bytes& data) {
    from_peer(B6(kManageAddr), B4(kManageIp), cmd, data);
  }
  void unlock_from(int unit, const Bytes& code = kCode) {
    from_peer(unit_addr(unit), unit_ip(unit), COM_REMOTE_UNLOCK, code);
  }
  std::vector<Sent> sent_cmd_since(uint16_t cmd, int64_t tick) const {
    std::vector<Sent> out;
    for (const Sent& s : sent_cmd(cmd))
      if (s.tick >= tick) out.push_back(s);
    return out;
  }
};

}  // namespace doortest
