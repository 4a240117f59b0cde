// Numeric input: a number typed digit by digit ("a" takes the last digit back). No screen
// of the station uses it.
#pragma once

#include <atomic>
#include <cstdint>

struct NUMERIC_T {
  int32_t value;
  int32_t reserved[2];
  int32_t digits;
  int32_t enabled;  // keys are refused (-1) until 1
  uint32_t user;
  int (*on_key)(NUMERIC_T* numeric, int key);
};

extern std::atomic<int> numeric_count;

NUMERIC_T* numeric_new(int value, uint32_t user);
int numeric_on_key(NUMERIC_T* numeric, int key);
int numeric_delete(NUMERIC_T* numeric);
