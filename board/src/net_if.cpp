// Interface set-up through the socket ioctls (both back ends).
#include "net_if.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int net_if_set_addr(int s, const char* ifname, unsigned long request, const char* text) {
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  if (inet_pton(AF_INET, text, &sin.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  std::memcpy(&ifr.ifr_addr, &sin, sizeof sin);
  return ::ioctl(s, request, &ifr);
}

int net_if_add_default_route(int s, const char* gateway) {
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
  if (::ioctl(s, SIOCADDRT, &rt) < 0 && errno != EEXIST) return -1;
  return 0;
}
