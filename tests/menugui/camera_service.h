// The camera behind the screens, for screen tests that look at the panel: the video service
// (lumivex's real loop) in the test's process on the simulated camera with the manual frame
// clock, the station's side of the video block, and the simulated panel as the display and
// the camera's preview write it (<root>/sim/fb0 and its input format).
//
// The service runs one frame each time the station pauses on the video path (a pause stands
// for the frame time in which the service takes a waiting request) and each time the test
// asks for frames. While the preview is on, every frame the service captures lands on the
// panel, in YUV 4:2:2, whatever the screens drew.
#pragma once

#include <sys/shm.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_camera.h"
#include "board/sim_fb.h"
#include "gui/lcd.h"
#include "launcher/launcher.h"
#include "lumivex/lumivex.h"
#include "lumivex/v4l_capture.h"
#include "media/video_client.h"

class CameraService {
 public:
  CameraService() {
    create_shared_memory();
    sim_camera_clock_manual(true);
    lumivex_set_sleep(+[](int64_t) {});
    started_ = lumivex_start() == kLumivexContinue;
    video_init();
    video_set_lcd_format_hook(lcd_set_pixel_format);
    video_set_sleep(&CameraService::pause);
  }
  ~CameraService() {
    video_set_sleep(nullptr);
    video_set_lcd_format_hook(nullptr);
    video_client_attach(nullptr);
    if (started_) lumivex_shutdown();
    lumivex_set_sleep(nullptr);
    sim_camera_clock_manual(false);
  }
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  bool ok() const { return started_; }

  // n frames of the service, as the camera delivers them.
  static void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  // What the panel shows: its memory, and the input format it reads that memory in.
  static std::vector<uint16_t> panel() {
    std::ifstream in(board_sim_path("fb0"), std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    std::vector<uint16_t> px(size_t(kSimFbWidth) * kSimFbHeight, 0);
    if (b.size() < px.size() * 2) return {};
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = uint16_t(uint8_t(b[2 * i]) | uint8_t(b[2 * i + 1]) << 8);
    return px;
  }
  static std::string panel_format() {
    std::ifstream in(board_sim_path(kSimFbFormatFile));
    std::string f;
    in >> f;
    return f;
  }

 private:
  static void frame() {
    static std::mutex mu;  // the test's thread and the window thread both run frames
    std::lock_guard lk(mu);
    sim_camera_next_frame();
    lumivex_frame();
  }
  static void pause(int64_t) { frame(); }

  bool started_ = false;
};
