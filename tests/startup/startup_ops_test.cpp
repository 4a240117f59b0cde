// The runtime's start-up operations: delayed reboot or exit, update markers, MAC and network
// set-up of "eth0".
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_reboot.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, so a
// search in it simply finds nothing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the hooks saw.
struct Seen {
  std::vector<std::array<int, 4>> boxes;  // title, text, ticks, style (-1: info box)
  std::vector<std::array<uint8_t, 6>> macs_set;
  // Counts every call to fake_probe, while the three arrays below keep only the arguments of the
  // most recent call.
  int probes = 0;
  std::array<uint8_t, 4> probe_target{};
  std::array<uint8_t, 4> probe_sender{};
  std::array<uint8_t, 6> probe_mac{};
  // Value that fake_mcu_read_mac returns. Tests set it to choose whether the MCU read succeeds.
  int mcu_result = -1;
  std::array<uint8_t, 6> mcu_mac{};
  // Value that fake_set_mac returns; 0 by default, so setting the MAC succeeds unless a test
  // changes it.
  int set_mac_result = 0;
};
// Global because the hooks are plain function pointers with no context argument; SetUp resets it
// before each test.
Seen g_seen;

// Also prints "box title/text" to stderr. A death test runs in a child process whose g_seen the
// parent never sees, so the box can only be checked through the child's stderr.
int fake_run(int title, int text, int ticks, int style) {
  g_seen.boxes.push_back({title, text, ticks, style});
  std::fprintf(stderr, "box %d/%d\n", title, text);
  return 0;
}
void fake_popup(int title, int text, int ticks, int style) {
  g_seen.boxes.push_back({title, text, ticks, style});
}
void fake_info_home(int title, int text, int ticks) {
  g_seen.boxes.push_back({title, text, ticks, -1});
}
// Copies the preset MAC whatever the result is, so the code under test must decide from the return
// value alone.
int fake_mcu_read_mac(uint8_t mac[6]) {
  std::memcpy(mac, g_seen.mcu_mac.data(), 6);
  return g_seen.mcu_result;
}
// Records every MAC handed to the interface and checks that only "eth0" is ever configured.
int fake_set_mac(const char* ifname, const uint8_t mac[6]) {
  EXPECT_STREQ(ifname, "eth0");
  std::array<uint8_t, 6> m;
  std::memcpy(m.data(), mac, 6);
  g_seen.macs_set.push_back(m);
  return g_seen.set_mac_result;
}
int fake_probe(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
               const char* ifname) {
  EXPECT_STREQ(ifname, "eth0");
  ++g_seen.probes;
  std::memcpy(g_seen.probe_target.data(), target, 4);
  std::memcpy(g_seen.probe_sender.data(), sender, 4);
  std::memcpy(g_seen.probe_mac.data(), mac, 6);
  return 0;
}

class StartupOpsTest : public ::testing::Test {
 protected:
  // g_seen is cleared before the hooks are installed. Logs go to the test root's working
  // directory, which is where syslog() reads syslog_1.log.
  void SetUp() override {
    g_seen = Seen{};
    StartupHooks h{};
    h.messagebox_run = fake_run;
    h.messagebox_popup = fake_popup;
    h.messagebox_popup_info_home = fake_info_home;
    h.mcu_read_mac = fake_mcu_read_mac;
    h.set_mac_addr = fake_set_mac;
    h.Arp_Send_Probe = fake_probe;
    startup_set_hooks(h);
    log_set_dir(root_.working().c_str());
    log_set_log_switch(kLogSwitchOn);
  }
  // Restores empty hooks and the default removal function, so later tests never call fakes that
  // write into g_seen.
  void TearDown() override {
    startup_set_hooks(StartupHooks{});
    check_update_set_remove_fn(nullptr);
    log_set_log_switch(0);
    log_set_dir("");
  }
  std::string marker(const char* name) const {
    return root_.root() + "/mnt/nand1-2/update/" + name;
  }
  // The temporary stream is destroyed at the end of the statement, which flushes the one-byte file
  // to disk before the next call.
  void touch(const std::string& path) const { std::ofstream(path) << "x"; }
  // events.log is written by the simulated board, for example when it reboots or configures a
  // network interface.
  std::string events() const { return read_file(root_.sim("events.log")); }
  std::string syslog() const { return read_file(root_.working() + "/syslog_1.log"); }

  TestRoot root_;
};

// ---- system_quit ---------------------------------------------------------------------------

TEST_F(StartupOpsTest, QuitOfAnotherKindOnlyShowsTheBox) {
  // Kinds 0, 3 and -1 are neither exit nor reboot. Each shows the same box with 0 ticks and arms
  // no timer; SeachTimer returning -1 means no timer holds that callback. The boxes are cleared
  // each round so every kind is checked alone.
  for (int kind : {0, 3, -1}) {
    g_seen.boxes.clear();
    system_quit(kind);
    ASSERT_EQ(g_seen.boxes.size(), 1u);
    EXPECT_EQ(g_seen.boxes[0], (std::array<int, 4>{12, 198, 0, 6}));
    EXPECT_EQ(SeachTimer(system_quit_reboot), -1);
    EXPECT_EQ(SeachTimer(system_quit_exit), -1);
  }
}

// Runs system_quit on the manual tick; the program must live through 49 ticks and end at
// the 50th. Runs in the death-test child, which owns its timer pool.
void quit_after_ticks(int kind) {
  // With the manual tick, time moves only through tick_step, so the timer cannot fire before the
  // test steps the clock to it.
  tick_use_manual();
  Timer_Init();
  system_quit(kind);
  // One tick short of the delay the pending timers run but must not end the program. The next
  // single step reaches the delay, so "alive after the delay" must never be printed.
  tick_step(kSystemQuitDelayTicks - 1);
  timer_run_pending();
  std::fprintf(stderr, "alive after %u ticks\n", kSystemQuitDelayTicks - 1);
  tick_step(1);
  timer_run_pending();
  std::fprintf(stderr, "alive after the delay\n");
}

// The expected output must end with the 49-tick line, which proves the exit came at the 50th tick.
// The syslog written by the child is read back in the parent after the child has ended.
TEST_F(StartupOpsTest, QuitKind2ExitsWithStatus1After50Ticks) {
  EXPECT_EXIT(quit_after_ticks(kSystemQuitExit), ::testing::ExitedWithCode(1),
              "alive after 49 ticks\n$");
  EXPECT_NE(syslog().find(">exit in 1sec because of some error\r\n"), std::string::npos);
  // Exit and reboot are distinct paths: the exit kind must leave no reboot in the board's event
  // log.
  EXPECT_EQ(events().find("reboot"), std::string::npos);
}

TEST_F(StartupOpsTest, QuitKind1RebootsAfter50Ticks) {
  // The simulated board records the reboot and ends the program with status 0.
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        quit_after_ticks(kSystemQuitReboot);
      },
      ::testing::ExitedWithCode(0), "alive after 49 ticks\n$");
  // The reason is logged when the quit starts, before the delay runs out.
  EXPECT_NE(syslog().find(">reboot in 1sec because of fs error\r\n"), std::string::npos);
  EXPECT_NE(events().find(" reboot "), std::string::npos) << events();
}

// ---- update markers --------------------------------------------------------------------------

TEST_F(StartupOpsTest, NoMarkerNoBox) {
  // Without any marker file, the update check shows nothing and does nothing.
  check_update_flag();
  EXPECT_TRUE(g_seen.boxes.empty());
}

// update_ok gives a 30-tick box. The marker is deleted so the box shows only once, and start-up
// carries on without a reboot.
TEST_F(StartupOpsTest, UpdateOkIsShownRemovedAndStartUpGoesOn) {
  touch(marker("update_ok"));
  check_update_flag();
  ASSERT_EQ(g_seen.boxes.size(), 1u);
  EXPECT_EQ(g_seen.boxes[0], (std::array<int, 4>{12, 187, 30, 6}));
  EXPECT_FALSE(fs::exists(marker("update_ok")));
  EXPECT_EQ(events().find("reboot"), std::string::npos);
}

TEST_F(StartupOpsTest, UpdateKernelMarkerAsFolderIsRemovedAndRebootsOnlyForIt) {
  // Both markers: the kernel one wins, update_ok waits for the next start.
  fs::create_directories(marker("update_kernel") + "/inner");
  // The kernel marker is a directory holding a nested file, so it disappears only if removal works
  // recursively.
  touch(marker("update_kernel") + "/inner/file");
  touch(marker("update_ok"));
  // The regex allows exactly one box, the kernel one, in the child's output, so the update_ok box
  // is never shown before the reboot.
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        check_update_flag();
      },
      ::testing::ExitedWithCode(0), "^box 12/186\n$");
  EXPECT_FALSE(fs::exists(marker("update_kernel")));
  EXPECT_TRUE(fs::exists(marker("update_ok")));
  EXPECT_NE(events().find(" reboot "), std::string::npos) << events();
}

// Stands in for the removal function and fails every call with a negative errno. The log is
// expected to render this value as "Permission denied".
int refuse_removal(const char*) { return -EACCES; }

TEST_F(StartupOpsTest, KernelMarkerThatCannotBeRemovedNeverLoops) {
  touch(marker("update_kernel"));
  touch(marker("update_ok"));
  check_update_set_remove_fn(refuse_removal);
  // Each start finds it again, shows it, logs it and goes on: no reboot, ever.
  for (int start = 0; start < 3; ++start) check_update_flag();
  EXPECT_EQ(events().find("reboot"), std::string::npos);
  // Three starts give three kernel boxes, each of 30 ticks here rather than the reboot path. The
  // update_ok box never appears because the kernel marker is still found first each time.
  ASSERT_EQ(g_seen.boxes.size(), 3u);
  for (const auto& b : g_seen.boxes) EXPECT_EQ(b, (std::array<int, 4>{12, 186, 30, 6}));
  EXPECT_TRUE(fs::exists(marker("update_kernel")));
  EXPECT_TRUE(fs::exists(marker("update_ok")));
  EXPECT_NE(syslog().find("update_kernel cannot be removed (Permission denied)"),
            std::string::npos)
      << syslog();
}

// When update_ok cannot be removed, the failure is logged, the file stays and the check returns
// normally.
TEST_F(StartupOpsTest, UpdateOkThatCannotBeRemovedIsLogged) {
  touch(marker("update_ok"));
  check_update_set_remove_fn(refuse_removal);
  check_update_flag();
  EXPECT_TRUE(fs::exists(marker("update_ok")));
  EXPECT_NE(syslog().find("update_ok cannot be removed"), std::string::npos);
}

// ---- MAC and network ---------------------------------------------------------------------------

struct MacCase {
  // Label of the case, also used to build the test name.
  const char* what;
  // Return value of the faked MCU MAC read; any nonzero value makes the code fall back to the
  // default MAC.
  int mcu_result;
  // Return value of the faked interface MAC setter.
  int set_result;
  // True if the MCU's MAC is expected; false if the default MAC derived from the IP address is
  // expected.
  bool from_mcu;
  // True if an info box is expected, which happens only when the interface refuses the MAC.
  bool box;
};

// Makes gtest print the case label instead of a raw byte dump of the struct.
void PrintTo(const MacCase& c, std::ostream* os) { *os << c.what; }

class SetLocalMacTest : public StartupOpsTest, public ::testing::WithParamInterface<MacCase> {};

TEST_P(SetLocalMacTest, MacFromTheMcuElseTheDefault) {
  const MacCase& c = GetParam();
  {
    // The guard lives only inside this block, so the lock is released before set_local_mac runs.
    auto lk = localcfg_lock();
    LocalCfg.IP_Addr = {10, 2, 192, 7};
    LocalCfg.Mac_Addr = {};
  }
  g_seen.mcu_result = c.mcu_result;
  g_seen.mcu_mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  g_seen.set_mac_result = c.set_result;
  set_local_mac();
  const std::array<uint8_t, 6> want =
      c.from_mcu ? g_seen.mcu_mac : std::array<uint8_t, 6>{0x00, 0x0E, 0xED, 2, 192, 7};
  EXPECT_EQ(LocalCfg.Mac_Addr, want);
  ASSERT_EQ(g_seen.macs_set.size(), 1u);
  EXPECT_EQ(g_seen.macs_set[0], want);
  if (c.box) {
    ASSERT_EQ(g_seen.boxes.size(), 1u);
    EXPECT_EQ(g_seen.boxes[0], (std::array<int, 4>{11, 157, 20, -1}));
  } else {
    EXPECT_TRUE(g_seen.boxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetLocalMacTest,
    ::testing::Values(MacCase{"mcu answers", 0, 0, true, false},
                      MacCase{"mcu silent", -1, 0, false, false},
                      MacCase{"mcu holds all FF", -2, 0, false, false},
                      MacCase{"interface refuses", 0, -1, true, true},
                      MacCase{"both fail", -1, -1, false, true}),
    [](const auto& info) {
      // gtest test names allow only letters, digits and underscores, so spaces in the labels
      // become underscores.
      std::string n = info.param.what;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

// Reads eth0's IPv4 address or netmask, depending on the ioctl request, through a datagram socket.
// Returns "?" when the query fails.
std::string if_addr(int req) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
  std::string out = "?";
  if (ioctl(s, req, &ifr) == 0) {
    char text[INET_ADDRSTRLEN];
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    out = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
  }
  close(s);
  return out;
}

// The test stops early, showing the reason, if BuildingNet cannot provide the interface. Setting
// the network must reach both the board's event log and the kernel's view of eth0. It must also
// send exactly one ARP probe whose sender equals its target (the host's own IP) and which carries
// the configured MAC, as in an ARP announcement.
TEST_F(StartupOpsTest, NetworkIsConfiguredOnEth0AndAnnouncedOnce) {
  BuildingNet net;
  ASSERT_TRUE(net.ok()) << net.error();
  {
    auto lk = localcfg_lock();
    LocalCfg.IP_Addr = {10, 2, 192, 9};
    LocalCfg.Mac_Addr = {0x00, 0x0E, 0xED, 2, 192, 9};
  }
  set_local_net("eth0", "10.2.192.9", "255.0.0.0", "10.0.0.100");
  EXPECT_NE(events().find("net eth0 address=10.2.192.9 netmask=255.0.0.0 gateway=10.0.0.100"),
            std::string::npos)
      << events();
  EXPECT_EQ(if_addr(SIOCGIFADDR), "10.2.192.9");
  EXPECT_EQ(if_addr(SIOCGIFNETMASK), "255.0.0.0");
  EXPECT_EQ(g_seen.probes, 1);
  EXPECT_EQ(g_seen.probe_target, (std::array<uint8_t, 4>{10, 2, 192, 9}));
  EXPECT_EQ(g_seen.probe_sender, g_seen.probe_target);
  EXPECT_EQ(g_seen.probe_mac, (std::array<uint8_t, 6>{0x00, 0x0E, 0xED, 2, 192, 9}));
}

}  // namespace
