// videotap: the sandbox's listener on the building network. It watches the link (a packet
// socket on bnet0) for the station's video datagrams, puts each unit's pictures together and
// keeps the newest one per unit and stream as DIR/<unit address>-main.jpg or -reduced.jpg,
// which `stationctl video` hands out.
//
//   videotap IFNAME DIR
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "video_reassembly.h"

namespace {

constexpr const char* kUsage =
    "usage: videotap IFNAME DIR\n"
    "The sandbox's listener on the building network: watches the link IFNAME (the sandbox's\n"
    "bnet0) for the station's video datagrams, puts each indoor unit's pictures together and\n"
    "keeps the newest one per unit and stream as DIR/<unit address>-main.jpg or\n"
    "-reduced.jpg, which `stationctl video` hands out. tools/station-sandbox starts it in the\n"
    "sandbox's building network; it needs a packet socket there.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const int s = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
  if (s < 0) {
    std::perror("videotap: packet socket");
    return 1;
  }
  sockaddr_ll ll{};
  ll.sll_family = AF_PACKET;
  ll.sll_protocol = htons(ETH_P_IP);
  ll.sll_ifindex = static_cast<int>(if_nametoindex(argv[1]));
  if (ll.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
    std::perror("videotap: bind");
    return 1;
  }
  const std::string dir = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  VideoReassembly re;
  uint8_t buf[2048];
  for (;;) {
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 0) continue;
    uint32_t ip = 0;
    const uint8_t* payload = nullptr;
    size_t plen = 0;
    if (!video_tap_udp(buf, size_t(n), &ip, &payload, &plen)) continue;
    VideoPicture pic;
    if (!re.take(ip, payload, plen, &pic)) continue;
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &pic.unit_ip, addr, sizeof addr);
    const std::string name = dir + "/" + addr + (pic.stream == 2 ? "-main.jpg" : "-reduced.jpg");
    {
      std::ofstream out(name + ".tmp", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(pic.jpeg.data()), std::streamsize(pic.jpeg.size()));
    }
    std::filesystem::rename(name + ".tmp", name, ec);
  }
}
