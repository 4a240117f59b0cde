// The interface helpers, the time broadcast and the remote debug print on a real link: the
// station's "eth0" (10.0.0.50) in the test's namespace and the building side ("bnet0") with
// the peers' addresses. The 2-second windows run on the fake clock of the ARP tests; what
// the board did to the interface is read back from the simulated board's event log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "isolation/building_net.h"
#include "net/arp.h"
#include "net/if_helpers.h"
#include "net/manage.h"
#include "net/net_print.h"
#include "net/udp_head.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "support/scoped_zone.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SetUp configures eth0 with this address and writes it and kMac into LocalCfg, so the reads below
// compare what the interface reports against the station's own record.
const uint8_t kIp[4] = {10, 0, 0, 50};
const uint8_t kMac[6] = {0x00, 0x0E, 0xED, 0x00, 0x00, 0x32};

// The fake time in microseconds: it moves only when a wait times out or a pause is asked, never
// with real time.
std::atomic<int64_t> g_now_us{0};
int64_t fake_now() { return g_now_us.load(); }
// Polls the real socket for at most 300 ms, but a timeout adds the whole asked timeout to the fake
// clock: a 2000 ms wait with no reply costs 300 ms of real time and moves the clock by 2,000,000
// us.
int fake_wait(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms < 300 ? timeout_ms : 300);
  if (r == 0) g_now_us += int64_t(timeout_ms) * 1000;
  return r;
}
void fake_pause(unsigned s) { g_now_us += int64_t(s) * 1000000; }
// Installed by SetUp and removed by TearDown with nullptr, so each test's ARP windows run on this
// clock only.
const ARP_CLOCK_T kFakeClock{fake_now, fake_wait, fake_pause};

class NetHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The building network must exist before eth0 can be configured inside it.
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", "10.0.0.50", "255.0.0.0", "10.0.0.100"));
    std::memcpy(LocalCfg.IP_Addr.data(), kIp, 4);
    std::memcpy(LocalCfg.Mac_Addr.data(), kMac, 6);
    // The interface's MAC is set to kMac so read_interface and get_netinfo type 4 find the same
    // bytes as LocalCfg.
    ASSERT_EQ(0, set_mac_addr("eth0", kMac));
    // Reset per test, so a check of elapsed time counts only this test's waits.
    g_now_us = 0;
    arp_set_clock(&kFakeClock);
    // Debug printing off, so captured stdout holds only what a test turns on itself.
    log_set_dbg_switch(0);
  }
  void TearDown() override {
    arp_set_clock(nullptr);
    log_set_dbg_switch(0);
  }
  // The whole simulated board log; tests take its size before an action and read only what was
  // appended.
  std::string events() const {
    std::ifstream in(root_.sim("events.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TestRoot root_;
  BuildingNet net_;
};

TEST_F(NetHelpers, ReadInterfaceAndTheFiguresByType) {
  int index = 0;
  uint8_t ip[4] = {};
  uint8_t mac[6] = {};
  ASSERT_EQ(0, read_interface("eth0", &index, ip, mac));
  EXPECT_GT(index, 0);
  EXPECT_EQ(0, std::memcmp(ip, kIp, 4));
  EXPECT_EQ(0, std::memcmp(mac, kMac, 6));
  EXPECT_EQ(0, read_interface("eth0", &index, nullptr, mac)) << "the address is optional";

  // Types 1 to 3 give the address, netmask and gateway as text; type 4, below, gives the six MAC
  // bytes.
  struct Case {
    int type;
    const char* text;
  } cases[] = {{1, "10.0.0.50"}, {2, "255.0.0.0"}, {3, "10.0.0.100"}};
  for (const Case& c : cases) {
    char out[16] = "";
    EXPECT_EQ(0, get_netinfo(c.type, out)) << c.type;
    EXPECT_STREQ(out, c.text) << c.type;
  }
  uint8_t got_mac[6] = {};
  EXPECT_EQ(0, get_netinfo(4, got_mac));
  EXPECT_EQ(0, std::memcmp(got_mac, kMac, 6));

  // With the debug switch on, each failure prints one line, and the captured text is matched
  // exactly.
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  char out[16];
  EXPECT_EQ(-1, get_netinfo(5, out));
  EXPECT_EQ(-1, read_interface("nosuch0", &index, ip, mac));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "get_netinfo: bad type\r\nSIOCGIFINDEX failed!: No such device\r\n");
}

TEST_F(NetHelpers, ArppingAndCheckIpFindTheHostThatHoldsAnAddress) {
  const uint8_t free_ip[4] = {10, 0, 0, 77};
  const uint8_t held_ip[4] = {10, 0, 0, 8};  // a peer of the building network
  // arpping answers 1 when nobody replies within the window, 0 when a host holds the address and
  // -1 for an unknown interface.
  EXPECT_EQ(1, arpping(free_ip, kIp, kMac, "eth0"));
  EXPECT_GE(g_now_us.load(), 2000000) << "the whole window was listened to";
  EXPECT_EQ(0, arpping(held_ip, kIp, kMac, "eth0"));
  EXPECT_EQ(-1, arpping(held_ip, kIp, kMac, "nosuch0"));

  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  // check_ip has the opposite sense: 1 for a held address, 0 for a free one, -1 for text that is
  // not an address.
  EXPECT_EQ(1, check_ip("10.0.0.8"));
  EXPECT_EQ(0, check_ip("10.0.0.77"));
  EXPECT_EQ(-1, check_ip("10.0.0"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("10.0.0.8 belongs to someone, reserving it for 3600 seconds\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("10.0.0.77 can use\r\n"), std::string::npos) << out;
}

TEST_F(NetHelpers, SecondConflictCheckHasNoOwnMacException) {
  const uint8_t zero[4] = {0, 0, 0, 0};
  const uint8_t peer_ip[4] = {10, 0, 0, 1};
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, Arp_Conflict_Check(peer_ip, zero, kMac, "eth0"));
  EXPECT_EQ(1, Arp_Conflict_Check(kIp, zero, kMac, "eth0")) << "nobody else holds our address";
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Arp_Conflict_Check: target=100000a, if=eth0\r\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("answered"), std::string::npos);
  EXPECT_NE(out.find("Arp_Conflict_Check: target=3200000a, no answer\r\n"), std::string::npos);
}

TEST_F(NetHelpers, UpDownAndSetUpGoThroughTheBoard) {
  struct Case {
    int (*op)();
    int result;
    const char* event;  // nullptr: nothing recorded
  } cases[] = {
      {[] { return interface_up_down("eth0", 0); }, 0, "net eth0 down"},
      {[] { return interface_up_down("eth0", 1); }, 0, "net eth0 up"},
      {[] { return interface_up_down("eth0", 2); }, -1, nullptr},
      {[] { return interface_setup("eth0", "10.0.0.51", "255.0.0.0", "10.0.0.100"); }, 0,
       "net eth0 address=10.0.0.51 netmask=255.0.0.0 gateway=10.0.0.100"},
      {[] { return interface_setup("eth0", "10.0.0.x", "255.0.0.0", "10.0.0.100"); }, -1,
       "net eth0 address=10.0.0.x"},
  };
  // Each case compares the log before and after: mode 2 is refused with nothing recorded, and a
  // bad address records only the address step before failing.
  for (const Case& c : cases) {
    const size_t before = events().size();
    EXPECT_EQ(c.op(), c.result) << (c.event ? c.event : "bad mode");
    const std::string added = events().substr(before);
    if (c.event)
      EXPECT_NE(added.find(c.event), std::string::npos) << added;
    else
      EXPECT_TRUE(added.empty()) << added;
  }
  // Read back from the interface, so the set-up is known to have changed eth0 itself and not only
  // the log.
  char out[16] = "";
  ASSERT_EQ(0, get_netinfo(1, out));
  EXPECT_STREQ(out, "10.0.0.51") << "the set-up acted on the station's own eth0";
}

// The set-up by requests names the step that failed, as the board reports it.
TEST_F(NetHelpers, SetUpNamesTheStepThatFailed) {
  // Each case breaks one field; the printed text, odd endings included, is matched exactly.
  const struct {
    const char* address;
    const char* netmask;
    const char* gateway;
    const char* printed;
  } cases[] = {
      {"10.0.0.x", "255.0.0.0", "10.0.0.100", "Not setup interface\n "},
      {"10.0.0.50", "255.0.0.x", "10.0.0.100", "net mask ioctl error/n"},
      {"10.0.0.50", "255.0.0.0", "10.0.0.x", "gateway ioctl error:Invalid argument\r\n"},
  };
  log_set_dbg_switch(kDbgSwitchOn);
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    const int rc = interface_setup("eth0", c.address, c.netmask, c.gateway);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1) << c.printed;
    EXPECT_EQ(out, c.printed);
  }
  log_set_dbg_switch(0);
  char out[16] = "";
  // The netmask case failed after the address was set, yet the netmask still reads as before.
  ASSERT_EQ(0, get_netinfo(2, out));
  EXPECT_STREQ(out, "255.0.0.0") << "a refused netmask leaves the one before";
}

TEST_F(NetHelpers, TimeBroadcastOnlyFromTheLowestStationOfTheUnit) {
  ScopedZone zone("UTC");
  struct tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 9;
  tm.tm_hour = 8;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  // The time is frozen so the broadcast's time bytes are known; they come out as two-digit BCD, so
  // year 124 - 100 = 24 is 0x24 and minute 5 is 0x05.
  struct timeval tv{timegm(&tm), 0};
  board_sim_clock_freeze(&tv);
  udp_ring_reset(cmd_send_ring);
  // Drains the command send ring under its mutex, moving read_idx on modulo SEND_RING_SIZE until
  // it meets write_idx.
  auto sent = [] {
    std::vector<SEND_RING_ENTRY_T> out;
    std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
    while (cmd_send_ring.read_idx != cmd_send_ring.write_idx) {
      out.push_back(cmd_send_ring.entry[cmd_send_ring.read_idx]);
      cmd_send_ring.read_idx = (cmd_send_ring.read_idx + 1) % SEND_RING_SIZE;
    }
    return out;
  };
  LocalCfg.Self_Addr = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
  LocalCfg.IP_Addr = {10, 0, 0, 16};  // .8 and .0 lie below
  LocalCfg.device_tpye = '2';
  // With .8 gone no lower station answers, so this one is the time master and sends.
  ASSERT_EQ(0, net_.del_peer_address("10.0.0.8"));
  EXPECT_EQ(1, Time_Master_Broadcast());
  std::vector<SEND_RING_ENTRY_T> out = sent();
  ASSERT_EQ(out.size(), 1u);
  const SEND_RING_ENTRY_T& e = out[0];
  EXPECT_EQ(Bytes(e.ip, e.ip + 4), (Bytes{255, 255, 255, 255}));
  EXPECT_EQ(e.port, 8300);
  ASSERT_EQ(e.len, 42 + 7);
  // The target address keeps this station's building and unit and fills the rest with 0xFF; the
  // gate below sends zeros in their place, reaching the whole site.
  EXPECT_EQ(Bytes(e.data + 10, e.data + 16), (Bytes{'a', 0x01, 0x02, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(e.data + 38, e.data + 42), (Bytes{0x07, 0x04, 7, 0}));
  EXPECT_EQ(Bytes(e.data + 42, e.data + 49), (Bytes{0x24, 0x03, 0x09, 0x06, 0x08, 0x05, 0x07}));

  // A perimeter gate broadcasts to the whole site.
  LocalCfg.device_tpye = 0x13;
  LocalCfg.IP_Addr = {10, 0, 0, 0};  // the first number: nobody lies below
  EXPECT_EQ(1, Time_Master_Broadcast());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Bytes(out[0].data + 10, out[0].data + 16), (Bytes{'a', 0, 0, 0xFF, 0xFF, 0xFF}));

  // A lower station answers: it is the time master. Other kinds never broadcast.
  ASSERT_EQ(0, net_.add_peer_address("10.0.0.8"));
  LocalCfg.device_tpye = '2';
  LocalCfg.IP_Addr = {10, 0, 0, 16};
  // The lower peer .8 now answers, so 0 comes back and nothing is queued.
  EXPECT_EQ(0, Time_Master_Broadcast());
  LocalCfg.device_tpye = 'a';
  EXPECT_EQ(0, Time_Master_Broadcast());
  EXPECT_TRUE(sent().empty());
  board_sim_clock_thaw();
}

TEST_F(NetHelpers, RemotePrintReachesTheLogReceiver) {
  // The scripted receiver: 10.0.0.125, UDP 8656, on the building side.
  int rx = net_.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_GE(rx, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8656);
  inet_pton(AF_INET, "10.0.0.125", &a.sin_addr);
  ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // Waits up to 5 s of real time; a timeout returns "<nothing>", so a failed match shows what was
  // missing.
  auto receive = [rx] {
    pollfd p{rx, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::string("<nothing>");
    char buf[1024];
    ssize_t n = ::recv(rx, buf, sizeof buf, 0);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };

  ASSERT_EQ(0, net_print_init());
  // "%%s" formats to the two characters "%s", which is what arrives.
  net_printf("%%s");  // a format without arguments is still a line
  const char* empty = "";
  // The empty and the null format push no line, which is why the send below counts 3.
  net_printf(empty);  // an empty format pushes nothing
  net_printf(nullptr);
  net_printf("door %d open", 3);
  net_printf("%s", std::string(600, 'x').c_str());  // cut to 512 bytes
  EXPECT_EQ(net_print_send(), 3);
  EXPECT_EQ(receive(), "%s");
  EXPECT_EQ(receive(), "door 3 open");
  EXPECT_EQ(receive(), std::string(511, 'x')) << "512-byte buffer: 511 characters and the NUL";

  // Nine lines wait at most; the tenth is dropped.
  const unsigned dropped = net_print_dropped();
  // The queue holds nine lines; the tenth only raises the drop counter by one.
  for (int i = 0; i < 10; ++i) net_printf("line %d", i);
  EXPECT_EQ(net_print_dropped(), dropped + 1);
  EXPECT_EQ(net_print_send(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(receive(), "line " + std::to_string(i));
  net_print_stop();
  // Once stopped, a send is refused with -1.
  EXPECT_EQ(net_print_send(), -1);
  ::close(rx);
}

}  // namespace
