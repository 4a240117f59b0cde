// Requests to call control through the talkback queue: the one-at-a-time card reports and
// call records with their repeat timers, the resident-password ask, the address probe, the
// card worker's answers and the malformed requests.
#include <filesystem>
#include <thread>

#include "call_test_support.h"

namespace {

using namespace calltest;

// A card event record as the card worker builds it: number 0A0B0C0D, type, lift flag and
// floor bitmap, result flag.
Bytes card_request(uint8_t kind, uint32_t type, uint8_t lift, int32_t result) {
  Bytes r(2 + 40, 0);
  r[0] = kind;
  r[1] = 42;
  uint8_t* info = r.data() + 2;
  info[0] = 0x0A;
  info[1] = 0x0B;
  info[2] = 0x0C;
  info[3] = 0x0D;
  std::memcpy(info + 4, &type, 4);
  info[16] = lift;
  for (int i = 0; i < 9; ++i) info[17 + i] = static_cast<uint8_t>(0xF0 + i);
  std::memcpy(info + 36, &result, 4);
  return r;
}

struct Report {
  const char* name;
  uint8_t kind;
  std::string first;            // what the first send looks like (10.0.0.1)
  std::vector<int> sends;       // ticks of the sends
  int next_starts;              // tick at which the request behind it starts
};
inline void PrintTo(const Report& c, std::ostream* os) { *os << c.name; }

class CardReport : public CallStation, public ::testing::WithParamInterface<Report> {};

TEST_P(CardReport, UnansweredIsSentThreeTimesThenTheNextStarts) {
  const Report& c = GetParam();
  request(TALKBACK_QUEUED, card_request(c.kind, 2, 1, 1));
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 3, 0, 0));
  EXPECT_EQ(talkback_msg_waiting(), 2u);
  EXPECT_EQ(talkback_msg_stat.load(), 1);
  step(c.next_starts);
  std::vector<Event> ev;
  for (const Event& e : rec().events)
    if (e.what.find(" 110000000000 ") != std::string::npos) ev.push_back(e);
  ASSERT_EQ(ev.size(), c.sends.size() + 1);
  for (size_t i = 0; i < c.sends.size(); ++i) {
    EXPECT_EQ(ev[i].tick, c.sends[i]) << i;
    EXPECT_NE(ev[i].what.find(i == 0 ? "0a000001" : "0a000008"), std::string::npos) << i;
  }
  EXPECT_EQ(ev[0].what, c.first);
  // The next request starts once this one is given up, not a tick earlier.
  EXPECT_EQ(ev.back().tick, c.next_starts);
  EXPECT_EQ(ev.back().what, "UnlockUpLoad 110000000000 0a000001 8300 3 0a0b0c0d");
  EXPECT_EQ(talkback_msg_waiting(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CardReport,
    ::testing::Values(
        // Report byte: type in the low nibble, result in the high nibble.
        Report{"unlock", MSG_CARD_UNLOCK, "UnlockUpLoad 110000000000 0a000001 8300 18 0a0b0c0d",
               {0, 2, 4}, 6},
        // With the lift flag the record carries the floor bitmap.
        Report{"add", MSG_CARD_ADD,
               "RegistraCard 110000000000 0a000001 2 1 1 0a0b0c0df0f1f2f3f4f5f6f7f8", {0, 2, 8}, 15},
        Report{"delete", MSG_CARD_DELETE, "DeleteCard 110000000000 0a000001 2 1 0a0b0c0d",
               {0, 5, 11}, 18}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, AnsweredReportEndsAtOnceAndALateAnswerChangesNothing) {
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
  request(TALKBACK_QUEUED, card_request(MSG_CARD_ADD, 1, 0, 1));
  request(TALKBACK_QUEUED, card_request(MSG_CARD_DELETE, 1, 0, 1));
  step(1);
  EXPECT_EQ(talkback_msg_answer(MSG_CARD_ADD), -1);  // not the running one
  EXPECT_EQ(talkback_msg_answer(MSG_CARD_UNLOCK), 0);
  settle();
  EXPECT_EQ(events("RegistraCard").size(), 1u);  // the second starts at once
  EXPECT_EQ(talkback_msg_answer(MSG_CARD_UNLOCK), -1);  // the same answer again
  settle();
  EXPECT_TRUE(events("DeleteCard").empty());
  step(20);
  EXPECT_EQ(events("UnlockUpLoad").size(), 1u);  // the answered report is not repeated
  // The addition, unanswered, is given up 15 ticks after it started; then the deletion.
  auto del = events("DeleteCard");
  ASSERT_EQ(del.size(), 2u);
  EXPECT_EQ(del[0].tick, 16);
  step(20);
  EXPECT_EQ(events("DeleteCard").size(), 3u);
  EXPECT_EQ(talkback_msg_waiting(), 0u);
  EXPECT_EQ(talkback_msg_stat.load(), 0);
}

// A report whose repeat timer cannot be had goes out once and ends at once: nothing would
// ever end it, and every card report and call record behind it would wait until a restart.
TEST_F(CallStation, WithNoFreeTimerEachReportGoesOutOnceAndTheListMovesOn) {
  {
    FullTimerPool full;
    request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
    request(TALKBACK_QUEUED, card_request(MSG_CARD_ADD, 1, 0, 1));
    request(TALKBACK_QUEUED, card_request(MSG_CARD_DELETE, 1, 0, 1));
    step(30);
    EXPECT_EQ(events("UnlockUpLoad").size(), 1u);
    EXPECT_EQ(events("RegistraCard").size(), 1u);
    EXPECT_EQ(events("DeleteCard").size(), 1u);
    EXPECT_EQ(talkback_msg_waiting(), 0u);
    EXPECT_EQ(talkback_msg_stat.load(), 0);
  }
  // With free slots a report repeats as before.
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
  step(6);
  EXPECT_EQ(events("UnlockUpLoad").size(), 4u);
  EXPECT_EQ(talkback_msg_waiting(), 0u);
}

TEST_F(CallStation, HangUpIsCarriedOutWhileAReportWaits) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
  handup();
  EXPECT_EQ(state(), STA_WAITHANDUPREPLY);
  // The call record queues behind the report.
  EXPECT_EQ(talkback_msg_waiting(), 2u);
  EXPECT_TRUE(sent_cmd(COM_CALLRECORD_UPLOAD).empty());
  step(6);
  EXPECT_EQ(sent_cmd(COM_CALLRECORD_UPLOAD).size(), 1u);
}

TEST_F(CallStation, SettingTheQueueUpAgainKeepsTheWaitingRequests) {
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
  request(TALKBACK_QUEUED, card_request(MSG_CARD_ADD, 1, 0, 1));
  ASSERT_EQ(talkback_msg_queue_init(), 0);
  EXPECT_EQ(talkback_msg_waiting(), 2u);
}

TEST_F(CallStation, CallRecordAnswerWithoutSnapshotLetsTheNextRequestStart) {
  dial_flat();
  from(1, COM_CALLREPLY, B({0}));
  from(1, COM_PICK, {});
  handup();
  request(TALKBACK_QUEUED, card_request(MSG_CARD_DELETE, 1, 0, 1));
  EXPECT_TRUE(events("DeleteCard").empty());
  inject(peer_dgram(B6(kManageAddr), COM_CALLRECORD_UPLOAD_REPLY, B({1})), B4(kManageIp));
  EXPECT_EQ(events("DeleteCard").size(), 1u);
  EXPECT_TRUE(events("file_transfer").empty());
}

// A card worker's answer request, padded to the length its kind always has.
Bytes padded(std::initializer_list<int> head, size_t len) {
  Bytes b = B(head);
  b.resize(len, 0);
  return b;
}

struct Result {
  const char* name;
  Bytes req;
  std::string sent;
};
inline void PrintTo(const Result& c, std::ostream* os) { *os << c.name; }

class CardResult : public CallStation, public ::testing::WithParamInterface<Result> {};

TEST_P(CardResult, GoesToTheSenderOfTheCardCommand) {
  LocalCfg.CardCmd_Addr = {0x11, 0, 2, 0, 0, 0};
  LocalCfg.CardCmd_IP = {10, 0, 0, 2};
  request(TALKBACK_NOW, GetParam().req);
  auto ev = events(GetParam().sent.substr(0, GetParam().sent.find(' ')));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].what, GetParam().sent);
  EXPECT_EQ(talkback_msg_stat.load(), 0);  // answers wait for nothing
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CardResult,
    ::testing::Values(
        Result{"register", padded({8, 52, 1, 3, 0, 1, 0}, 52),
               "RegistraCardReply 110002000000 0a000002 1 3 000100"},
        Result{"delete", padded({9, 52, 2, 2, 1, 1}, 52), "DeleteCardReply 110002000000 0a000002 2 2 0101"},
        // A count larger than the results that came is cut to them.
        Result{"delete_count_cut", B({9, 6, 2, 40, 1, 1}),
               "DeleteCardReply 110002000000 0a000002 2 2 0101"},
        Result{"delete_all", padded({11, 52, 4, 1}, 52), "DeleteAllCardReply 110002000000 0a000002 4 1"},
        Result{"check", B({12, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
               "CheckCard_Info 110002000000 0a000002 0102030405060708090a0b0c0d0e"},
        Result{"count", padded({15, 52, 1, 0x34, 0x12}, 52),
               "CheckCard_Count 110002000000 0a000002 1 3412"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallStation, MalformedRequestsAreRefused) {
  const TALKBACK_MSG_T kind10 = talkback_msg_make(10);
  EXPECT_EQ(talkback_msg_deal(&kind10, 2), -1);
  const TALKBACK_MSG_T kind0 = talkback_msg_make(0);
  EXPECT_EQ(talkback_msg_deal(&kind0, 2), -1);
  const uint8_t callee[2] = {'a', 1};
  const TALKBACK_MSG_T short_callout = talkback_msg_make(MSG_CALLOUT, callee, 2);
  EXPECT_EQ(talkback_msg_deal(&short_callout, 4), -1);
  EXPECT_EQ(state(), STA_NORMALSTANDBY);
  // A queued request longer than a list node holds is dropped.
  Bytes big(60, 0);
  big[0] = MSG_CARD_UNLOCK;
  big[1] = 60;
  request(TALKBACK_QUEUED, big);
  EXPECT_EQ(talkback_msg_waiting(), 0u);
  EXPECT_TRUE(events("UnlockUpLoad").empty());
}

TEST_F(CallStation, QueuedRequestThatWaitsForNothingEndsAtOnce) {
  LocalCfg.CardCmd_IP = {10, 0, 0, 2};
  request(TALKBACK_QUEUED, padded({MSG_CARD_DELETE_ALL_RESULT, 52, 4, 1}, 52));
  request(TALKBACK_QUEUED, card_request(MSG_CARD_UNLOCK, 1, 0, 1));
  EXPECT_EQ(events("DeleteAllCardReply").size(), 1u);
  EXPECT_EQ(events("UnlockUpLoad").size(), 1u);
  EXPECT_EQ(talkback_msg_waiting(), 1u);
}

// ---- resident-password unlock -----------------------------------------------------------

Bytes passwd_request() {
  Bytes r = B({MSG_PASSWD_UNLOCK, 14});
  r.insert(r.end(), kFlat, kFlat + 6);
  for (int d : {1, 2, 3, 4, 5, 6}) r.push_back(static_cast<uint8_t>(d));
  return r;
}

TEST_F(CallStation, PasswordAskWithoutAnswerTellsTheScreenAfterNineTicks) {
  request(TALKBACK_NOW, passwd_request());
  EXPECT_EQ(passwd_unlock_pending.load(), 1u);
  step(9);
  auto asks = events("UserPassUnlockAsk");
  ASSERT_EQ(asks.size(), 3u);
  // To the flat's group, the flat's building, unit, floor and room, the digits and two
  // zero bytes through the cipher.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(asks[i].what, "UserPassUnlockAsk 610102050300 ee007123 01020503 5b58595e5f5c5a5a");
  EXPECT_EQ(asks[0].tick, 0);
  EXPECT_EQ(asks[1].tick, 2);
  EXPECT_EQ(asks[2].tick, 5);
  auto ev = events("msg 64: 6 3 2");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].tick, 9);
  EXPECT_EQ(passwd_unlock_pending.load(), 0u);
}

// Without a timer nothing would end the wait for the flat's answer: the ask is given up at
// once and the screen told, as after an unanswered one.
TEST_F(CallStation, PasswordAskWithNoFreeTimerIsGivenUpAtOnce) {
  FullTimerPool full;
  request(TALKBACK_NOW, passwd_request());
  EXPECT_EQ(events("UserPassUnlockAsk").size(), 1u);
  EXPECT_EQ(passwd_unlock_pending.load(), 0u);
  auto ev = events("msg 64: 6 3 2");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].tick, 0);
  EXPECT_EQ(passwd_unlock_take(), 0);
}

TEST_F(CallStation, PasswordAnswerStopsTheAsks) {
  request(TALKBACK_NOW, passwd_request());
  step(3);
  EXPECT_EQ(passwd_unlock_take(), 1);
  EXPECT_EQ(passwd_unlock_take(), 0);  // a second answer comes too late
  step(10);
  EXPECT_EQ(events("UserPassUnlockAsk").size(), 2u);
  EXPECT_TRUE(events("msg 64: 6").empty());
}

TEST_F(CallStation, PasswordAskForARoomWithoutGroupDoesNothing) {
  Bytes r = passwd_request();
  r[5] = 0x99;  // floor 99
  request(TALKBACK_NOW, r);
  step(10);
  EXPECT_TRUE(events("UserPassUnlockAsk").empty());
  EXPECT_EQ(passwd_unlock_pending.load(), 0u);
}

// ---- address probe ------------------------------------------------------------------------

std::vector<std::string> g_net_calls;
// Whether another thread could take the call-state mutex while the interface was set up: a
// call must never wait for the flash or the interface.
bool call_state_free() {
  bool free = false;
  std::thread([&] { free = call_state_try_lock().owns_lock(); }).join();
  return free;
}
void rec_mac() { g_net_calls.push_back(call_state_free() ? "mac" : "mac under the call lock"); }
void rec_net(const char* ifname, const char* a, const char* m, const char* g) {
  g_net_calls.push_back(std::string(ifname) + " " + a + " " + m + " " + g +
                        (call_state_free() ? "" : " under the call lock"));
}

class AddressProbe : public CallStation {
 protected:
  void SetUp() override {
    CallStation::SetUp();
    saved_ = local_config_hooks();
    LocalCfgHooks h = saved_;
    h.set_local_mac = rec_mac;
    h.set_local_net = rec_net;
    local_config_set_hooks(h);
    g_net_calls.clear();
    setting_flag = 1;
  }
  void TearDown() override {
    local_config_set_hooks(saved_);
    CallStation::TearDown();
  }
  // Station 3 of the same unit: {'2', 01, 02, 00, 03, 00} at 10.3.0.16.
  Bytes set_request() { return B({MSG_SET_ROOMNUMBER, 8, 0x32, 0x01, 0x02, 0x00, 0x03, 0x00}); }
  LocalCfgHooks saved_{};
};

TEST_F(AddressProbe, FreeAddressIsAdopted) {
  request(TALKBACK_NOW, set_request());
  step(15);
  auto pings = events("Ping_Ask");
  ASSERT_EQ(pings.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pings[i].tick, 5 * i);
    EXPECT_EQ(pings[i].what, "Ping_Ask 320102000300 ffffffff");
  }
  EXPECT_EQ(LocalCfg.device_tpye, 0x32);
  EXPECT_EQ(B6(LocalCfg.Self_Addr.data()), B({0x32, 1, 2, 0, 3, 0}));
  EXPECT_EQ(B4(LocalCfg.IP_Addr.data()), B({10, 3, 0, 16}));
  EXPECT_TRUE(std::filesystem::exists("config.ini"));
  EXPECT_EQ(g_net_calls, (std::vector<std::string>{"mac", "eth0 10.3.0.16 255.0.0.0 10.0.0.100"}));
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 86 10 -> 3");
  EXPECT_EQ(boxes[0].tick, 15);
  EXPECT_EQ(events("shortcode_db_check").size(), 1u);
  EXPECT_EQ(setting_flag.load(), 1u);
}

// The flash refuses the new address: the station keeps the old one (in memory and on the
// interface) and shows "not saved" instead of "adopted".
TEST_F(AddressProbe, AddressThatCannotBeSavedIsNotAdopted) {
  // Something under the file's name that a save cannot replace.
  std::filesystem::create_directory("config.ini");
  request(TALKBACK_NOW, set_request());
  step(15);
  EXPECT_EQ(LocalCfg.device_tpye, kOwnAddr[0]);
  EXPECT_EQ(B6(LocalCfg.Self_Addr.data()), B6(kOwnAddr));
  EXPECT_EQ(B4(LocalCfg.IP_Addr.data()), B4(kOwnIp));
  EXPECT_TRUE(g_net_calls.empty());
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 318 10 -> 3");
  EXPECT_TRUE(events("shortcode_db_check").empty());
  std::filesystem::remove("config.ini");
}

// Without the probe's timer the address can be neither checked nor adopted: the station
// keeps its address and says so at once, so the screen does not wait for ever.
TEST_F(AddressProbe, WithNoFreeTimerTheAddressIsKeptAndTheScreenToldAtOnce) {
  FullTimerPool full;
  request(TALKBACK_NOW, set_request());
  step(20);
  EXPECT_EQ(events("Ping_Ask").size(), 1u);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 318 10 -> 3");
  EXPECT_EQ(boxes[0].tick, 0);
  EXPECT_EQ(B6(LocalCfg.Self_Addr.data()), B6(kOwnAddr));
  EXPECT_TRUE(g_net_calls.empty());
  EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

TEST_F(AddressProbe, AddressInUseKeepsTheConfiguration) {
  request(TALKBACK_NOW, set_request());
  step(7);
  ping_answered = 1;  // a device answered the probe from 10.3.0.16
  step(8);
  EXPECT_EQ(setting_flag.load(), 2u);
  EXPECT_EQ(ping_answered.load(), 0);
  auto boxes = events("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].what, "box 12 85 10 -> 0");
  EXPECT_EQ(B6(LocalCfg.Self_Addr.data()), B6(kOwnAddr));
  EXPECT_TRUE(g_net_calls.empty());
  EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// ---- hang up the monitoring and call -------------------------------------------------------

TEST_F(CallStation, HandUpAndCallWhileMonitored) {
  from(1, COM_MONITORASK, B({2}));
  step_live(40, {1});
  take();
  Bytes r = B({MSG_HANDUP_AND_CALL, 8});
  r.insert(r.end(), kFlat, kFlat + 6);
  request(TALKBACK_NOW, r);
  ASSERT_GE(sent_.size(), 4u);
  EXPECT_EQ(sent_[0].data, station_dgram(unit_addr(1), 0x302, B({1})));
  EXPECT_EQ(sent_[0].ip, unit_ip(1));
  EXPECT_EQ(sent_[1].ip, B4(kCloud));
  EXPECT_EQ(sent_[2].cmd(), COM_CALLASK);  // straight to the flat, no intercept query
  EXPECT_EQ(sent_[2].ip, B4(kFlatGroup));
  EXPECT_EQ(state(), STA_WAITCALLREPLY);
  step(200);
  EXPECT_EQ(events("box 12 297").size(), 1u);
  EXPECT_TRUE(sent_cmd(COM_HANDASK).empty());  // the monitor's heartbeat is gone
}

TEST(TalkbackQueue, PostWithoutQueueFails) {
  const uint8_t r[2] = {MSG_HANDUP, 2};
  EXPECT_EQ(talkback_snd_msg(TALKBACK_NOW, r), -1);
  const uint8_t bad[2] = {MSG_HANDUP, 1};
  EXPECT_EQ(talkback_snd_msg(TALKBACK_NOW, bad), -1);
}

}  // namespace
