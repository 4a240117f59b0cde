// A station root with the shipped card store, the talkback queue the card answers go to, and
// a recorder for the hooks of the access decision.
#pragma once

#include <sqlite3.h>
#include <sys/msg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/access_ops.h"
#include "access/card.h"
#include "access/card_msg.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "support/scoped_zone.h"
#include "support/test_root.h"

#ifndef PACK_DIR
#error "PACK_DIR names the generated resource pack"
#endif

// One message call control received: its queue type and bytes.
struct Posted {
  uint32_t type;
  std::vector<uint8_t> bytes;
};

// What the access decision asked of the subsystems above it.
struct OpsLog {
  std::mutex mu;
  std::vector<std::string> prompts;
  std::vector<int> boxes;  // text ids
  int unlocks = 0;
  int held_open_clears = 0;
  std::vector<int> sleeps;
  struct Lift {
    int floor, all, control;
    bool has_bitmap;
    std::vector<uint8_t> bitmap;
  };
  std::vector<Lift> lifts;
  std::vector<uint8_t> delete_all_types;

  void reset() {
    std::lock_guard<std::mutex> lk(mu);
    prompts.clear();
    boxes.clear();
    unlocks = held_open_clears = 0;
    sleeps.clear();
    lifts.clear();
    delete_all_types.clear();
  }

  static OpsLog*& current() {
    static OpsLog* log = nullptr;
    return log;
  }
  static const ACCESS_OPS_T* table() {
    static const ACCESS_OPS_T ops = {
        [](const char* f) { with([&](OpsLog& l) { l.prompts.emplace_back(f); }); },
        [](int, int text, int, int) { with([&](OpsLog& l) { l.boxes.push_back(text); }); },
        [] { with([](OpsLog& l) { ++l.unlocks; }); },
        [] { with([](OpsLog& l) { ++l.held_open_clears; }); },
        [](int floor, int all, int control, const uint8_t*, const uint8_t* bitmap) {
          with([&](OpsLog& l) {
            Lift x{floor, all, control, bitmap != nullptr, {}};
            if (bitmap) x.bitmap.assign(bitmap, bitmap + 9);
            l.lifts.push_back(x);
          });
          return 0;
        },
        [](const uint8_t*, const uint8_t*, int, uint8_t type) {
          with([&](OpsLog& l) { l.delete_all_types.push_back(type); });
        },
        [](int ms) { with([&](OpsLog& l) { l.sleeps.push_back(ms); }); },
    };
    return &ops;
  }
  template <class F>
  static void with(F f) {
    OpsLog* l = current();
    if (l == nullptr) return;
    std::lock_guard<std::mutex> lk(l->mu);
    f(*l);
  }
};

// TZ as the program found it (unset: nullopt). Card dates are local dates, and the card
// store's tests run in the zone the run is made in (CI runs them east and west of UTC); a
// test that needs a zone of its own sets it with a ScopedZone.
inline const std::optional<std::string> kZoneOfTheRun = [] {
  const char* tz = std::getenv("TZ");
  return tz ? std::optional<std::string>(tz) : std::nullopt;
}();

// The local date and time of t in the zone in force, "YYYY-MM-DD HH:MM:SS".
inline std::string local_time_text(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

class CardStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem_list_init();
    namespace fs = std::filesystem;
    // The file-system check looks at the program file.
    std::ofstream(root_.working() + "/Vorn") << "program";
    fs::create_directories("./Resources/database");
    const std::string pack_db = std::string(PACK_DIR) + "/database/card.db";
    ASSERT_TRUE(fs::exists(pack_db)) << "the resource pack has no card.db";
    fs::copy_file(pack_db, CARD_DB_PATH, fs::copy_options::overwrite_existing);
    {
      auto lock = localcfg_lock();
      LocalCfg.KeyTone_Off = 0;
      LocalCfg.PatrolCard_Off = 1;
      LocalCfg.Language = 0;
    }
    ASSERT_EQ(talkback_msg_queue_init(), 0);
    reader_ = qv_msg_q_new(kTalkbackMsgKey);
    reader_->id.store(msgget(kTalkbackMsgKey, 0));
    OpsLog::current() = &ops_;
    access_ops_set(OpsLog::table());
    // 2016-01-05 12:00 UTC: 2016-01-05 in every zone from UTC-11 to UTC+11.
    card_set_time_fn([]() -> uint32_t { return 1451952000u + 12 * 3600; });
  }
  void TearDown() override {
    access_ops_set(nullptr);
    OpsLog::current() = nullptr;
    card_set_time_fn(nullptr);
    qv_msg_q_delete(reader_);
    talkback_msg_queue_shutdown();
    const char* tz = std::getenv("TZ");
    EXPECT_EQ(tz ? std::optional<std::string>(tz) : std::nullopt, kZoneOfTheRun)
        << "the test left another zone than the run's";
  }

  // Every message posted to call control since the last call.
  std::vector<Posted> posted() {
    std::vector<Posted> out;
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    while (qv_msg_q_recv_nowait(reader_, m) > 0) {
      const auto* b = static_cast<const uint8_t*>(m->buf);
      out.push_back({m->type, std::vector<uint8_t>(b, b + m->length)});
      m->free_buf(m);
    }
    qv_msg_delete(m);
    return out;
  }

  // Direct SQL on the card store (fixtures and checks), outside the code under test.
  static void sql(const std::string& text) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(CARD_DB_PATH, &c), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(c, text.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << text;
    sqlite3_free(err);
    sqlite3_close(c);
  }
  static std::vector<std::vector<std::string>> rows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    sqlite3* c = nullptr;
    if (sqlite3_open(CARD_DB_PATH, &c) != SQLITE_OK) return out;
    sqlite3_exec(
        c, text.c_str(),
        [](void* a, int n, char** v, char**) {
          std::vector<std::string> r;
          for (int i = 0; i < n; ++i) r.emplace_back(v[i] ? v[i] : "NULL");
          static_cast<decltype(out)*>(a)->push_back(r);
          return 0;
        },
        &out, nullptr);
    sqlite3_close(c);
    return out;
  }
  // A stored card as the station stores them.
  static void store(uint32_t id, int type, int floor = 9999,
                    const std::string& auth = "0000000000000000000") {
    sql("INSERT INTO card VALUES(" + std::to_string(id) + "," + std::to_string(type) +
        ",'x','0'," + std::to_string(floor) + ",'" + auth +
        "','2016-01-05','1970-01-01','not set')");
  }

  TestRoot root_;
  qv_msg_q* reader_ = nullptr;
  OpsLog ops_;
};

// The 52-byte answer: the given leading bytes, zero after them.
inline std::vector<uint8_t> padded52(std::initializer_list<uint8_t> head) {
  std::vector<uint8_t> v(head);
  v.resize(52, 0);
  return v;
}
