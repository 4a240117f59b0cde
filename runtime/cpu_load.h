// CPU load sampler: the busy share of the processor over five seconds, from the kernel's
// counters of time spent in user, nice, system and idle mode ("/proc/stat", first line).
// No path of the station calls it; the console and the tests do.
#pragma once

struct CPU_STAT_T {
  unsigned user;
  unsigned nice;
  unsigned system;
  unsigned idle;
};

constexpr unsigned kCpuLoadSampleSeconds = 5;

// The first line of "/proc/stat" ("%s %u %u %u %u"). 0, or -1 when it cannot be read or
// does not hold the four counters.
int cpu_stat_read(CPU_STAT_T* out);
// Busy share between two readings in hundredths of a percent (0..10000); 0 when no time
// passed between them.
int cpu_load_busy(const CPU_STAT_T& before, const CPU_STAT_T& after);
// Reads the counters twice, kCpuLoadSampleSeconds apart: the busy share in hundredths of a
// percent, or -1 when a reading failed.
int cpu_load_sample();
// Tests: the pause between the readings, given the seconds (nullptr restores sleep).
void cpu_load_set_sleep(void (*pause_seconds)(unsigned));
