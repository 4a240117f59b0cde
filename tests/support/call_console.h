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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// The station's own times of a call (its call code), in its 100 ms ticks: the asks 10 ticks
// apart, the decision on the third ask run (one ask period after the third ask); the ring's
// 30 runs of 10 ticks; the heartbeat asked 30 ticks after the unit was last heard, 10 ticks
// to answer it, the link lost at the third miss; the talk's 120 runs of 10 ticks.
inline constexpr std::chrono::milliseconds kTick{100};
inline constexpr std::chrono::milliseconds kAskPeriod{1000};
inline constexpr int kCallAsks = 3;
inline constexpr std::chrono::milliseconds kRingTime{30000};
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{3000};
inline constexpr std::chrono::milliseconds kHeartbeatWait{1000};
inline constexpr int kHeartbeatMisses = 3;
inline constexpr std::chrono::milliseconds kTalkTime{120000};

using SysTime = std::chrono::system_clock::time_point;

// What a call's end is checked against. Each time is the test's clock read before the unit's
// datagram was sent, so the station took it no sooner: a timer the station started on it
// runs out no sooner than that time and its own length, less the phase of the tick it started
// in. A stamp is the kernel's, of the station's datagram as it sent it.
struct CallSteps {
  std::vector<Rx> asks;  // asks the test took (the unit keeps the rest)
  SysTime replied{};     // the unit's reply: the ring
  SysTime picked{};      // the unit's pick-up, where the ring took it: the talk
  Rx pick_reply;
};

// The unit's datagrams of command `cmd` that it kept or still has, in order.
inline std::vector<Rx> unit_commands(IndoorUnit& unit, uint16_t cmd) {
  std::vector<Rx> got;
  for (Rx r = unit.wait_command(cmd, 200); !r.data.empty(); r = unit.wait_command(cmd, 200))
    got.push_back(std::move(r));
  return got;
}

inline long long ms_between(SysTime from, SysTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A call (console from byte `call_from` on, `out` holding its end) ended before an act of the
// test landed. Empty when the station ended it on its own time, by its own count and by the
// kernel's stamps of what it sent the unit; else what was wrong, with the times. The unit's
// datagrams since the call was placed are read from `unit`.
//
// The end itself is bounded by what the station sent at or after it: the hang-up ask of the
// ring's or the talk's end, the call record of a call that rang or was picked up, or at the
// latest the moment this is called (the console already held the end). A station that ended
// sooner than its time shows it there, however late the test looked.
inline std::string call_end_unkept(const std::string& out_all, size_t call_from, IndoorUnit& unit,
                                   const CallSteps& steps) {
  const SysTime seen = std::chrono::system_clock::now();
  const std::string out = out_all.substr(call_from);
  std::ostringstream wrong;
  // The asks that went to the flat, first of each send; every one of them must have gone,
  // the k-th k ask periods after the first (the timer starts after the first ask).
  std::vector<Rx> asks = steps.asks;
  for (Rx& r : unit_commands(unit, 0x0301)) asks.push_back(std::move(r));
  std::vector<Rx> sends(kCallAsks);
  for (const Rx& r : asks)
    if (r.dest == unit.identity().flat_group && r.data.size() > 45 && r.data[45] < kCallAsks &&
        sends[r.data[45]].data.empty())
      sends[r.data[45]] = r;
  const SysTime first_ask = sends[0].stamp;
  // The end of the call is no later than this.
  SysTime end_by = seen;
  for (const Rx& r : unit_commands(unit, 0x0310))
    if (r.stamp > first_ask && r.stamp < end_by) end_by = r.stamp;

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
            << " asked); ";
    // And by the stamps: the last three heartbeat asks before the end (to the flat while it
    // rings, to the unit in the talk), unanswered, each a period after the one before, and
    // the end a wait after the third.
    std::vector<SysTime> hand;
    for (const Rx& r : unit_commands(unit, 0x0351))
      if ((r.dest == unit.identity().unit_ip || r.dest == unit.identity().flat_group) &&
          r.stamp > first_ask && r.stamp <= end_by)
        hand.push_back(r.stamp);
    if (sends[0].data.empty()) {
      wrong << "no first ask of the call";
    } else if (hand.size() < size_t(kHeartbeatMisses)) {
      wrong << "the link was counted lost after " << hand.size() << " heartbeat asks, "
            << ms_between(first_ask, end_by) << " ms after the first call ask";
    } else {
      const std::vector<SysTime> last(hand.end() - kHeartbeatMisses, hand.end());
      for (size_t k = 1; k < last.size(); ++k)
        if (last[k] < last[k - 1] + kHeartbeatPeriod - kTick)
          wrong << "heartbeat ask " << k + 1 << " of the last three went "
                << ms_between(last[k - 1], last[k]) << " ms after the one before, before its "
                << kHeartbeatPeriod.count() << " ms; ";
      if (end_by < last.back() + kHeartbeatWait - kTick)
        wrong << "the link was counted lost " << ms_between(last.back(), end_by)
              << " ms after the third unanswered heartbeat ask, before its "
              << kHeartbeatWait.count() << " ms";
    }
  } else if (out.find("wait pick timeout...") != std::string::npos ||
             out.find("talk timeout...") != std::string::npos) {
    // The ring's time from the unit's reply, or the talk's from its pick-up, up to the
    // hang-up ask the station sent at its end to the flat or the unit (not those that told
    // other ringing units to stop).
    const bool ring = out.find("wait pick timeout...") != std::string::npos;
    const SysTime from = ring ? steps.replied : steps.picked;
    std::vector<Rx> hangups;
    for (Rx& r : unit_commands(unit, 0x0302))
      if ((r.dest == unit.identity().unit_ip || r.dest == unit.identity().flat_group) &&
          r.stamp > from)
        hangups.push_back(std::move(r));
    const auto least = ring ? kRingTime : kTalkTime;
    if (from == SysTime{})
      wrong << "the " << (ring ? "ring" : "talk") << " ended with no "
            << (ring ? "reply" : "pick-up") << " taken";
    else if (hangups.empty())
      wrong << "no hang-up ask at the end of the " << (ring ? "ring" : "talk");
    else if (hangups.front().stamp < from + least - kTick)
      wrong << "the " << (ring ? "ring" : "talk") << " ended "
            << ms_between(from, hangups.front().stamp) << " ms after the unit's "
            << (ring ? "reply" : "pick-up") << ", before its " << least.count() << " ms";
  } else {
    // The asks ran out: the first, the second and the third went to the flat, each an ask
    // period after the first, and the call gave up no sooner than an ask period after the
    // third.
    for (int k = 0; k < kCallAsks; ++k)
      if (sends[k].data.empty()) wrong << "ask " << k << " never went to the flat; ";
    if (wrong.tellp() == 0) {
      for (int k = 1; k < kCallAsks; ++k)
        if (sends[k].stamp < first_ask + k * kAskPeriod - kTick)
          wrong << "ask " << k << " went " << ms_between(first_ask, sends[k].stamp)
                << " ms after the first, before its " << (k * kAskPeriod).count() << " ms; ";
      if (end_by < first_ask + kCallAsks * kAskPeriod - kTick)
        wrong << "the call gave up within " << ms_between(first_ask, end_by)
              << " ms of its first ask, before its " << (kCallAsks * kAskPeriod).count()
              << " ms";
    }
  }
  return wrong.str();
}

}  // namespace indoor
