// The bound of every wait of the end-to-end and real-time tests for the station, a peer or a
// file: a start, a first picture, an answer, a screen. It only ends a broken build's run; a
// busy machine's slowness stays well inside it, so it is the same everywhere and sets no pace
// (the scripts' E2E_BOUND_S in tests/e2e/lib.sh is the same). A check of a time the station
// itself keeps (a monitoring's limit, a box that closes by itself) adds that time to it.
#pragma once

#include <chrono>

inline constexpr std::chrono::seconds kE2eBound{120};
inline constexpr int kE2eBoundMs = static_cast<int>(kE2eBound.count() * 1000);
