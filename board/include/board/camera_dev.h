// Requests and records of the SoC's capture driver "/dev/video0" as the board's 32-bit ARM
// kernel defines them. The record sizes are part of the request numbers (bits 16..29), so
// every record here has the board's exact byte layout: fixed-width fields, no pointers, and
// a static_assert of its size. The same header serves the service and the simulated driver.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- requests (Video4Linux 1, a few Video4Linux 2 ones, and the driver's own) ------------
constexpr unsigned long CAM_VIDIOCGCAP = 0x803C7601;      // CAM_CAPABILITY_T out
constexpr unsigned long CAM_VIDIOCGPICT = 0x800E7606;     // CAM_PICTURE_T out
constexpr unsigned long CAM_VIDIOCSPICT = 0x400E7607;     // CAM_PICTURE_T in
constexpr unsigned long CAM_VIDIOCGMBUF = 0x80887614;     // CAM_MBUF_T out
constexpr unsigned long CAM_VIDIOCMCAPTURE = 0x40107613;  // CAM_MMAP_T in
constexpr unsigned long CAM_VIDIOCSYNC = 0x40047612;      // int frame index
constexpr unsigned long CAM_VIDIOCCAPTURE = 0x40047608;   // int
constexpr unsigned long CAM_VIDIOCSWIN = 0x4020760A;      // CAM_WINDOW_T in
constexpr unsigned long CAM_DIFF_OFFSET = 0x80047630;     // int out
constexpr unsigned long CAM_DIFF_SIZE = 0x80047631;       // int out
constexpr unsigned long CAM_MOTION_THRESHOLD = 0x40047632;  // int in
constexpr unsigned long CAM_PREVIEW = 0x8004762B;         // the value 1 or 0 itself
constexpr unsigned long CAM_FRAME_INFO = 0x8044761E;      // CAM_FRAME_INFO_T in/out
constexpr unsigned long CAM_SENSOR_ID = 0x80047633;       // int out
constexpr unsigned long CAM_PACKET_INFO = 0x80107635;     // CAM_PACKET_INFO_T out
constexpr unsigned long CAM_DIFF_PACKET_INFO = 0x80107636;  // CAM_PACKET_INFO_T out
constexpr unsigned long CAM_VIDIOC_CROPCAP = 0xC02C563A;  // CAM_CROPCAP_T
constexpr unsigned long CAM_VIDIOC_G_CROP = 0xC014563B;   // CAM_CROP_T
constexpr unsigned long CAM_VIDIOC_S_CROP = 0x4014563C;   // CAM_CROP_T in
constexpr unsigned long CAM_VIDIOC_QUERYCTRL = 0xC0445624;  // CAM_QUERYCTRL_T
constexpr unsigned long CAM_VIDIOC_G_CTRL = 0xC008561B;   // CAM_CONTROL_T
constexpr unsigned long CAM_VIDIOC_S_CTRL = 0xC008561C;   // CAM_CONTROL_T

// The record size a request number carries.
constexpr size_t cam_request_size(unsigned long request) { return (request >> 16) & 0x3FFF; }

constexpr int kCamPaletteYuv422 = 7;         // packed, what the preview shows
constexpr int kCamPaletteYuv420Planar = 15;  // what the encoder reads
constexpr uint32_t kCamCidBase = 0x00980900;     // V4L2_CID_BASE
constexpr uint32_t kCamCidLastP1 = 0x00980918;   // V4L2_CID_LASTP1
constexpr uint32_t kCamCidPrivateBase = 0x08000000;
constexpr uint32_t kCamCtrlFlagDisabled = 0x0001;

//   0 name[32]  32 type  36 channels  40 audios  44 maxwidth  48 maxheight  52 minwidth
//   56 minheight
struct CAM_CAPABILITY_T {
  char name[32];
  int32_t type;  // bit 0: can capture
  int32_t channels, audios, maxwidth, maxheight, minwidth, minheight;
};
static_assert(sizeof(CAM_CAPABILITY_T) == 60);

//   0 brightness  2 hue  4 colour  6 contrast  8 whiteness  10 depth  12 palette (u16 each)
struct CAM_PICTURE_T {
  uint16_t brightness, hue, colour, contrast, whiteness, depth, palette;
};
static_assert(sizeof(CAM_PICTURE_T) == 14);

//   0 size  4 frames  8 offsets[32]
struct CAM_MBUF_T {
  int32_t size;
  int32_t frames;
  int32_t offsets[32];
};
static_assert(sizeof(CAM_MBUF_T) == 136);

//   0 frame  4 height  8 width  12 format
struct CAM_MMAP_T {
  uint32_t frame;
  int32_t height;
  int32_t width;
  uint32_t format;
};
static_assert(sizeof(CAM_MMAP_T) == 16);

//   0 x  4 y  8 width  12 height  16 chromakey  20 flags  24 clips (a 32-bit pointer)
//   28 clipcount
struct CAM_WINDOW_T {
  uint32_t x, y, width, height, chromakey, flags;
  uint32_t clips;
  int32_t clipcount;
};
static_assert(sizeof(CAM_WINDOW_T) == 32);

// Frame information, 68 bytes: the frame index goes in, the rest comes back.
//   0 frame  4 capture time seconds  8 microseconds  12 physical address of the frame
//   16..67 reserved
struct CAM_FRAME_INFO_T {
  uint32_t frame;
  uint32_t tv_sec;
  uint32_t tv_usec;
  uint32_t phys;
  uint32_t reserved[13];
};
static_assert(sizeof(CAM_FRAME_INFO_T) == 68);

// Packet information, 16 bytes: where the packet of the last captured frame lies (request
// CAM_PACKET_INFO) or that of its motion difference (CAM_DIFF_PACKET_INFO).
//   0 frame index  4 offset in the mapping  8 length in bytes  12 frames captured so far
struct CAM_PACKET_INFO_T {
  uint32_t frame;
  uint32_t offset;
  uint32_t length;
  uint32_t sequence;
};
static_assert(sizeof(CAM_PACKET_INFO_T) == 16);

//   0 left  4 top  8 width  12 height
struct CAM_RECT_T {
  int32_t left, top;
  uint32_t width, height;
};
//   0 type  4 bounds  20 defrect  36 pixel aspect numerator  40 denominator
struct CAM_CROPCAP_T {
  uint32_t type;
  CAM_RECT_T bounds;
  CAM_RECT_T defrect;
  uint32_t aspect_num, aspect_den;
};
static_assert(sizeof(CAM_CROPCAP_T) == 44);
//   0 type  4 window
struct CAM_CROP_T {
  uint32_t type;
  CAM_RECT_T c;
};
static_assert(sizeof(CAM_CROP_T) == 20);

//   0 id  4 type  8 name[32]  40 minimum  44 maximum  48 step  52 default  56 flags
//   60 reserved[2]
struct CAM_QUERYCTRL_T {
  uint32_t id;
  uint32_t type;
  char name[32];
  int32_t minimum, maximum, step, default_value;
  uint32_t flags;
  uint32_t reserved[2];
};
static_assert(sizeof(CAM_QUERYCTRL_T) == 68);

//   0 id  4 value
struct CAM_CONTROL_T {
  uint32_t id;
  int32_t value;
};
static_assert(sizeof(CAM_CONTROL_T) == 8);

static_assert(cam_request_size(CAM_VIDIOCGCAP) == sizeof(CAM_CAPABILITY_T));
static_assert(cam_request_size(CAM_VIDIOCGPICT) == sizeof(CAM_PICTURE_T));
static_assert(cam_request_size(CAM_VIDIOCGMBUF) == sizeof(CAM_MBUF_T));
static_assert(cam_request_size(CAM_VIDIOCMCAPTURE) == sizeof(CAM_MMAP_T));
static_assert(cam_request_size(CAM_VIDIOCSWIN) == sizeof(CAM_WINDOW_T));
static_assert(cam_request_size(CAM_FRAME_INFO) == sizeof(CAM_FRAME_INFO_T));
static_assert(cam_request_size(CAM_PACKET_INFO) == sizeof(CAM_PACKET_INFO_T));
static_assert(cam_request_size(CAM_DIFF_PACKET_INFO) == sizeof(CAM_PACKET_INFO_T));
static_assert(cam_request_size(CAM_VIDIOC_CROPCAP) == sizeof(CAM_CROPCAP_T));
static_assert(cam_request_size(CAM_VIDIOC_G_CROP) == sizeof(CAM_CROP_T));
static_assert(cam_request_size(CAM_VIDIOC_QUERYCTRL) == sizeof(CAM_QUERYCTRL_T));
static_assert(cam_request_size(CAM_VIDIOC_G_CTRL) == sizeof(CAM_CONTROL_T));

// ---- the JPEG engine "/dev/video1" -------------------------------------------------------
constexpr unsigned long JENC_TRIGGER = 0x40747678;        // 0 by value
constexpr unsigned long JENC_SET_PARAM = 0x40747679;      // 116-byte parameter record
constexpr unsigned long JENC_GET_STATE = 0x8074767B;      // 116-byte state record out
constexpr unsigned long JENC_GET_INPUT_WAIT = 0x8004767D;  // int out
constexpr unsigned long JENC_GET_INPUT_SIZE = 0x8004767E;  // int out
constexpr unsigned long JENC_INPUT_CONTINUE = 0x8004767F;
constexpr unsigned long JENC_GET_BUFFER_SIZE = 0x80047681;  // int out
constexpr unsigned long JENC_HEADER_RESERVE = 0x40047682;  // by value
constexpr unsigned long JENC_THUMBNAIL = 0x40047685;       // 1 or 0 by value
constexpr unsigned long JENC_THUMB_SIZE = 0x40047686;      // int out
constexpr unsigned long JENC_THUMB_OFFSET = 0x40047687;    // int out
constexpr unsigned long JENC_SCALING = 0x40047688;         // by value
constexpr unsigned long JENC_LUMA_TABLE = 0x40047689;      // 64-byte row-major table
constexpr unsigned long JENC_CHROMA_TABLE = 0x4004768A;    // 64-byte row-major table
constexpr unsigned long JENC_TABLES_ACTIVE = 0x4004768C;   // 0 by value
constexpr unsigned long JENC_Y_ADDR = 0x4004768D;          // physical address by value
constexpr unsigned long JENC_U_ADDR = 0x4004768E;
constexpr unsigned long JENC_V_ADDR = 0x4004768F;

// Parameter record, 116 bytes of 32-bit words (all other bytes 0):
//   28 output offset in the buffer   32 output capacity   64 decode output mode (33: packed
//   YCbCr 4:2:2)   68 1 encode, 0 decode   72 scale/upscale   76, 80 output or target size
//   88, 92 source size   96, 97 bytes 15 and 4 (camera encode)   100 0 planar source by
//   address, 1 packed 4:2:2 source at the buffer's start   104 160 (4:2:0 output)
//   108 0   112 1
constexpr size_t kJencParamSize = 116;
constexpr size_t kJencOutOffset = 28;
constexpr size_t kJencOutCapacity = 32;
constexpr size_t kJencMode = 64;
constexpr size_t kJencEncode = 68;
constexpr size_t kJencScale = 72;
constexpr size_t kJencOutWidth = 76;
constexpr size_t kJencOutHeight = 80;
constexpr size_t kJencSrcWidth = 88;
constexpr size_t kJencSrcHeight = 92;
constexpr size_t kJencByte96 = 96;
constexpr size_t kJencByte97 = 97;
constexpr size_t kJencPackedSource = 100;
constexpr size_t kJencSampling = 104;
constexpr size_t kJencWord108 = 108;
constexpr size_t kJencWord112 = 112;
// Result record, 28 bytes read from the engine after a job:
//   0 output width  4 output height  20 state  24 output length in bytes
constexpr size_t kJencResultSize = 28;
constexpr size_t kJencResultWidth = 0;
constexpr size_t kJencResultHeight = 4;
constexpr size_t kJencResultState = 20;
constexpr size_t kJencResultLength = 24;
constexpr uint32_t JENC_STATE_DONE = 11;
constexpr uint32_t JENC_STATE_DECODE_ERROR = 12;
constexpr uint32_t JENC_STATE_PARAM_ERROR = 13;
constexpr uint32_t JENC_STATE_MEMORY_SHORTAGE = 15;
constexpr uint32_t kJencModePackedYuv = 33;
