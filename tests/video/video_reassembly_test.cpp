// The sandbox listener's reassembly of video datagrams: whole pictures from chunks in any
// order, a new sequence starting over, and datagrams that lie about their sizes dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_reassembly.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A datagram from the media head's byte table.
Bytes dgram(uint8_t stream, uint16_t seq, uint32_t len, uint16_t count, uint16_t number,
            uint16_t clen, uint8_t fill) {
  Bytes d(38 + 1200, 0);
  d[22] = 3;
  d[23] = stream;
  d[24] = uint8_t(seq), d[25] = uint8_t(seq >> 8);
  for (int k = 0; k < 4; ++k) d[26 + k] = uint8_t(len >> (8 * k));
  d[30] = uint8_t(count), d[31] = uint8_t(count >> 8);
  d[32] = uint8_t(number), d[33] = uint8_t(number >> 8);
  d[34] = uint8_t(clen), d[35] = uint8_t(clen >> 8);
  d[36] = 0xB0, d[37] = 0x04;
  std::memset(d.data() + 38, fill, clen < 1200 ? clen : 1200);
  return d;
}

TEST(VideoReassembly, WholePicturesInAnyOrder) {
  VideoReassembly re;
  VideoPicture pic;
  EXPECT_FALSE(re.take(1, dgram(2, 5, 2401, 3, 3, 1, 0xCC).data(), 1238, &pic));
  EXPECT_FALSE(re.take(1, dgram(2, 5, 2401, 3, 1, 1200, 0xAA).data(), 1238, &pic));
  EXPECT_FALSE(re.take(1, dgram(2, 5, 2401, 3, 1, 1200, 0xAA).data(), 1238, &pic));  // again
  ASSERT_TRUE(re.take(1, dgram(2, 5, 2401, 3, 2, 1200, 0xBB).data(), 1238, &pic));
  EXPECT_EQ(pic.stream, 2);
  EXPECT_EQ(pic.sequence, 5);
  ASSERT_EQ(pic.jpeg.size(), 2401u);
  EXPECT_EQ(pic.jpeg[0], 0xAA);
  EXPECT_EQ(pic.jpeg[1200], 0xBB);
  EXPECT_EQ(pic.jpeg[2400], 0xCC);
}

TEST(VideoReassembly, ANewSequenceStartsOverAndLiesAreDropped) {
  VideoReassembly re;
  VideoPicture pic;
  EXPECT_FALSE(re.take(1, dgram(4, 1, 2400, 2, 1, 1200, 1).data(), 1238, &pic));
  EXPECT_FALSE(re.take(1, dgram(4, 2, 2400, 2, 2, 1200, 2).data(), 1238, &pic));
  EXPECT_TRUE(re.take(1, dgram(4, 2, 2400, 2, 1, 1200, 2).data(), 1238, &pic));
  const Bytes lies[] = {
      dgram(4, 3, 2400, 2, 3, 1200, 0),     // chunk past the count
      dgram(4, 3, 2400, 1, 1, 1200, 0),     // count too small for the length
      dgram(4, 3, 70000, 59, 1, 1200, 0),   // longer than any picture
      dgram(4, 3, 2400, 2, 2, 1201, 0),     // chunk longer than its size
      dgram(7, 3, 2400, 2, 1, 1200, 0),     // no such stream
  };
  for (const Bytes& d : lies) EXPECT_FALSE(re.take(1, d.data(), d.size(), &pic));
  const Bytes d = dgram(4, 3, 2400, 2, 1, 1200, 0);
  EXPECT_FALSE(re.take(1, d.data(), 100, &pic));  // cut short
}

}  // namespace
