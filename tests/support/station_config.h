// The settings file the end-to-end tests and the sandbox benchmarks start the station from.
#pragma once

#include <cstring>
#include <functional>

#include "runtime/local_config.h"
#include "runtime/log.h"
#include "support/indoor_unit.h"

namespace indoor {

// The settings file the station starts from: unit door station 2 of building 01, unit 2, at
// 10.3.0.8, past its first start, language 1, debug output on (the rigs read it). `more`
// sets what a test needs besides, under the settings lock. The test program's own debug
// output stays off. Returns what Save_CfgFile returned.
inline int save_station_config(const std::function<void()>& more = {}) {
  Rest_CfgFile();
  {
    auto lk = localcfg_lock();
    LocalCfg.device_tpye = '2';
    std::memcpy(LocalCfg.Self_Addr.data(), kStation.data(), 6);
    LocalCfg.IP_Addr = {10, 3, 0, 8};
    LocalCfg.Boot_Count = 1;
    LocalCfg.Language = 1;
    if (more) more();
    LocalCfg.Dbg_Switch = kDbgSwitchOn;
  }
  const int rc = Save_CfgFile();
  if (rc == 0) log_set_dbg_switch(0);
  return rc;
}

}  // namespace indoor
