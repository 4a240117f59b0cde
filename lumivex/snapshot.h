// Snapshot files: the current camera picture stored as "VUQ<month><day><nnn>.jpg" in the
// snapshot directory, numbered per day; the hidden 12-byte index ".dsc.idx" remembers the
// last number so that numbering goes on across restarts.
//
// Index file, 12 bytes, little-endian:
//   offset 0  u32  month (1..12)
//   offset 4  u32  day of the month
//   offset 8  u32  last sequence number used (0..999)
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SNAP_ERR_INDEX = 0x80800001;
constexpr uint32_t SNAP_ERR_MEMORY = 0x80800002;
constexpr uint32_t SNAP_ERR_CREATE = 0x80800003;
constexpr size_t kSnapIndexSize = 12;
constexpr int kSnapMaxNumber = 999;

struct SNAP_INDEX_T {
  uint32_t month;
  uint32_t day;
  uint32_t number;
};

// Creates the next snapshot file (directory: a path on this host, already mapped through
// the board layer): 0 with its
// descriptor, or a code.
uint32_t open_next_snapshot_file(const char* directory, int* descriptor);
// Syncs and closes the file and writes the index.
uint32_t close_snapshot_file(const char* directory, int descriptor);
// Closes and removes the file open_next_snapshot_file made, leaving the index as it was
// (a snapshot whose bytes could not be written).
void discard_snapshot_file(int descriptor);
uint32_t read_snapshot_index(const char* directory);
uint32_t write_snapshot_index(const char* directory);

// The index in memory (tests).
SNAP_INDEX_T snapshot_index();
// Index bytes and their decoding.
void snapshot_index_encode(const SNAP_INDEX_T& idx, uint8_t out[kSnapIndexSize]);
SNAP_INDEX_T snapshot_index_decode(const uint8_t in[kSnapIndexSize]);
