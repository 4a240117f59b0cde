// The board's interface set-up, as the real back end sends it to the kernel: the requests are
// recorded through the ioctl seam, never run.
#include "net_if.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One request as the kernel would see it: its name and what it carries.
std::vector<std::string> g_requests;
int g_flags = IFF_BROADCAST | IFF_MULTICAST;  // the link's flags as the fake kernel keeps them
unsigned long g_fail_request = 0;             // a request the fake kernel refuses

std::string dotted(const sockaddr& sa) {
  sockaddr_in sin;
  std::memcpy(&sin, &sa, sizeof sin);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
  return text;
}

int recording_ioctl(int, unsigned long request, void* arg) {
  auto* ifr = static_cast<ifreq*>(arg);
  switch (request) {
    case SIOCGIFFLAGS:
      ifr->ifr_flags = static_cast<short>(g_flags);
      g_requests.push_back(std::string("get-flags ") + ifr->ifr_name);
      break;
    case SIOCSIFFLAGS:
      g_flags = ifr->ifr_flags;
      g_requests.push_back(std::string(ifr->ifr_flags & IFF_UP ? "up " : "down ") + ifr->ifr_name);
      break;
    case SIOCSIFADDR:
      g_requests.push_back(std::string("address ") + ifr->ifr_name + " " + dotted(ifr->ifr_addr));
      break;
    case SIOCSIFNETMASK:
      g_requests.push_back(std::string("netmask ") + ifr->ifr_name + " " + dotted(ifr->ifr_addr));
      break;
    case SIOCADDRT: {
      auto* rt = static_cast<rtentry*>(arg);
      // The kernel's rule: a gateway route needs the connected route, which exists only while
      // the link is up.
      g_requests.push_back(std::string("route default via ") + dotted(rt->rt_gateway) +
                           ((g_flags & IFF_UP) ? "" : " REFUSED: link down"));
      if (!(g_flags & IFF_UP)) {
        errno = ENETUNREACH;
        return -1;
      }
      break;
    }
    default:
      g_requests.push_back("other");
  }
  if (request == g_fail_request) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

class NetIfConfigure : public ::testing::Test {
 protected:
  void SetUp() override {
    g_requests.clear();
    g_flags = IFF_BROADCAST | IFF_MULTICAST | IFF_UP;  // up from an earlier configuration
    g_fail_request = 0;
  }
};

TEST_F(NetIfConfigure, LinkComesUpBeforeTheDefaultRoute) {
  EXPECT_EQ(net_if_configure(-1, "eth0", "10.2.192.0", "255.0.0.0", "10.0.0.100",
                             recording_ioctl),
            0);
  const std::vector<std::string> want = {
      "get-flags eth0",
      "down eth0",
      "address eth0 10.2.192.0",
      "netmask eth0 255.0.0.0",
      "get-flags eth0",
      "up eth0",
      "route default via 10.0.0.100",
  };
  EXPECT_EQ(g_requests, want);
  EXPECT_TRUE(g_flags & IFF_UP);
}

TEST_F(NetIfConfigure, EveryStepIsTriedAndAFailureIsReported) {
  g_fail_request = SIOCSIFNETMASK;
  EXPECT_EQ(net_if_configure(-1, "eth0", "10.2.192.0", "255.0.0.0", "10.0.0.100",
                             recording_ioctl),
            -1);
  ASSERT_FALSE(g_requests.empty());
  EXPECT_EQ(g_requests.back(), "route default via 10.0.0.100");

  g_requests.clear();
  g_fail_request = 0;
  // Text that is no address is refused before it reaches the kernel; the rest still runs.
  EXPECT_EQ(net_if_configure(-1, "eth0", "10.2.192.x", "255.0.0.0", "10.0.0.100",
                             recording_ioctl),
            -1);
  const std::vector<std::string> want = {
      "get-flags eth0", "down eth0",        "netmask eth0 255.0.0.0",
      "get-flags eth0", "up eth0",          "route default via 10.0.0.100",
  };
  EXPECT_EQ(g_requests, want);
}

TEST_F(NetIfConfigure, TheFirstFailedStepIsNamed) {
  const struct {
    unsigned long refused;
    const char* step;
  } cases[] = {
      {SIOCSIFFLAGS, "down"},
      {SIOCSIFADDR, "address"},
      {SIOCSIFNETMASK, "netmask"},
      {SIOCADDRT, "gateway"},
  };
  for (const auto& c : cases) {
    g_fail_request = c.refused;
    const char* step = "none";
    errno = 0;
    EXPECT_EQ(net_if_configure(-1, "eth0", "10.2.192.0", "255.0.0.0", "10.0.0.100",
                               recording_ioctl, &step),
              -1);
    EXPECT_STREQ(step, c.step);
    EXPECT_EQ(errno, EPERM) << c.step;
  }
  g_fail_request = 0;
  const char* step = "untouched";
  EXPECT_EQ(net_if_configure(-1, "eth0", "10.2.192.0", "255.0.0.0", "10.0.0.100",
                             recording_ioctl, &step),
            0);
  EXPECT_STREQ(step, "untouched");
}

}  // namespace
