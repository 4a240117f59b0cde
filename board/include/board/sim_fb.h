// Geometry of the simulated LCD (the station's panel: 480x272, RGB565, no padding).
#pragma once

constexpr int kSimFbWidth = 480;
constexpr int kSimFbHeight = 272;
constexpr int kSimFbBytes = kSimFbWidth * kSimFbHeight * 2;  // 261120
