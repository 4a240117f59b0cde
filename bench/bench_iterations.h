// The iteration count of a benchmark that sets its own (each iteration a whole call, an unlock
// or a frame on the wire): the count given for a measurement, one in a smoke run
// (STATION_BENCH_SMOKE set and not "0", as tools/run-benches --smoke sets it), which shows
// only that the benchmark runs to its end.
#pragma once

#include <cstdlib>
#include <cstring>

inline int bench_iterations(int measured) {
  const char* smoke = std::getenv("STATION_BENCH_SMOKE");
  return smoke != nullptr && *smoke != '\0' && std::strcmp(smoke, "0") != 0 ? 1 : measured;
}
