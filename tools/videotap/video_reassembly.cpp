// Reassembly of the station's video datagrams.
#include "video_reassembly.h"

#include <cstring>

namespace {
// Reads little-endian values, in the byte order of the datagram's fields.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

bool VideoReassembly::take(uint32_t unit_ip, const uint8_t* d, size_t len, VideoPicture* done) {
  if (len < 38 || d[22] != 3 || (d[23] != 2 && d[23] != 4)) return false;
  const uint16_t seq = u16(d + 24), count = u16(d + 30), number = u16(d + 32);
  const uint16_t clen = u16(d + 34), csize = u16(d + 36);
  const uint32_t flen = u32(d + 26);
  if (flen == 0 || flen > kReassemblyMaxFrame || csize == 0 || count == 0 || number == 0 ||
      number > count || uint64_t(count) * csize < flen || clen > csize || len - 38 < clen)
    return false;
  // Chunk numbers start at 1, so chunk 3 with a chunk size of 1000 starts at byte 2000.
  const uint64_t off = uint64_t(number - 1) * csize;
  if (off + clen > flen) return false;
  Partial& p = partial_[{unit_ip, d[23]}];
  // A new sequence, length or count for the same unit and stream drops the unfinished picture and
  // starts afresh.
  if (p.have.empty() || p.sequence != seq || p.length != flen || p.count != count) {
    p = Partial{};
    p.sequence = seq;
    p.length = flen;
    p.count = count;
    p.have.assign(count, false);
    p.bytes.assign(flen, 0);
  }
  // A repeated chunk is ignored, so got counts only distinct chunks.
  if (p.have[number - 1]) return false;
  p.have[number - 1] = true;
  ++p.got;
  std::memcpy(p.bytes.data() + off, d + 38, clen);
  // The picture is complete once every chunk number from 1 to count has arrived.
  if (p.got != p.count) return false;
  done->unit_ip = unit_ip;
  done->stream = d[23];
  done->sequence = seq;
  done->jpeg = std::move(p.bytes);
  // The entry is removed after its bytes have been moved out, so the next picture starts empty.
  partial_.erase({unit_ip, d[23]});
  return true;
}

bool video_tap_udp(const uint8_t* pkt, size_t len, uint32_t* dst_ip, const uint8_t** payload,
                   size_t* payload_len) {
  if (len < 20 || (pkt[0] >> 4) != 4) return false;
  const size_t ihl = size_t(pkt[0] & 0x0F) * 4;
  if (ihl < 20 || len < ihl + 8 || pkt[9] != 17) return false;
  // Rejects packets that have the more-fragments flag set or a non-zero fragment offset.
  if ((pkt[6] & 0x3F) != 0 || pkt[7] != 0) return false;  // a fragment
  const uint8_t* udp = pkt + ihl;
  if ((udp[2] << 8 | udp[3]) != 8303) return false;
  const size_t ulen = size_t(udp[4] << 8 | udp[5]);
  // The UDP length must fit inside the captured packet after the IP header.
  if (ulen < 8 || ulen > len - ihl) return false;
  std::memcpy(dst_ip, pkt + 16, 4);
  *payload = udp + 8;
  *payload_len = ulen - 8;
  return true;
}
