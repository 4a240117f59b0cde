// The simulated board's door events as the door tests read them from <root>/sim/events.log:
// each switch of the relay ("relay on, read 812") and each read at which the station first saw
// a new input level ("gpio-in door closed exit released, read 821"). The station reads its
// inputs once a tick, so the reads between two events are the station's own count of time,
// whatever the pace of the machine that runs it; and a switch is in the record however late a
// test looks, where the relay itself may have fallen back by then.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

// A line of the record: the read it names, and where the line ends (-1 and npos: none).
struct BoardEvent {
  long long read = -1;
  size_t end = std::string::npos;
};

// The first line after byte `from` whose text (after the stamp) starts with `what`, such as
// "relay on" or "gpio-in door closed".
inline BoardEvent board_event_after(const std::string& events, size_t from,
                                    std::string_view what) {
  for (size_t at = from; at < events.size();) {
    const size_t nl = events.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string_view line(events.data() + at, nl - at);
    const size_t sp = line.find(' ');
    const size_t read = line.rfind(", read ");
    if (sp != std::string_view::npos && read != std::string_view::npos &&
        line.substr(sp + 1).starts_with(what) &&
        (line.size() == sp + 1 + what.size() || line[sp + 1 + what.size()] == ',' ||
         line[sp + 1 + what.size()] == ' '))
      return {std::atoll(std::string(line.substr(read + 7)).c_str()), nl + 1};
    at = nl + 1;
  }
  return {};
}

// The first read after read `after` at which the station saw the door open (or closed).
inline long long door_read_after(const std::string& events, bool open, long long after) {
  const std::string_view what = open ? "gpio-in door open" : "gpio-in door closed";
  for (BoardEvent e = board_event_after(events, 0, what); e.read >= 0;
       e = board_event_after(events, e.end, what))
    if (e.read > after) return e.read;
  return -1;
}
