// The simulated camera "/dev/video0" and JPEG engine "/dev/video1": what tests and the
// station tools drive from outside (sim back end only; the linux back end has no camera to
// steer).
//
// The camera shows a moving test card: colour bars, a white block moving across a grey band,
// the frame number in digits and, along the bottom, the frame number as a strip of 16
// black/white blocks (most significant bit left) that survives JPEG and downscaling, so a
// test reads back which frame a picture came from. Frames count from the device's opening:
// the first frame of every capture session is frame 1.
//
// Scene: the file <root>/sim/camera holds "moving" or "still" (frozen picture),
// "light N" (0..255, 128 the card as drawn) and, while the camera is in a hard error, the word
// "error": then every frame sync is refused with EIO and nothing is captured. The camera reads
// it at every sync. Without the file (or a word for a setting) the card moves in the light as
// drawn, without error.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSimCamWidth = 640;
constexpr int kSimCamHeight = 480;
constexpr int kSimCamFramePeriodUs = 40000;  // 25 frames a second
constexpr int kSimCamStripBits = 16;
constexpr int kSimCamStripTop = 416;         // rows 416..479 hold the strip

// Frame clock. Real (default): a frame every 40 ms of wall time, VIDIOCSYNC waits for it.
// Manual (tests): no frame comes until sim_camera_next_frame; a sync with no frame due is
// answered EAGAIN, as a camera without signal is.
void sim_camera_clock_manual(bool manual);
// Manual clock: the next frame arrives `periods` frame periods after the previous one.
void sim_camera_next_frame(int periods = 1);

// Writes the scene file (for tests and stationctl): still or moving, the light, the hard error.
int sim_camera_scene_set(bool still, int light, bool error = false);

// What the camera did (tests): frames captured since the device was opened, the preview
// state, a sensor register.
uint64_t sim_camera_frames_captured();
int sim_camera_preview();
// The value of the last capture switch (VIDIOCCAPTURE: 0 starts capture, -1 stops it) since
// the device was opened, or kSimCamNoCaptureSwitch when none came.
constexpr int kSimCamNoCaptureSwitch = -1000;
int sim_camera_capture_switch();
int sim_camera_sensor_reg(uint8_t reg);
// After `skip` frame syncs that run as usual, lets the next `count` fail with errno err (EINTR,
// EAGAIN or EIO).
void sim_camera_fail_sync(int err, int count, int skip = 0);
// Lets the next `count` frame queueings (VIDIOCMCAPTURE) fail with errno err.
void sim_camera_fail_queue(int err, int count);

// Engine: after `skip` jobs that run as usual, the next `count` jobs end with this state (12
// decode error, 13 parameter error, 15 memory shortage) instead of running.
void sim_jpeg_engine_force_state(uint32_t state, int count, int skip = 0);
// The parameter records (116 bytes each, in job order) of the jobs triggered since the last
// call, at most the last 16: copies up to max_records into out and forgets them all.
size_t sim_jpeg_engine_take_params(uint8_t* out, size_t max_records);
// Camera encodes end with `bytes` more bytes (0xFF fill after the picture's end) from now on,
// as a picture of a busy scene grows; 0 stops it.
void sim_jpeg_engine_pad_output(uint32_t bytes);
// Jobs the engine has run (encodes and decodes), for tests.
uint64_t sim_jpeg_engine_jobs();
// The tables the engine holds now (row-major), for tests.
void sim_jpeg_engine_tables(uint8_t luma[64], uint8_t chroma[64]);

// Reads the frame number from the strip of a decoded picture of any size (8-bit luma, w x h,
// rows `stride` bytes apart): -1 when the strip is not there.
int sim_test_card_number(const uint8_t* luma, int w, int h, size_t stride);
