// The building-and-unit and room fields of the calling and talking windows, rule by rule.
#include <gtest/gtest.h>

#include <string>

#include "gui/font.h"
#include "menugui/call_text.h"

namespace {

const uint8_t kUnitStationAddr[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};  // bldg 01, unit 2
const uint8_t kGateAddr[6] = {0x13, 0x00, 0x00, 0x00, 0x01, 0x00};
const uint8_t kPeer[6] = {'a', 0x12, 0x03, 0x05, 0x07, 0x01};        // bldg 12 unit 3, 05 07
const uint8_t kVillaPeer[6] = {'a', 0x00, 0x00, 0x01, 0x02, 0x01};   // no building, no unit

// One table row: the values copied into CALL_TEXT_IN_T, then the expected unit text and font and
// the expected room text.
struct Case {
  const char* name;
  const char* number;
  uint8_t addr_kind;
  uint8_t device;
  uint8_t dial_mode;
  const uint8_t* peer;
  bool monitor_call;
  const char* unit;        // expected unit text ("id294" for the villa text id)
  uint16_t unit_font;
  const char* room;
};

// Looks up the villa phrase through a 20-byte buffer and returns it as a std::string.
std::string villa() {
  char id[20];
  return text_id_string(kTextVilla, id);
}

CALL_TEXT_IN_T input(const Case& c) {
  // Value-initialisation zeroes every field not set below.
  CALL_TEXT_IN_T in{};
  in.number = c.number;
  in.addr_kind = c.addr_kind;
  in.device_tpye = c.device;
  in.dial_mode = c.dial_mode;
  // Every case uses either device '2' or device 0x13, so the 0x13 cases run with the gate's own
  // address.
  in.self_addr = c.device == '2' ? kUnitStationAddr : kGateAddr;
  // Every case shares this short code, and the short-code cases expect unit "123", its first three
  // digits.
  in.shortcode = "1234567";
  in.peer_addr = c.peer;
  in.monitor_call = c.monitor_call;
  return in;
}

// Any other expected text passes through unchanged, so only the marker depends on the current text
// table.
std::string want(const char* text) { return std::string(text) == "id294" ? villa() : text; }

class CallingFieldsTest : public ::testing::TestWithParam<Case> {};
class TalkingFieldsTest : public ::testing::TestWithParam<Case> {};

TEST_P(CallingFieldsTest, Apply) {
  const Case& c = GetParam();
  CALL_FIELD_T unit{}, room{};
  call_unit_text(input(c), &unit);
  call_room_text(input(c), &room);
  EXPECT_EQ(unit.text, want(c.unit));
  EXPECT_EQ(unit.font, c.unit_font);
  EXPECT_EQ(room.text, std::string(c.room));
  EXPECT_EQ(room.font, FONT_24);
}

// Runs the same rows through the talking-window functions, but does not check the room font here.
TEST_P(TalkingFieldsTest, Apply) {
  const Case& c = GetParam();
  CALL_FIELD_T unit{}, room{};
  speaking_unit_text(input(c), &unit);
  speaking_room_text(input(c), &room);
  EXPECT_EQ(unit.text, want(c.unit));
  EXPECT_EQ(unit.font, c.unit_font);
  EXPECT_EQ(room.text, std::string(c.room));
}

constexpr uint16_t kDigits = FONT_24;
constexpr uint16_t kPhrase = FONT_PHRASE_24;

// On a gate, a seven-digit number gives its first three digits to the unit and its last four to
// the room. For example, "1230503" gives "123" and "0503", while "0000812", with no building,
// gives the villa phrase in the phrase font and "0812".
INSTANTIATE_TEST_SUITE_P(
    Rules, CallingFieldsTest,
    ::testing::Values(
        Case{"RoomOnAUnitStation", "0101", 0, '2', 11, nullptr, false, "012", kDigits, "0101"},
        Case{"ShortCodeOnAUnitStation", "456", 0, '2', 10, nullptr, false, "123", kDigits, "456"},
        Case{"ShortCodeTransfer", "1230456", 2, '2', 11, nullptr, false, "123", kDigits, "456"},
        Case{"TransferToAVillaOnAGate", "0503", 1, 0x13, 11, nullptr, false, "id294", kPhrase,
             "0503"},
        Case{"TransferOnAGate", "1230503", 1, 0x13, 11, nullptr, false, "123", kDigits, "0503"},
        Case{"GateByShortCode", "7654321", 0, 0x13, 10, nullptr, false, "765", kDigits, "4321"},
        Case{"GateToAVilla", "0000812", 0, 0x13, 11, nullptr, false, "id294", kPhrase, "0812"},
        Case{"GateToABuilding", "1230503", 0, 0x13, 11, nullptr, false, "123", kDigits, "0503"}),
    [](const auto& info) { return std::string(info.param.name); });

// With monitor_call set and an empty number, the room comes from bytes 3 and 4 of the peer: kPeer
// gives "0507" and kVillaPeer gives "0102".
INSTANTIATE_TEST_SUITE_P(
    Rules, TalkingFieldsTest,
    ::testing::Values(
        Case{"TalkAfterRoomCall", "0503", 0, '2', 11, kPeer, false, "012", kDigits, "0503"},
        Case{"TalkWithMonitorOnAUnitStation", "", 0, '2', 11, kPeer, true, "012", kDigits,
             "0507"},
        Case{"TalkWithMonitorOnAGate", "", 0, 0x13, 11, kPeer, true, "123", kDigits, "0507"},
        Case{"TalkWithAMonitoringVilla", "", 0, 0x13, 11, kVillaPeer, true, "id294", kPhrase,
             "0102"},
        Case{"TalkOnAGateWithAVilla", "0000812", 0, 0x13, 11, kVillaPeer, false, "id294",
             kPhrase, "0812"},
        Case{"TalkOnAGateWithABuilding", "1230507", 0, 0x13, 11, kPeer, false, "123", kDigits,
             "0507"},
        Case{"TalkAfterShortCodeTransfer", "1230456", 2, 0x13, 11, kPeer, false, "123", kDigits,
             "0507"},
        Case{"TalkByShortCodeOnAUnitStation", "456", 0, '2', 10, kPeer, false, "123", kDigits,
             "456"}),
    [](const auto& info) { return std::string(info.param.name); });

// The management code and a null number both map to 0, and digits are read as decimal, so "0503"
// loses its leading zero.
TEST(CallNumber, ManagementCallIsZero) {
  EXPECT_EQ(call_number_value("CALLMG"), 0);
  EXPECT_EQ(call_number_value("0503"), 503);
  EXPECT_EQ(call_number_value(nullptr), 0);
}

}  // namespace
