// What the station's console says about a call a test places, and whether a call that ended
// before the test's act landed was ended on the station's own time.
//
// Each step of a call lasts a time of the station's own. It asks the flat three times a second
// apart and takes no answer after its third ask run; it rings 30 s; it ends a call whose unit
// misses three heartbeats (asked 3 s apart while no audio comes, a second to answer each); a
// talk lasts 120 s. On a busy machine a unit's answer, its pick-up or a visitor's key can land
// after that. Call control logs in which state it took each datagram of a peer
// ("STA_WAITCALLREPLY_Deal...381"), and every end of a call goes through its hang-up
// ("HandUp....."), both under call control's lock, so the console's order is the order of the
// states. The debug output must be on (tests/support/station_config.h turns it on).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/indoor_unit.h"

namespace indoor {

// Every end of a call logs this.
inline constexpr const char* kCallEnded = "HandUp.....";

// The states in which call control took datagrams of command `cmd`, by the lines its state
// handlers logged after byte `from` of the console, in order ("STA_WAITCALLREPLY" for
// "STA_WAITCALLREPLY_Deal...381"). The state that waits for the hang-up answers logs no
// command: its lines count for every command.
inline std::vector<std::string> call_states_that_took(const std::string& out, size_t from,
                                                      uint16_t cmd) {
  char tail[24];
  std::snprintf(tail, sizeof tail, "_Deal...%x\n", cmd);
  std::vector<std::string> states;
  for (size_t at = out.find("STA_", from); at != std::string::npos;
       at = out.find("STA_", at + 1)) {
    if (at > 0 && out[at - 1] != '\n' && out[at - 1] != '\r') continue;
    const size_t nl = out.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string line = out.substr(at, nl + 1 - at);
    const size_t deal = line.find("_Deal...");
    if (deal == std::string::npos) continue;
    if (line.ends_with(tail) || line == "STA_WAITHANDUPREPLY_Deal...\n")
      states.push_back(line.substr(0, deal));
  }
  return states;
}

// What a call's end is checked against: the asks the unit took, when it sent its reply, the
// station's answer to its pick-up.
struct CallSteps {
  std::vector<Rx> asks;
  std::chrono::system_clock::time_point replied{};
  Rx pick_reply;
};

// The unit's datagrams of command `cmd` that it kept or still has, in order.
inline std::vector<Rx> unit_commands(IndoorUnit& unit, uint16_t cmd) {
  std::vector<Rx> got;
  for (Rx r = unit.wait_command(cmd, 200); !r.data.empty(); r = unit.wait_command(cmd, 200))
    got.push_back(std::move(r));
  return got;
}

// A call (console from byte `call_from` on, `out` holding its end) ended before an act of the
// test landed. Empty when the station ended it on its own time, by its own count and by the
// kernel's stamps of what it sent the unit; else what was wrong. The unit's datagrams since
// the call was placed are read from `unit`.
inline std::string call_end_unkept(const std::string& out_all, size_t call_from, IndoorUnit& unit,
                                   const CallSteps& steps) {
  using std::chrono::seconds;
  const std::string out = out_all.substr(call_from);
  std::ostringstream wrong;
  const size_t lost = out.find("Hand timeout quite...");
  if (lost != std::string::npos) {
    // Three heartbeats asked and unanswered, by its own count.
    const size_t third = out.rfind("Hand timeout  3...", lost);
    int asked = 0;
    for (size_t at = out.find("Send_HandAsk...."); at < lost;
         at = out.find("Send_HandAsk....", at + 1))
      ++asked;
    if (third == std::string::npos || out.rfind("Hand timeout  2...", third) == std::string::npos ||
        asked < 3)
      wrong << "the link was counted lost before three heartbeats were missed (" << asked
            << " asked)";
  } else if (out.find("wait pick timeout...") != std::string::npos ||
             out.find("talk timeout...") != std::string::npos) {
    // The ring's 30 s from the unit's reply, or the talk's 120 s from the pick-up, by the
    // stamp of the hang-up ask the station sent at its end. Its ticks come on their own
    // deadlines, but late ones come in a burst, so a few seconds are allowed.
    const bool ring = out.find("wait pick timeout...") != std::string::npos;
    const std::vector<Rx> hangups = unit_commands(unit, 0x0302);
    const auto from = ring ? steps.replied : steps.pick_reply.stamp;
    const auto least = ring ? seconds(27) : seconds(117);
    if (hangups.empty())
      wrong << "no hang-up ask at the end of the " << (ring ? "ring" : "talk");
    else if (hangups.front().stamp - from < least)
      wrong << "the " << (ring ? "ring" : "talk") << " ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(hangups.front().stamp - from)
                   .count()
            << " ms";
  } else {
    // The asks ran out: the first, the second and the third went to the flat.
    std::vector<Rx> asks = steps.asks;
    for (Rx& r : unit_commands(unit, 0x0301)) asks.push_back(std::move(r));
    std::set<int> sends;
    for (const Rx& r : asks)
      if (r.dest == unit.identity().flat_group && r.data.size() > 45) sends.insert(r.data[45]);
    if (sends != std::set<int>{0, 1, 2}) wrong << "the call ended before its three asks";
  }
  return wrong.str();
}

}  // namespace indoor
