// The door and card family end to end: the real `Vorn` in the test's namespaces with an
// indoor unit of flat 503, a guard station, the management centre and the unit's lift
// controller on the building network. Every datagram of the peers is written here from the
// protocol tables; the relay is the simulated board's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim_door.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "startup/vorn_rig.h"
#include "support/board_events.h"
#include "support/e2e_bound.h"
#include "support/station_config.h"
#include "visitor_call/indoor_unit.h"

namespace {

using visitor::bind_to;
using visitor::Bytes;
using visitor::cat;
using visitor::command_of;
using visitor::IndoorUnit;
using visitor::kPrefix;
using visitor::kStation;
using visitor::kUnit;
using visitor::Rx;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kGuardIp = "10.0.1.2";
constexpr const char* kLiftIp = "10.3.0.1";
constexpr const char* kOtherStationIp = "10.3.0.16";
const Bytes kGuard = {0x12, 0x00, 0x02, 0x00, 0x00, 0x00};
const Bytes kOtherStation = {0x32, 0x01, 0x02, 0x00, 0x03, 0x00};
const Bytes kCentre = {0x11, 0, 0, 0, 0, 0};
const Bytes kLift = {0x35, 0x01, 0x02, 0x00, 0x01, 0x00};
const Bytes kCodes = {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
                      0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
// The building's remote-unlock code (the station's default setting).
const Bytes kCode = {0x8E, 0x3A, 0x5C, 0x71, 0xD4, 0x90, 0x6B, 0x2F};

std::vector<std::string> peers() {
  std::vector<std::string> p = visitor::building_peers();
  p.push_back(kGuardIp);
  p.push_back(kLiftIp);
  p.push_back(kOtherStationIp);
  return p;
}

Bytes command(const Bytes& src, uint16_t cmd, const Bytes& data) {
  return cat({kPrefix, kStation, src, kCodes,
              {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd & 0xFF),
               static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>(data.size() >> 8)},
              data});
}
Bytes head_of(const Rx& r) { return Bytes(r.data.begin(), r.data.begin() + 22); }
Bytes tail_of(const Rx& r) { return Bytes(r.data.begin() + 38, r.data.end()); }

class DoorCmdE2E : public ::testing::Test {
 protected:
  DoorCmdE2E() : net_(peers()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    rx_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    int on = 1;
    setsockopt(rx_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ASSERT_TRUE(bind_to(rx_, "0.0.0.0", 8300));
    for (const char* ip : {visitor::kUnitIp, kGuardIp, visitor::kStrangerIp, kOtherStationIp}) {
      int fd = net_.peer_socket(AF_INET, SOCK_DGRAM);
      ASSERT_TRUE(bind_to(fd, ip, 0)) << ip;
      tx_[ip] = fd;
    }
    ASSERT_EQ(indoor::save_station_config([] {
      LocalCfg.Floor = 1;
      LocalCfg.LiftCtrl_Off = 0;
      LocalCfg.Unlock_Time = 1;  // the relay falls back after a second
    }), 0);
  }
  void TearDown() override {
    vorn_.stop();
    if (rx_ >= 0) close(rx_);
    for (auto& [ip, fd] : tx_) close(fd);
  }

  void send(const char* from_ip, const Bytes& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8300);
    inet_pton(AF_INET, visitor::kStationIp, &to.sin_addr);
    sendto(tx_[from_ip], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram of this command on the peers' side, or empty after the guard time.
  // What came before it is kept for later waits (the station's answers to one command may
  // arrive in another order than the test asks for them), and put in `before` when given.
  Rx wait_command(uint16_t cmd, std::vector<Rx>* before = nullptr) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (command_of(it->data) == cmd) {
        Rx r = *it;
        kept_.erase(it);
        return r;
      }
    const auto until = std::chrono::steady_clock::now() + kE2eBound;
    while (std::chrono::steady_clock::now() < until) {
      vorn_.output();
      Rx r = IndoorUnit::receive(rx_, 20);
      if (r.data.empty()) continue;
      if (command_of(r.data) == cmd) return r;
      if (before) before->push_back(r);
      kept_.push_back(std::move(r));
    }
    return {};
  }

  // The first "relay on" or "relay off" of the board's record after byte `from`, waited for
  // (read -1 when none came within the bound). The relay of a remote unlock falls back a
  // second later by itself: whether it was switched is read from the record, not from a look
  // at the relay that may come after it fell back.
  BoardEvent relay_switch(size_t from, std::string_view what) {
    BoardEvent found;
    vorn_.wait_until([&] { return (found = board_event_after(vorn_.events(), from, what)).read >= 0; });
    return found;
  }
  size_t events_size() { return vorn_.events().size(); }

  BuildingNet net_;
  VornRig vorn_;
  int rx_ = -1;
  std::map<std::string, int> tx_;
  std::deque<Rx> kept_;
};

TEST_F(DoorCmdE2E, UnitAndGuardOpenTheDoorStrangersDoNot) {
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();

  // A stranger with the unit's code and another door station: no answer, the door stays shut.
  send(visitor::kStrangerIp, command(kUnit, 0x0409, kCode));
  send(kOtherStationIp, command(kOtherStation, 0x0409, kCode));
  // The unit's version ask is answered after both were dealt with: an answer to either
  // would have come before it.
  send(visitor::kUnitIp, command(kUnit, 0x0702, {}));
  std::vector<Rx> before_version;
  ASSERT_FALSE(wait_command(0x0782, &before_version).data.empty()) << vorn_.under_way();
  for (const Rx& r : before_version)
    EXPECT_NE(command_of(r.data), 0x0489) << "an unlock answered, to " << r.dest;
  // The relay would fall back a second later: the board's record says it never moved.
  EXPECT_EQ(board_sim_gpio_state().relay, 0);
  EXPECT_EQ(vorn_.events().find("relay on"), std::string::npos) << vorn_.events();

  // The unit's remote unlock: answered {1}, the relay released, reported with reason 29.
  size_t ev_from = events_size();
  send(visitor::kUnitIp, command(kUnit, 0x0409, kCode));
  Rx reply = wait_command(0x0489);
  ASSERT_FALSE(reply.data.empty()) << vorn_.under_way();
  EXPECT_EQ(reply.dest, visitor::kUnitIp);
  EXPECT_EQ(head_of(reply), cat({kPrefix, kUnit, kStation}));
  EXPECT_EQ(tail_of(reply), (Bytes{0x04, 0x89, 1, 0, 1}));
  const BoardEvent released = relay_switch(ev_from, "relay on");
  ASSERT_GE(released.read, 0) << "relay not released\n" << vorn_.events() << vorn_.under_way();
  Rx report = wait_command(0x0401);
  ASSERT_FALSE(report.data.empty()) << vorn_.under_way();
  EXPECT_EQ(report.dest, "10.0.0.1");
  EXPECT_EQ(head_of(report), cat({kPrefix, kCentre, kStation}));
  EXPECT_EQ(tail_of(report), (Bytes{0x04, 0x01, 7, 0, 0, 0, 29, 0x01, 0x02, 0x05, 0x03}));
  // The floor ask; the unit answers floor 5 and the lift is called there for it.
  Rx ask = wait_command(0x080A);
  ASSERT_FALSE(ask.data.empty()) << vorn_.under_way();
  EXPECT_EQ(ask.dest, visitor::kUnitIp);
  EXPECT_EQ(tail_of(ask), (Bytes{0x08, 0x0A, 0, 0}));
  send(visitor::kUnitIp, command(kUnit, 0x088A, {5}));
  Rx lift = wait_command(0x0801);
  ASSERT_FALSE(lift.data.empty()) << vorn_.under_way();
  EXPECT_EQ(lift.dest, kLiftIp);
  EXPECT_EQ(head_of(lift), cat({kPrefix, kLift, kStation}));
  EXPECT_EQ(tail_of(lift), cat({{0x08, 0x01, 23, 0, 0, 1}, kStation,
                                {0, 0x10, 0, 0, 0, 0, 0, 0, 0}, kUnit}));
  // The relay falls back a second after the unlock (Unlock_Time 1): ten of the station's reads
  // of its inputs, once a tick, after the one before the unlock (the unlock's own tick may
  // count as the first), by the board's record.
  const BoardEvent relocked = relay_switch(released.end, "relay off");
  ASSERT_GE(relocked.read, 0) << "relay not locked again\n" << vorn_.events() << vorn_.under_way();
  EXPECT_TRUE(relocked.read - released.read == 10 || relocked.read - released.read == 9)
      << "released at read " << released.read << ", locked again at read " << relocked.read
      << "\n" << vorn_.events();
  // A further unlock is taken once the 1 s hold-off after this one has ended.
  ASSERT_TRUE(vorn_.wait_for("T_Unlock_Delay ---unlock_delay_flag = 0")) << vorn_.under_way();

  // The guard station: reason 28 with its station number, the lift to every floor.
  ev_from = events_size();
  send(kGuardIp, command(kGuard, 0x0409, kCode));
  reply = wait_command(0x0489);
  ASSERT_FALSE(reply.data.empty()) << vorn_.under_way();
  EXPECT_EQ(reply.dest, kGuardIp);
  EXPECT_EQ(tail_of(reply), (Bytes{0x04, 0x89, 1, 0, 1}));
  report = wait_command(0x0401);
  ASSERT_FALSE(report.data.empty()) << vorn_.under_way();
  EXPECT_EQ(tail_of(report), (Bytes{0x04, 0x01, 7, 0, 1, 0, 28, 0, 0, 0x00, 0x02}));
  lift = wait_command(0x0801);
  ASSERT_FALSE(lift.data.empty()) << vorn_.under_way();
  EXPECT_EQ(tail_of(lift), cat({{0x08, 0x01, 23, 0, 0, 1}, kStation, Bytes(9, 0xFF),
                                Bytes(6, 0)}));
  EXPECT_GE(relay_switch(ev_from, "relay on").read, 0)
      << "relay not released\n" << vorn_.events() << vorn_.under_way();
}

}  // namespace
