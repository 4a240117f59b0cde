// Devices that tests put in front of the simulated board's own.
#include <map>
#include <mutex>
#include <string>

#include "sim/sim_device.h"

namespace {

std::mutex g_mu;
std::map<std::string, SimDevice*>& overrides() {
  static std::map<std::string, SimDevice*> m;
  return m;
}

}  // namespace

void sim_device_override(const char* path, SimDevice* dev) {
  std::lock_guard lk(g_mu);
  if (dev)
    overrides()[path] = dev;
  else
    overrides().erase(path);
}

SimDevice* sim_device_overridden(const char* path) {
  std::lock_guard lk(g_mu);
  auto it = overrides().find(path);
  return it == overrides().end() ? nullptr : it->second;
}
