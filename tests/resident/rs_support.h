// A station root with resident.db made straight with SQLite (the table as the directory
// ships: Name, RoomNumber), the message boxes the directory posts, and sync frames written
// from the frame table.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "access/resident.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "support/test_root.h"

namespace rstest {

using Bytes = std::vector<uint8_t>;

// One posted message box; the hook's style argument is not kept.
struct Box {
  int title, text, ticks;
  bool operator==(const Box&) const = default;
};

// Guards g_boxes, which record_box may fill from the timer thread while a test reads it.
inline std::mutex g_box_mutex;
inline std::vector<Box> g_boxes;

inline void record_box(int title, int text, int ticks, int) {
  std::lock_guard lk(g_box_mutex);
  g_boxes.push_back({title, text, ticks});
}

// Returns a copy, so the caller can compare it without holding the lock.
inline std::vector<Box> boxes() {
  std::lock_guard lk(g_box_mutex);
  return g_boxes;
}

// A request from the management tool: codes A 01 02 03 and B 04 05 06.
inline Bytes request(uint8_t func, uint8_t op, const Bytes& data, int len_field = -1) {
  // request(3, 0x12, {}) gives 15 bytes ending 03 12 00; len_field lets a test claim more data
  // than it sends, cut to one byte.
  Bytes f = {0x55, 0xAA, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, func, op,
             static_cast<uint8_t>(len_field < 0 ? data.size() : len_field)};
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Add request of one record.
inline Bytes add(uint16_t number, uint8_t room_hi, uint8_t room_lo, const std::string& name) {
  // add(40, 0x03, 0x01, "Late'1") gives data 00 28 03 01 followed by the name, always as function
  // 0, operation 0x10.
  Bytes d = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), room_hi, room_lo};
  d.insert(d.end(), name.begin(), name.end());
  return request(0x00, 0x10, d);
}

// The station's reply to a request() frame: codes swapped, closing byte 1.
inline Bytes answer(uint8_t func, uint8_t op, const Bytes& data) {
  // Byte 2 is the data length plus 4, and the two codes come back in swapped order; answer(3,
  // 0x12, {0, 2}) is 18 bytes with byte 2 equal to 6.
  Bytes f = {0x55, 0xAA, static_cast<uint8_t>(data.size() + 4), 0xD0, 0x04, 0x05, 0x06,
             0x01, 0x02, 0x03, 0xAA, 0x01, func, op, static_cast<uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0x01);
  return f;
}

class RsStation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live block count taken here is the baseline TearDown expects again, so any tracked block
    // a test leaves unfreed fails it.
    ASSERT_EQ(mem_list_init(), 0);
    blocks_ = mem_live_blocks();
    std::ofstream("./Vorn") << "program";
    std::filesystem::create_directories("./Resources/database");
    LocalCfg.Manage_IP = {10, 0, 0, 1};
    {
      // Boxes from the previous test would otherwise be compared against this test's.
      std::lock_guard lk(g_box_mutex);
      g_boxes.clear();
    }
    StartupHooks h{};
    h.messagebox_popup = record_box;
    startup_set_hooks(h);
  }
  void TearDown() override {
    // The hooks are cleared so that boxes posted after the test no longer reach record_box.
    startup_set_hooks(StartupHooks{});
    EXPECT_EQ(mem_live_blocks(), blocks_) << "tracked blocks left behind";
  }

  static std::string db_path() { return "./Resources/database/resident.db"; }

  // resident.db holding these (name, room) rows, in order; extra SQL after the table.
  static void make_db(const std::vector<std::pair<std::string, std::string>>& rows,
                      const char* extra = "") {
    // Starting from no file means only the given rows exist, and their rowids follow the order
    // given.
    std::filesystem::remove(db_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE resident(Name TEXT, RoomNumber TEXT)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // Bound parameters store names with quotes exactly as written.
    sqlite3_prepare_v2(db, "INSERT INTO resident VALUES(?,?)", -1, &st, nullptr);
    for (const auto& [name, room] : rows) {
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, room.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Extra SQL such as a refusing trigger runs after the rows, so the seeded rows are never
    // refused.
    if (*extra) {
      ASSERT_EQ(sqlite3_exec(db, extra, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
  }

  // Every row as "name|room", in rowid order.
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // The read-only open never creates a missing file; "<no db>" then stands in place of any row
    // list a test expects.
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return {"<no db>"};
    }
    sqlite3_exec(
        db, "select Name, RoomNumber from resident order by rowid",
        [](void* arg, int, char** v, char**) {
          static_cast<std::vector<std::string>*>(arg)->push_back(std::string(v[0]) + "|" +
                                                                 v[1]);
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  TestRoot root_;
  uint32_t blocks_ = 0;
};

}  // namespace rstest
