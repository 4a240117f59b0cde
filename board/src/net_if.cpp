// Interface set-up through the socket ioctls (both back ends).
#include "net_if.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int real_ioctl(int s, unsigned long request, void* arg) { return ::ioctl(s, request, arg); }

// A null ioctl_fn means the real ::ioctl.
net_if_ioctl_fn or_real(net_if_ioctl_fn fn) { return fn ? fn : real_ioctl; }

}  // namespace

int net_if_set_addr(int s, const char* ifname, unsigned long request, const char* text,
                    net_if_ioctl_fn ioctl_fn) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  if (inet_pton(AF_INET, text, &sin.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  // ifr_netmask shares ifr_addr's union, so this one copy serves both SIOCSIFADDR and
  // SIOCSIFNETMASK.
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return or_real(ioctl_fn)(s, request, &ifr);
}

int net_if_add_default_route(int s, const char* gateway, net_if_ioctl_fn ioctl_fn) {
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  auto* gw = reinterpret_cast<sockaddr_in*>(&rt.rt_gateway);
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  dst->sin_family = gw->sin_family = mask->sin_family = AF_INET;
  if (inet_pton(AF_INET, gateway, &gw->sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  rt.rt_flags = RTF_UP | RTF_GATEWAY;
  // EEXIST counts as success, so a repeated configure does not fail at "gateway".
  if (or_real(ioctl_fn)(s, SIOCADDRT, &rt) < 0 && errno != EEXIST) return -1;
  return 0;
}

// The flags are read, changed and written back, so flags other than IFF_UP and IFF_RUNNING stay as
// they were.
int net_if_set_up(int s, const char* ifname, bool up, net_if_ioctl_fn ioctl_fn) {
  net_if_ioctl_fn io = or_real(ioctl_fn);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  if (io(s, SIOCGIFFLAGS, &ifr) < 0) return -1;
  if (up)
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  else
    ifr.ifr_flags &= ~IFF_UP;
  return io(s, SIOCSIFFLAGS, &ifr);
}

int net_if_configure(int s, const char* ifname, const char* address, const char* netmask,
                     const char* gateway, net_if_ioctl_fn ioctl_fn, const char** step) {
  const char* failed = nullptr;
  int failed_errno = 0;
  // Records only the first failure and its errno; later steps still run and cannot overwrite it.
  auto note = [&](int r, const char* name) {
    if (r < 0 && failed == nullptr) {
      failed = name;
      failed_errno = errno;
    }
  };
  note(net_if_set_up(s, ifname, false, ioctl_fn), "down");
  note(net_if_set_addr(s, ifname, SIOCSIFADDR, address, ioctl_fn), "address");
  note(net_if_set_addr(s, ifname, SIOCSIFNETMASK, netmask, ioctl_fn), "netmask");
  note(net_if_set_up(s, ifname, true, ioctl_fn), "up");
  note(net_if_add_default_route(s, gateway, ioctl_fn), "gateway");
  if (failed == nullptr) return 0;
  if (step != nullptr) *step = failed;
  errno = failed_errno;
  return -1;
}

// if_nametoindex answers 0 for an unknown name, and -1 is returned with the errno it set.
int net_if_arp_socket(const char* ifname) {
  unsigned index = if_nametoindex(ifname);
  if (index == 0) return -1;
  // The protocol, in network order, limits the frames received to ARP.
  int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
  if (s < 0) return -1;
  // Bound to the one interface: frames of other links never reach the caller, and a send
  // without an address goes out here.
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ARP);
  sll.sll_ifindex = static_cast<int>(index);
  // errno is kept across close, so the caller sees why bind failed.
  if (::bind(s, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}

int net_if_set_mac(const char* ifname, const unsigned char mac[6]) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  // ARPHRD_ETHER marks the 6 bytes as an Ethernet address.
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
  int rc = ::ioctl(s, SIOCSIFHWADDR, &ifr);
  int e = errno;
  ::close(s);
  errno = e;
  return rc;
}
