// The time zone a test needs, for as long as the object lives: the zone of the run (TZ as
// the program found it, or unset) comes back when it ends, so the tests that need no zone
// of their own run in whatever zone the run is made in. Only while no other thread of the
// test reads local time: setenv and tzset are not thread-safe.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    set(zone);
  }
  ~ScopedZone() {
    if (was_) {
      set(was_->c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  static void set(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  std::optional<std::string> was_;
};
