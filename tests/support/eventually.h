// Waiting in a test for a condition another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True once cond holds; the 20 s deadline only turns a hang into a failure, it times nothing.
inline bool eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}
