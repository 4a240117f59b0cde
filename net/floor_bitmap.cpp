/*
 * Converts a floor number to and from the 9-byte floor bitmap. A round trip keeps -8..-1 and
 * 1..64, since FloorToNum reads back the lowest set bit.
 */
#include "net/floor_bitmap.h"

#include <cstring>

#include "runtime/log.h"

void NumToFloor(int floor, uint8_t bitmap[kFloorBitmapSize]) {
  std::memset(bitmap, 0, kFloorBitmapSize);
  debug_printf("num_in = %d\r\n", floor);
  if (floor >= -8 && floor <= -1) {
    int bit = -floor - 1;
    bitmap[0] = static_cast<uint8_t>(1u << bit);
  } else if (floor >= 1 && floor <= 64) {
    int n = floor - 1;
    // Floor 10 gives n = 9, so byte 2 gets bit 1 (0x02); FloorToNum reads i = 2, j = 1 back as 8 +
    // 1 + 1 = 10.
    bitmap[1 + n / 8] = static_cast<uint8_t>(1u << (n % 8));
  }
  debug_printf("num = %d \r\n", floor);
  dump_hex("floor--------->", bitmap, 0, kFloorBitmapSize);
}

void FloorToNum(const uint8_t bitmap[kFloorBitmapSize], int* floor) {
  for (int i = 0; i < kFloorBitmapSize; ++i) {
    for (int j = 0; j < 8; ++j) {
      if ((bitmap[i] & (1u << j)) == 0) continue;
      debug_printf("FloorToNum.....floor[%d]=%x, i=%d,j = %d\r\n", i, bitmap[i], i, j);
      *floor = i == 0 ? -(j + 1) : 8 * (i - 1) + j + 1;
      debug_printf("*num=%d\r\n", *floor);
      return;
    }
  }
}
