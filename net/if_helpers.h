// Interface helpers of the main program beside the ARP operations: an ARP probe of an address
// that wants a reply to our own MAC (arpping), reading an interface's index, address and MAC,
// asking whether an address is free, the interface figures by type, and taking an interface
// up and down or setting it up. The station's own paths use none of them; the console and the
// tests do. Everything that changes an interface goes through the board.
#pragma once

#include <cstddef>
#include <cstdint>

// One request for target from sender/mac on ifname, then up to 2 s (whole seconds of the
// clock) of listening. 0 when a reply came whose target hardware address is mac and whose
// sender IPv4 is target, or when sending or receiving failed; 1 when no such reply came;
// -1 when the packet socket cannot be created or SO_BROADCAST is refused.
int arpping(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
            const char* ifname);

// The index, the IPv4 address (when ip is given) and the MAC of ifname. 0 or -1; a failure
// prints its request, as in "SIOCGIFADDR failed, is the interface up and configured?: %s".
int read_interface(const char* ifname, int* index, uint8_t ip[4], uint8_t mac[6]);

// How long an address found in use is held back, in seconds (printed only).
constexpr long kCheckIpReserveSeconds = 3600;
// 1 when another device answers for the dotted address, 0 when it is free, -1 when "eth0"
// cannot be read (or the text is no address).
int check_ip(const char* ip_text);

// Figures of "eth0" by type: 1 the IPv4 address, 2 the netmask, 3 the default gateway, each
// as dotted text (out holds at least 16 bytes); 4 the 6-byte MAC. 0, or -1 (a bad type prints
// "get_netinfo: bad type\r\n").
int get_netinfo(int type, void* out);

// Takes ifname down (mode 0) or up (mode 1). 0, or -1 ("SIOCSIFFLAGS"; any other mode).
int interface_up_down(const char* ifname, int mode);

// Sets ifname up with address, netmask and a default route through gateway (dotted texts),
// then marks it up and running. 0, or -1 after naming the step the board reports failed:
// "net mask ioctl error/n", "gateway ioctl error:%s\r\n", "linkup error:%s\r\n", or
// "Not setup interface\n " for the address and anything before it.
int interface_setup(const char* ifname, const char* address, const char* netmask,
                    const char* gateway);
