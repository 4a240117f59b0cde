// Pieces of the service screen that no key of it reaches: the network keys of the service
// log, the console prints of the program's place and build, and a copy that drops zero bytes.
#pragma once

#include <cstddef>

// The service log the network keys append to (relative to the working directory).
constexpr const char* kServiceLogFile = "./log.txt";

// "7": the interface "eth0" up; "8": down (each logged with markers and the date into the
// service log, done through the board, the log flushed); "9": the dated network reports
// ("ifconfig -a", "ethtool eth0", the kernel's tables, "/proc/net/dev" twice) appended to
// the service log. 0; -1 for another key or when the log cannot be written.
int system_status_spare_key(char key);

// The processor load from the CPU-load sampler (two readings of the kernel's counters),
// printed "cpu use = %0.2f %". The share in percent, or -1 when a reading failed.
double system_status_cpu_probe();

// "directory:%s\nprocessname:%s\n" of the running program on the debug console.
void system_status_print_directory();
// The kernel's build text and the program's build date and time on the debug console.
void system_status_print_kernel();

// Copies the first n bytes of src into dst without their zero bytes; returns the number of
// bytes written (at most n).
size_t system_status_copy_nonzero(char* dst, const char* src, size_t n);
