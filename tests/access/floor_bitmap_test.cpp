// The floor bitmap of lift calls and card records.
#include <gtest/gtest.h>

#include <vector>

#include "net/floor_bitmap.h"

namespace {

TEST(FloorBitmap, OneBitPerFloorAndNothingOutsideTheRange) {
  struct Case {
    int floor;
    int byte;  // -1: all zero
    uint8_t bit;
  } cases[] = {
      {-1, 0, 0x01}, {-8, 0, 0x80}, {1, 1, 0x01}, {12, 2, 0x08}, {64, 8, 0x80},
      {0, -1, 0},    {65, -1, 0},   {-9, -1, 0},  {9999, -1, 0},
  };
  for (const Case& c : cases) {
    uint8_t b[9];
    std::fill(b, b + 9, 0x5A);
    NumToFloor(c.floor, b);
    std::vector<uint8_t> want(9, 0);
    if (c.byte >= 0) want[c.byte] = c.bit;
    EXPECT_EQ(std::vector<uint8_t>(b, b + 9), want) << c.floor;
    int back = 4242;
    FloorToNum(b, &back);
    EXPECT_EQ(back, c.byte >= 0 ? c.floor : 4242) << c.floor;  // all zero: unchanged
  }
  // The first set bit wins.
  const uint8_t two[9] = {0, 0, 0x08, 0, 0, 0, 0, 0, 0x80};
  int f = 0;
  FloorToNum(two, &f);
  EXPECT_EQ(f, 12);
}

}  // namespace
