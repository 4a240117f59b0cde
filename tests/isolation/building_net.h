// The building network of a test.
//
// The station talks to indoor units, guard units, the management centre and other stations
// over "eth0". In a test, the calling process's network namespace (already a private one,
// made by the isolation launcher) is the station's side: it gets a veth end named "eth0".
// The other end, "bnet0", lives in a second network namespace that holds the peers'
// addresses, so a datagram the station sends to 10.x, 238.x or broadcast really crosses a
// link and arrives at a peer socket, exactly as on the building's wiring.
//
//   BuildingNet net({"10.0.0.100", "10.0.0.1"});
//   ASSERT_TRUE(net.ok()) << net.error();
//   board_net_configure("eth0", "10.0.0.50", "255.0.0.0", "10.0.0.100");  // the station
//   int peer = net.peer_socket(AF_INET, SOCK_DGRAM);                        // a peer
//
// The station side gets no address from here: the station configures "eth0" itself (the
// simulated board applies it inside a private namespace). It gets the link up and the
// board's default route through the gateway 10.0.0.100 ("onlink", since no address exists
// yet), so multicast and broadcast leave through "eth0" as on the board.
//
// Everything is torn down by the destructor ("eth0" and "bnet0" vanish together).
//
// Only inside namespaces made by the isolation launcher (own_namespace.h): anywhere else,
// the PC's own namespace above all, nothing is created and ok() is false with the reason.
#pragma once

#include <string>
#include <vector>

class BuildingNet {
 public:
  static constexpr const char* kStationIf = "eth0";
  static constexpr const char* kPeerIf = "bnet0";
  static constexpr const char* kGateway = "10.0.0.100";

  // The fixed addresses the station sends to by itself: the gateway, the management centre
  // (10.0.0.1, repeats to 10.0.0.8), the cloud copy of calls (10.0.0.3) and the log
  // receiver (10.0.0.125).
  static std::vector<std::string> default_peers();

  // peer_addresses: IPv4 addresses (dotted) put on the peer end, each with netmask
  // 255.0.0.0 and the broadcast 10.255.255.255 where it is a 10.x address.
  explicit BuildingNet(const std::vector<std::string>& peer_addresses = default_peers());
  ~BuildingNet();
  BuildingNet(const BuildingNet&) = delete;
  BuildingNet& operator=(const BuildingNet&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A socket in the peers' namespace; it stays there whichever thread uses it.
  // Returns the descriptor or -1 (errno set).
  int peer_socket(int domain, int type, int protocol = 0) const;

  // Puts an address on the peer end, or takes it off again: a host appearing on or leaving
  // the link (the peers' kernel then answers ARP for it). 0 or -errno.
  int add_peer_address(const std::string& dotted) const;
  int del_peer_address(const std::string& dotted) const;

  // A packet socket for ARP frames on "bnet0" in the peers' namespace: a host of the link
  // that reads and writes whole frames. Descriptor or -1 (errno set).
  int peer_arp_socket() const;

  // A packet socket on "bnet0" in the peers' namespace that reads every ARP frame of the link,
  // the ones the peers' side sends included, each with the kernel's stamp (SO_TIMESTAMPNS): on
  // the link the kernel stamps a frame in the sender's send call. Descriptor or -1 (errno set).
  int peer_arp_tap() const;

  // Interface index of "bnet0" in the peers' namespace (for IP_ADD_MEMBERSHIP and the like).
  int peer_ifindex() const { return peer_ifindex_; }

  // Moves the calling thread into the peers' namespace for its lifetime: code that opens
  // its own sockets (a scripted indoor unit on a thread) then lives on the peer side.
  class PeerScope {
   public:
    explicit PeerScope(const BuildingNet& net);
    ~PeerScope();
    PeerScope(const PeerScope&) = delete;
    PeerScope& operator=(const PeerScope&) = delete;
    bool ok() const { return ok_; }

   private:
    const BuildingNet& net_;
    bool ok_ = false;
  };

 private:
  void set_up_peer_side(const std::vector<std::string>& peer_addresses);
  void set_up_station_side();

  int home_ns_ = -1;  // the station's namespace (the caller's)
  int peer_ns_ = -1;  // the peers' namespace
  int peer_ifindex_ = 0;
  bool created_ = false;
  std::string error_;
};
