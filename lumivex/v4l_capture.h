// The camera: the SoC's capture driver "/dev/video0" (memory-mapped frame buffers, frame
// queueing and sync, crop, preview on the LCD, the motion difference buffer, frame
// information) and the camera sensor's registers behind three of the driver's controls.
// Single-threaded: only the service's main loop uses it.
#pragma once

#include <cstdint>

#include "board/camera_dev.h"

// Error codes of the capture functions.
constexpr uint32_t V4L_ERR_OPEN = 0x80400001;
constexpr uint32_t V4L_ERR_CAP = 0x80400002;
constexpr uint32_t V4L_ERR_NOT_CAPTURE = 0x80400003;
constexpr uint32_t V4L_ERR_PICTURE = 0x80400004;
constexpr uint32_t V4L_ERR_WINDOW = 0x80400005;
constexpr uint32_t V4L_ERR_CAPTURE = 0x80400006;
constexpr uint32_t V4L_ERR_MMAP = 0x80400007;
constexpr uint32_t V4L_ERR_QUEUE = 0x80400008;
constexpr uint32_t V4L_ERR_SYNC = 0x80400009;
constexpr uint32_t V4L_ERR_SWITCH = 0x8040000A;
constexpr uint32_t V4L_ERR_QUERYCTRL = 0x8040000B;

constexpr int kV4LControlMax = 16;

// Opens and sets up the camera: 2 -> 640x480, 1 -> 480x272, else 320x240. 0 or a code.
uint32_t InitV4LDevice(int type);
void FinializeV4LDevice();
// Queues a frame buffer for capture (the service: 0, 640, 480, 15 = planar YUV 4:2:0).
uint32_t SetV4LQueue(int frame, int width, int height, int format);
uint32_t StartV4LCapture();
int set_motion_threshold(int value);
uint32_t StartPreview();
uint32_t StopPreview();
// Waits for the current frame: its mapped address, capture time (us) and physical address.
// V4L_ERR_SYNC when no frame came within the tries (the driver has nothing, or keeps
// answering errors), or when a stop was asked for meanwhile.
uint32_t wait_v4l_frame(uint8_t** address, int64_t* time_us, uint32_t* physical);
// Releases the current frame, queues it again and moves to the next buffer: 0 once queued,
// also when the release's sync failed (the next wait can then only return a new capture);
// V4L_ERR_QUEUE when the driver refused the queueing (the buffer stays where it was);
// V4L_ERR_SYNC when a stop was asked for during the sync (nothing queued).
uint32_t TriggerV4LNextFrame();
int QueryV4LZoomInfo(CAM_CROPCAP_T* cropcap, CAM_CROP_T* crop);
// Bytes of the driver's difference buffer with bit 7 set.
int count_motion_bytes();
uint32_t QueryV4LUserControl();
const CAM_QUERYCTRL_T* find_v4l_control(const char* name);
int sensor_reg_get(uint8_t reg, uint8_t* value);
int sensor_reg_set(uint8_t reg, uint8_t value);
int get_y_average(uint8_t* value);
void print_sensor_id();

// The service's sleeps (frame-wait retries, the sensor's settle time); tests replace it.
void lumivex_set_sleep(void (*sleep_us)(int64_t us));
void lumivex_sleep_us(int64_t us);
// Asked before every try of a frame wait: true ends the wait at once, without a frame (a
// stop of the service while the camera delivers nothing). nullptr: never.
void v4l_set_stop_check(bool (*stop)());

// The capture state the debugging routines read: the descriptor, the mapping and its size,
// the current frame's offset in it and its size, the difference buffer, the current frame
// index and the queue record.
struct V4L_STATE_T {
  int fd;
  uint8_t* map;
  int map_size;
  int frame_offset;
  int frame_size;
  uint8_t* diff;
  int frame;
  CAM_MMAP_T queue;
};
V4L_STATE_T v4l_state();

// ---- debugging routines (nothing of the service calls them; the console and tests do) ------
// The current frame buffer to "DumpPacket.pb" and the difference buffer to "Diff.bin" in the
// working directory. The bytes written, or -1 (no mapping, no file).
long DumpV4LPacket();
long DumpV4LDiff();
// The sensor id the driver reports (request 0x80047633). 0, or -1.
int QueryV4LSensorId(int* id);
// The packet information of the last frame (0x80107635) into info[0] and of its difference
// buffer (0x80107636) into info[1], each printed. 0, or -1 when either is refused.
int QueryV4LPacketInfo(CAM_PACKET_INFO_T info[2]);
// One zoom step of the crop window (VIDIOC_S_CROP): in makes it one eighth of the full
// window smaller on each axis, out one eighth larger, centred, between a quarter of the full
// window and the whole of it. 0, or -1 (the window could not be read or set, or is at its
// limit).
int ZoomInV4L();
int ZoomOutV4L();
// Capture off (VIDIOCCAPTURE with -1; start sends 0). 0 or V4L_ERR_SWITCH.
uint32_t StopV4LCapture();
// The encode size 320x240: the queue record and the frame size are switched and the current
// frame is queued again at that size. 0, or the queueing's code (the size stays switched).
uint32_t SwitchV4L320x240();
