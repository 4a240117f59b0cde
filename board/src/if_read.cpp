// What an interface and the routing table report: read requests only, the same on the board
// and the PC (the station's own network namespace in the sandbox), so shared by both back ends.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"

namespace {

// Owns one descriptor and closes it when the scope ends, so each early return of the readers below
// releases its socket; a negative fd, from a failed socket call, is left alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// For AF_INET the generic sockaddr the kernel fills is a sockaddr_in, whose sin_addr holds the
// four address bytes in network order; they are copied as they stand.
void copy_ipv4(const sockaddr& sa, uint8_t out[4]) {
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&sa);
  std::memcpy(out, &sin->sin_addr, 4);
}

}  // namespace

// Index, then the IPv4 address (only when ip is given), then the hardware address of ifname, all
// over one datagram socket. 0, or -1 with errno from the failed call and, when step is given, the
// name of that request in *step.
int board_if_read(const char* ifname, int* index, uint8_t ip[4], uint8_t mac[6],
                  const char** step) {
  const char* failed = nullptr;
  // Every failure passes through here, so *step always names the request that failed.
  auto fail = [&](const char* what) {
    failed = what;
    if (step) *step = failed;
    return -1;
  };
  // A missing ifname, index or mac is reported as the "socket" step with EINVAL, before any socket
  // is opened.
  if (ifname == nullptr || index == nullptr || mac == nullptr) {
    errno = EINVAL;
    return fail("socket");
  }
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return fail("socket");
  ifreq ifr{};
  // snprintf cuts a longer name to IFNAMSIZ - 1 bytes and always ends it with a NUL.
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  if (::ioctl(s.fd, SIOCGIFINDEX, &ifr) != 0) return fail("SIOCGIFINDEX");
  *index = ifr.ifr_ifindex;
  if (ip != nullptr) {
    ifr.ifr_addr.sa_family = AF_INET;
    if (::ioctl(s.fd, SIOCGIFADDR, &ifr) != 0) return fail("SIOCGIFADDR");
    copy_ipv4(ifr.ifr_addr, ip);
  }
  // ifr still holds the name, so the same record serves the hardware address request.
  if (::ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0) return fail("SIOCGIFHWADDR");
  std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  return 0;
}

int board_if_netmask(const char* ifname, uint8_t mask[4]) {
  if (ifname == nullptr || mask == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return -1;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  ifr.ifr_addr.sa_family = AF_INET;
  if (::ioctl(s.fd, SIOCGIFNETMASK, &ifr) != 0) return -1;
  copy_ipv4(ifr.ifr_netmask, mask);
  return 0;
}

// Dumps the IPv4 routes over rtnetlink: 0 with gw set when a default route with a gateway was
// seen, 1 when none was (gw stays all zero), -1 with errno on failure.
int board_default_gateway(uint8_t gw[4]) {
  if (gw == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::memset(gw, 0, 4);
  Fd s{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (s.fd < 0) return -1;
  struct {
    nlmsghdr h;
    rtmsg r;
  } req{};
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.h.nlmsg_type = RTM_GETROUTE;
  // NLM_F_DUMP asks for the whole table; the answer can span several datagrams, hence the outer
  // loop that reads until NLMSG_DONE.
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.h.nlmsg_pid = static_cast<uint32_t>(::getpid());
  req.r.rtm_family = AF_INET;
  req.r.rtm_table = RT_TABLE_MAIN;
  if (::send(s.fd, &req, req.h.nlmsg_len, 0) < 0) return -1;

  bool found = false;
  // Aligned for nlmsghdr, so the NLMSG macros can read the headers in place.
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return found ? 0 : 1;
      if (h->nlmsg_type == NLMSG_ERROR) {
        // Any error message from the kernel ends the dump as EIO; the kernel's own code is not
        // passed on.
        errno = EIO;
        return -1;
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
      // Only IPv4 routes of the main table count, whatever else the dump carries.
      if (rt->rtm_family != AF_INET || rt->rtm_table != RT_TABLE_MAIN) continue;
      uint8_t dst[4] = {0, 0, 0, 0};
      uint8_t via[4] = {0, 0, 0, 0};
      bool has_gw = false;
      // RTM_PAYLOAD is the attribute bytes that follow the rtmsg; attributes shorter than 4 bytes
      // are skipped below.
      int alen = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
        if (a->rta_type == RTA_DST && RTA_PAYLOAD(a) >= 4) std::memcpy(dst, RTA_DATA(a), 4);
        if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(via, RTA_DATA(a), 4);
          has_gw = true;
        }
      }
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, dst, text, sizeof text);
      // A route without a destination attribute is the default route: its destination
      // reads "0.0.0.0".
      if (std::strstr(text, "0.0.0.0") != nullptr && has_gw) {
        // A later match overwrites an earlier one, so of two default routes the last in the dump
        // wins.
        std::memcpy(gw, via, 4);
        found = true;
      }
    }
  }
  // Reached only when recv returns 0 before NLMSG_DONE.
  return found ? 0 : 1;
}
