// The camera simulation's hooks on the real board: the camera and the engine are real, so
// there is no frame clock to drive and nothing to inject.
#include "board/sim_camera.h"

void sim_camera_clock_manual(bool) {}
void sim_camera_next_frame(int) {}
uint64_t sim_camera_frames_captured() { return 0; }
int sim_camera_preview() { return -1; }
int sim_camera_capture_switch() { return kSimCamNoCaptureSwitch; }
int sim_camera_sensor_reg(uint8_t) { return -1; }
void sim_camera_fail_sync(int, int, int) {}
void sim_camera_fail_queue(int, int) {}
void sim_jpeg_engine_force_state(uint32_t, int, int) {}
size_t sim_jpeg_engine_take_params(uint8_t*, size_t) { return 0; }
void sim_jpeg_engine_pad_output(uint32_t) {}
void sim_jpeg_engine_tables(uint8_t[64], uint8_t[64]) {}
uint64_t sim_jpeg_engine_jobs() { return 0; }
