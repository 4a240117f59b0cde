// Alarm reports and acknowledgements, the centre's information messages, the test model,
// the MAC set and the restart, through the receive path on the manual tick.
#include "manage/manage_support.h"

namespace mgmttest {
namespace {

class Alarm : public ManageStation {};

// The sequence counters go out low byte first: 5 becomes 05 00 and 0x0102 becomes 02 01. The door
// report goes to the centre and the tamper report to the guard unit config address, each at the IP
// it was given.
TEST_F(Alarm, ReportsCarryTheirSequenceAndType) {
  ALARM_DOOR_OPEN = 5;
  ALARM_COUNT_DESTROY = 0x0102;
  Send_ALARM(kManageAddr, kManageIp, 8300);
  Send_Destroy_ALARM(kGuardUnitCfg, kGuardUnitCfgIp, 8300);
  drain();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].data,
            station_dgram(B6(kManageAddr), 0x0501, B({0x05, 0x00, 1, 1, 0, 12, 0})));
  EXPECT_EQ(sent_[0].ip, B4(kManageIp));
  EXPECT_EQ(sent_[1].data,
            station_dgram(B6(kGuardUnitCfg), 0x0501, B({0x02, 0x01, 1, 1, 0, 16, 0})));
  EXPECT_EQ(sent_[1].ip, B4(kGuardUnitCfgIp));
}

// The acknowledged sequence 3 matches both counters, but only the door flag is set. When both
// match, no tamper hold starts and nothing is answered.
TEST_F(Alarm, EqualSequencesAcknowledgeTheDoorOnly) {
  ALARM_DOOR_OPEN = 3;
  ALARM_COUNT_DESTROY = 3;
  from_centre(0x0581, B({3, 0}));
  EXPECT_EQ(DoorAlarm_Acked.load(), 1);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
  EXPECT_EQ(TamperAck_Pending.load(), 0);
  EXPECT_TRUE(sent_.empty());
}

// The hold runs 1200 ticks from the first acknowledgement. The repeat at tick 600 does not restart
// it, so the flag is still set at 600+599 = 1199 and clears at 1200; a later acknowledgement then
// starts a full 1200 again.
TEST_F(Alarm, TamperAcknowledgementHoldsTwoMinutesFromTheFirst) {
  ALARM_DOOR_OPEN = 1;
  ALARM_COUNT_DESTROY = 7;
  from_centre(0x0581, B({7, 0}));
  EXPECT_EQ(TamperAlarm_Acked.load(), 1);
  EXPECT_EQ(TamperAck_Pending.load(), 1);
  EXPECT_EQ(DoorAlarm_Acked.load(), 0);
  step(600);
  // The guard station acknowledges again: the hold is not prolonged.
  from_peer(B6(kGuard), B4(kGuardIp), 0x0581, B({7, 0}));
  step(599);
  EXPECT_EQ(TamperAlarm_Acked.load(), 1);
  step(1);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
  EXPECT_EQ(TamperAck_Pending.load(), 0);
  // A new acknowledgement starts a new hold.
  from_centre(0x0581, B({7, 0}));
  EXPECT_EQ(TamperAlarm_Acked.load(), 1);
  step(1200);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
}

// door_alarm_ack_clear_start arms a one-shot of 100 ticks that clears DoorAlarm_Acked: the flag is
// still set at tick 99 and clear at 100.
TEST_F(Alarm, DoorAcknowledgementClearTimerRunsOnceAfterHundredTicks) {
  DoorAlarm_Acked = 1;
  const int id = door_alarm_ack_clear_start();
  ASSERT_GE(id, 0);
  step(99);
  EXPECT_EQ(DoorAlarm_Acked.load(), 1);
  step(1);
  EXPECT_EQ(DoorAlarm_Acked.load(), 0);
  EXPECT_EQ(Get_TimerRunning(id), -1) << "a one-shot frees its slot";
  // No free timer: nothing starts and the flag stays.
  std::vector<int> taken;
  // Takes timers until Create_Timer returns a negative value, so the next start finds no slot;
  // they are all released at the end.
  for (int t; (t = Create_Timer(10, Reset_DoorAlarm_Acked, 0)) >= 0;) taken.push_back(t);
  DoorAlarm_Acked = 1;
  EXPECT_EQ(door_alarm_ack_clear_start(), -1);
  step(100);
  EXPECT_EQ(DoorAlarm_Acked.load(), 1);
  for (int t : taken) Destroy_Timer(t);
}

// Destroying the hold timer and calling Reset_Destroy_alarm clears both tamper flags at once. With
// the timer gone, nothing changes over the next 1300 ticks.
TEST_F(Alarm, TamperRestoredClearsAtOnce) {
  ALARM_COUNT_DESTROY = 2;
  from_centre(0x0581, B({2, 0}));
  int id = Reset_Destroy_alarm_timer_id.load();
  ASSERT_GE(id, 0);
  // What the tamper switch does when it is restored.
  Destroy_Timer(id);
  Reset_Destroy_alarm();
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
  EXPECT_EQ(TamperAck_Pending.load(), 0);
  step(1300);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
}

// Each of the first five messages fails one check (sequence, sender kind, sender IP, length,
// command), and none sets a flag. The guard unit's matching acknowledgement is accepted, without a
// reply.
TEST_F(Alarm, WrongSequenceOrSenderChangesNothing) {
  ALARM_DOOR_OPEN = 4;
  ALARM_COUNT_DESTROY = 9;
  from_centre(0x0581, B({5, 0}));
  from_unit(0x0581, B({4, 0}));                                 // an indoor unit
  from_peer(B6(kManageAddr), B({10, 9, 9, 9}), 0x0581, B({4, 0}));  // not the centre
  from_centre(0x0581, B({4}));                                  // cut short
  from_centre(0x0501, B({4, 0, 1, 1, 0, 12, 0}));               // not taken
  EXPECT_EQ(DoorAlarm_Acked.load(), 0);
  EXPECT_EQ(TamperAlarm_Acked.load(), 0);
  from_peer(B6(kGuardUnit), B4(kGuardUnitIp), 0x0581, B({4, 0}));
  EXPECT_EQ(DoorAlarm_Acked.load(), 1);
  EXPECT_TRUE(sent_.empty());
}

// ---- information messages -----------------------------------------------------------------

class Info : public ManageStation {
 protected:
  // COM_INFO data: byte 0, message id (4), bytes 5-126 unused, then the text.
  static Bytes info(const Bytes& text, uint32_t id = 0x11223344) {
    // The unused bytes are filled with 0xEE. Byte 0 is zero and the id goes low byte first into
    // bytes 1-4, so 0x11223344 becomes 44 33 22 11; the text follows from byte 127.
    Bytes d(127, 0xEE);
    d[0] = 0;
    for (int i = 0; i < 4; ++i) d[1 + i] = static_cast<uint8_t>(id >> (8 * i));
    d.insert(d.end(), text.begin(), text.end());
    return d;
  }
};

// The text is big-endian UCS-2 ended by 00 00: 00 44 00 6F 00 6F 00 72 spells Door. The reply
// echoes the id in the same order, followed by status 1.
TEST_F(Info, TextIsStoredAsGb2312AndAnswered) {
  g_home = true;
  from_centre(0x0601, info(B({0x00, 0x44, 0x00, 0x6F, 0x00, 0x6F, 0x00, 0x72, 0x00, 0x00})));
  EXPECT_EQ(info_file(), "Door");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(B6(kOwnAddr), 0x0681, B({0x44, 0x33, 0x22, 0x11, 1})));
  EXPECT_EQ(sent_[0].ip, B4(kManageIp));
  // The idle screen is rebuilt.
  EXPECT_EQ(events("msg 160").size(), 1u);
}

// A message sent to kEvery is answered to kEvery. This test does not set g_home, and no msg event
// appears.
TEST_F(Info, AnswerKeepsTheDestinationItWasSentTo) {
  from_centre(0x0601, info(B({0x00, 0x41, 0, 0})), kEvery);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].dest(), kEvery);
  EXPECT_TRUE(events("msg").empty());
}

// One parameter case: its printed name, the raw text bytes, and the file contents expected after
// storing.
struct TextCase {
  const char* name;
  Bytes text;  // from data byte 127 to the datagram's end
  std::string stored;
};
// Makes gtest print a case by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class InfoText : public Info, public ::testing::WithParamInterface<TextCase> {};

// Every case starts from an existing message file, so the empty cases show that the file is
// emptied, not left alone. The status byte after the four id bytes must be 1 in every case.
TEST_P(InfoText, Stored) {
  const TextCase& c = GetParam();
  {
    std::ofstream f(root_.working() + "/Resources/Customization/message.txt");
    f << "old message";
  }
  from_centre(0x0601, info(c.text));
  EXPECT_EQ(info_file(), c.stored);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload()[4], 1);
}

// Builds n big-endian UCS-2 units of one character, with an optional 00 00 terminator; (0x4E2D, 1,
// true) gives 4E 2D 00 00.
Bytes ucs2_repeat(uint16_t unit, int n, bool terminated) {
  Bytes b;
  for (int i = 0; i < n; ++i) {
    b.push_back(static_cast<uint8_t>(unit >> 8));
    b.push_back(static_cast<uint8_t>(unit & 0xFF));
  }
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// The two long cases point to a 99-byte limit: 99 single-byte x's fit, while 49 two-byte
// characters take 98 and a fiftieth would need 100. A terminator, the datagram end or an odd
// trailing byte ends the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, InfoText,
    ::testing::Values(
        TextCase{"empty_text_empties_the_file", {0x00, 0x00, 0x00, 0x41}, ""},
        TextCase{"cut_by_the_datagram_end", {0x00, 0x48, 0x00, 0x69}, "Hi"},
        TextCase{"odd_last_byte_ignored", {0x00, 0x48, 0x00, 0x69, 0x00}, "Hi"},
        TextCase{"only_one_byte_of_text", {0x00}, ""},
        TextCase{"no_text_at_all", {}, ""},
        // U+4E2D is D6 D0 in GB2312: 60 of them are 120 bytes, cut to 49 whole characters.
        TextCase{"long_chinese_cut_whole", ucs2_repeat(0x4E2D, 60, true),
                 [] {
                   // The expected text is 49 copies of D6 D0, 98 bytes.
                   std::string s;
                   for (int i = 0; i < 49; ++i) s += "\xD6\xD0";
                   return s;
                 }()},
        TextCase{"long_latin_cut_at_99", ucs2_repeat('x', 150, false), std::string(99, 'x')},
        // Letters GB2312 has no place for are left out, the rest is kept (ó is A8 AE).
        TextCase{"polish_letters_left_out",
                 {0x01, 0x41, 0x00, 0xF3, 0x00, 0x64, 0x01, 0x7A, 0x00, 0x00}, "\xA8\xAE" "d"},
        TextCase{"spanish_letter_left_out",
                 {0x00, 0x53, 0x00, 0x65, 0x00, 0xF1, 0x00, 0x6F, 0x00, 0x72, 0x00, 0x00}, "Seor"},
        TextCase{"german_letter_left_out", {0x00, 0x4B, 0x00, 0xF6, 0x00, 0x6C, 0x00, 0x6E},
                 "Kln"}),
    ::testing::PrintToStringParamName());

// A text of which no letter converts (Arabic has no place in GB2312) is not stored as an
// empty message: the last message stays and the centre is answered with a failure.
TEST_F(Info, TextWithNoConvertibleLetterKeepsTheLastMessageAndAnswersZero) {
  {
    std::ofstream f(root_.working() + "/Resources/Customization/message.txt");
    f << "old message";
  }
  // Three Arabic letters U+0627 with a terminator: nothing converts, the old text stays, and the
  // reply carries status 0 after the id.
  from_centre(0x0601, info(ucs2_repeat(0x0627, 3, true)));
  EXPECT_EQ(info_file(), "old message");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload(), B({0x44, 0x33, 0x22, 0x11, 0}));
}

TEST_F(Info, ShortOrForeignMessagesAreDropped) {
  from_centre(0x0601, B({0, 1, 2, 3}));  // no whole id
  from_unit(0x0601, info(B({0x00, 0x41, 0, 0})));
  from_centre(0x0602, info(B({0x00, 0x41, 0, 0})));
  EXPECT_EQ(info_file(), "<none>");
  EXPECT_TRUE(sent_.empty());
}

// With the Customization directory removed, storing fails and the reply carries status 0.
TEST_F(Info, UnwritableFileIsAnsweredWithZero) {
  std::filesystem::remove_all(root_.working() + "/Resources/Customization");
  from_centre(0x0601, info(B({0x00, 0x41, 0, 0})));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload(), B({0x44, 0x33, 0x22, 0x11, 0}));
}

// ucs2_strlen_bytes counts bytes up to a 00 00 unit at an even offset, or up to max rounded down
// to whole units. In 44 00 00 41 00 00 the zeros at offsets 1 and 2 straddle two units, so the
// length is 4; 00 41 00 with max 3 gives 2.
TEST(Ucs2, LengthStopsAtTheTerminatorOrTheEnd) {
  struct {
    Bytes text;
    size_t max;
    size_t want;
  } cases[] = {
      {{0x00, 0x44, 0x00, 0x6F, 0x00, 0x00}, 6, 4},
      {{0x00, 0x00, 0x00, 0x41}, 4, 0},
      {{0x44, 0x00, 0x00, 0x41, 0x00, 0x00}, 6, 4},  // a zero byte alone is no terminator
      {{0x00, 0x41, 0x00, 0x42}, 4, 4},
      {{0x00, 0x41, 0x00}, 3, 2},
      {{0x00}, 1, 0},
      {{}, 0, 0},
  };
  for (auto& c : cases) EXPECT_EQ(ucs2_strlen_bytes(c.text.data(), c.max), c.want);
}

// ---- test model ---------------------------------------------------------------------------

const Bytes kTool = {0x32, 0x01, 0x02, 0x00, 0x03, 0x00};  // a test tool as station 3
const Bytes kToolIp = {10, 3, 0, 16};

// ask sends 0x0101 with a leave flag (0 enters, 1 leaves) followed by the six-byte tag. mac_set
// sends 0x0105 with the MAC bytes, by default to our own address. replies counts the 0x0181
// answers.
class TestModel : public ManageStation {
 protected:
  void ask(int leave, const char* tag = "TELVO*") {
    Bytes d = B({leave});
    d.insert(d.end(), tag, tag + 6);
    from_peer(kTool, kToolIp, 0x0101, d);
  }
  void mac_set(const Bytes& mac, const Bytes& dest = B6(kOwnAddr)) {
    from_peer(kTool, kToolIp, 0x0105, mac, dest);
  }
  size_t replies() const { return sent_cmd(0x0181).size(); }
};

// Entering is answered with an empty 0x0181. The model lasts 300 ticks (still on at 299, off at
// 300), after which the monitor ask is answered normally again.
TEST_F(TestModel, EnterThenLeaveByTime) {
  ask(0);
  EXPECT_EQ(state(), STA_TESTMODEL);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(kTool, 0x0181, {}));
  EXPECT_EQ(sent_[0].ip, kToolIp);
  // Call commands go to the test model's handler, which takes none of them.
  take();
  from(1, COM_MONITORASK, B({2}));
  EXPECT_TRUE(sent_.empty());
  step(299);
  EXPECT_EQ(state(), STA_TESTMODEL);
  step(1);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  from(1, COM_MONITORASK, B({2}));
  EXPECT_EQ(sent_cmd(COM_MONITORREPLY).size(), 1u);
}

// The second enter at tick 200 restarts the 300-tick span, so the model ends at 500 instead of
// 300.
TEST_F(TestModel, SecondEnterRestartsTheThirtySeconds) {
  ask(0);
  step(200);
  ask(0);
  EXPECT_EQ(replies(), 2u);
  step(299);
  EXPECT_EQ(state(), STA_TESTMODEL);
  step(1);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

// Leaving at tick 100 cancels the first timer, which would otherwise fire at tick 300, inside the
// new span. The enter at 200 stays on through 450 and ends at 500.
TEST_F(TestModel, LeaveByCommandAndNoLateExpiry) {
  ask(0);
  step(100);
  ask(1);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  // Enter again: the old timer is gone, the new one runs its full 300 ticks.
  step(100);
  ask(0);
  step(250);
  EXPECT_EQ(state(), STA_TESTMODEL);
  step(50);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

// A wrong tag, or a body too short to hold the tag, is still answered with 0x0181 but does not
// enter the model.
TEST_F(TestModel, WrongTagOrShortAskIsOnlyAnswered) {
  ask(0, "TELVO?");
  from_peer(kTool, kToolIp, 0x0101, B({0, 'T', 'E', 'L'}));
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  EXPECT_EQ(replies(), 2u);
}

// With test_model_tag set in settings.dat, the default tag no longer enters the model.
TEST_F(TestModel, TagIsASetting) {
  {
    std::ofstream f(root_.working() + "/Resources/Customization/settings.dat");
    f << "[settings]\ntest_model_tag=QX81Z0\n";
  }
  ask(0);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  ask(0, "QX81Z0");
  EXPECT_EQ(state(), STA_TESTMODEL);
}

// During a call, enter and leave are answered but leave the state alone, and no expiry follows
// within 400 ticks. The state is set and restored under call_state_lock.
TEST_F(TestModel, DuringACallEnterAndLeaveAreOnlyAnswered) {
  {
    auto lock = call_state_lock();
    Local.Status = STA_CALLING;
  }
  ask(0);
  EXPECT_EQ(state(), STA_CALLING);
  ask(1);
  EXPECT_EQ(state(), STA_CALLING);
  EXPECT_EQ(replies(), 2u);
  step(400);
  EXPECT_EQ(state(), STA_CALLING);
  {
    auto lock = call_state_lock();
    Local.Status = STA_NORMALSTANDBY;
  }
}

// MCU hooks are installed. Each of the first six sets fails one rule: outside the model, sent to
// every station, broadcast MAC, group bit (low bit of the first byte), all zeros, or fewer than
// six bytes. None is answered or written.
TEST_F(TestModel, MacSetOnlyInsideTheModelToOurAddressWithAUsableMac) {
  StartupHooks h{};
  h.mcu_read_mac = mcu_read;
  h.mcu_write_mac = mcu_write;
  startup_set_hooks(h);
  const Bytes mac = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  mac_set(mac);  // outside the test model
  ask(0);
  take();
  mac_set(mac, kEvery);
  mac_set(B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  mac_set(B({0x01, 0x0E, 0xED, 0x12, 0x34, 0x56}));  // group bit
  mac_set(B({0, 0, 0, 0, 0, 0}));
  mac_set(B({0x00, 0x0E, 0xED}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(events("mcu_write_mac").empty());
  EXPECT_EQ(B6(LocalCfg.Mac_Addr.data()), B6(kOwnMac));

  mac_set(mac);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(kTool, 0x0185, mac));
  ASSERT_EQ(events("mcu_write_mac").size(), 1u);
  EXPECT_EQ(events("mcu_write_mac")[0].what, "mcu_write_mac 000eed123456");
  // Read back from the MCU into the record, and saved.
  EXPECT_EQ(B6(LocalCfg.Mac_Addr.data()), mac);
  std::ifstream f(root_.working() + "/config.ini", std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(f)), {});
  // The saved config.ini image must be 1264 bytes long, with the new MAC at bytes 8 to 13.
  ASSERT_EQ(img.size(), 1264u);
  EXPECT_EQ(Bytes(img.begin() + 8, img.begin() + 14), mac);
}

// The MAC set belongs to the address that opened the test model, even while another
// station's enter command keeps it open.
TEST_F(TestModel, MacSetOnlyFromTheAddressThatOpenedTheModel) {
  StartupHooks h{};
  h.mcu_read_mac = mcu_read;
  h.mcu_write_mac = mcu_write;
  startup_set_hooks(h);
  const Bytes other = {0x32, 0x01, 0x02, 0x00, 0x04, 0x00};  // station 4
  const Bytes other_ip = {10, 3, 0, 24};
  ask(0);
  Bytes enter = B({0});
  enter.insert(enter.end(), {'T', 'E', 'L', 'V', 'O', '*'});
  from_peer(other, other_ip, 0x0101, enter);
  ASSERT_EQ(state(), STA_TESTMODEL);
  take();
  const Bytes mac = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  from_peer(other, other_ip, 0x0105, mac);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(events("mcu_write_mac").empty());
  EXPECT_EQ(B6(LocalCfg.Mac_Addr.data()), B6(kOwnMac));
  mac_set(mac);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].data, station_dgram(kTool, 0x0185, mac));
  EXPECT_EQ(B6(LocalCfg.Mac_Addr.data()), mac);
}

// This test installs no MCU hooks, and the set is neither answered nor applied.
TEST_F(TestModel, MacSetWithoutAnMcuLinkIsNotAnswered) {
  ask(0);
  take();
  mac_set(B({0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(B6(LocalCfg.Mac_Addr.data()), B6(kOwnMac));
}

// A restart from the tool or from a unit is ignored. From the centre it reboots even during a call
// and sends nothing.
TEST_F(TestModel, RestartOnlyFromTheCentreInAnyState) {
  from_peer(kTool, kToolIp, 0x0106, {});
  from_unit(0x0106, {});
  EXPECT_EQ(g_reboots.load(), 0);
  {
    auto lock = call_state_lock();
    Local.Status = STA_CALLING;
  }
  from_centre(0x0106, {});
  EXPECT_EQ(g_reboots.load(), 1);
  EXPECT_TRUE(sent_.empty());
  {
    auto lock = call_state_lock();
    Local.Status = STA_NORMALSTANDBY;
  }
}

// A 0x0181 from a peer and the unknown 0x0177 send nothing and leave the state as it was.
TEST_F(TestModel, OtherCodesOnlyLog) {
  from_peer(kTool, kToolIp, 0x0181, {});
  from_peer(kTool, kToolIp, 0x0177, B({1, 2}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
}

}  // namespace
}  // namespace mgmttest
