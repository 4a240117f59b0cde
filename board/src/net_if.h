// Interface set-up through the socket ioctls, shared by both back ends: the board configures
// its own "eth0", the simulated board the "eth0" of the station's network namespace.
#pragma once

#include <string>

// The ioctl that carries the requests: ::ioctl on the board; tests record the requests instead.
using net_if_ioctl_fn = int (*)(int s, unsigned long request, void* arg);

// Sets one IPv4 address of ifname from dotted text: request SIOCSIFADDR or SIOCSIFNETMASK.
// 0, or -1 (errno EINVAL for text that is no address).
int net_if_set_addr(int s, const char* ifname, unsigned long request, const char* text,
                    net_if_ioctl_fn ioctl_fn = nullptr);

// Adds the default route through gateway (dotted text). A route that is already there counts
// as added. 0 or -1.
int net_if_add_default_route(int s, const char* gateway, net_if_ioctl_fn ioctl_fn = nullptr);

// Sets ifname up (IFF_UP | IFF_RUNNING) or down. 0 or -1.
int net_if_set_up(int s, const char* ifname, bool up, net_if_ioctl_fn ioctl_fn = nullptr);

// The board's whole interface set-up: down, address, netmask, up, then the default route.
// The link must be up before the route: the kernel refuses a gateway route while the
// connected route of the new address is missing, and it appears only once the link is up.
// Every step is tried; 0, or -1 when any failed, with the first failed step ("down",
// "address", "netmask", "up" or "gateway") in *step when step is given and errno as that step
// left it. nullptr for ioctl_fn means ::ioctl.
int net_if_configure(int s, const char* ifname, const char* address, const char* netmask,
                     const char* gateway, net_if_ioctl_fn ioctl_fn = nullptr,
                     const char** step = nullptr);

// Opens a packet socket for ARP frames bound to ifname. fd or -1 (errno set).
int net_if_arp_socket(const char* ifname);

// SIOCSIFHWADDR on ifname with the 6 bytes of mac. 0 or -1 (errno set).
int net_if_set_mac(const char* ifname, const unsigned char mac[6]);

// The text of "ifconfig -a" from the kernel's interface list: each interface with its flags,
// IPv4 address and mask, and packet counters.
std::string net_if_report_all();
// The link of ifname (SIOCETHTOOL): "Link detected", speed and duplex. 0 or -1 (out says why).
int net_if_report_link(const char* ifname, std::string* out);
// The text of one report of board_net_report (shared by both back ends). 0 or -1.
int net_if_report(const char* what, std::string* out);
