// ARP on a real link: the station's "eth0" (10.0.0.50) in the test's namespace, hosts on the
// building side ("bnet0"), whose kernel answers ARP for every address put on it. Frames are
// written from the ARP frame table. The 2000 ms window runs on a fake clock: a wait that
// finds nothing within a short real bound counts as the whole remaining window.
#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "isolation/building_net.h"
#include "net/arp.h"
#include "runtime/local_config.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kStationIp = "10.0.0.50";
const uint8_t kIp[4] = {10, 0, 0, 50};
const uint8_t kZero[4] = {0, 0, 0, 0};
const uint8_t kMac[6] = {0x00, 0x0E, 0xED, 0x00, 0x00, 0x32};

// A conflict check's request for 10.0.0.50 from 00:0E:ED:00:00:32, sender 0.0.0.0.
const Bytes kCheckRequest = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // broadcast
    0x00, 0x0E, 0xED, 0x00, 0x00, 0x32,  // source
    0x08, 0x06,                          // ARP
    0x00, 0x01, 0x08, 0x00, 0x06, 0x04,  // Ethernet, IPv4, 6, 4
    0x00, 0x01,                          // request
    0x00, 0x0E, 0xED, 0x00, 0x00, 0x32,  // sender MAC
    0x00, 0x00, 0x00, 0x00,              // sender 0.0.0.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target MAC
    0x0A, 0x00, 0x00, 0x32,              // target 10.0.0.50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A reply of 02:AA:BB:CC:DD:EE saying it is sender_ip, to the station.
Bytes reply_from(uint8_t last_octet, uint16_t op = 2, size_t len = 60) {
  Bytes f = {0x00, 0x0E, 0xED, 0x00, 0x00, 0x32, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
             0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04,
             static_cast<uint8_t>(op >> 8), static_cast<uint8_t>(op),
             0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0A, 0x00, 0x00, last_octet,
             0x00, 0x0E, 0xED, 0x00, 0x00, 0x32, 0x0A, 0x00, 0x00, 0x32};
  f.resize(60, 0);
  f.resize(len);
  return f;
}

TEST(ArpFrame, RequestIsTheTableBytes) {
  uint8_t frame[kArpFrameLen];
  arp_build_request(frame, kIp, kZero, kMac);
  EXPECT_EQ(Bytes(frame, frame + kArpFrameLen), kCheckRequest);
}

TEST(ArpFrame, OnlyAReplyFromTheAskedAddressAnswers) {
  struct Case {
    const char* what;
    Bytes frame;
    int want;
  } cases[] = {
      {"reply from the asked address", reply_from(50), 1},
      {"reply cut to its 42 bytes", reply_from(50, 2, 42), 1},
      {"reply for another address", reply_from(51), 0},
      {"request carrying our address as sender", reply_from(50, 1), 0},
      {"41-byte frame", reply_from(50, 2, 41), 0},
      {"operation 0x0102", reply_from(50, 0x0102), 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    uint8_t mac[6] = {};
    EXPECT_EQ(arp_frame_is_answer(c.frame.data(), c.frame.size(), kIp, mac), c.want) << c.what;
    if (c.want == 1) {
      const uint8_t want_mac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
      EXPECT_EQ(0, std::memcmp(mac, want_mac, 6)) << c.what;
    }
  }
}

// The fake clock of the window. Only the test's thread runs checks.
std::atomic<int64_t> g_now_us{0};
std::atomic<int> g_readable{0};
std::atomic<int> g_pauses{0};
// Frames a test's host thread sends during the window: they are waited for however late the
// thread gets a core (the bound is a guard only).
std::atomic<int> g_frames_due{0};
int64_t fake_now() { return g_now_us.load(); }
int fake_wait(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // Frames the kernel answers arrive within microseconds; a quiet link ends the window at once.
  const bool due = g_readable.load() < g_frames_due.load();
  int r = ::poll(&p, 1, due ? 20000 : timeout_ms < 300 ? timeout_ms : 300);
  if (r == 0) g_now_us += int64_t(timeout_ms) * 1000;
  if (r > 0) ++g_readable;
  return r;
}
void fake_pause(unsigned s) {
  g_now_us += int64_t(s) * 1000000;
  ++g_pauses;
}
const ARP_CLOCK_T kFakeClock{fake_now, fake_wait, fake_pause};

class ArpLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"));
    std::memcpy(LocalCfg.IP_Addr.data(), kIp, 4);
    std::memcpy(LocalCfg.Mac_Addr.data(), kMac, 6);
    g_now_us = 0;
    g_readable = 0;
    g_frames_due = 0;
    arp_set_clock(&kFakeClock);
  }
  void TearDown() override { arp_set_clock(nullptr); }

  // Next frame on bnet0 whose Ethernet source is the station's MAC (bounded wait).
  Bytes next_station_frame(int fd) {
    for (int i = 0; i < 50; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      uint8_t buf[100];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n >= 12 && std::memcmp(buf + 6, kMac, 6) == 0) return Bytes(buf, buf + n);
    }
    return {};
  }

  TestRoot root_;
  BuildingNet net_{{"10.0.0.100"}};
};

TEST_F(ArpLink, StartUpProbeAnnouncesTheOwnAddress) {
  int peer = net_.peer_arp_socket();
  ASSERT_GE(peer, 0) << std::strerror(errno);
  ASSERT_EQ(0, Arp_Send_Probe(kIp, kIp, kMac, "eth0"));
  Bytes want = kCheckRequest;
  std::memcpy(want.data() + 28, kIp, 4);  // a gratuitous request: sender is the address itself
  EXPECT_EQ(next_station_frame(peer), want);
  ::close(peer);
}

TEST_F(ArpLink, QuietLinkIsNoConflictAndAPlantedHostIs) {
  int peer = net_.peer_arp_socket();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(1, Arp_Conflict_Check(kIp, nullptr, kZero, kMac, "eth0"));
  EXPECT_GE(g_now_us.load(), kArpWindowMs * 1000LL) << "the whole window was listened to";
  EXPECT_EQ(next_station_frame(peer), kCheckRequest);
  ::close(peer);

  ASSERT_EQ(0, net_.add_peer_address(kStationIp));
  EXPECT_EQ(0, Arp_Conflict_Check(kIp, nullptr, kZero, kMac, "eth0"));

  // The answer from the MAC given as our own is no conflict.
  uint8_t host_mac[6] = {};
  {
    int s = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_GE(s, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", BuildingNet::kPeerIf);
    ASSERT_EQ(0, ::ioctl(s, SIOCGIFHWADDR, &ifr));
    std::memcpy(host_mac, ifr.ifr_hwaddr.sa_data, 6);
    ::close(s);
  }
  EXPECT_EQ(1, Arp_Conflict_Check(kIp, host_mac, kZero, kMac, "eth0"));
}

TEST_F(ArpLink, FlagFollowsTheHost) {
  arpping_check_once();
  EXPECT_EQ(0, arp_ip_conflict_flag());
  ASSERT_EQ(0, net_.add_peer_address(kStationIp));
  arpping_check_once();
  EXPECT_EQ(1, arp_ip_conflict_flag());
  ASSERT_EQ(0, net_.del_peer_address(kStationIp));
  arpping_check_once();
  EXPECT_EQ(0, arp_ip_conflict_flag());
}

TEST_F(ArpLink, FramesThatAreNoAnswerAreIgnored) {
  int peer = net_.peer_arp_socket();
  ASSERT_GE(peer, 0);
  // A host that, on seeing the check, sends everything but an answer.
  g_frames_due = 3;
  std::thread host([&] {
    if (next_station_frame(peer).empty()) return;
    for (const Bytes& f : {reply_from(51), reply_from(50, 1), reply_from(50, 2, 41)})
      (void)::send(peer, f.data(), f.size(), 0);
  });
  EXPECT_EQ(1, Arp_Conflict_Check(kIp, nullptr, kZero, kMac, "eth0"));
  host.join();
  EXPECT_GE(g_readable.load(), 3) << "the three frames were read and judged";
  ::close(peer);
}

// A busy link: ARP frames that are no answer arrive faster than one a millisecond. The
// window still ends 2000 ms after it began. The host sends until the check is over, so every
// wait of the window ends with a frame: it waits for that frame however late the host thread
// gets a core (the bound is a guard only, a quiet link here is a fault of the test's host).
int storm_wait(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 20000);
  if (r == 0) g_now_us += int64_t(timeout_ms) * 1000;
  if (r > 0) {
    g_now_us += 500;  // each frame half a millisecond after the last
    ++g_readable;
  }
  return r;
}
const ARP_CLOCK_T kStormClock{fake_now, storm_wait, fake_pause};

TEST_F(ArpLink, AWindowFullOfOtherFramesEndsOnTime) {
  arp_set_clock(&kStormClock);
  int peer = net_.peer_arp_socket();
  ASSERT_GE(peer, 0);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    const Bytes f = reply_from(51);
    // Until the check ended: frames sent before its socket opened never reach it.
    while (!stop.load()) (void)::send(peer, f.data(), f.size(), 0);
  });
  EXPECT_EQ(1, Arp_Conflict_Check(kIp, nullptr, kZero, kMac, "eth0"));
  stop = true;
  host.join();
  EXPECT_GT(g_readable.load(), 1) << "the frames were read";
  EXPECT_GE(g_now_us.load(), kArpWindowMs * 1000LL);
  EXPECT_LE(g_now_us.load(), kArpWindowMs * 1000LL + 500) << "the window stretched";
  ::close(peer);
}

TEST_F(ArpLink, TimeMasterAsksTheLowerStationsOfTheUnit) {
  EXPECT_EQ('a', Check_Time_Master('a'));
  EXPECT_EQ(0, g_readable.load() + g_now_us.load()) << "no probe for another kind";

  // 10.0.0.16: stations 8 and 0 lie below (16 - 24 is negative).
  LocalCfg.IP_Addr = {10, 0, 0, 16};
  EXPECT_EQ(1, Check_Time_Master('2'));
  EXPECT_EQ(g_now_us.load(), 2LL * kArpWindowMs * 1000) << "two windows: .8 and .0";
  ASSERT_EQ(0, net_.add_peer_address("10.0.0.8"));
  EXPECT_EQ(0, Check_Time_Master('2'));
  // A perimeter gate asks the 31 next lower numbers: .15 down to .0, and .8 answers.
  g_now_us = 0;
  EXPECT_EQ(0, Check_Time_Master(0x13));
  EXPECT_EQ(g_now_us.load(), 7LL * kArpWindowMs * 1000) << ".15 to .9 quiet, .8 answers";
}

// A quiet window that ends at once: the frames already on the link are read, then the
// wait counts as the whole remaining window.
int quick_wait(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  if (r == 0) g_now_us += int64_t(timeout_ms) * 1000;
  return r;
}
const ARP_CLOCK_T kQuickClock{fake_now, quick_wait, fake_pause};

// The address-probe thread's checks and the time-master search while other threads change
// the station's address and MAC under the record lock and save (the installer's or the
// centre's new address, the production tool's MAC): each check takes the two as one copy
// under the lock, so the thread sanitizer finds no race and every request asks for an
// address with the MAC that went with it.
TEST_F(ArpLink, ChecksTakeTheAddressWholeWhileOtherThreadsChangeIt) {
  arp_set_clock(&kQuickClock);
  int peer = net_.peer_arp_socket();
  ASSERT_GE(peer, 0);
  const std::array<uint8_t, 4> kIpB = {10, 0, 0, 53};
  const std::array<uint8_t, 6> kMacB = {0x00, 0x0E, 0xED, 0x00, 0x00, 0x35};
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int r = 0; !done.load(); ++r) {
      {
        auto lk = localcfg_lock();
        if (r % 2) {
          LocalCfg.IP_Addr = kIpB;
          LocalCfg.Mac_Addr = kMacB;
        } else {
          std::memcpy(LocalCfg.IP_Addr.data(), kIp, 4);
          std::memcpy(LocalCfg.Mac_Addr.data(), kMac, 6);
        }
      }
      if (r % 100 == 0) {
        EXPECT_EQ(Save_CfgFile(), 0);
      }
      std::this_thread::yield();
    }
  });
  constexpr int kChecks = 30;
  for (int i = 0; i < kChecks; ++i) {
    arpping_check_once();
    EXPECT_EQ(0, arp_ip_conflict_flag()) << "nobody holds either address";
  }
  EXPECT_EQ(1, Check_Time_Master('2')) << "no lower station answers";
  done = true;
  other.join();
  // Every request the station sent: its sender MAC and the address it asks for (the own one
  // in a check, or one 8k below it in the search) belong together.
  int requests = 0;
  for (;;) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    uint8_t f[100];
    const ssize_t n = ::recv(peer, f, sizeof f, 0);
    if (n < 42 || f[12] != 0x08 || f[13] != 0x06 || f[21] != 1) continue;
    const bool mac_a = std::memcmp(f + 22, kMac, 6) == 0;
    const bool mac_b = std::memcmp(f + 22, kMacB.data(), 6) == 0;
    if (!mac_a && !mac_b) continue;
    ++requests;
    EXPECT_EQ(0, std::memcmp(f + 6, f + 22, 6)) << "the frame's source is the sender MAC";
    EXPECT_EQ(0, std::memcmp(f + 38, kIp, 3)) << "10.0.0.x";
    EXPECT_EQ(f[41] % 8, mac_a ? kIp[3] % 8 : kIpB[3] % 8)
        << "address " << int(f[41]) << " asked with the other address's MAC";
  }
  EXPECT_GE(requests, kChecks) << "the checks' requests reached the link";
  ::close(peer);
}

TEST_F(ArpLink, SetMacChangesTheInterface) {
  EXPECT_EQ(-1, set_mac_addr(nullptr, kMac));
  EXPECT_EQ(-1, set_mac_addr("eth0", nullptr));
  const uint8_t mac[6] = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  ASSERT_EQ(0, set_mac_addr("eth0", mac));
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
  ASSERT_EQ(0, ::ioctl(s, SIOCGIFHWADDR, &ifr));
  ::close(s);
  EXPECT_EQ(0, std::memcmp(ifr.ifr_hwaddr.sa_data, mac, 6));
  EXPECT_EQ(-1, set_mac_addr("nosuchif0", mac));
}

TEST(ArpBoard, SimRefusesAPacketSocketOutsideTheStationsNamespace) {
  TestRoot root;
  const std::string saved = std::getenv("STATION_NETNS") ? std::getenv("STATION_NETNS") : "";
  ::unsetenv("STATION_NETNS");
  errno = 0;
  int fd = board_arp_socket_open("eth0");
  int err = errno;
  const uint8_t mac[6] = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  int mac_rc = board_net_set_mac("nosuchif0", mac);  // recorded only
  if (!saved.empty()) ::setenv("STATION_NETNS", saved.c_str(), 1);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, EPERM);
  EXPECT_EQ(mac_rc, 0);
  EXPECT_EQ(-1, Arp_Send_Probe(kIp, kIp, kMac, "eth0"));  // back in: no eth0 here
  std::ifstream events(root.sim("events.log"));
  std::string all((std::istreambuf_iterator<char>(events)), {});
  EXPECT_NE(all.find("arp-refused eth0"), std::string::npos) << all;
}

}  // namespace
