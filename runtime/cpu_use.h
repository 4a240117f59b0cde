// The processor load as the service screen measures it: two readings of the kernel's
// processor statistics and the busy share between them.
#pragma once

#include <cstdint>

// The first four tick counts of the statistics line ("%s %u %u %u %u": user, nice, system,
// idle).
struct CPU_STAT_T {
  uint64_t user;
  uint64_t nice;
  uint64_t system;
  uint64_t idle;
};

// 0, or -1 when the line cannot be read or does not start with "cpu" and four numbers.
int cpu_stat_read(CPU_STAT_T* out);

// Busy share between two readings in percent (0 to 100); 0 when no tick passed or a counter
// went back.
double cpu_use_between(const CPU_STAT_T& first, const CPU_STAT_T& second);

// Reads, calls wait (the pause between the readings, chosen by the caller), reads again and
// prints "cpu use = %0.2f %\r\n". The share, or -1 when a reading failed.
double cpu_use_probe(void (*wait)());
