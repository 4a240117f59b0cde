// Snapshot files and the 12-byte index on a frozen clock.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "lumivex/snapshot.h"
#include "support/test_root.h"

namespace {

// Fixture: SetUp creates the snapshot directory under the board root and freezes the simulated
// clock, so every expected name is built from month 12 and day 14; TearDown thaws the clock.
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = board_path("/mnt/nand1-2/working/snapshot/");
    std::filesystem::create_directories(dir_);
    timeval tv{1797242400, 0};  // 2026-12-14 10:00 UTC
    board_sim_clock_freeze(&tv);
  }
  void TearDown() override { board_sim_clock_thaw(); }
  // Runs one whole snapshot cycle: open the next file, write four bytes, close it, then rebuild
  // the name from snapshot_index(). A nonzero open result comes back as "error N", so tests can
  // compare both outcomes as strings.
  std::string take() {
    int fd = -1;
    const uint32_t rc = open_next_snapshot_file(dir_.c_str(), &fd);
    if (rc != 0) return "error " + std::to_string(rc);
    EXPECT_EQ(write(fd, "\xFF\xD8\xFF\xD9", 4), 4);
    EXPECT_EQ(close_snapshot_file(dir_.c_str(), fd), 0u);
    char name[32];
    const SNAP_INDEX_T idx = snapshot_index();
    // The name is VUQ, then a two-digit month, a two-digit day and a three-digit number: index
    // {12, 14, 7} gives VUQ1214007.jpg.
    std::snprintf(name, sizeof name, "VUQ%02u%02u%03u.jpg", idx.month, idx.day, idx.number);
    return name;
  }
  // Reads the whole index file; a missing file gives an empty vector.
  std::vector<uint8_t> index_bytes() {
    std::ifstream in(dir_ + "/.dsc.idx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces the index with raw bytes, so a test can plant a stale, short or large index.
  void write_index(std::vector<uint8_t> b) {
    std::ofstream(dir_ + "/.dsc.idx", std::ios::binary).write(reinterpret_cast<char*>(b.data()), b.size());
  }
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }

  TestRoot root_;
  std::string dir_;
};

// Each field is a 32-bit little-endian word: 12 is 0C 00 00 00, 14 is 0E 00 00 00 and 7 is 07 00
// 00 00.
TEST_F(Snapshot, IndexIsTwelveLittleEndianBytes) {
  const uint8_t golden[12] = {0x0C, 0, 0, 0, 0x0E, 0, 0, 0, 0x07, 0, 0, 0};
  uint8_t b[12];
  snapshot_index_encode({12, 14, 7}, b);
  EXPECT_EQ(std::memcmp(b, golden, 12), 0);
  const SNAP_INDEX_T d = snapshot_index_decode(golden);
  EXPECT_EQ(d.month, 12u);
  EXPECT_EQ(d.day, 14u);
  EXPECT_EQ(d.number, 7u);
}

TEST_F(Snapshot, WithoutAnIndexTheFirstIsOne) {
  EXPECT_EQ(take(), "VUQ1214001.jpg");
  EXPECT_EQ(take(), "VUQ1214002.jpg");
  EXPECT_EQ(index_bytes(), (std::vector<uint8_t>{12, 0, 0, 0, 14, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/.dsc.idx.tmp"));
}

// An index from day 13 is stale for the frozen day 14, so numbering restarts at 0 here, not at 1.
TEST_F(Snapshot, ANewDayStartsAtZero) {
  write_index({12, 0, 0, 0, 13, 0, 0, 0, 41, 0, 0, 0});
  EXPECT_EQ(take(), "VUQ1214000.jpg");
  EXPECT_EQ(take(), "VUQ1214001.jpg");
}

// Seven bytes cannot hold three words, so the index counts as absent and the first number is 1.
TEST_F(Snapshot, AShortIndexCountsAsMissing) {
  write_index({12, 0, 0, 0, 14, 0, 0});
  EXPECT_EQ(take(), "VUQ1214001.jpg");
}

// Index number 4 points to 005, but that name already exists, so the next free name, 006, is taken
// and the planted file keeps its "x".
TEST_F(Snapshot, SomeoneElsesFileIsSkippedNotOverwritten) {
  write_index({12, 0, 0, 0, 14, 0, 0, 0, 4, 0, 0, 0});
  touch("VUQ1214005.jpg");
  EXPECT_EQ(take(), "VUQ1214006.jpg");
  std::ifstream in(dir_ + "/VUQ1214005.jpg");
  std::string s;
  in >> s;
  EXPECT_EQ(s, "x");
}

TEST_F(Snapshot, NoNameLeftAfterNineHundredNinetyNine) {
  write_index({12, 0, 0, 0, 14, 0, 0, 0, 0xE6, 0x06, 0, 0});  // 1766
  EXPECT_EQ(take(), "error " + std::to_string(SNAP_ERR_CREATE));
  // Number 998 leaves 999 as the last three-digit name, so the following take has nothing left.
  write_index({12, 0, 0, 0, 14, 0, 0, 0, 0xE6, 0x03, 0, 0});  // 998
  EXPECT_EQ(take(), "VUQ1214999.jpg");
  EXPECT_EQ(take(), "error " + std::to_string(SNAP_ERR_CREATE));
}

// A discarded file is removed, but the index on disk only moves through a completed close, so the
// next take reuses 002.
TEST_F(Snapshot, ADiscardedFileGoesAndTheIndexStays) {
  EXPECT_EQ(take(), "VUQ1214001.jpg");
  const std::vector<uint8_t> before = index_bytes();
  int fd = -1;
  ASSERT_EQ(open_next_snapshot_file(dir_.c_str(), &fd), 0u);
  discard_snapshot_file(fd);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/VUQ1214002.jpg"));
  EXPECT_EQ(index_bytes(), before);
  EXPECT_EQ(take(), "VUQ1214002.jpg");
}

}  // namespace
