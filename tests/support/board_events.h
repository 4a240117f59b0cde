// The simulated board's door events as the door tests read them from <root>/sim/events.log:
// each switch of the relay ("relay on, read 812") and each read at which the station first saw
// a new input level ("gpio-in door closed exit released, read 821"). The station reads its
// inputs once a tick, so the reads between two events are the station's own count of time,
// whatever the pace of the machine that runs it; and a switch is in the record however late a
// test looks, where the relay itself may have fallen back by then.
#pragma once

#include <algorithm>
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

// How the relay was released. The lock's tick reads the inputs, then counts the unlock time:
// the exit button is seen by that read, and the press's own tick counts as the first of the
// time (the relay goes off unlock_reads - 1 reads after the read that released it). A card or
// a remote unlock comes from another thread, between two reads: before the tick's count or
// after it, so its relay goes off unlock_reads - 1 or unlock_reads reads after.
enum class Release { kExitButton, kOtherThread };

// When the station locks again a relay it released at read `on`, by the record: at whichever
// comes first of the unlock time's end and the door's 10th closed reading in a row, the door
// having counted as open first (3 open readings in a row after the release).
struct RelockDue {
  long long opened = -1;  // the first read after the release that saw the door open (-1: none)
  long long shut = -1;    // the first read after that one that saw it closed (-1: none)
  long long door = -1;    // the door's 10th closed reading (-1: the door never counted as shut)
  long long first_end = -1;  // the unlock time's first possible end
  long long first = -1;      // the reads the relay may go off at, first to last
  long long last = -1;
  // The relay went off at `read` by the door's count, before the unlock time could end.
  bool by_door(long long read) const { return door >= 0 && read == door && door < first_end; }
};

inline RelockDue relock_due(const std::string& events, long long on, long long unlock_reads,
                            Release how) {
  RelockDue d;
  d.first_end = on + unlock_reads - 1;
  const long long last_end = how == Release::kExitButton ? d.first_end : d.first_end + 1;
  d.opened = door_read_after(events, true, on);
  d.shut = d.opened < 0 ? -1 : door_read_after(events, false, d.opened);
  if (d.shut >= 0 && d.shut - d.opened >= 3) d.door = d.shut + 9;
  d.first = d.door >= 0 ? std::min(d.door, d.first_end) : d.first_end;
  d.last = d.door >= 0 ? std::min(d.door, last_end) : last_end;
  return d;
}
