// The access decision over every kind of stored card and both switches, the door opening
// and the fee prompts.
#include "access/access_control.h"
#include "access_test_support.h"
#include "runtime/win_msg.h"

namespace {

using AccessControl = CardStoreTest;

constexpr const char* kDeny = "./Resources/audio/deny.pcm";
constexpr const char* kCardOk = "./Resources/audio/1-1.pcm.alaw";
constexpr const char* kAccept = "./Resources/audio/accept.pcm";

// Covers 24 cases: no stored card (-1) and types 0, 1, 2, 3 and 5, each with the patrol switch off
// or on and the key tone muted or not.
TEST_F(AccessControl, DecisionOverCardTypesAndSwitches) {
  // Read big-endian, the four bytes give 0x00ABCDEF, which is 11259375, the id of the stored row.
  const uint8_t card[4] = {0x00, 0xAB, 0xCD, 0xEF};
  const std::vector<uint8_t> floor12 = {0, 0, 0x08, 0, 0, 0, 0, 0, 0};
  for (int stored : {-1, 0, 1, 2, 3, 5}) {
    for (uint8_t patrol_off : {0, 1}) {
      for (uint8_t mute : {0, 1}) {
        const std::string what = "type " + std::to_string(stored) + " patrol_off " +
                                 std::to_string(patrol_off) + " mute " + std::to_string(mute);
        sql("DELETE FROM card");
        // An expiry date long past never refuses a card.
        if (stored >= 0)
          sql("INSERT INTO card VALUES(11259375," + std::to_string(stored) +
              ",'x','0',12,'1000008000000000000','2016-01-05','2000-01-01','not set')");
        {
          auto lock = localcfg_lock();
          LocalCfg.PatrolCard_Off = patrol_off;
          LocalCfg.KeyTone_Off = mute;
        }
        ops_.reset();
        const bool user = stored == 1 || stored == 3;
        const bool patrol_opens = stored == 2 && patrol_off == 0;
        const bool opens = user || patrol_opens;
        // A refusal returns 1 for a patrol card and 2 otherwise: type 2 with patrol_off 1 gives 1,
        // while no card or type 0 or 5 gives 2.
        const int want = opens ? 0 : (stored == 2 ? 1 : 2);
        EXPECT_EQ(access_control(0x01, card), want) << what;

        // Every decision posts exactly one 42-byte message of type 2: byte 0 is 5, bytes 2 to 5
        // the card, and the 32-bit flag at offset 38 (2 + 36), read in host byte order, is 1 only
        // when the door opened.
        auto p = posted();
        ASSERT_EQ(p.size(), 1u) << what;
        EXPECT_EQ(p[0].type, 2u) << what;
        ASSERT_EQ(p[0].bytes.size(), 42u) << what;
        EXPECT_EQ(p[0].bytes[0], 5) << what;
        EXPECT_EQ(std::vector<uint8_t>(p[0].bytes.begin() + 2, p[0].bytes.begin() + 6),
                  std::vector<uint8_t>(card, card + 4))
            << what;
        int32_t flag;
        std::memcpy(&flag, p[0].bytes.data() + 2 + 36, 4);
        EXPECT_EQ(flag, opens ? 1 : 0) << what;

        std::vector<std::string> prompts;
        std::vector<int> sleeps;
        // Muted, nothing plays and nothing waits; an opening plays the card tone and the accept
        // tone with one pause, 500 ms for a user card and 200 ms for a patrol card.
        if (!mute) {
          if (opens) {
            prompts = {kCardOk, kAccept};
            sleeps = {user ? 500 : 200};
          } else {
            prompts = {kDeny};
          }
        }
        EXPECT_EQ(ops_.prompts, prompts) << what;
        EXPECT_EQ(ops_.sleeps, sleeps) << what;
        EXPECT_EQ(ops_.unlocks, opens ? 1 : 0) << what;
        EXPECT_EQ(ops_.held_open_clears, opens ? 1 : 0) << what;
        EXPECT_TRUE(ops_.boxes.empty()) << what;
        if (!opens) {
          EXPECT_TRUE(ops_.lifts.empty()) << what;
        } else {
          // An opening calls the lift once with all 0 and control 2; a user card passes its stored
          // floor 12 and a nine-byte bitmap, a patrol card floor 9999 and no bitmap.
          ASSERT_EQ(ops_.lifts.size(), 1u) << what;
          const auto& l = ops_.lifts[0];
          EXPECT_EQ(l.all, 0) << what;
          EXPECT_EQ(l.control, 2) << what;
          if (user) {
            EXPECT_EQ(l.floor, 12) << what;
            ASSERT_TRUE(l.has_bitmap) << what;
            EXPECT_EQ(l.bitmap, floor12) << what;
          } else {
            EXPECT_EQ(l.floor, 9999) << what;
            EXPECT_FALSE(l.has_bitmap) << what;
          }
        }
      }
    }
  }
}

// An authority text of zeros still calls the lift, with the card's floor 3 and nine zero bytes as
// the bitmap.
TEST_F(AccessControl, ACardWithoutLiftAuthorityCallsTheLiftWithAnEmptyBitmap) {
  sql("INSERT INTO card VALUES(5,1,'x','0',3,'0000000000000000000','2016-01-05','1970-01-01',"
      "'not set')");
  const uint8_t card[4] = {0, 0, 0, 5};
  EXPECT_EQ(access_control(0, card), 0);
  ASSERT_EQ(ops_.lifts.size(), 1u);
  EXPECT_EQ(ops_.lifts[0].floor, 3);
  EXPECT_EQ(ops_.lifts[0].bitmap, std::vector<uint8_t>(9, 0));
}

TEST_F(AccessControl, EventCode255IsRefusedWithItsBoxAndNoReport) {
  const uint8_t card[4] = {1, 2, 3, 4};
  for (uint8_t mute : {0, 1}) {
    {
      auto lock = localcfg_lock();
      LocalCfg.KeyTone_Off = mute;
    }
    ops_.reset();
    // Event 255 gives -2 with text box 189, the deny tone unless muted, no unlock and nothing
    // posted.
    EXPECT_EQ(access_control(255, card), -2);
    EXPECT_EQ(ops_.boxes, std::vector<int>{189});
    EXPECT_EQ(ops_.prompts, mute ? std::vector<std::string>{} : std::vector<std::string>{kDeny});
    EXPECT_EQ(ops_.unlocks, 0);
    EXPECT_TRUE(posted().empty());
  }
}

TEST_F(AccessControl, WindowMessageIsTakenApart) {
  store(0x01020304, 1);
  // Byte 0 is the event code and bytes 1 to 4 the card, here the stored user card 0x01020304.
  uint8_t payload[5] = {7, 1, 2, 3, 4};
  qv_msg msg{};
  msg.type = MSG_CARD;
  msg.length = 5;
  msg.buf = payload;
  uint8_t event = 0, card[4] = {};
  EXPECT_EQ(card_msg_parse(&msg, &event, card), 0);
  EXPECT_EQ(event, 7);
  EXPECT_EQ(std::vector<uint8_t>(card, card + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  msg.type = MSG_KEY;
  EXPECT_EQ(card_msg_parse(&msg, &event, card), -1);
  msg.type = MSG_CARD;
  msg.length = 4;
  EXPECT_EQ(card_msg_parse(&msg, &event, card), -1);
  // Only the five-byte call opens, hence one unlock in all.
  EXPECT_EQ(card_access(payload, 4), -1);
  EXPECT_EQ(card_access(payload, 5), 0);
  EXPECT_EQ(ops_.unlocks, 1);
}

TEST_F(AccessControl, DoorOpenAndFeePrompts) {
  struct Case {
    uint8_t mute, language;
    std::vector<std::string> prompts;
  } cases[] = {
      {0, 0,
       {kAccept, "./Resources/audio/fee_notify_en.pcm.alaw",
        "./Resources/audio/fee_overdue_en.pcm.alaw"}},
      {0, 6,
       {kAccept, "./Resources/audio/fee_notify_ch.pcm.alaw",
        "./Resources/audio/fee_overdue_ch.pcm.alaw"}},
      {1, 6, {}},
  };
  // Language 0 picks the _en fee files and 6 the _ch files; muted, all three calls stay silent but
  // the door still unlocks once.
  for (const Case& c : cases) {
    {
      auto lock = localcfg_lock();
      LocalCfg.KeyTone_Off = c.mute;
      LocalCfg.Language = c.language;
    }
    ops_.reset();
    Door_Open();
    fee_indicate_audio_notify();
    fee_overdue_audio_notify();
    EXPECT_EQ(ops_.prompts, c.prompts);
    EXPECT_EQ(ops_.unlocks, 1);
    EXPECT_EQ(ops_.held_open_clears, 1);
  }
  // Without a lock installed the door operation still plays its prompt and does not fail.
  access_ops_set(nullptr);
  Door_Open();
}

}  // namespace
