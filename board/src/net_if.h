// Interface set-up through the socket ioctls, shared by both back ends: the board configures
// its own "eth0", the simulated board the "eth0" of the station's network namespace.
#pragma once

// Sets one IPv4 address of ifname from dotted text: request SIOCSIFADDR or SIOCSIFNETMASK.
// 0, or -1 (errno EINVAL for text that is no address).
int net_if_set_addr(int s, const char* ifname, unsigned long request, const char* text);

// Adds the default route through gateway (dotted text). A route that is already there counts
// as added. 0 or -1.
int net_if_add_default_route(int s, const char* gateway);
