// The 9-byte floor bitmap of lift calls, card records and card-authority files.
//
//   byte 0, bit j (j = 0..7, bit 0 least significant): floor -(j + 1), so -1..-8
//   byte i (i = 1..8), bit j: floor 8 * (i - 1) + j + 1, so 1..64
//
// Nine 0xFF bytes mean every floor.
#pragma once

#include <cstdint>

constexpr int kFloorBitmapSize = 9;
// The floor of a card or lift call that has none.
constexpr int kFloorNone = 9999;

// Clears the bitmap and sets the one bit of the floor; 0, below -8 or above 64 (9999
// included) leave it all zero.
void NumToFloor(int floor, uint8_t bitmap[kFloorBitmapSize]);
// The floor of the first set bit (bytes 0..8, bits 0..7); an all-zero bitmap leaves *floor
// unchanged.
void FloorToNum(const uint8_t bitmap[kFloorBitmapSize], int* floor);
