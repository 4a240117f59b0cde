// The main program's side of the shared video block (lumivex/video_block.h): the station
// never touches the camera itself; it takes each new JPEG frame and its reduced copy out of
// the block that the video service `lumivex` fills, and leaves its requests there (quality
// level, preview, sensor registers, capture switch).
//
// Every write to the block is made under the block's semaphore (P/V with SEM_UNDO); the
// frame-ready flag, the brightness and the motion count are read without it, as atomics.
#pragma once

#include <cstdint>

#include "lumivex/video_block.h"

constexpr uint32_t kVideoFrameMax = 65536;  // each of the main program's frame buffers
// The call snapshot "/mnt/nand1-2/working/snapshot/<Call_Id>.jpg", named from the working
// directory the station always runs in ("/mnt/nand1-2/working").
constexpr char kVideoSnapshotFile[] = "snapshot/%d.jpg";

// Start-up: attaches the block (a missing block or semaphore ends the program with status 1)
// and asks for the reduced picture from now on.
void video_init();
// P and V. video_sem_lock retries when a signal interrupts it; false when the lock could not
// be had (logged), and the caller then writes nothing.
bool video_sem_lock();
void video_sem_unlock();

uint8_t video_get_light_level();   // y_average (0xFF until the service's first reading)
uint8_t video_get_motion_level();  // low byte of motion_count
void set_video_capture(int on);
// n (register, value) pairs for the service: 0; -1 while a request is pending; -2 for n >= 10.
int video_set_sensor_regs(int n, const uint8_t* pairs);
// Quality commands: 0, or -1 while a command is pending.
int video_set_dqt(uint8_t level);
int video_set_qvga_dqt(uint8_t level);
// Camera preview on the LCD: 0, or -1 while a command is pending (nothing changes then).
// On: the request is left for the service and the LCD takes the camera's pixel format at
// once. Off: the service lays camera frames on the panel until it takes the request (at its
// next frame), so the LCD goes back to RGB565 only once it has, and a screen drawn after the
// return is never covered by a late camera frame. A service that does not take it within
// kPreviewOffWaitPolls pauses is given up on (logged) and the LCD switched all the same.
int set_video_preview(int on);
constexpr int kPreviewOffWaitPolls = 50;
constexpr int64_t kPreviewOffPollUs = 20000;
// set_video_preview asked again while the service still holds another command, a pause of
// kPreviewRetryUs between tries, at most kPreviewTries times: 0, or -1 (logged) when it was
// refused every time.
int set_video_preview_retry(int on);
constexpr int kPreviewTries = 10;
constexpr int64_t kPreviewRetryUs = 20000;

// Takes the newest frame: 0 with both lengths set; -1 when none came within about 50 ms
// (buffers and lengths untouched) or the frame was too large (main length left at its size).
int video_get_frame(uint8_t* main, uint32_t* main_len, uint8_t* reduced, uint32_t* reduced_len);
// Discards a frame the service left in the block and nobody took (under the lock).
void video_drop_frame();

// The LCD's input pixel format (565 RGB565, 422 YUV 4:2:2), filled by the display at
// start-up; without it the preview switch leaves the LCD alone.
void video_set_lcd_format_hook(int (*set_pixel_format)(int format));

// The pauses of the video path (frame polls, the pause after each sent frame); tests
// replace them. nullptr restores the real sleep.
void video_set_sleep(void (*sleep_us)(int64_t us));
void video_sleep_us(int64_t us);

// Tests: attach to a block already attached elsewhere (or nullptr to forget it).
void video_client_attach(VIDEO_BLOCK_T* block);
VIDEO_BLOCK_T* video_client_block();
