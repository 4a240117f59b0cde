// Live counters of object kinds (lists, stacks, messages, widgets): raised by a kind's _new,
// lowered by its _delete, shown by the diagnostics. A delete without a matching new must not
// wrap a counter round, so lowering stops at 0 and logs the warning instead.
#pragma once

#include <atomic>

// Lowers the counter by one. When it is already 0 it stays 0 and the underflow warning names
// the caller's function and line.
void live_count_down(std::atomic<int>& counter, const char* function, int line);
