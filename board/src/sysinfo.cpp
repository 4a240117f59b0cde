// Kernel figures and an interface's address, with the in-process texts tests set. The figures
// themselves come from the back end (figures.h): the board's kernel, or the simulated board.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "board/board.h"
#include "figures.h"

namespace {
// One mutex guards all three test overrides below; each call holds it only while it reads or
// changes them, never across the kernel back end.
std::mutex g_mu;
std::optional<BOARD_SYSINFO_T> g_info;
// When set, board_if_ipv4 returns this text instead of asking the kernel; an empty text makes it
// fail with an empty result, standing for an interface without an address.
std::optional<std::string> g_addr;
std::map<std::string, std::string> g_proc;  // test texts of kernel figure files
}  // namespace

// A null pointer drops the override, so board_sysinfo goes back to the back end's figures.
void board_sim_sysinfo_set(const BOARD_SYSINFO_T* info) {
  std::lock_guard lk(g_mu);
  if (info)
    g_info = *info;
  else
    g_info.reset();
}

void board_sim_if_ipv4_set(const char* dotted) {
  std::lock_guard lk(g_mu);
  if (dotted)
    g_addr = dotted;
  else
    g_addr.reset();
}

int board_sysinfo(BOARD_SYSINFO_T* out) {
  if (out == nullptr) return -1;
  {
    std::lock_guard lk(g_mu);
    if (g_info) {
      *out = *g_info;
      return 0;
    }
  }
  return board_kernel_sysinfo(out);
}

// When step is non-null it names the call that failed, "socket" or "ioctl"; it is left as it was
// on success, on bad arguments, on an override and when inet_ntop fails.
int board_if_ipv4(const char* ifname, char* out, size_t size, const char** step) {
  if (out == nullptr || size == 0 || ifname == nullptr) return -1;
  out[0] = '\0';
  {
    std::lock_guard lk(g_mu);
    if (g_addr) {
      std::snprintf(out, size, "%s", g_addr->c_str());
      return g_addr->empty() ? -1 : 0;
    }
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    if (step) *step = "socket";
    return -1;
  }
  ifreq ifr{};
  // snprintf cuts a name longer than IFNAMSIZ - 1 characters and keeps ifr_name terminated.
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
  ifr.ifr_addr.sa_family = AF_INET;
  const int rc = ::ioctl(s, SIOCGIFADDR, &ifr);
  ::close(s);
  if (rc != 0) {
    if (step) *step = "ioctl";
    return -1;
  }
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr);
  if (::inet_ntop(AF_INET, &sin->sin_addr, out, static_cast<socklen_t>(size)) == nullptr) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

// A null text removes the path's entry, so later reads of that path go to the kernel again.
void board_sim_proc_set(const char* path, const char* text) {
  if (path == nullptr) return;
  std::lock_guard lk(g_mu);
  if (text)
    g_proc[path] = text;
  else
    g_proc.erase(path);
}

long board_proc_read(const char* path, char* out, size_t size) {
  if (path == nullptr || out == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  out[0] = '\0';
  {
    std::lock_guard lk(g_mu);
    auto it = g_proc.find(path);
    if (it != g_proc.end()) {
      // The text is cut to fit with its terminator: a 10-character text and size 4 copy 3
      // characters and return 3, the count copied, not the text's full length.
      const size_t n = std::min(it->second.size(), size - 1);
      std::memcpy(out, it->second.data(), n);
      out[n] = '\0';
      return static_cast<long>(n);
    }
  }
  return board_kernel_proc_read(path, out, size);
}

std::string board_program_path() { return board_kernel_program_path(); }
