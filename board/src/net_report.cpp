// The network reports of the service log, read from the kernel on both back ends: the
// interface list (what "ifconfig -a" prints), the link of one interface (what "ethtool"
// prints) and the kernel's network tables. Nothing is run and nothing is changed.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_link.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "net_if.h"

namespace {

// The kernel tables a report may name.
constexpr std::array<std::string_view, 7> kTables = {
    "/proc/net/dev",          "/proc/net/netstat", "/proc/net/sockstat",
    "/proc/net/softnet_stat", "/proc/net/tcp",     "/proc/net/udp",
    "/proc/mounts"};

// Names the known set bits in a fixed order: UP, RUNNING and MULTICAST give "UP RUNNING
// MULTICAST". Other bits are not shown, and no known bit gives "".
std::string flags_text(unsigned flags) {
  std::string t;
  const std::pair<unsigned, const char*> names[] = {
      {IFF_UP, "UP"},           {IFF_BROADCAST, "BROADCAST"}, {IFF_LOOPBACK, "LOOPBACK"},
      {IFF_RUNNING, "RUNNING"}, {IFF_MULTICAST, "MULTICAST"}};
  for (const auto& [bit, name] : names)
    if (flags & bit) t += std::string(t.empty() ? "" : " ") + name;
  return t;
}

}  // namespace

// getifaddrs gives one entry per interface and address family. They are merged by name in a map,
// so each interface prints once, in name order. A failed list gives only a line saying so.
std::string net_if_report_all() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "getifaddrs failed\n";
  struct Entry {
    unsigned flags = 0;
    std::string inet;
    unsigned long rx = 0, tx = 0;
  };
  std::map<std::string, Entry> ifs;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // operator[] creates the entry at first sight, so an interface without IPv4 still prints with
    // its flags and counters.
    Entry& e = ifs[a->ifa_name];
    e.flags = a->ifa_flags;
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      char addr[INET_ADDRSTRLEN] = "", mask[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, addr,
                sizeof addr);
      if (a->ifa_netmask)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask,
                  sizeof mask);
      // With several IPv4 addresses on one interface, the last one listed is shown.
      e.inet = std::string("inet addr:") + addr + "  Mask:" + mask;
    } else if (a->ifa_addr->sa_family == AF_PACKET && a->ifa_data) {
      const auto* st = static_cast<const rtnl_link_stats*>(a->ifa_data);
      e.rx = st->rx_packets;
      e.tx = st->tx_packets;
    }
  }
  ::freeifaddrs(list);
  std::ostringstream out;
  for (const auto& [name, e] : ifs) {
    out << name << "\n";
    if (!e.inet.empty()) out << "          " << e.inet << "\n";
    out << "          " << flags_text(e.flags) << "\n";
    out << "          RX packets:" << e.rx << "  TX packets:" << e.tx << "\n\n";
  }
  return out.str();
}

// Two ethtool requests on one socket, each of which may fail alone (loopback, for one, has no
// settings). The text shows what answered, and -1 comes only when neither did.
int net_if_report_link(const char* ifname, std::string* out) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *out = "socket failed\n";
    return -1;
  }
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  ethtool_value link{};
  link.cmd = ETHTOOL_GLINK;
  ifr.ifr_data = reinterpret_cast<char*>(&link);
  const bool have_link = ::ioctl(s, SIOCETHTOOL, &ifr) == 0;
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  const bool have_settings = ::ioctl(s, SIOCETHTOOL, &ifr) == 0;
  ::close(s);
  std::ostringstream t;
  t << "Settings for " << ifname << ":\n";
  if (have_settings) {
    // ethtool_cmd_speed joins speed and speed_hi into one figure.
    t << "\tSpeed: " << ethtool_cmd_speed(&cmd) << "Mb/s\n";
    t << "\tDuplex: " << (cmd.duplex == DUPLEX_FULL ? "Full" : "Half") << "\n";
  }
  if (have_link) t << "\tLink detected: " << (link.data ? "yes" : "no") << "\n";
  if (!have_link && !have_settings) t << "\tNo data available\n";
  *out = t.str();
  return have_link || have_settings ? 0 : -1;
}

// The report is chosen by exact text: "ifconfig -a", "ethtool " followed by a name, or one of
// kTables. Anything else gives -1, with the reason in out.
int net_if_report(const char* what, std::string* out) {
  if (what == nullptr || out == nullptr) return -1;
  const std::string_view w(what);
  if (w == "ifconfig -a") {
    *out = net_if_report_all();
    return 0;
  }
  // The rest of the text is the interface: "ethtool eth0" asks for "eth0".
  if (w.substr(0, 8) == "ethtool ") return net_if_report_link(what + 8, out);
  for (std::string_view table : kTables) {
    if (w != table) continue;
    std::ifstream in{std::string(table)};
    if (!in) {
      *out = std::string(table) + ": cannot be read\n";
      return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return 0;
  }
  *out = std::string(what) + ": no such report\n";
  return -1;
}
