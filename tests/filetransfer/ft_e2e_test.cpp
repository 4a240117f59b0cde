// The real `Vorn` with a scripted management centre at 10.0.0.1 on the building network:
// the centre delivers a short-code list (cornet.txt in place, start and end notices) and the
// station imports it, answers the end notice twice (received, then the import's result) and
// then answers the centre's short-code query from the new table; a stranger's update notices
// change nothing; the centre's update of img/ and xml/ is answered, installed, the board
// reboots ("reboot" in the simulated board's events) and the station comes back with the new
// files. Every datagram of the centre is written here from the protocol tables.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "isolation/building_net.h"
#include "launcher/launcher_spawn.h"
#include "runtime/local_config.h"
#include "startup/vorn_rig.h"
#include "support/indoor_unit.h"
#include "support/mgmt_centre.h"

namespace {

namespace fs = std::filesystem;
using indoor::Bytes;
using indoor::Centre;
using indoor::IndoorUnit;
using indoor::Rx;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";

Bytes payload(const Rx& r) { return Bytes(r.data.begin() + 42, r.data.end()); }

std::string text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileTransferE2E : public ::testing::Test {
 protected:
  FileTransferE2E() : net_(indoor::building_peers()), centre_(net_) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(centre_.ok());
    ASSERT_EQ(indoor::save_station_config(), 0);
  }
  void TearDown() override { vorn_.stop(); }

  void start() {
    vorn_.start();
    ASSERT_TRUE(centre_.wait_command(0x0703, vorn_).data.size() > 0) << vorn_.under_way();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  }
  std::string update(const std::string& rel) const {
    return vorn_.root().root() + "/mnt/nand1-2/update/" + rel;
  }
  void put(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << body;
  }

  BuildingNet net_;
  VornRig vorn_;
  Centre centre_;
};

TEST_F(FileTransferE2E, ShortCodeListStrangerAndUpdate) {
  start();
  const std::string working = vorn_.root().working();

  // The list in place, then its notices: 0x2002 {16, id 0x21, size}, 0x2003 {.., 0 x4}.
  put(working + "/Resources/database/cornet.txt", "1#2#503#1020503\r\n1#2#305#1020015\r\n");
  centre_.send(0x2002, {16, 0x21, 0, 0, 0, 36, 0, 0, 0});
  Rx start_answer = centre_.wait_command(0x2082, vorn_);
  ASSERT_FALSE(start_answer.data.empty()) << vorn_.under_way();
  EXPECT_EQ(payload(start_answer), (Bytes{16, 0x21, 0, 0, 0}));
  centre_.send(0x2003, {16, 0x21, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0});
  Rx received = centre_.wait_command(0x2083, vorn_);
  ASSERT_FALSE(received.data.empty()) << vorn_.under_way();
  Rx imported = centre_.wait_command(0x2083, vorn_);
  ASSERT_FALSE(imported.data.empty()) << vorn_.under_way();
  EXPECT_EQ(payload(received), (Bytes{16, 0x21, 0, 0, 0, 1}));
  EXPECT_EQ(payload(imported), (Bytes{16, 0x21, 0, 0, 0, 1}));
  // 0x364 for 1020503 (BCD 01 02 05 03): 0x365 {'a', 01, 02, 05, 03, no 01}.
  centre_.send(0x0364, {0, 0x01, 0x02, 0x05, 0x03, 0});
  Rx where = centre_.wait_command(0x0365, vorn_);
  ASSERT_FALSE(where.data.empty()) << vorn_.under_way();
  EXPECT_EQ(payload(where), (Bytes{'a', 0x01, 0x02, 0x05, 0x03, 0x01}));

  // A stranger claiming the centre's address: no answer, nothing written, no reboot.
  put(update("img/new.png"), "new picture");
  put(update("xml/new.xml"), "<new/>");
  centre_.send(0x2002, {0, 0x22, 0, 0, 0, 10, 0, 0, 0}, /*stranger=*/true);
  centre_.send(0x2003, {0, 0x22, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}, /*stranger=*/true);
  centre_.send(0x0702, {});  // answered once the stranger's notices have been dealt with
  ASSERT_FALSE(centre_.wait_command(0x0782, vorn_).data.empty()) << vorn_.under_way();
  EXPECT_EQ(vorn_.events().find("reboot"), std::string::npos);
  EXPECT_FALSE(fs::exists(update("update_ing")));

  // The centre's update: answered, marked, installed, rebooted.
  centre_.send(0x2002, {0, 0x23, 0, 0, 0, 10, 0, 0, 0});
  ASSERT_FALSE(centre_.wait_command(0x2082, vorn_).data.empty()) << vorn_.under_way();
  centre_.send(0x2003, {0, 0x23, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0});
  Rx done = centre_.wait_command(0x2083, vorn_);
  ASSERT_FALSE(done.data.empty()) << vorn_.under_way();
  EXPECT_EQ(payload(done), (Bytes{0, 0x23, 0, 0, 0, 1}));
  int st = vorn_.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << st << "\n" << vorn_.under_way();
  EXPECT_NE(vorn_.events().find("reboot"), std::string::npos) << vorn_.events();
  EXPECT_EQ(text(update("update_ing")), "\x01");
  EXPECT_EQ(text(working + "/Resources/img/new.png"), "new picture");
  EXPECT_EQ(text(working + "/Resources/xml/new.xml"), "<new/>");
  EXPECT_FALSE(fs::exists(update("img/new.png")));

  // Back up, as the launcher starts it again: the new files stay.
  vorn_.stop();
  start();
  EXPECT_EQ(text(working + "/Resources/img/new.png"), "new picture");
}

// A visitor types a short code of the imported list: the flat is called.
class ShortCodeDialE2E : public ::testing::Test {
 protected:
  ShortCodeDialE2E() : net_(indoor::building_peers()), unit_(net_), centre_(net_, false) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_TRUE(unit_.ok());
    ASSERT_TRUE(centre_.ok());
    unit_.set_pump([this] { vorn_.output(); });
    ASSERT_EQ(indoor::save_station_config([] {
      LocalCfg.Dial_Mode = 10;  // dialing by short code
    }), 0);
  }
  void TearDown() override { vorn_.stop(); }

  // `stationctl key KEYS`: the keys in one piece, as a visitor types a code. The short-code
  // window dials what was typed so far by itself 5 s after a key; typed one by one once the
  // screen has settled (`stationctl type`), a busy machine can hold the next key past that,
  // and the window dials "1".
  int stationctl_key(const char* keys) {
    const std::string root = vorn_.root().root();
    const char* argv[] = {STATIONCTL_BIN, "--root", root.c_str(), "key", keys, nullptr};
    pid_t pid = launcher_spawn(STATIONCTL_BIN, argv, -1);
    int st = 0;
    while (pid > 0 && waitpid(pid, &st, WNOHANG) == 0) {
      vorn_.output();
      usleep(20000);
    }
    return pid > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  BuildingNet net_;
  VornRig vorn_;
  IndoorUnit unit_;
  Centre centre_;
};

TEST_F(ShortCodeDialE2E, ImportedShortCodeTypedCallsTheFlat) {
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  ASSERT_TRUE(vorn_.wait_for("thread:keypad")) << vorn_.under_way();
  // The unit's code 1020000 first; 1020015 is flat 503.
  std::ofstream(vorn_.root().working() + "/Resources/database/cornet.txt")
      << "1#2#100#1020000\n1#2#503#1020015\n";
  centre_.send(0x2002, {16, 0x31, 0, 0, 0, 32, 0, 0, 0});
  ASSERT_FALSE(unit_.wait_command(0x2082).data.empty()) << vorn_.under_way();
  centre_.send(0x2003, {16, 0x31, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_FALSE(unit_.wait_command(0x2083).data.empty()) << vorn_.under_way();
  Rx imported = unit_.wait_command(0x2083);
  ASSERT_FALSE(imported.data.empty()) << vorn_.under_way();
  EXPECT_EQ(payload(imported), (Bytes{16, 0x31, 0, 0, 0, 1}));

  // The import's box (text 187, 30 ticks) closes by itself; then, on a unit door station,
  // the visitor types the last digits of the code: unit code + 15.
  // The station starts on the first-start window, which gives way to the idle screen before
  // or after the box closes: keys pressed before the idle screen is there reach the window
  // being left.
  ASSERT_TRUE(vorn_.wait_for("msgbox close auto")) << vorn_.under_way();
  ASSERT_TRUE(vorn_.wait_for("home_on_create")) << vorn_.under_way();
  ASSERT_EQ(stationctl_key("15#"), 0) << vorn_.under_way();
  Rx ask = unit_.wait_command(0x0301);
  ASSERT_FALSE(ask.data.empty()) << vorn_.under_way();
  EXPECT_EQ(ask.dest, indoor::kFlatGroup);
  EXPECT_EQ(Bytes(ask.data.begin() + 10, ask.data.begin() + 16), indoor::kFlat);
}

}  // namespace
