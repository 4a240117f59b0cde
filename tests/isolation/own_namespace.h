// Whether this process runs in network and IPC namespaces of its own.
//
// Tests and benchmarks bind the station's fixed ports, create its System V objects, send to
// 10.x, 238.x and broadcast, and build the veth pair "eth0"/"bnet0". All of that belongs in
// namespaces made for the run by the isolation launcher (tests/isolation/isolate.cpp), never
// in the PC's own. The launcher marks what it made: STATION_NETNS=1, and the inodes of the
// namespaces it left in ISOLATE_OUTER_NETNS and ISOLATE_OUTER_IPCNS. A process counts as
// isolated only when it carries the mark and its namespaces are not the ones the launcher
// left (nor, where the kernel lets us look, the first process's).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace isolation_detail {

// The inode of a namespace link ("/proc/self/ns/net"), 0 when it cannot be read.
inline unsigned long ns_inode(const char* link) {
  struct stat st{};
  return stat(link, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

inline bool env_number(const char* name, unsigned long* out) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoul(v, &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

inline bool one_of_its_own(const char* kind, const char* self_link, const char* init_link,
                           const char* outer_env, std::string* why) {
  const unsigned long here = ns_inode(self_link);
  unsigned long outer = 0;
  if (here == 0) {
    if (why) *why = std::string("cannot read ") + self_link;
    return false;
  }
  if (!env_number(outer_env, &outer)) {
    if (why) *why = std::string(outer_env) + " is not set: not started by the isolation launcher";
    return false;
  }
  if (outer == here) {
    if (why) *why = std::string("the ") + kind + " namespace is the one the launcher started in";
    return false;
  }
  // Where the first process's namespace can be seen (root), it must not be ours either.
  const unsigned long init = ns_inode(init_link);
  if (init != 0 && init == here) {
    if (why) *why = std::string("the ") + kind + " namespace is the PC's own";
    return false;
  }
  return true;
}

}  // namespace isolation_detail

// True when the process runs in network and IPC namespaces of its own; else false with the
// reason in *why.
inline bool isolation_own_namespaces(std::string* why = nullptr) {
  const char* mark = std::getenv("STATION_NETNS");
  if (mark == nullptr || std::strcmp(mark, "1") != 0) {
    if (why) *why = "STATION_NETNS is not 1: not started by the isolation launcher";
    return false;
  }
  return isolation_detail::one_of_its_own("network", "/proc/self/ns/net", "/proc/1/ns/net",
                                          "ISOLATE_OUTER_NETNS", why) &&
         isolation_detail::one_of_its_own("IPC", "/proc/self/ns/ipc", "/proc/1/ns/ipc",
                                          "ISOLATE_OUTER_IPCNS", why);
}
