// The shared video block: the whole interface between the video service `lumivex`, the main
// program `Vorn` and the launcher that creates it.
//
// One System V shared-memory segment (key 0x8615, 0x50048 bytes) guarded by a set of one
// System V semaphore (key 0x5AC2). The launcher creates both before either client runs and
// writes the initial values; the service fills in frames, the main program takes them and
// leaves its requests. The block is the board's byte layout: the station's board is 32-bit
// ARM, little-endian, so every field has a fixed width, there are no pointers in it, and the
// offsets below hold on the PC as on the board.
//
//   offset   size     field           launcher sets  notes
//   0x00000  4        semID           set id         i32, id of the semaphore set
//   0x00004  4        frame_ready     0              i32, 1 after each stored frame
//   0x00008  1        y_average       0xFF           scene brightness (sensor reg 0x88)
//   0x00009  3        reserved0                      not used
//   0x0000C  4        motion_count    0              i32, bytes of the difference buffer
//   0x00010  1        capture_enable  0              non-zero: frames are copied in
//   0x00011  20       param[20]       0              [0] request pending, [1] pair count
//                                                    (0..9), then register/value pairs
//   0x00025  1        cmd             0              one-slot command, 0 = free
//   0x00026  1        cmd_arg         0              argument of cmd
//   0x00027  1        snapshot        0              with cmd 1: store the frame
//   0x00028  20       reserved1       0 (to 0x38)    not used
//   0x0003C  4        src_len         0              u32, length of src_jpg
//   0x00040  0x40000  src_jpg                        newest 640x480 JPEG
//   0x40040  1        multi_size      0              non-zero: make the reduced picture
//   0x40041  3        reserved2                      not used
//   0x40044  4        dst_len         0              u32, length of dst_jpg
//   0x40048  0x10000  dst_jpg                        newest picture at <= 320x240
//   0x50048           (end)
//
// Lock protocol: P = semop {0, -1, SEM_UNDO}, V = semop {0, +1, SEM_UNDO}, so a holder that
// dies gives the lock back. Every write other than the launcher's initialisation is made
// between P and V; `frame_ready`, `y_average` and `motion_count` are read without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

constexpr int kVideoBlockKey = 0x8615;      // System V key of the segment
constexpr int kVideoSemKey = 0x5AC2;        // System V key of the semaphore set
constexpr std::size_t kVideoBlockSize = 0x50048;
constexpr std::size_t kVideoSrcJpgMax = 0x40000;  // room for the 640x480 picture
constexpr std::size_t kVideoDstJpgMax = 0x10000;  // room for the reduced picture
constexpr int kVideoParamPairsMax = 9;      // register/value pairs in one request

// Values of `cmd`.
constexpr uint8_t VIDEO_CMD_SET_DQT = 1;      // cmd_arg: quality level 0..8
constexpr uint8_t VIDEO_CMD_SET_PREVIEW = 2;  // cmd_arg: 0 off, non-zero on
constexpr uint8_t VIDEO_CMD_QVGA_DQT = 3;     // cmd_arg: quality level (logged only)

struct VIDEO_BLOCK_T {
  int32_t semID;
  int32_t frame_ready;
  uint8_t y_average;
  uint8_t reserved0[3];
  int32_t motion_count;
  uint8_t capture_enable;
  uint8_t param[20];
  uint8_t cmd;
  uint8_t cmd_arg;
  uint8_t snapshot;
  uint8_t reserved1[20];
  uint32_t src_len;
  uint8_t src_jpg[kVideoSrcJpgMax];
  uint8_t multi_size;
  uint8_t reserved2[3];
  uint32_t dst_len;
  uint8_t dst_jpg[kVideoDstJpgMax];
};

static_assert(std::is_standard_layout_v<VIDEO_BLOCK_T> && std::is_trivially_copyable_v<VIDEO_BLOCK_T>,
              "the block is plain bytes shared between processes");
static_assert(sizeof(VIDEO_BLOCK_T) == kVideoBlockSize, "the video block is 0x50048 bytes");
static_assert(alignof(VIDEO_BLOCK_T) == 4, "the board aligns the block's words on 4 bytes");
static_assert(offsetof(VIDEO_BLOCK_T, semID) == 0x00);
static_assert(offsetof(VIDEO_BLOCK_T, frame_ready) == 0x04);
static_assert(offsetof(VIDEO_BLOCK_T, y_average) == 0x08);
static_assert(offsetof(VIDEO_BLOCK_T, reserved0) == 0x09);
static_assert(offsetof(VIDEO_BLOCK_T, motion_count) == 0x0C);
static_assert(offsetof(VIDEO_BLOCK_T, capture_enable) == 0x10);
static_assert(offsetof(VIDEO_BLOCK_T, param) == 0x11);
static_assert(offsetof(VIDEO_BLOCK_T, param) + 2 + 2 * (kVideoParamPairsMax - 1) == 0x23,
              "register number of the last pair");
static_assert(offsetof(VIDEO_BLOCK_T, param) + 3 + 2 * (kVideoParamPairsMax - 1) == 0x24,
              "value of the last pair");
static_assert(offsetof(VIDEO_BLOCK_T, cmd) == 0x25);
static_assert(offsetof(VIDEO_BLOCK_T, cmd_arg) == 0x26);
static_assert(offsetof(VIDEO_BLOCK_T, snapshot) == 0x27);
static_assert(offsetof(VIDEO_BLOCK_T, reserved1) == 0x28);
static_assert(offsetof(VIDEO_BLOCK_T, src_len) == 0x3C);
static_assert(offsetof(VIDEO_BLOCK_T, src_jpg) == 0x40);
static_assert(offsetof(VIDEO_BLOCK_T, multi_size) == 0x40040);
static_assert(offsetof(VIDEO_BLOCK_T, reserved2) == 0x40041);
static_assert(offsetof(VIDEO_BLOCK_T, dst_len) == 0x40044);
static_assert(offsetof(VIDEO_BLOCK_T, dst_jpg) == 0x40048);
