// Fixture of the card screen tests: the screen rig on a temporary "card.db", the card
// family's delete-all notice recorded, and readers of the store, the shown textboxes, the
// boxes and the card notices call control received.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "access/access_ops.h"
#include "access/card.h"
#include "access/card_xfer.h"
#include "gui/form.h"
#include "gui/photo.h"
#include "gui/textbox.h"
#include "gui/widget.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/local_config.h"
#include "runtime/qv_list.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace cardtest {


struct DeleteAllSent {
  std::vector<uint8_t> addr, ip;
  int port;
  uint8_t type;
};
inline std::mutex g_mu;
inline std::vector<DeleteAllSent> g_delete_all;

inline const ACCESS_OPS_T kOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    [](const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t type) {
      std::lock_guard lk(g_mu);
      g_delete_all.push_back({{addr, addr + 6}, {ip, ip + 4}, port, type});
    },
    [](int) {}};

// A textbox of the current form: its text and whether it is shown.
struct Shown {
  std::string text;
  bool visible;
  bool operator==(const Shown&) const = default;
};

class CardScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dates are stored as local dates: the tests fix the zone, whatever the machine's is.
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_tz_ = tz;
    set_zone("UTC0");
    ScreenRig::factory_config();
    LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};  // building 01, unit 1, station 1
    LocalCfg.LiftCtrl_Off = 1;
    LocalCfg.KeyTone_Off = 1;
    reset_stand_ins();
    {
      std::lock_guard lk(g_mu);
      g_delete_all.clear();
    }
    namespace fs = std::filesystem;
    fs::create_directories(rig_.working() + "/Resources/database");
    fs::copy_file(fs::path(PACK_DIR) / "database" / "card.db", db_path());
    access_ops_set(&kOps);
  }
  void TearDown() override {
    // A copy a test started on the real sender ends before the next test (and the program).
    EXPECT_TRUE(tcp_client_wait_idle(30000)) << "a card copy still runs";
    rig_.stop();
    access_ops_set(nullptr);
    card_copy_set_sender(nullptr);
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // Only while no window thread runs: the zone is read by every local-time call.
  static void set_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

  std::string db_path() const { return rig_.working() + "/Resources/database/card.db"; }
  void sql(const std::string& text) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &c), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(c, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(c);
  }
  void store(uint32_t id, int type) {
    sql("INSERT INTO card VALUES(" + std::to_string(id) + "," + std::to_string(type) +
        ",'x','0',9999,'0000000000000000000','2026-12-01','1970-01-01','not set')");
  }
  // Resident cards first..last.
  void store_range(int first, int last) {
    sql("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
        " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) +
        ") INSERT INTO card SELECT i, 1, 'resident', '0', 9999, '0000000000000000000', "
        "'2026-12-01', '1970-01-01', 'not set' FROM n");
  }
  std::vector<std::string> row(uint32_t id) {
    std::vector<std::string> out;
    sqlite3* c = nullptr;
    sqlite3_open(db_path().c_str(), &c);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c, "SELECT * FROM card WHERE ID = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
  }
  int64_t count() {
    sqlite3* c = nullptr;
    sqlite3_open(db_path().c_str(), &c);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(c, "SELECT count(*) FROM card", -1, &st, nullptr);
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(c);
    return n;
  }

  // Starts the window thread and opens the window, as the menu above it would.
  void open(const char* name) {
    rig_.start(all_stand_ins());
    goto_window_by_name(name);
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), name);
  }
  // The textboxes of the shown form under its title band, in drawing order (read while the
  // window thread waits).
  std::vector<Shown> textboxes() {
    std::vector<Shown> out;
    if (this_form == nullptr) return out;
    for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(this_form->widgets->head); n; n = n->next) {
      if (static_cast<WIDGET_HEAD_T*>(n->data)->type != WIDGET_TEXTBOX) continue;
      const auto* t = static_cast<TEXTBOX_T*>(n->data);
      if (t->top == 0 && t->bottom == 40 && t->left == 0 && t->right == 480) continue;
      out.push_back({t->label->text ? t->label->text : "", t->visible > 0});
    }
    return out;
  }
  // One box with this text, closed by its time-out.
  void expect_box(int text_id, unsigned ticks = 25) {
    ASSERT_TRUE(rig_.wait_box()) << text_id;
    EXPECT_TRUE(rig_.box_shows(12, text_id)) << "expected box " << text_id;
    ASSERT_TRUE(rig_.close_box_by_ticks(ticks));
  }
  // A yes/no box with this text, answered with the key.
  void answer_box(int text_id, char key) {
    ASSERT_TRUE(rig_.wait_box()) << text_id;
    EXPECT_TRUE(rig_.box_shows(12, text_id)) << "expected question " << text_id;
    rig_.key(key);
  }
  std::vector<std::vector<uint8_t>> card_notices(uint8_t kind) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : rig_.talkback_requests())
      if (!r.empty() && r[0] == kind) out.push_back(r);
    return out;
  }

  ScreenRig rig_;
  bool had_tz_ = false;
  std::string saved_tz_;
};

inline std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

}  // namespace cardtest
