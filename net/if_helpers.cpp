// Interface helpers beside the ARP operations (see the header).
#include "net/if_helpers.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "board/board.h"
#include "net/arp.h"
#include "runtime/log.h"

int arpping(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
            const char* ifname) {
  // The board opens the raw packet socket on ifname, and every later return closes fd first.
  const int fd = board_arp_socket_open(ifname);
  if (fd < 0) {
    debug_printf("Could not open raw socket\r\n");
    return -1;
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    debug_printf("Could not setsocketopt on raw socket\r\n");
    ::close(fd);
    return -1;
  }
  uint8_t frame[kArpFrameLen];
  arp_build_request(frame, target, sender, mac);
  if (::send(fd, frame, sizeof frame, 0) < 0) {
    ::close(fd);
    return 0;
  }
  const ARP_CLOCK_T& clock = arp_clock();
  // The window is counted in whole seconds, as the time of day gives them.
  const int64_t start_s = clock.now_us() / 1000000;
  int rc = 1;
  for (;;) {
    // Seconds left of a 2 s window counted from the whole second the probe started in. Started at
    // 100.9 s, start_s is 100, so at 101.5 s one second is left and the wait is 1000 ms; the
    // window can shrink to just over 1 s.
    const int64_t left_s = 2 - (clock.now_us() / 1000000 - start_s);
    if (left_s <= 0) break;
    const int r = clock.wait_readable(fd, static_cast<int>(left_s * 1000));
    if (r < 0) {
      // An interrupted wait retries with the time left recomputed.
      if (errno == EINTR) continue;
      rc = 0;
      break;
    }
    // A timed-out wait loops back, where the recomputed time left closes the window.
    if (r == 0) continue;
    uint8_t in[kArpFrameLen] = {};
    const ssize_t n = ::recv(fd, in, sizeof in, 0);
    if (n < 0) {
      rc = 0;
      break;
    }
    uint8_t from[6];
    // Byte 32 of an Ethernet ARP frame is the target hardware address: 14 bytes of Ethernet
    // header, 8 of ARP header, 6 of sender MAC and 4 of sender IPv4. Any other frame read from the
    // socket is skipped and listening goes on.
    if (arp_frame_is_answer(in, static_cast<size_t>(n), target, from) &&
        std::memcmp(in + 32, mac, 6) == 0) {
      debug_printf("Valid arp reply receved for this address\r\n");
      dump_hex("", from, 0, 6);
      rc = 0;
      break;
    }
  }
  ::close(fd);
  return rc;
}

int read_interface(const char* ifname, int* index, uint8_t ip[4], uint8_t mac[6]) {
  const char* step = "socket";
  // The board points step at the request that failed, and it stays "socket" if the board leaves it
  // unset. The printed reason comes from errno as the board left it.
  if (board_if_read(ifname, index, ip, mac, &step) == 0) return 0;
  const char* why = std::strerror(errno);
  if (std::strcmp(step, "SIOCGIFADDR") == 0)
    debug_printf("SIOCGIFADDR failed, is the interface up and configured?: %s\r\n", why);
  else
    debug_printf("%s failed!: %s\r\n", step, why);
  return -1;
}

int check_ip(const char* ip_text) {
  uint8_t target[4];
  // inet_pton yields 1 only for a well-formed dotted IPv4, so a null or malformed text returns -1
  // before the interface is read.
  if (ip_text == nullptr || ::inet_pton(AF_INET, ip_text, target) != 1) return -1;
  int index = 0;
  uint8_t own[4];
  uint8_t mac[6];
  if (read_interface("eth0", &index, own, mac) != 0) {
    debug_printf("check_ip:read_interface erro\r\n");
    return -1;
  }
  if (arpping(target, own, mac, "eth0") == 0) {
    debug_printf("%s belongs to someone, reserving it for %ld seconds\r\n", ip_text,
                 kCheckIpReserveSeconds);
    return 1;
  }
  debug_printf("%s can use\r\n", ip_text);
  return 0;
}

int get_netinfo(int type, void* out) {
  if (out == nullptr) return -1;
  uint8_t addr[4];
  int rc = -1;
  switch (type) {
    case 1: {
      int index = 0;
      uint8_t mac[6];
      rc = read_interface("eth0", &index, addr, mac);
      break;
    }
    case 2: rc = board_if_netmask("eth0", addr); break;
    case 3: rc = board_default_gateway(addr) == 0 ? 0 : -1; break;
    case 4: {
      int index = 0;
      // The MAC goes straight into out and no address is asked for, so no dotted text is written.
      return read_interface("eth0", &index, nullptr, static_cast<uint8_t*>(out));
    }
    default: debug_printf("get_netinfo: bad type\r\n"); return -1;
  }
  if (rc != 0) return -1;
  ::inet_ntop(AF_INET, addr, static_cast<char*>(out), INET_ADDRSTRLEN);
  return 0;
}

int interface_up_down(const char* ifname, int mode) {
  int rc = -1;
  // A null name or a mode other than 0 and 1 leaves rc at -1, which prints the perror line too.
  if (ifname != nullptr && mode == 0) rc = board_net_down(ifname);
  if (ifname != nullptr && mode == 1) rc = board_net_up(ifname);
  if (rc != 0) std::perror("SIOCSIFFLAGS");
  return rc;
}

int interface_setup(const char* ifname, const char* address, const char* netmask,
                    const char* gateway) {
  if (ifname == nullptr || address == nullptr || netmask == nullptr || gateway == nullptr) {
    debug_printf("Not setup interface\n ");
    return -1;
  }
  const char* step = "";
  if (board_net_configure(ifname, address, netmask, gateway, &step) == 0) return 0;
  const std::string_view failed = step;
  const char* why = std::strerror(errno);
  if (failed == "netmask")
    debug_printf("net mask ioctl error/n");
  else if (failed == "gateway")
    debug_printf("gateway ioctl error:%s\r\n", why);
  else if (failed == "up")
    debug_printf("linkup error:%s\r\n", why);
  else
    debug_printf("Not setup interface\n ");
  return -1;
}
