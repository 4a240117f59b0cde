// Field-by-field coding of the media head (offsets in media_head.h).
#include "media/media_head.h"

#include <cstring>

namespace {

// Little-endian, low byte first: 0x1234 is written as 0x34 then 0x12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more lands in bit 31
// without passing through a signed int.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// The fixed extent of out guarantees 38 bytes, so no length is checked; the 4 zero bytes after an
// audio head are left to the caller.
void media_head_encode(const MEDIA_HEAD_T& h, std::span<uint8_t, kMediaHeadLen> out) {
  uint8_t* p = out.data();
  std::memcpy(p + 0, h.public_head, 10);
  std::memcpy(p + 10, h.dest_addr, 6);
  std::memcpy(p + 16, h.src_addr, 6);
  p[22] = h.kind;
  p[23] = h.stream_type;
  put16(p + 24, h.sequence);
  put32(p + 26, h.length);
  put16(p + 30, h.chunk_count);
  put16(p + 32, h.chunk_number);
  put16(p + 34, h.chunk_length);
  put16(p + 36, h.chunk_size);
}

int media_head_decode(std::span<const uint8_t> in, MEDIA_HEAD_T* h) {
  // A short input returns before h is touched; bytes past the head are ignored.
  if (in.size() < kMediaHeadLen) return -1;
  const uint8_t* p = in.data();
  std::memcpy(h->public_head, p + 0, 10);
  std::memcpy(h->dest_addr, p + 10, 6);
  std::memcpy(h->src_addr, p + 16, 6);
  h->kind = p[22];
  h->stream_type = p[23];
  h->sequence = get16(p + 24);
  h->length = get32(p + 26);
  h->chunk_count = get16(p + 30);
  h->chunk_number = get16(p + 32);
  h->chunk_length = get16(p + 34);
  h->chunk_size = get16(p + 36);
  return 0;
}
