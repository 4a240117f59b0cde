// Geometry of the simulated LCD (the station's panel: 480x272, RGB565, no padding).
#pragma once

constexpr int kSimFbWidth = 480;
constexpr int kSimFbHeight = 272;
constexpr int kSimFbBytes = kSimFbWidth * kSimFbHeight * 2;  // 261120

// Requests of the panel's LCD driver on "/dev/fb0" (beside the standard FBIOGET_* ones).
// The station brackets every full-screen copy with "begin update" / "end update" so the
// controller never scans out a half-copied frame, and switches the controller's input
// format between RGB565 (the screens) and YUV 4:2:2 (the camera picture).
constexpr unsigned long kLcdReqBeginUpdate = 0x761D;
constexpr unsigned long kLcdReqEndUpdate = 0x761C;
constexpr unsigned long kLcdReqSetInputFormat = 0x40047632;
constexpr unsigned long kLcdFormatRgb565 = 1;
constexpr unsigned long kLcdFormatYuv422 = 5;

// Request of the display refresh device "/dev/vpost_refresh": re-synchronise the display
// controller (argument 0).
constexpr unsigned long kVpostReqRefresh = 0x40047607;

// Where the sim keeps the controller's input format for the station tools: the file
// <root>/sim/fb_format holds "rgb565" or "yuv422".
constexpr const char* kSimFbFormatFile = "fb_format";
