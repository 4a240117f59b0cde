// The building network of a test: a veth pair between the caller's (station) namespace and
// a namespace of peers, set up with rtnetlink. A network namespace belongs to a thread, so
// the peers' namespace is made on a short-lived thread and entered with setns() whenever a
// peer socket is wanted: the caller's own namespace is never left by the caller's threads
// except inside a PeerScope.
#include "isolation/building_net.h"
#include "isolation/own_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>

namespace {

// One rtnetlink request, built attribute by attribute.
class NlRequest {
 public:
  NlRequest(uint16_t type, uint16_t flags) {
    hdr()->nlmsg_len = NLMSG_LENGTH(0);
    hdr()->nlmsg_type = type;
    hdr()->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    hdr()->nlmsg_seq = 1;
  }

  template <typename T>
  T* body() {
    auto* p = reinterpret_cast<T*>(buf_ + hdr()->nlmsg_len);
    hdr()->nlmsg_len = NLMSG_ALIGN(hdr()->nlmsg_len) + sizeof(T);
    std::memset(p, 0, sizeof(T));
    return p;
  }

  void attr(uint16_t type, const void* data, size_t len) {
    size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
    auto* rta = reinterpret_cast<rtattr*>(buf_ + at);
    rta->rta_type = type;
    rta->rta_len = RTA_LENGTH(len);
    if (len) std::memcpy(RTA_DATA(rta), data, len);
    hdr()->nlmsg_len = at + RTA_ALIGN(rta->rta_len);
  }
  void attr_str(uint16_t type, const char* s) { attr(type, s, std::strlen(s) + 1); }
  void attr_u32(uint16_t type, uint32_t v) { attr(type, &v, sizeof v); }

  // Nested attributes: begin() returns the offset that end() closes.
  size_t begin(uint16_t type) {
    size_t at = NLMSG_ALIGN(hdr()->nlmsg_len);
    attr(type, nullptr, 0);
    return at;
  }
  void end(size_t at) {
    reinterpret_cast<rtattr*>(buf_ + at)->rta_len = static_cast<uint16_t>(hdr()->nlmsg_len - at);
  }

  // Sends the request on a fresh rtnetlink socket of the calling thread's namespace and
  // waits for the kernel's answer. Returns 0 or -errno; a request for an object (not an
  // acknowledgement) gets the object's message in *answer.
  int talk(std::string* answer = nullptr) const {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -errno;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int rc = -EIO;
    if (sendto(fd, buf_, hdr_c()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
      rc = -errno;
    } else {
      alignas(nlmsghdr) char reply[8192];
      ssize_t n = recv(fd, reply, sizeof reply, 0);
      if (n < 0) {
        rc = -errno;
      } else {
        auto* h = reinterpret_cast<nlmsghdr*>(reply);
        if (!NLMSG_OK(h, static_cast<unsigned>(n))) {
          rc = -EIO;
        } else if (h->nlmsg_type == NLMSG_ERROR) {
          rc = static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
        } else if (answer) {
          answer->assign(reply, h->nlmsg_len);
          rc = 0;
        }
      }
    }
    close(fd);
    return rc;
  }

 private:
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(buf_); }
  const nlmsghdr* hdr_c() const { return reinterpret_cast<const nlmsghdr*>(buf_); }
  alignas(nlmsghdr) char buf_[1024] = {};
};

std::string fail(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err < 0 ? -err : err);
}

int if_up(const char* name) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  int rc = 0;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) < 0) {
    rc = -errno;
  } else {
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) < 0) rc = -errno;
  }
  close(s);
  return rc;
}

// The queueing discipline the kernel has attached to a link: "noop" (drops everything)
// until the link watcher has activated the link, then the real one ("noqueue" on veth).
std::string link_qdisc(int ifindex) {
  NlRequest r(RTM_GETLINK, 0);
  r.body<ifinfomsg>()->ifi_index = ifindex;
  std::string answer;
  if (r.talk(&answer) != 0) return "";
  auto* h = reinterpret_cast<nlmsghdr*>(answer.data());
  auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
  int len = static_cast<int>(IFLA_PAYLOAD(h));
  for (auto* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len))
    if (a->rta_type == IFLA_QDISC) return static_cast<const char*>(RTA_DATA(a));
  return "";
}

// Waits until the link carries traffic. The kernel's link watcher applies carrier changes
// asynchronously, and until it has, the interface drops what it is given to send (the
// first ARP answer or a broadcast would be lost). Bounded: a link that does not come up
// within seconds never will.
int wait_running(const char* name) {
  int index = static_cast<int>(if_nametoindex(name));
  if (index == 0) return -errno;
  for (int i = 0; i < 5000; ++i) {
    std::string q = link_qdisc(index);
    if (!q.empty() && q != "noop") return 0;
    usleep(1000);
  }
  return -ETIMEDOUT;
}

int change_address(int ifindex, const std::string& dotted, bool add) {
  in_addr a{};
  if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return -EINVAL;
  NlRequest r(add ? RTM_NEWADDR : RTM_DELADDR, add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  auto* ifa = r.body<ifaddrmsg>();
  ifa->ifa_family = AF_INET;
  ifa->ifa_prefixlen = 8;  // the building network is 10.0.0.0/8 (netmask "255.0.0.0")
  ifa->ifa_index = static_cast<unsigned>(ifindex);
  r.attr(IFA_LOCAL, &a, sizeof a);
  r.attr(IFA_ADDRESS, &a, sizeof a);
  // Without a broadcast address the peer side would not take 10.255.255.255 as its own.
  in_addr brd{};
  brd.s_addr = a.s_addr | htonl(0x00FFFFFF);
  r.attr(IFA_BROADCAST, &brd, sizeof brd);
  return r.talk();
}

int add_address(int ifindex, const std::string& dotted) {
  return change_address(ifindex, dotted, true);
}

// Default route out of an interface; with a gateway it is marked "onlink", because the
// station side has no address yet to make the gateway reachable.
int add_default_route(int ifindex, const char* gateway) {
  NlRequest r(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
  auto* rt = r.body<rtmsg>();
  rt->rtm_family = AF_INET;
  rt->rtm_table = RT_TABLE_MAIN;
  rt->rtm_protocol = RTPROT_BOOT;
  rt->rtm_type = RTN_UNICAST;
  rt->rtm_scope = gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
  if (gateway) {
    in_addr gw{};
    if (inet_pton(AF_INET, gateway, &gw) != 1) return -EINVAL;
    rt->rtm_flags = RTNH_F_ONLINK;
    r.attr(RTA_GATEWAY, &gw, sizeof gw);
  }
  r.attr_u32(RTA_OIF, static_cast<uint32_t>(ifindex));
  return r.talk();
}

// The building network is IPv4 only. Left on, IPv6 sends its own link-up traffic (address
// probes, listener reports, router solicitations), which a peer watching the raw link (for
// the station's ARP probe) would have to sift out.
int ipv6_off(const char* ifname) {
  std::string path = std::string("/proc/sys/net/ipv6/conf/") + ifname + "/disable_ipv6";
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -errno;  // a kernel without IPv6
  int rc = write(fd, "1", 1) == 1 ? 0 : -errno;
  close(fd);
  return rc;
}

int open_own_netns() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

}  // namespace

std::vector<std::string> BuildingNet::default_peers() {
  return {kGateway, "10.0.0.1", "10.0.0.3", "10.0.0.8", "10.0.0.125"};
}

BuildingNet::BuildingNet(const std::vector<std::string>& peer_addresses) {
  // The veth pair goes into the caller's namespace: never the PC's. Outside namespaces made
  // by the isolation launcher nothing at all is created.
  if (std::string why; !isolation_own_namespaces(&why)) {
    error_ = "refusing to build the building network outside namespaces of its own (" + why +
             "): run through the isolation launcher";
    return;
  }
  home_ns_ = open_own_netns();
  if (home_ns_ < 0) {
    error_ = fail("open own network namespace", errno);
    return;
  }
  // The thread that unshares ends inside the new namespace; the caller's threads never do.
  std::thread([&] { set_up_peer_side(peer_addresses); }).join();
  if (ok()) set_up_station_side();
}

void BuildingNet::set_up_peer_side(const std::vector<std::string>& peer_addresses) {
  if (unshare(CLONE_NEWNET) != 0) {
    error_ = fail("unshare network namespace", errno);
    return;
  }
  peer_ns_ = open_own_netns();
  if (peer_ns_ < 0) {
    error_ = fail("open peer network namespace", errno);
    return;
  }
  // bnet0 here, its peer "eth0" created directly in the station's namespace.
  NlRequest r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
  r.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.attr_str(IFLA_IFNAME, kPeerIf);
  size_t info = r.begin(IFLA_LINKINFO);
  r.attr_str(IFLA_INFO_KIND, "veth");
  size_t data = r.begin(IFLA_INFO_DATA);
  size_t peer = r.begin(VETH_INFO_PEER);
  r.body<ifinfomsg>()->ifi_family = AF_UNSPEC;
  r.attr_str(IFLA_IFNAME, kStationIf);
  r.attr_u32(IFLA_NET_NS_FD, static_cast<uint32_t>(home_ns_));
  r.end(peer);
  r.end(data);
  r.end(info);
  if (int rc = r.talk(); rc != 0) {
    error_ = fail("create veth pair eth0/bnet0", rc);
    return;
  }
  created_ = true;
  peer_ifindex_ = static_cast<int>(if_nametoindex(kPeerIf));
  if (int rc = ipv6_off(kPeerIf); rc != 0) {
    error_ = fail("bnet0: IPv6 off", rc);
    return;
  }
  if (int rc = if_up("lo"); rc != 0) {
    error_ = fail("peer side: loopback up", rc);
    return;
  }
  for (const std::string& a : peer_addresses) {
    if (int rc = add_address(peer_ifindex_, a); rc != 0) {
      error_ = fail(("peer address " + a).c_str(), rc);
      return;
    }
  }
  if (int rc = if_up(kPeerIf); rc != 0) {
    error_ = fail("bnet0 up", rc);
    return;
  }
  // Peers send multicast and 255.255.255.255 too: everything leaves through bnet0.
  if (int rc = add_default_route(peer_ifindex_, nullptr); rc != 0)
    error_ = fail("peer side: default route", rc);
}

void BuildingNet::set_up_station_side() {
  if (int rc = ipv6_off(kStationIf); rc != 0) {
    error_ = fail("eth0: IPv6 off", rc);
    return;
  }
  if (int rc = if_up(kStationIf); rc != 0) {
    error_ = fail("eth0 up", rc);
    return;
  }
  int index = static_cast<int>(if_nametoindex(kStationIf));
  if (int rc = add_default_route(index, kGateway); rc != 0) {
    error_ = fail("station side: default route through 10.0.0.100", rc);
    return;
  }
  if (int rc = wait_running(kStationIf); rc != 0) {
    error_ = fail("eth0 running", rc);
    return;
  }
  PeerScope in_peer(*this);
  int rc = in_peer.ok() ? wait_running(kPeerIf) : -errno;
  if (rc != 0) error_ = fail("bnet0 running", rc);
}

BuildingNet::~BuildingNet() {
  if (created_) {
    // Deleting one end of the pair deletes both, at once (closing the namespace would do it
    // later, too late for the next test in the same process).
    NlRequest r(RTM_DELLINK, 0);
    r.body<ifinfomsg>()->ifi_index = static_cast<int>(if_nametoindex(kStationIf));
    r.talk();
  }
  if (peer_ns_ >= 0) close(peer_ns_);
  if (home_ns_ >= 0) close(home_ns_);
}

int BuildingNet::peer_socket(int domain, int type, int protocol) const {
  PeerScope in_peer(*this);
  if (!in_peer.ok()) return -1;
  return socket(domain, type, protocol);
}

int BuildingNet::add_peer_address(const std::string& dotted) const {
  int rc = -EINVAL;
  std::thread([&] {
    PeerScope in(*this);
    rc = in.ok() ? change_address(peer_ifindex_, dotted, true) : -errno;
  }).join();
  return rc;
}

int BuildingNet::del_peer_address(const std::string& dotted) const {
  int rc = -EINVAL;
  std::thread([&] {
    PeerScope in(*this);
    rc = in.ok() ? change_address(peer_ifindex_, dotted, false) : -errno;
  }).join();
  return rc;
}

int BuildingNet::peer_arp_socket() const {
  int fd = peer_socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
  if (fd < 0) return -1;
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ARP);
  sll.sll_ifindex = peer_ifindex_;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int BuildingNet::peer_arp_tap() const {
  // Frames this side sends reach only the sockets of every protocol: take them all and let
  // the filter keep the ARP frames, so the link's other traffic never fills the socket.
  int fd = peer_socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_ARP, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = peer_ifindex_;
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

BuildingNet::PeerScope::PeerScope(const BuildingNet& net) : net_(net) {
  ok_ = net.peer_ns_ >= 0 && setns(net.peer_ns_, CLONE_NEWNET) == 0;
}

BuildingNet::PeerScope::~PeerScope() {
  if (ok_) setns(net_.home_ns_, CLONE_NEWNET);
}
