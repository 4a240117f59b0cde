// The building network of a test carries the station's unicast, multicast and broadcast
// datagrams to peers on the other end of "eth0", and the peers' datagrams back.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "isolation/building_net.h"
#include "support/test_root.h"

namespace {

constexpr const char* kStationIp = "10.0.0.50";

sockaddr_in endpoint(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int bind_udp(int fd, const char* ip, uint16_t port) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a = endpoint(ip, port);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Waits (bounded) for one datagram; returns its text and source address, "" when none came.
std::string receive(int fd, std::string* from) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return "";
  char buf[256];
  sockaddr_in src{};
  socklen_t len = sizeof src;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
  if (n <= 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
  *from = text;
  return std::string(buf, static_cast<size_t>(n));
}

bool send_text(int fd, const char* ip, uint16_t port, const std::string& text) {
  sockaddr_in dst = endpoint(ip, port);
  return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) ==
         static_cast<ssize_t>(text.size());
}

class BuildingNetTest : public ::testing::Test {
 protected:
  // The station brings its own interface up, as it does at start-up.
  void configure_station() {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"), 0);
  }
  TestRoot root_;
  BuildingNet net_;
};

struct Delivery {
  const char* name;
  const char* destination;
  uint16_t port;
  bool group;  // the peer joins the multicast group first
};

void PrintTo(const Delivery& d, std::ostream* os) { *os << d.name; }

class StationToPeer : public BuildingNetTest, public ::testing::WithParamInterface<Delivery> {};

TEST_P(StationToPeer, DatagramArrivesAtThePeerSocket) {
  const Delivery& d = GetParam();
  configure_station();
  int peer = net_.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(bind_udp(peer, "0.0.0.0", d.port), 0) << std::strerror(errno);
  if (d.group) {
    ip_mreqn m{};
    inet_pton(AF_INET, d.destination, &m.imr_multiaddr);
    m.imr_ifindex = net_.peer_ifindex();
    ASSERT_EQ(setsockopt(peer, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0)
        << std::strerror(errno);
  }
  int station = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(station, 0);
  int on = 1;
  setsockopt(station, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ASSERT_TRUE(send_text(station, d.destination, d.port, d.name)) << std::strerror(errno);

  std::string from;
  EXPECT_EQ(receive(peer, &from), d.name);
  EXPECT_EQ(from, kStationIp);
  close(station);
  close(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, StationToPeer,
    ::testing::Values(Delivery{"management", "10.0.0.1", 8300, false},
                      Delivery{"cloud", "10.0.0.3", 8300, false},
                      Delivery{"flat_group", "238.9.1.2", 8302, true},
                      Delivery{"broadcast", "255.255.255.255", 8301, false},
                      Delivery{"subnet_broadcast", "10.255.255.255", 8303, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An installer changing the station's address re-configures eth0; group and broadcast sends
// must still find their way out afterwards (the default route is set again each time).
TEST_F(BuildingNetTest, GroupSendsStillLeaveAfterTheStationChangesItsAddress) {
  configure_station();
  ASSERT_EQ(board_net_configure("eth0", "10.0.0.51", "255.0.0.0", "10.0.0.100"), 0);
  int peer = net_.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(bind_udp(peer, "0.0.0.0", 8302), 0) << std::strerror(errno);
  ip_mreqn m{};
  inet_pton(AF_INET, "238.9.1.2", &m.imr_multiaddr);
  m.imr_ifindex = net_.peer_ifindex();
  ASSERT_EQ(setsockopt(peer, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
  int station = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(station, 0);
  ASSERT_TRUE(send_text(station, "238.9.1.2", 8302, "readdressed")) << std::strerror(errno);
  std::string from;
  EXPECT_EQ(receive(peer, &from), "readdressed");
  EXPECT_EQ(from, "10.0.0.51");
  close(station);
  close(peer);
}

TEST_F(BuildingNetTest, PeersReachTheStationByAddressAndBroadcast) {
  configure_station();
  int station = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(bind_udp(station, "0.0.0.0", 8300), 0) << std::strerror(errno);
  int peer = net_.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_EQ(bind_udp(peer, "10.0.0.1", 0), 0) << std::strerror(errno);
  for (const char* dst : {kStationIp, "255.255.255.255"}) {
    ASSERT_TRUE(send_text(peer, dst, 8300, dst)) << dst << ": " << std::strerror(errno);
    std::string from;
    EXPECT_EQ(receive(station, &from), dst);
    EXPECT_EQ(from, "10.0.0.1") << dst;
  }
  close(station);
  close(peer);
}

TEST_F(BuildingNetTest, StationSideHasNoAddressUntilTheStationConfiguresIt) {
  ASSERT_TRUE(net_.ok()) << net_.error();
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
  int rc = ioctl(s, SIOCGIFADDR, &ifr);
  int err = errno;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EADDRNOTAVAIL);
  // The peers' addresses live only on the other side of the link.
  rc = bind_udp(s, "10.0.0.1", 0);
  err = errno;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, EADDRNOTAVAIL);
  close(s);
}

TEST(BuildingNetSize, AnyNumberOfPeersEachReachable) {
  TestRoot root;
  std::vector<std::string> peers;
  for (int i = 1; i <= 300; ++i)
    peers.push_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  BuildingNet net(peers);
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_EQ(board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"), 0);
  int station = socket(AF_INET, SOCK_DGRAM, 0);
  for (const std::string& p : {peers.front(), peers[150], peers.back()}) {
    int peer = net.peer_socket(AF_INET, SOCK_DGRAM);
    // Binding to the address proves the peer side owns it.
    ASSERT_EQ(bind_udp(peer, p.c_str(), 8300), 0) << p << ": " << std::strerror(errno);
    ASSERT_TRUE(send_text(station, p.c_str(), 8300, p)) << p;
    std::string from;
    EXPECT_EQ(receive(peer, &from), p);
    close(peer);
  }
  close(station);
}

TEST(BuildingNetLifetime, TornDownWithItsOwnerAndBuiltAgain) {
  TestRoot root;
  for (int round = 0; round < 2; ++round) {
    {
      BuildingNet net;
      ASSERT_TRUE(net.ok()) << "round " << round << ": " << net.error();
      EXPECT_NE(if_nametoindex("eth0"), 0u);
      BuildingNet::PeerScope in_peer(net);
      ASSERT_TRUE(in_peer.ok());
      EXPECT_NE(if_nametoindex("bnet0"), 0u);  // a thread inside the scope sees the peer side
      EXPECT_EQ(if_nametoindex("eth0"), 0u);
    }
    EXPECT_EQ(if_nametoindex("eth0"), 0u) << "round " << round;
    EXPECT_EQ(if_nametoindex("bnet0"), 0u) << "round " << round;
  }
}

}  // namespace

namespace {

std::string inode_of(const char* link) {
  struct stat st{};
  stat(link, &st);
  return std::to_string(st.st_ino);
}

// Sets (value) or removes (nullptr) an environment variable for a scope.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

// The building network is made only in namespaces the isolation launcher made: in the one a
// program was started in (the PC's, run by hand) it creates nothing and says why. Here the
// test's own namespace stands for it, named as the one the launcher left.
TEST(BuildingNetGuard, NothingIsCreatedOutsideNamespacesOfItsOwn) {
  const std::string net = inode_of("/proc/self/ns/net"), ipc = inode_of("/proc/self/ns/ipc");
  struct Case {
    const char* name;
    const char* var;
    const char* value;
  } cases[] = {
      {"no launcher mark", "STATION_NETNS", nullptr},
      {"the network namespace it was started in", "ISOLATE_OUTER_NETNS", net.c_str()},
      {"the IPC namespace it was started in", "ISOLATE_OUTER_IPCNS", ipc.c_str()},
      {"no record of the namespace left", "ISOLATE_OUTER_NETNS", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvScope env(c.var, c.value);
    BuildingNet bn;
    EXPECT_FALSE(bn.ok());
    EXPECT_NE(bn.error().find("isolation launcher"), std::string::npos) << bn.error();
    EXPECT_EQ(if_nametoindex("eth0"), 0u);
    EXPECT_EQ(if_nametoindex("bnet0"), 0u);
    EXPECT_EQ(bn.peer_socket(AF_INET, SOCK_DGRAM), -1);
  }
  BuildingNet in_own;  // the launcher's namespaces: as always
  EXPECT_TRUE(in_own.ok()) << in_own.error();
  EXPECT_NE(if_nametoindex("eth0"), 0u);
}
