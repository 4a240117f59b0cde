// The real `Vorn` with a scripted management centre at 10.0.0.1 on the building network: at
// start-up the station asks it for the time, and its answer moves the station's clock (the
// board's simulated clock, read back with `stationctl clock`); a restart from a stranger
// does nothing, from the centre the station reboots and, started again, asks again.
// Every datagram of the centre is written here from the protocol tables.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "isolation/building_net.h"
#include "launcher/launcher_spawn.h"
#include "startup/vorn_rig.h"
#include "support/indoor_unit.h"
#include "support/mgmt_centre.h"
#include "support/scoped_zone.h"

namespace {

using indoor::Bytes;
using indoor::cat;
using indoor::Centre;
using indoor::kCentre;
using indoor::kCentreIp;
using indoor::kPrefix;
using indoor::kStation;
using indoor::Rx;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";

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
    ASSERT_EQ(indoor::save_station_config(), 0);
  }
  void TearDown() override { vorn_.stop(); }

  // Starts the station and takes its time ask: COM_TIMESYNC_ASK 0x0703 {1, 0} to the centre.
  void start_and_expect_time_ask() {
    vorn_.start();
    Rx ask = centre_.wait_command(0x0703, vorn_);
    ASSERT_FALSE(ask.data.empty()) << vorn_.under_way();
    EXPECT_EQ(ask.dest, kCentreIp);
    EXPECT_EQ(ask.src, indoor::kStationIp);
    EXPECT_EQ(Bytes(ask.data.begin(), ask.data.begin() + 22),
              cat({kPrefix, kCentre, kStation}));
    EXPECT_EQ(Bytes(ask.data.begin() + 38, ask.data.end()), (Bytes{0x07, 0x03, 2, 0, 1, 0}));
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  }

  ScopedZone zone_{"UTC"};  // station and tool read the clock in the same zone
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
  })) << vorn_.events() << vorn_.under_way();
  EXPECT_EQ(stationctl_clock(vorn_.root().root()).rfind("2016-01-01 12:3", 0), 0u)
      << stationctl_clock(vorn_.root().root());

  // COM_RESTART 0x0106 from a stranger that claims the centre's address: nothing. The
  // version ask after it is answered, so the restart has been dealt with by then.
  centre_.send(0x0106, {}, /*stranger=*/true);
  centre_.send(0x0702, {});
  ASSERT_FALSE(centre_.wait_command(0x0782, vorn_).data.empty()) << vorn_.under_way();
  EXPECT_EQ(vorn_.events().find("reboot"), std::string::npos);

  // From the centre: the board reboots (the simulated board ends the program).
  centre_.send(0x0106, {});
  int st = vorn_.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << st << "\n" << vorn_.under_way();
  EXPECT_NE(vorn_.events().find("reboot"), std::string::npos) << vorn_.events();

  // Started again, as the launcher does: the station asks for the time once more.
  vorn_.stop();
  start_and_expect_time_ask();
}

}  // namespace
