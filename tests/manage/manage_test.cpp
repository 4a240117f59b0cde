// The management family through the receive path: the address probe, versions, time in
// both directions, the presence and MAC queries and the dialing mode, with the station's
// answers compared byte for byte with datagrams written from the tables.
#include "manage/manage_support.h"

#include "runtime/version_text.h"

namespace mgmttest {
namespace {

// Every test here starts from ManageStation's set-up: own MAC kOwnMac, dialing mode 11, no MAC
// held by the MCU, the family registered and the clock frozen at 2020-06-15 10:00:00 UTC.
class Manage : public ManageStation {};

// The ask goes to the centre's address code and IPv4 on port 8300 with data 01 00. The later
// step(100) proves it is sent only once.
TEST_F(Manage, StartUpAsksTheCentreForTheTimeOnce) {
  time_sync_request();
  settle();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x0703, B({0x01, 0x00})));
  EXPECT_EQ(sent_[0].ip, B4(kManageIp));
  EXPECT_EQ(sent_[0].port, 8300);
  step(100);
  EXPECT_EQ(sent_.size(), 1u) << "no repeats";
}

// The 0x0704 block is seven BCD bytes: year within the century, month, day, weekday, hour, minute,
// second. Here 2024-03-09 08:05:07 gives 24 03 09 06 08 05 07, with weekday 6 for the Saturday.
TEST_F(Manage, OwnTimeAnswerCarriesTheBcdBlockWithTheWeekday) {
  freeze(2024, 3, 9, 8, 5, 7);  // a Saturday
  from_unit(0x0703, B({1, 0}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data,
            station_dgram(unit_addr(1), 0x0704, B({0x24, 0x03, 0x09, 0x06, 0x08, 0x05, 0x07})));
  EXPECT_EQ(sent_[0].ip, unit_ip(1));
}

// The 0x0782 answer is 100 bytes: the application text in bytes 0 to 49 and the MCU text from byte
// 50, each zero padded. With Mcu_Version 23 and date {19,3,7}, the MCU half reads V2.3_20190307.
TEST_F(Manage, VersionAnswerHoldsBothTextsZeroPadded) {
  Local.Mcu_Version = 23;
  Local.Card_ReaderType = 0;
  Local.Mcu_Date = {19, 3, 7};
  from_unit(0x0702, {});
  ASSERT_EQ(sent_.size(), 1u);
  Bytes want(100, 0);
  const char app[] = "Vorn02_V2.29_20200610";
  const char mcu[] = "Vorn02_V2.3_20190307";
  std::memcpy(want.data(), app, sizeof app - 1);
  std::memcpy(want.data() + 50, mcu, sizeof mcu - 1);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x0782, want));
}

// A customization.dat with OS_version=X1 puts X1 in place of the Vorn prefix in both texts.
TEST_F(Manage, VersionTextsFollowTheCustomisedPrefixAndTheMcu) {
  {
    std::ofstream f(root_.working() + "/Resources/Customization/customization.dat");
    f << "[version]\nOS_version=X1\n";
  }
  Local.Mcu_Version = 10;
  Local.Card_ReaderType = 13;
  char app[100], mcu[100];
  get_version_strings(app, sizeof app, mcu, sizeof mcu);
  EXPECT_STREQ(app, "X1-02_V2.29_20200610");
  EXPECT_STREQ(mcu, "X1_ID_V10.90_20160422");

  // Traced from these cases, reader type 13 adds _ID and 12 adds _IC. Type 0 adds _MCU only when
  // the date is all zero. An all-zero date gives .90 and 20160422, while a real date gives the
  // version split into digits, so 23 becomes 2.3 and 31 becomes 3.1.
  struct Case {
    uint8_t v, t;
    uint8_t date[3];
    const char* want;
  } cases[] = {
      {10, 13, {0, 0, 0}, "P_ID_V10.90_20160422"},
      {3, 12, {0, 0, 0}, "P_IC_V3.90_20160422"},
      {0, 0, {0, 0, 0}, "P_MCU_V0.90_20160422"},
      {23, 0, {19, 3, 7}, "P_V2.3_20190307"},
      {31, 12, {21, 11, 30}, "P_IC_V3.1_20211130"},
  };
  for (const Case& c : cases) {
    char out[64];
    version_mcu_text("P", c.v, c.t, c.date, out, sizeof out);
    EXPECT_STREQ(out, c.want);
  }
  // A prefix too long for the 50-byte half of the answer is cut, never overrun.
  char small[50];
  // The prefix alone is 80 characters against a 50-byte buffer, so the text stops at 49 characters
  // plus the terminator.
  version_mcu_text(std::string(80, 'L').c_str(), 23, 0, cases[3].date, small, sizeof small);
  EXPECT_EQ(std::strlen(small), 49u);
}

// The 0x0787 answer is the first two data bytes, AB CD, followed by the six-byte own MAC; the
// third byte, 0x99, is not echoed.
TEST_F(Manage, ReadMacEchoesTheTwoBytes) {
  from_unit(0x0707, B({0xAB, 0xCD, 0x99}));
  ASSERT_EQ(sent_.size(), 1u);
  Bytes want = B({0xAB, 0xCD});
  want.insert(want.end(), kOwnMac, kOwnMac + 6);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x0787, want));
}

// Each datagram is shorter than its handler needs: 0x0707 with one byte, 0x0701 with three bytes
// where a MAC takes six, 0x0704 with six BCD bytes instead of seven, and 0x070B with one byte
// instead of two. None is answered, and the clock does not move.
TEST_F(Manage, ShortAsksAreDropped) {
  from_unit(0x0707, B({0xAB}));
  from_peer(B({'a', 1, 2, 5, 3, 1}), B({10, 1, 1, 5}), 0x0701, B({1, 2, 3}));
  from_centre(0x0704, B({0x24, 0x03, 0x09, 0x06, 0x08, 0x05}));
  from_centre(0x070B, B({0}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(clock_text(), "2020-06-15 10:00:00");
}

// ---- address probe -----------------------------------------------------------------------

struct PingCase {
  // One probe case: its printed name, the MAC carried in the ask, the datagram's source IPv4, the
  // destination address code, and the IPv4 the answer must go to.
  const char* name;
  Bytes mac;
  Bytes src_ip;
  Bytes dest;
  Bytes answer_ip;  // empty: no answer
};
// PrintTo makes gtest print only the case name instead of dumping the byte vectors.
void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }

class PingAsk : public ManageStation, public ::testing::WithParamInterface<PingCase> {};

// kAsker is the datagram's source address code, so the station's 0x0781 answer is addressed back
// to it.
const Bytes kAsker = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};  // wants our address
const Bytes kAskerMac = {0x00, 0x0E, 0xED, 0x44, 0x55, 0x66};

TEST_P(PingAsk, AnswersTheHolderQuestion) {
  const PingCase& c = GetParam();
  inject(peer_dgram(kAsker, 0x0701, c.mac, c.dest.data()), c.src_ip);
  if (c.answer_ip.empty()) {
    EXPECT_TRUE(sent_.empty());
    return;
  }
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(kAsker, 0x0781, B6(kOwnMac)));
  EXPECT_EQ(sent_[0].ip, c.answer_ip);
  EXPECT_EQ(sent_[0].port, 8300);
}

// No answer is given to the station's own MAC, to a probe for another address code, or to one sent
// to the all-FF address.
INSTANTIATE_TEST_SUITE_P(
    Probe, PingAsk,
    ::testing::Values(
        PingCase{"own_mac", B6(kOwnMac), {0, 0, 0, 0}, B6(kOwnAddr), {}},
        PingCase{"from_nowhere", kAskerMac, {0, 0, 0, 0}, B6(kOwnAddr), {255, 255, 255, 255}},
        PingCase{"from_our_ipv4", kAskerMac, B4(kOwnIp), B6(kOwnAddr), {255, 255, 255, 255}},
        PingCase{"from_elsewhere", kAskerMac, {10, 1, 1, 5}, B6(kOwnAddr), {10, 1, 1, 5}},
        PingCase{"other_address", kAskerMac, {10, 1, 1, 5}, {0x32, 1, 2, 0, 3, 0}, {}},
        PingCase{"broadcast_probe", kAskerMac, {10, 1, 1, 5}, kEvery, {}}),
    ::testing::PrintToStringParamName());

// With new_room_ip set to its own IPv4, an answer from that IPv4 both counts as answered and
// raises exactly one box event with the conflict text.
TEST_F(Manage, PingAnswerFromOurOwnIpv4ShowsTheConflictAndMarksTheProbe) {
  // The station probes a new address 10.3.0.8 (its own) and a device answers from there.
  new_room_ip.set(kOwnIp);
  ping_answered = 0;
  inject(peer_dgram(B6(kOwnAddr), 0x0781, kAskerMac), B4(kOwnIp));
  EXPECT_EQ(ping_answered.load(), 1);
  ASSERT_EQ(events("box").size(), 1u);
  EXPECT_EQ(events("box")[0].what, "box 11 160 50 -> 1");
}

// Only an answer from the probed IPv4, addressed to the station and carrying a MAC other than its
// own, sets ping_answered. Because the probed IPv4 is not the station's own, no box is shown.
TEST_F(Manage, PingAnswerFromTheProbedAddressOnly) {
  const uint8_t probed[4] = {10, 3, 0, 16};
  const Bytes holder = {0x32, 0x01, 0x02, 0x00, 0x03, 0x00};  // 10.3.0.16
  new_room_ip.set(probed);
  ping_answered = 0;
  // Our own probe coming back, and an answer addressed to someone else: nothing.
  inject(peer_dgram(holder, 0x0781, B6(kOwnMac)), B4(probed));
  inject(peer_dgram(holder, 0x0781, kAskerMac, kEvery.data()), B4(probed));
  EXPECT_EQ(ping_answered.load(), 0);
  inject(peer_dgram(holder, 0x0781, kAskerMac), B4(probed));
  EXPECT_EQ(ping_answered.load(), 1);
  EXPECT_TRUE(events("box").empty());
}

// A 0x0706 sent to an address code whose last three bytes are FF is answered only when the first
// three bytes match the station's own, 32 01 02. A different third byte or first byte gets no
// answer.
TEST_F(Manage, PresenceQueryAnsweredForOwnBuildingAndUnit) {
  struct {
    Bytes dest;
    bool answered;
  } cases[] = {
      {{0x32, 0x01, 0x02, 0xFF, 0xFF, 0xFF}, true},
      {{0x32, 0x01, 0x03, 0xFF, 0xFF, 0xFF}, false},
      {{0x13, 0x01, 0x02, 0xFF, 0xFF, 0xFF}, false},
  };
  for (auto& c : cases) {
    take();
    from_centre(0x0706, {}, c.dest);
    if (!c.answered) {
      EXPECT_TRUE(sent_.empty()) << hex(c.dest.data(), 6);
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x0786, {}));
  }
}

// Send_Ping_Ask puts the probed address code in the header and the station's own MAC in the data,
// and sends it to whatever IPv4 it is given; here that is the broadcast IPv4 from LocalCfg.
TEST_F(Manage, ProbeSenderForCallControl) {
  const uint8_t probed[6] = {0x32, 0x01, 0x02, 0x00, 0x05, 0x00};
  Send_Ping_Ask(probed, LocalCfg.Broadcast_IP.data(), 8300);
  drain();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(B6(probed), 0x0701, B6(kOwnMac)));
  EXPECT_EQ(sent_[0].ip, B({255, 255, 255, 255}));
}

// Send_Ping_Self asks for the station's own address code, so any other device holding that address
// would answer it.
TEST_F(Manage, SelfProbeAsksForTheOwnAddressAndIgnoresItsOwnEcho) {
  Send_Ping_Self();
  drain();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(B6(kOwnAddr), 0x0701, B6(kOwnMac)));
  EXPECT_EQ(sent_[0].ip, B({255, 255, 255, 255}));
  EXPECT_EQ(sent_[0].port, 8300);
  // The probe comes back to the station on the broadcast: its own MAC gets no answer.
  sent_.clear();
  from_peer(B6(kOwnAddr), B4(kOwnIp), 0x0701, B6(kOwnMac));
  EXPECT_TRUE(sent_.empty());
}

// ---- time from the centre -----------------------------------------------------------------

struct TimeCase {
  // One block from the centre: its printed name, the seven BCD bytes, and the clock text expected
  // after handling.
  const char* name;
  Bytes block;
  const char* clock;  // after the answer
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeSync : public ManageStation, public ::testing::WithParamInterface<TimeCase> {};

// With g_home true the UI reports the idle window as shown, so a block that moves the clock
// rebuilds it once through goto 1, while a rejected block causes no goto. The centre's time answer
// is never replied to.
TEST_P(TimeSync, SetsOnlyAValidClock) {
  const TimeCase& c = GetParam();
  g_home = true;
  from_centre(0x0704, c.block);
  EXPECT_EQ(clock_text(), c.clock);
  bool moved = std::string(c.clock) != "2020-06-15 10:00:00";
  // The idle screen is rebuilt to show the new time.
  EXPECT_EQ(events("goto 1").size(), moved ? 1u : 0u);
  EXPECT_TRUE(sent_.empty());
}

// The weekday byte is not checked, so 0xEE still sets the clock. Month 0 or 13, 30 February, 29
// February 2023, a 0x1A nibble, hour 24 and second 60 all leave 2020-06-15 10:00:00.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TimeSync,
    ::testing::Values(
        TimeCase{"good", {0x16, 0x01, 0x01, 0x05, 0x12, 0x30, 0x00}, "2016-01-01 12:30:00"},
        TimeCase{"weekday_not_read", {0x16, 0x01, 0x01, 0xEE, 0x12, 0x30, 0x00},
                 "2016-01-01 12:30:00"},
        TimeCase{"leap_day", {0x24, 0x02, 0x29, 0x04, 0x23, 0x59, 0x59}, "2024-02-29 23:59:59"},
        TimeCase{"month_13", {0x16, 0x13, 0x01, 0x05, 0x12, 0x30, 0x00}, "2020-06-15 10:00:00"},
        TimeCase{"month_0", {0x16, 0x00, 0x01, 0x05, 0x12, 0x30, 0x00}, "2020-06-15 10:00:00"},
        TimeCase{"30_february", {0x16, 0x02, 0x30, 0x05, 0x12, 0x30, 0x00},
                 "2020-06-15 10:00:00"},
        TimeCase{"29_february_2023", {0x23, 0x02, 0x29, 0x05, 0x12, 0x30, 0x00},
                 "2020-06-15 10:00:00"},
        TimeCase{"nibble_1A", {0x16, 0x01, 0x1A, 0x05, 0x12, 0x30, 0x00}, "2020-06-15 10:00:00"},
        TimeCase{"hour_24", {0x16, 0x01, 0x01, 0x05, 0x24, 0x00, 0x00}, "2020-06-15 10:00:00"},
        TimeCase{"second_60", {0x16, 0x01, 0x01, 0x05, 0x12, 0x30, 0x60},
                 "2020-06-15 10:00:00"}),
    ::testing::PrintToStringParamName());

// The clock is set only when both the centre's address code and the centre's IPv4 match; a unit,
// or the centre's code arriving from a unit's IPv4, changes nothing.
TEST_F(Manage, TimeAnswerFromAnyoneButTheCentreLeavesTheClock) {
  const Bytes good = {0x16, 0x01, 0x01, 0x05, 0x12, 0x30, 0x00};
  from_unit(0x0704, good);
  // The centre's address code from another IPv4.
  from_peer(B6(kManageAddr), unit_ip(1), 0x0704, good);
  EXPECT_EQ(clock_text(), "2020-06-15 10:00:00");
  // Not on the idle screen: the clock moves, no screen change.
  from_centre(0x0704, good);
  EXPECT_EQ(clock_text(), "2016-01-01 12:30:00");
  EXPECT_TRUE(events("goto").empty());
}

// ---- dialing mode -------------------------------------------------------------------------

TEST_F(Manage, DialModeFromTheCentre) {
  // The mode follows the two data bytes: {0,1} gives 10, while {1,0} and {0,2} leave 11. Every
  // answer is 0x078B with payload 1, and config.ini, a 1264-byte image, holds the mode at offset
  // 0x079.
  struct {
    Bytes data;
    uint8_t mode;
  } cases[] = {{{0, 1}, 10}, {{1, 0}, 11}, {{0, 2}, 11}};
  for (auto& c : cases) {
    LocalCfg.Dial_Mode = 11;
    take();
    from_centre(0x070B, c.data);
    EXPECT_EQ(LocalCfg.Dial_Mode, c.mode);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].data, station_dgram(B6(kManageAddr), 0x078B, B({1})));
    // What was saved is what is in force.
    std::ifstream f(root_.working() + "/config.ini", std::ios::binary);
    std::string img((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(img.size(), 1264u);
    EXPECT_EQ(static_cast<uint8_t>(img[0x079]), c.mode);
  }
  // A unit may not switch it.
  take();
  from_unit(0x070B, B({0, 1}));
  EXPECT_EQ(LocalCfg.Dial_Mode, 11);
  EXPECT_TRUE(sent_.empty());
}

// failing_write fails every write with ENOSPC, so the config file cannot be saved.
ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// The failed save does not undo the change: the mode in memory is still 10, but the 0x078B
// answer's payload becomes 0 instead of 1.
TEST_F(Manage, DialModeSaveFailureKeepsTheChangeAndSaysSo) {
  file_helper_set_write_fn(failing_write);
  from_centre(0x070B, B({0, 1}));
  file_helper_set_write_fn(nullptr);
  EXPECT_EQ(LocalCfg.Dial_Mode, 10);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload(), B({0}));
}

// 0x0782 is an answer code and 0x0799 is not handled, so neither gets a reply.
TEST_F(Manage, UnknownCodesAnswerNothing) {
  from_unit(0x0782, Bytes(100, 0x41));
  from_unit(0x0799, B({1, 2, 3}));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace mgmttest
