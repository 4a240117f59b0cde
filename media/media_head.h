// The head of every call-audio and call-video datagram.
//
// `MEDIA_HEAD_T`, 38 bytes, multi-byte fields little-endian:
//   offset size field            audio (port 8302)                 video (port 8303)
//   0      10   PublicHead       the system prefix                 same
//   10     6    destination      the peer's address code           same
//   16     6    source           the station's own address code    same
//   22     1    kind             0                                 3
//   23     1    stream type      0                                 2 full, 4 reduced picture
//   24     2    sequence         datagram counter                  frame counter
//   26     4    length           payload bytes                     whole JPEG frame
//   30     2    chunk count      1                                 ceil(length / 1200)
//   32     2    chunk number     1                                 1 .. chunk count
//   34     2    chunk length     payload bytes                     1200, or the rest
//   36     2    chunk size       payload bytes                     1200
// An audio datagram is the head, 4 zero bytes (38-41) and the A-law samples from offset 42.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr size_t kMediaHeadLen = 38;
constexpr size_t kAudioDataOffset = 42;  // head + 4 zero bytes
constexpr uint8_t kMediaKindAudio = 0;
constexpr uint8_t kMediaKindVideo = 3;

struct MEDIA_HEAD_T {
  uint8_t public_head[10];
  uint8_t dest_addr[6];
  uint8_t src_addr[6];
  uint8_t kind;
  uint8_t stream_type;
  uint16_t sequence;
  uint32_t length;
  uint16_t chunk_count;
  uint16_t chunk_number;
  uint16_t chunk_length;
  uint16_t chunk_size;
};

// Writes the head field by field at its offsets.
void media_head_encode(const MEDIA_HEAD_T& head, std::span<uint8_t, kMediaHeadLen> out);
// Reads a head; -1 when fewer than 38 bytes are given.
int media_head_decode(std::span<const uint8_t> in, MEDIA_HEAD_T* head);
