// The real `Vorn` with a scripted management centre at 10.0.0.1 on the building network: at
// start-up the station asks it for the time, and its answer moves the station's clock (the
// board's simulated clock, read back with `stationctl clock`); a restart from a stranger
// does nothing, from the centre the station reboots and, started again, asks again.
// Every datagram of the centre is written here from the protocol tables.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "isolation/building_net.h"
#include "launcher/launcher_spawn.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "startup/vorn_rig.h"
#include "support/indoor_unit.h"

namespace {

using indoor::Bytes;
using indoor::cat;
using indoor::command_of;
using indoor::IndoorUnit;
using indoor::kPrefix;
using indoor::kStation;
using indoor::Rx;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kCentreIp = "10.0.0.1";
const Bytes kCentre = {0x11, 0, 0, 0, 0, 0};
const Bytes kCentreCodes = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                            0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};

// The management centre and a stranger, both on the building side.
class Centre {
 public:
  explicit Centre(const BuildingNet& net) {
    rx_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    int on = 1;
    setsockopt(rx_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ok_ = bind_to(rx_, "0.0.0.0", 8300);
    tx_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(tx_, kCentreIp, 0);
    stranger_ = net.peer_socket(AF_INET, SOCK_DGRAM);
    ok_ = ok_ && bind_to(stranger_, indoor::kStrangerIp, 0);
  }
  ~Centre() {
    for (int fd : {rx_, tx_, stranger_})
      if (fd >= 0) close(fd);
  }
  bool ok() const { return ok_; }

  // The next datagram with this command, or empty after the guard time.
  Rx wait_command(uint16_t cmd, VornRig& vorn, int guard_ms = 30000) {
    for (int waited = 0; waited < guard_ms; waited += 20) {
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
    inet_pton(AF_INET, indoor::kStationIp, &to.sin_addr);
    sendto(stranger ? stranger_ : tx_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
  }

 private:
  static bool bind_to(int fd, const char* ip, uint16_t port) {
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  int rx_ = -1, tx_ = -1, stranger_ = -1;
  bool ok_ = false;
};

// What `stationctl clock` prints for the sandbox root.
std::string stationctl_clock(const std::string& root) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  const char* argv[] = {STATIONCTL_BIN, "--root", root.c_str(), "clock", nullptr};
  pid_t pid = launcher_spawn(STATIONCTL_BIN, argv, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int st = 0;
  if (pid > 0) waitpid(pid, &st, 0);
  return out;
}

class ManageE2E : public ::testing::Test {
 protected:
  ManageE2E() : net_(indoor::building_peers()), centre_(net_) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(centre_.ok());
    // Station and tool read the clock in the same zone.
    setenv("TZ", "UTC", 1);
    Rest_CfgFile();
    {
      auto lk = localcfg_lock();
      LocalCfg.device_tpye = '2';
      std::memcpy(LocalCfg.Self_Addr.data(), kStation.data(), 6);
      LocalCfg.IP_Addr = {10, 3, 0, 8};
      LocalCfg.Boot_Count = 1;
      LocalCfg.Language = 1;
      LocalCfg.Dbg_Switch = kDbgSwitchOn;
    }
    ASSERT_EQ(Save_CfgFile(), 0);
    log_set_dbg_switch(0);
  }
  void TearDown() override { vorn_.stop(); }

  // Starts the station and takes its time ask: COM_TIMESYNC_ASK 0x0703 {1, 0} to the centre.
  void start_and_expect_time_ask() {
    vorn_.start();
    Rx ask = centre_.wait_command(0x0703, vorn_);
    ASSERT_FALSE(ask.data.empty()) << vorn_.output();
    EXPECT_EQ(ask.dest, kCentreIp);
    EXPECT_EQ(ask.src, indoor::kStationIp);
    EXPECT_EQ(Bytes(ask.data.begin(), ask.data.begin() + 22),
              cat({kPrefix, kCentre, kStation}));
    EXPECT_EQ(Bytes(ask.data.begin() + 38, ask.data.end()), (Bytes{0x07, 0x03, 2, 0, 1, 0}));
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.output();
  }

  BuildingNet net_;
  VornRig vorn_;
  Centre centre_;
};

TEST_F(ManageE2E, CentreSetsTheClockAndRestartsTheStation) {
  start_and_expect_time_ask();

  // COM_TIMESYNC_REPLY 0x0704: 2016-01-01 (a Friday) 12:30:00 in BCD.
  centre_.send(0x0704, {0x16, 0x01, 0x01, 0x05, 0x12, 0x30, 0x00});
  ASSERT_TRUE(vorn_.wait_until([&] {
    return vorn_.events().find("clock-set 1451651400") != std::string::npos;
  })) << vorn_.events();
  EXPECT_EQ(stationctl_clock(vorn_.root().root()).rfind("2016-01-01 12:3", 0), 0u)
      << stationctl_clock(vorn_.root().root());

  // COM_RESTART 0x0106 from a stranger that claims the centre's address: nothing. The
  // version ask after it is answered, so the restart has been dealt with by then.
  centre_.send(0x0106, {}, /*stranger=*/true);
  centre_.send(0x0702, {});
  ASSERT_FALSE(centre_.wait_command(0x0782, vorn_).data.empty()) << vorn_.output();
  EXPECT_EQ(vorn_.events().find("reboot"), std::string::npos);

  // From the centre: the board reboots (the simulated board ends the program).
  centre_.send(0x0106, {});
  int st = vorn_.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_NE(vorn_.events().find("reboot"), std::string::npos) << vorn_.events();

  // Started again, as the launcher does: the station asks for the time once more.
  vorn_.stop();
  start_and_expect_time_ask();
}

}  // namespace
