// A card at the idle screen through the real window thread, the real access decision and
// the card store shipped in the resource pack: the box the screen shows, the lock and the
// unlock report queued for call control.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card.h"
#include "menugui/menugui.h"
#include "runtime/local_config.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

// Counts unlock calls. It is atomic because the window thread makes the call while the test reads
// it.
std::atomic<int> g_unlocks{0};
// Only the unlock entry and the last entry are set; the other entries stay null.
const ACCESS_OPS_T kOps = {
    nullptr, nullptr, [] { g_unlocks.fetch_add(1); }, nullptr, nullptr, nullptr, [](int) {}};

class CardAtTheDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    reset_stand_ins();
    g_unlocks = 0;
    namespace fs = std::filesystem;
    fs::create_directories(rig_.working() + "/Resources/database");
    // Each test works on its own copy of the shipped store, inside the rig's working directory.
    fs::copy_file(fs::path(PACK_DIR) / "database" / "card.db",
                  rig_.working() + "/Resources/database/card.db");
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open((rig_.working() + "/Resources/database/card.db").c_str(), &c),
              SQLITE_OK);
    // 2712847316 is 0xA1B2C3D4, the first card in the test's cases, so only that card is stored.
    ASSERT_EQ(sqlite3_exec(c,
                           "INSERT INTO card VALUES(2712847316,1,'resident','0',9999,"
                           "'0000000000000000000','2026-12-01','1970-01-01','not set')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(c);
    SCREEN_HOOKS_T h{};
    // Cards then reach the real access decision.
    h.card_access = card_access;
    screen_set_hooks(h);
    access_ops_set(&kOps);
  }
  void TearDown() override {
    // The window thread is stopped before its hooks and ops are cleared.
    rig_.stop();
    screen_set_hooks(SCREEN_HOOKS_T{});
    access_ops_set(nullptr);
  }
  ScreenRig rig_;
};

TEST_F(CardAtTheDoor, StoredCardOpensAndUnknownCardIsRefused) {
  struct {
    uint32_t number;
    int text;
    int unlocks;
    int32_t flag;
  } cases[] = {{0xA1B2C3D4, 7, 1, 1}, {0x01020304, 9, 0, 0}};
  rig_.start(all_stand_ins());
  for (auto& c : cases) {
    g_unlocks = 0;
    rig_.card(1, c.number);
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, c.text)) << c.text;
    EXPECT_EQ(g_unlocks.load(), c.unlocks) << c.text;
    const auto reqs = rig_.talkback_requests();
    // Each card queues exactly one request of 42 bytes for call control.
    ASSERT_EQ(reqs.size(), 1u) << c.text;
    ASSERT_EQ(reqs[0].size(), 42u);
    EXPECT_EQ(reqs[0][0], 5);  // MSG_CARD_UNLOCK
    // Bytes 2-5 hold the card number, big-endian.
    EXPECT_EQ(std::vector<uint8_t>(reqs[0].begin() + 2, reqs[0].begin() + 6),
              (std::vector<uint8_t>{uint8_t(c.number >> 24), uint8_t(c.number >> 16),
                                    uint8_t(c.number >> 8), uint8_t(c.number)}));
    int32_t flag;
    // The flag is a 4-byte value at offset 38, read in host byte order.
    std::memcpy(&flag, reqs[0].data() + 2 + 36, 4);
    EXPECT_EQ(flag, c.flag) << c.text;
    // The box closes by its time-out after 21 ticks, and the screen returns to the home window.
    ASSERT_TRUE(rig_.close_box_by_ticks(21));
    EXPECT_STREQ(rig_.window_name(), "win_home");
  }
}

}  // namespace
