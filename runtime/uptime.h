// Uptime export to the board's web server: a System V shared memory block (key 1234) that
// the web server reads; it changes the flag to ask for fresh values.
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr key_t kUptimeShmKey = 1234;

// The uptime block: five unsigned 32-bit words in the board's (little-endian) order.
//   offset | field   | meaning
//   -------+---------+-----------------------------------------------------------------
//     0    | flag    | 1 when up to date; the reader writes another value to ask again
//     4    | days    | whole days of uptime
//     8    | hours   | 0-23
//    12    | minutes | 0-59
//    16    | seconds | 0-59
struct UPTIME_SHM_T {
  uint32_t flag;
  uint32_t days;
  uint32_t hours;
  uint32_t minutes;
  uint32_t seconds;
};
static_assert(sizeof(UPTIME_SHM_T) == 20, "the web server reads a 20-byte block");

// Splits an uptime in seconds into the block's four counters (the flag is not touched).
void Uptime_Fill(UPTIME_SHM_T* block, long uptime_seconds);

// Fills the block from the kernel's uptime and prints it.
void Uptime_Update(UPTIME_SHM_T* block);

// Gets and attaches the block (mode 0666); ends the program with status 1 when either fails.
UPTIME_SHM_T* Uptime_Shm_Attach();

// One round of the server: when the flag is not 1, refresh the block and set the flag (1);
// else nothing (0).
int Uptime_Shm_Step(UPTIME_SHM_T* block);

// The server thread's body: attaches the block, then refreshes it on request, checking once a
// second, until Uptime_Shm_Stop.
void Uptime_Shm_Server();
void Uptime_Shm_Stop();
