// The door end to end: the real `Vorn` in the test's namespaces with one resident card in its
// card database and a management centre at 10.0.0.1 on the building network. The simulated
// MCU and GPIO lines are driven as the hardware would: a card record, the door contact, the
// exit button, the tamper switch. The centre's datagrams are checked against the alarm table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "board/board.h"
#include "board/sim_audio.h"
#include "board/sim_door.h"
#include "isolation/building_net.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "startup/vorn_rig.h"
#include "support/board_events.h"
#include "support/e2e_bound.h"
#include "support/station_config.h"
#include "visitor_call/indoor_unit.h"

namespace {

using visitor::Bytes;
using visitor::command_of;
using visitor::IndoorUnit;
using visitor::kStation;
using visitor::Rx;

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr uint32_t kCard = 1234567;
constexpr uint32_t kStranger = 7654321;
// The unlock time (30 s, the setting's default) in the station's reads of its inputs.
constexpr long long kUnlockReads = 300;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string mcu_value(const std::string& key) {
  std::istringstream in(board_sim_mcu_state());
  std::string k, v;
  while (in >> k >> v)
    if (k == key) return v;
  return "";
}

class DoorE2E : public ::testing::Test {
 protected:
  DoorE2E() : net_(visitor::building_peers()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    centre_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    int on = 1;
    setsockopt(centre_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8300);
    ASSERT_EQ(bind(centre_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(indoor::save_station_config([] {
      LocalCfg.KeyTone_Off = 0;
      LocalCfg.TamperAlarm_Off = 0;
    }), 0);
    // One resident card, in the columns of the card table.
    sqlite3* db = nullptr;
    const std::string path = vorn_.root().working() + "/Resources/database/card.db";
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO card VALUES (1234567, 1, 'resident', '1', 9999, "
                           "'0000000000000000000', '2026-01-01', '2036-01-01', 'not set')",
                           nullptr, nullptr, &err),
              SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  void TearDown() override {
    vorn_.stop();
    if (centre_ >= 0) close(centre_);
  }

  // The first "relay on" or "relay off" of the board's record after byte `from`, waited for
  // (read -1 when none came within the bound). The relay falls back by itself at the end of
  // its unlock time: whether it was switched is read from the record, not from a look at the
  // relay that may come after it fell back.
  BoardEvent relay_switch(size_t from, std::string_view what) {
    BoardEvent found;
    vorn_.wait_until([&] { return (found = board_event_after(vorn_.events(), from, what)).read >= 0; });
    return found;
  }
  size_t events_size() { return vorn_.events().size(); }
  // Waits until the station has read its inputs n more times (it reads them every tick).
  bool inputs_read(unsigned n) {
    const uint64_t start = board_sim_gpio_state().reads;
    return vorn_.wait_until([&] { return board_sim_gpio_state().reads >= start + n + 1; });
  }
  // Whether the loudspeaker played these files, in this order (the player writes a file's
  // bytes as they are; its last block may be cut or padded, so the files' beginnings count).
  bool speaker_played_in_order(std::initializer_list<const char*> files) {
    const std::string played = board_sim_speaker_read();
    size_t from = 0;
    for (const char* f : files) {
      const std::string bytes = file_bytes(vorn_.root().working() + "/" + f).substr(0, 1024);
      if (bytes.empty()) return false;
      const size_t at = played.find(bytes, from);
      if (at == std::string::npos) return false;
      from = at + bytes.size();
    }
    return true;
  }
  // The next datagram of this command the centre receives, or empty after the bound.
  Rx centre_command(uint16_t cmd) {
    const auto until = std::chrono::steady_clock::now() + kE2eBound;
    while (std::chrono::steady_clock::now() < until) {
      vorn_.output();
      Rx r = IndoorUnit::receive(centre_, 20);
      if (!r.data.empty() && command_of(r.data) == cmd) return r;
    }
    return {};
  }

  BuildingNet net_;
  VornRig vorn_;
  int centre_ = -1;
};

TEST_F(DoorE2E, CardDoorExitAndTamperOnTheSimulatedBoard) {
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  ASSERT_TRUE(vorn_.wait_until([] { return std::atol(mcu_value("watchdog_feeds").c_str()) >= 1; }))
      << board_sim_mcu_state() << vorn_.under_way();

  // Start-up spoke to the MCU: four version queries, the edition, the MAC read, the first
  // handshake, the watchdog started and fed, the speaker step.
  EXPECT_EQ(mcu_value("version_queries"), "4");
  EXPECT_EQ(mcu_value("edition"), "2");
  EXPECT_NE(mcu_value("mac_reads"), "0");
  EXPECT_EQ(mcu_value("handshake_first"), "1");
  EXPECT_EQ(mcu_value("watchdog_started"), "1");
  // The speaker step goes out from a timer, three times 1 s apart from the end of start-up.
  EXPECT_TRUE(vorn_.wait_until([] { return mcu_value("spk_volume") == "4"; }))
      << board_sim_mcu_state() << vorn_.under_way();

  // Cards are decided by the idle window: the first-start window before it takes none.
  ASSERT_TRUE(vorn_.wait_for("home_on_create")) << vorn_.under_way();

  // The card box of a card takes every message while it shows (a card then is dropped): a
  // card comes only once the box before has closed by itself.
  size_t box_from = std::string::npos;
  const auto card_box_closed = [&] {
    if (box_from == std::string::npos) return;
    ASSERT_TRUE(vorn_.wait_until([&] {
      return vorn_.output().find("msgbox close auto", box_from) != std::string::npos;
    })) << "the card box stays\n" << vorn_.under_way();
  };
  const auto swipes_until = std::chrono::steady_clock::now() + kE2eBound;
  for (;;) {
    // The stored card: relay on, the accept prompts.
    ASSERT_LT(std::chrono::steady_clock::now(), swipes_until)
        << "the relay never waited for the door\n" << vorn_.events() << vorn_.under_way();
    ASSERT_NO_FATAL_FAILURE(card_box_closed());
    board_sim_speaker_clear();
    box_from = vorn_.output().size();
    const size_t ev_from = events_size();
    ASSERT_EQ(board_sim_card(kCard), 0);
    const BoardEvent released = relay_switch(ev_from, "relay on");
    ASSERT_GE(released.read, 0) << "relay not released\n" << vorn_.events() << vorn_.under_way();
    EXPECT_TRUE(vorn_.wait_until([&] {
      return speaker_played_in_order({"Resources/audio/1-1.pcm.alaw", "Resources/audio/accept.pcm"});
    })) << board_sim_speaker_read().size() << "\n" << vorn_.under_way();

    // Opened and shut: the door locks the relay again once it reads shut: at its tenth
    // closed reading in a row (1 s), long before the 30 s of the unlock time run out. Counted
    // in the station's own reads of its inputs (the board's record names them): the relay
    // goes off at whichever comes first of that reading and the unlock time's end.
    board_sim_gpio_set_inputs(1, -1);
    ASSERT_TRUE(inputs_read(3)) << vorn_.under_way();
    board_sim_gpio_set_inputs(0, -1);
    const BoardEvent relocked = relay_switch(released.end, "relay off");
    ASSERT_GE(relocked.read, 0) << "relay not locked again\n" << vorn_.events() << vorn_.under_way();
    const RelockDue due =
        relock_due(vorn_.events(), released.read, kUnlockReads, Release::kOtherThread);
    ASSERT_TRUE(relocked.read >= due.first && relocked.read <= due.last)
        << "the relay was locked again at read " << relocked.read << ", released at read "
        << released.read << ", the door open at read " << due.opened << " and shut at read "
        << due.shut << ": not at read " << due.first
        << (due.last != due.first ? " or " + std::to_string(due.last) : std::string())
        << ", whichever came first of the tenth closed reading and the unlock time's end ("
        << kUnlockReads << " reads, the card's own tick counting or not)\n"
        << vorn_.events();
    if (due.by_door(relocked.read)) break;
    // The unlock time locked it: the test was held up for all of it before the door was
    // opened and shut. The resident swipes again.
  }

  // Another number: refused with the deny prompt, the relay stays off.
  ASSERT_NO_FATAL_FAILURE(card_box_closed());
  board_sim_speaker_clear();
  ASSERT_EQ(board_sim_card(kStranger), 0);
  ASSERT_TRUE(vorn_.wait_until(
      [&] { return speaker_played_in_order({"Resources/audio/deny.pcm"}); }))
      << vorn_.under_way();
  ASSERT_TRUE(inputs_read(2)) << vorn_.under_way();
  EXPECT_EQ(board_sim_gpio_state().relay, 0);

  // The exit button: pressed until the station has read it, then released.
  const size_t ev_from = events_size();
  board_sim_gpio_set_inputs(-1, 1);
  ASSERT_TRUE(inputs_read(1)) << vorn_.under_way();
  board_sim_gpio_set_inputs(-1, 0);
  ASSERT_GE(relay_switch(ev_from, "relay on").read, 0)
      << "relay not released\n" << vorn_.events() << vorn_.under_way();
  // ... and reported to the centre (COM_UNLOCK_UPLOAD 0x0401: two sequence bytes, reason 30,
  // then the four bytes of the station's address after its kind byte). The card unlocks
  // above sent their own reports first.
  Rx exit_report;
  for (Rx r = centre_command(0x0401); !r.data.empty(); r = centre_command(0x0401))
    if (r.data.size() == 49 && r.data[44] == 30) {
      exit_report = r;
      break;
    }
  ASSERT_FALSE(exit_report.data.empty()) << vorn_.under_way();
  EXPECT_EQ(exit_report.dest, "10.0.0.1");
  EXPECT_EQ(Bytes(exit_report.data.begin() + 45, exit_report.data.end()),
            Bytes(kStation.begin() + 1, kStation.begin() + 5));

  // The tamper switch: the tone, and the tamper report (COM_ALARM 0x0501, sequence 1,
  // 1, 1, 0, type 16, 0) to the centre.
  board_sim_speaker_clear();
  ASSERT_EQ(board_sim_tamper(true), 0);
  Rx alarm = centre_command(0x0501);
  ASSERT_FALSE(alarm.data.empty()) << vorn_.under_way();
  EXPECT_EQ(alarm.dest, "10.0.0.1");
  ASSERT_EQ(alarm.data.size(), 49u);
  EXPECT_EQ(Bytes(alarm.data.begin() + 42, alarm.data.end()),
            (Bytes{0x01, 0x00, 0x01, 0x01, 0x00, 0x10, 0x00}));
  EXPECT_TRUE(vorn_.wait_until(
      [&] { return speaker_played_in_order({"Resources/audio/1-4.pcm.alaw"}); }))
      << board_sim_speaker_read().size() << "\n" << vorn_.under_way();
}

}  // namespace
