// The MCU link against a fake MCU written from the frame and event tables: every sender's
// frame byte for byte, the reader's records (cards, version, tamper, MAC halves, handshake,
// unknown codes, records split across reads), the MAC read-out and the handshake thread.
#include "media/mcu_link.h"

#include "board/sim_door.h"

#include <sys/ioctl.h>

#include <atomic>
#include <sstream>
#include <map>

#include "door_fixture.h"
#include "media/audio_player.h"
#include "media/gpio_ctrl.h"
#include "net/manage.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/system_state.h"
#include "runtime/win_msg.h"
#include "support/test_root.h"

namespace {

// Guards the three records below: the hooks fill them from the reader thread while the test thread
// reads and clears them.
std::mutex g_mu;
std::vector<std::string> g_sent;    // "tamper a1 a2 .. @ip:port"
std::vector<std::string> g_sounds;  // played once
int g_reset_calls = 0;

std::string dest(const uint8_t a[6], const uint8_t ip[4], int port) {
  char b[64];
  std::snprintf(b, sizeof b, "%02X%02X%02X%02X%02X%02X@%u.%u.%u.%u:%d", a[0], a[1], a[2], a[3],
                a[4], a[5], ip[0], ip[1], ip[2], ip[3], port);
  return b;
}
// Installed as the tamper-send hook: one entry per destination, in call order, and the tests
// compare whole vectors, so order counts.
void record_tamper(const uint8_t a[6], const uint8_t ip[4], int port) {
  std::lock_guard lk(g_mu);
  g_sent.push_back(dest(a, ip, port));
}
// Keeps each path so tests can count the tones and check which file was asked for.
void record_sound(const char* path) {
  std::lock_guard lk(g_mu);
  g_sounds.push_back(path);
}
// Installed as the reset hook; it clears both tamper flags itself, so the restore test sees them
// at 0 only because this hook ran, and the count tells how often it was called.
void record_reset() {
  std::lock_guard lk(g_mu);
  ++g_reset_calls;
  TamperAlarm_Acked = 0;
  TamperAck_Pending = 0;
}

// The waits of the MAC read-out and the handshake: counted, and each waits until the reader
// has handled every record the fake MCU has answered so far (what the real second gives it).
std::atomic<int> g_sleeps{0};
// Zero means the waits never stop anything; otherwise the wait that brings g_sleeps up to this
// value shuts the link down.
std::atomic<int> g_stop_after{0};  // handshake test: the loop ends at this wait
// Raised by each answer function once for every record it queues, so the waits know how many
// records must have been handled.
std::atomic<unsigned long> g_answered{0};
// Replaces the link's sleep; the length is ignored, and the wait lasts only until the
// handled-record count catches up with g_answered.
void test_sleep(unsigned ms) {
  ++g_sleeps;
  EXPECT_TRUE(eventually([] { return mcu_records_handled() >= g_answered.load(); }));
  // Shutting down from inside the wait ends the loop that is waiting, and with it the reader
  // thread.
  if (g_stop_after.load() != 0 && g_sleeps.load() >= g_stop_after.load()) mcu_link_shutdown();
}

class McuTest : public ::testing::Test {
 protected:
  // Globals and hooks are reset before the fake device is installed, so a reader started later
  // opens mcu_ rather than the board's simulated MCU, and the window queue is published so card
  // records have somewhere to go.
  void SetUp() override {
    mem_list_init();
    mcu_link_reset();
    system_state.ui = 0;
    g_sleeps = 0;
    g_stop_after = 0;
    g_answered = 0;
    {
      std::lock_guard lk(g_mu);
      g_sent.clear();
      g_sounds.clear();
      g_reset_calls = 0;
    }
    TamperAlarm_Acked = 0;
    TamperAck_Pending = 0;
    ALARM_COUNT_DESTROY = 0;
    Local.Mcu_Version = 0;
    Local.Card_ReaderType = 0;
    // A value the version record must leave alone unless its version is above ten.
    Local.Mcu_Date = {0xAA, 0xBB, 0xCC};
    {
      auto lk = localcfg_lock();
      LocalCfg.device_tpye = '2';
      LocalCfg.TamperAlarm_Off = 0;
      // Step 6 is what the speaker-timer case expects to see as frame {1, 6}.
      LocalCfg.Mcu_SpkVolume = 6;
      LocalCfg.Manage_Addr = {'z', 0, 0, 0, 0, 1};
      LocalCfg.Manage_IP = {10, 0, 0, 1};
      LocalCfg.GuardUnit_Addr = {'w', 1, 2, 0, 0, 1};
      LocalCfg.GuardUnit_IP = {10, 0, 0, 2};
      LocalCfg.Guard_Addr = {'v', 0, 0, 0, 0, 9};
      LocalCfg.Guard_IP = {10, 0, 0, 3};
    }
    mcu_set_hooks({record_tamper, record_reset});
    door_set_sound_player(record_sound);
    mcu_set_sleep(test_sleep);
    sim_device_override("/dev/card_reader", &mcu_);
    q_ = qv_msg_q_new(kWinMsgKey);
    ASSERT_NE(q_, nullptr);
    ASSERT_EQ(q_->create(q_), 0);
    win_msg_q.store(q_);
  }
  // The reader is stopped first so no thread still uses the hooks, the device or the queue when
  // they are removed; the queue is unpublished before it is drained so nothing is posted between
  // the drain and the destroy.
  void TearDown() override {
    stop_reader();
    mcu_link_reset();
    mcu_set_hooks({});
    door_set_sound_player(nullptr);
    mcu_set_sleep(nullptr);
    sim_device_override("/dev/card_reader", nullptr);
    win_msg_q.store(nullptr);
    drain();
    q_->destroy(q_);
    qv_msg_q_delete(q_);
    system_state.ui = 0;
  }
  // Waits until the link descriptor exists, because push writes to the pipe's write end, which is
  // -1 until open has run.
  void start_reader() {
    reader_ = std::thread([] { thread_card_reader(nullptr); });
    ASSERT_TRUE(eventually([] { return mcu_fd() >= 0; })) << "card reader not opened";
  }
  // Does nothing when no reader was started; otherwise shutdown must come before join or the join
  // would never return.
  void stop_reader() {
    if (!reader_.joinable()) return;
    mcu_link_shutdown();
    reader_.join();
  }
  // Pushes records and waits until the reader has handled them all.
  void feed(const std::vector<Bytes>& records) {
    // The handled counter runs over the whole test, so the target is taken before pushing: 5
    // handled and 2 records gives 7.
    const unsigned long want = mcu_records_handled() + records.size();
    for (const Bytes& r : records) mcu_.push(r);
    ASSERT_TRUE(eventually([&] { return mcu_records_handled() >= want; }));
  }
  // The MSG_CARD payloads posted so far.
  std::vector<Bytes> cards() {
    // Takes messages without waiting until none is left, copies each payload and frees its buffer;
    // as the expected values show, a six-byte card record becomes a five-byte payload.
    std::vector<Bytes> out;
    qv_msg m{};
    while (qv_msg_q_recv_nowait(q_, &m) > 0) {
      EXPECT_EQ(m.type, MSG_CARD);
      const auto* p = static_cast<const uint8_t*>(m.buf);
      out.emplace_back(p, p + m.length);
      qv_msg_free_buf(&m);
    }
    return out;
  }
  void drain() { cards(); }
  std::vector<std::string> sent() {
    std::lock_guard lk(g_mu);
    return g_sent;
  }
  std::vector<std::string> sounds() {
    std::lock_guard lk(g_mu);
    return g_sounds;
  }

  // Declared before reader_, so it is destroyed after the thread object; TearDown has joined the
  // reader by then.
  FakeMcu mcu_;
  qv_msg_q* q_ = nullptr;
  std::thread reader_;
};

// Expected destinations in dest's form for the addresses SetUp configures, all on port 8300.
const std::string kManage = "7A0000000001@10.0.0.1:8300";
const std::string kGuardUnit = "770102000001@10.0.0.2:8300";
const std::string kGuard = "760000000009@10.0.0.3:8300";

}  // namespace

// Every sender's frame, written from the command table: {bytes that follow, command, args}.
TEST_F(McuTest, EverySenderWritesItsFrameInOneWrite) {
  // The reader opens the link; without it the senders have no descriptor to write to.
  start_reader();
  const uint8_t mac[6] = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  struct Case {
    const char* what;
    std::function<void()> send;
    std::vector<Bytes> frames;
  };
  // The first byte of each frame counts the bytes after it: the MAC write is 0x07 for its command
  // byte plus six MAC bytes.
  const Case cases[] = {
      {"watchdog start", mcu_watchdog_start, {{0x02, 0x03, 0x02}}},
      {"watchdog feed", mcu_watchdog_feed, {{0x02, 0x03, 0x00}}},
      {"speaker step 4", [] { mcu_set_spk_volume(4); }, {{0x01, 0x04}}},
      {"speaker step 5", [] { mcu_set_spk_volume(5); }, {{0x01, 0x05}}},
      {"speaker timer (Mcu_SpkVolume 6)", mcu_spk_volume_timer_cb, {{0x01, 0x06}}},
      {"backlight dimmed", [] { screen_bri_setting_proc(7); }, {{0x01, 0x07}}},
      {"backlight full", [] { screen_bri_setting_proc(8); }, {{0x01, 0x08}}},
      {"read MAC 3-5", [] { mcu_send_cmd(9); }, {{0x01, 0x09}}},
      {"read MAC 0-2", [] { mcu_send_cmd(10); }, {{0x01, 0x0A}}},
      {"write MAC", [&] { mcu_write_mac(mac); }, {{0x07, 0x0B, 0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}}},
      {"version query, four copies",
       [] { EXPECT_EQ(mcu_query_version(), -1); },
       {{0x01, 0x0C}, {0x01, 0x0C}, {0x01, 0x0C}, {0x01, 0x0C}}},
      {"edition", mcu_set_edition, {{0x02, 0x0D, 0x02}}},
      {"voice processor power, step 1", [] { mcu_send_cmd(15); }, {{0x01, 0x0F}}},
      {"voice processor power, step 2", [] { mcu_send_cmd(16); }, {{0x01, 0x10}}},
      {"first handshake", [] { mcu_handshake(5); }, {{0x02, 0x11, 0x05}}},
      {"periodic handshake", [] { mcu_handshake(16); }, {{0x02, 0x11, 0x10}}},
      {"reboot", Reboot_926andMcu, {{0x01, 0x12}}},
  };
  // Each case takes every write since the one before, so exactly one entry per expected frame
  // shows that each frame went out in a single write.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.send();
    EXPECT_EQ(mcu_.take(), c.frames);
  }
  // The watchdog-start case earlier in the table leaves the watchdog marked running.
  EXPECT_EQ(mcu_watchdog_running(), 1);
}

// The speaker step is the command byte itself: only 4, 5 and 6 are volume steps (3 is the
// watchdog, 18 the reboot), so a damaged Mcu_SpkVolume sends nothing.
TEST_F(McuTest, OnlyTheThreeVolumeStepsGoOut) {
  start_reader();
  struct Case {
    uint8_t step;
    std::vector<Bytes> frames;
  } cases[] = {{4, {{1, 4}}}, {5, {{1, 5}}}, {6, {{1, 6}}}, {0, {}},
               {3, {}},       {7, {}},       {18, {}},      {255, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.step));
    {
      auto lk = localcfg_lock();
      LocalCfg.Mcu_SpkVolume = c.step;
    }
    // The timer reads the step from the configuration set just above, under the same lock.
    mcu_spk_volume_timer_cb();
    EXPECT_EQ(mcu_.take(), c.frames);
  }
}

// A failing read neither ends the reader nor spins: each failure pauses, then the reader
// reads again, and the card that was waiting arrives.
TEST_F(McuTest, AReadErrorPausesAndReadsAgain) {
  start_reader();
  system_state.ui = 1;
  // Each failed read calls the test sleep once, so g_sleeps counts the pauses: three failures,
  // three pauses.
  mcu_.fail_reads(3);
  // The interface is marked ready first, otherwise the card would be dropped rather than posted.
  feed({{0, 0x12, 0x34, 0x56, 0x78, 0}});
  EXPECT_EQ(g_sleeps.load(), 3);
  EXPECT_EQ(cards(), (std::vector<Bytes>{{0, 0x12, 0x34, 0x56, 0x78}}));
  // Three sends are the three destinations of station kind '2'.
  feed({{13, 0, 0, 0, 0, 0}});  // the tamper switch still reaches the station
  EXPECT_EQ(sent().size(), 3u);
}

// Repeating level 8 sends nothing; 7 then 8 are two changes and send two frames.
TEST_F(McuTest, BacklightIsSentOnlyWhenTheLevelChanges) {
  start_reader();
  screen_bri_setting_proc(8);
  screen_bri_setting_proc(8);
  EXPECT_EQ(mcu_.take(), (std::vector<Bytes>{{1, 8}}));
  screen_bri_setting_proc(7);
  screen_bri_setting_proc(8);
  EXPECT_EQ(mcu_.take(), (std::vector<Bytes>{{1, 7}, {1, 8}}));
}

// The local device object lives only in this test, so the override must be put back before it goes
// out of scope.
TEST_F(McuTest, WithoutTheDeviceSendersAreSilentAndTheMacIsUnknown) {
  // The reader never ran, and the board has no MCU.
  struct NoDevice : SimDevice {
    int open(int) override {
      errno = ENOENT;
      return -1;
    }
  } none;
  sim_device_override("/dev/card_reader", &none);
  // Called directly on the test thread: the open fails, so it returns instead of looping.
  thread_card_reader(nullptr);  // logs and ends
  mcu_watchdog_start();
  mcu_watchdog_feed();
  screen_bri_setting_proc(8);
  mcu_query_version();
  mcu_set_edition();
  Reboot_926andMcu();
  uint8_t mac[6] = {};
  // Without a device the read-out fails at once, without any of its one-second waits.
  EXPECT_EQ(mcu_read_mac(mac), -1);
  EXPECT_EQ(g_sleeps.load(), 0);  // no waiting for an MCU that is not there
  EXPECT_TRUE(mcu_.take().empty());
  EXPECT_EQ(mcu_watchdog_running(), 0);
  // Restored here because the override would otherwise point at a destroyed object after the test.
  sim_device_override("/dev/card_reader", &mcu_);
}

TEST_F(McuTest, TheMacReadOutOpensTheLinkWhenItComesBeforeTheReader) {
  mcu_.set_answer([](const Bytes& f) -> std::vector<Bytes> {
    ++g_answered;  // the wait after each request lasts until the reader has handled it
    // A {1, 9} request is answered with event 9 (MAC bytes 3-5); any other frame, here the {1, 10}
    // request, with event 10.
    if (f == Bytes{1, 9}) return {{9, 0x12, 0x34, 0x56, 0, 0}};
    return {{10, 0x00, 0x0E, 0xED, 0, 0}};
  });
  // Nobody reads yet: the answers wait in the device until the reader starts.
  uint8_t mac[6] = {};
  // Run on its own thread because the read-out waits for the answers to be handled, and nothing
  // handles them until the reader starts.
  std::thread first([&] { EXPECT_EQ(mcu_read_mac(mac), 0); });
  // Waiting for the descriptor makes sure the read-out did the open before the reader starts.
  ASSERT_TRUE(eventually([] { return mcu_fd() >= 0; }));
  const int fd = mcu_fd();
  start_reader();
  first.join();
  EXPECT_EQ(mcu_fd(), fd) << "one open, shared";
  // Event 10's bytes fill the first half of the MAC and event 9's the second.
  EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}));
}

TEST_F(McuTest, CardsReachTheScreensOnlyOnceTheInterfaceIsReady) {
  start_reader();
  // With the interface not yet ready the card record is handled but posts nothing.
  feed({{0x00, 0x00, 0x12, 0xD6, 0x87, 0x00}});
  EXPECT_TRUE(cards().empty()) << "a card before the interface is ready is dropped";
  system_state.ui = 1;
  feed({{0x00, 0x00, 0x12, 0xD6, 0x87, 0x00}, {0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x55}});
  EXPECT_EQ(cards(), (std::vector<Bytes>{{0x00, 0x00, 0x12, 0xD6, 0x87},
                                        {0x01, 0xDE, 0xAD, 0xBE, 0xEF}}));
}

// Byte 1 goes to Mcu_Version and byte 2 to Card_ReaderType; bytes 3-5 replace Mcu_Date only for a
// version above ten, so 9 keeps AA BB CC and 11 stores 26 12 1.
TEST_F(McuTest, VersionStoresTheDateOnlyAboveTen) {
  start_reader();
  feed({{12, 9, 12, 26, 12, 1}});
  EXPECT_EQ(Local.Mcu_Version.load(), 9);
  EXPECT_EQ(Local.Card_ReaderType.load(), 12);
  EXPECT_EQ(Local.Mcu_Date, (std::array<uint8_t, 3>{0xAA, 0xBB, 0xCC}));
  feed({{12, 11, 13, 26, 12, 1}});
  EXPECT_EQ(Local.Mcu_Version.load(), 11);
  EXPECT_EQ(Local.Card_ReaderType.load(), 13);
  EXPECT_EQ(Local.Mcu_Date, (std::array<uint8_t, 3>{26, 12, 1}));
}

TEST_F(McuTest, TamperReportsByStationKindUnlessSwitchedOffOrAcknowledged) {
  start_reader();
  struct Case {
    const char* what;
    uint8_t kind;
    uint8_t off;
    uint8_t acked;
    std::vector<std::string> to;
    int tones;
    uint16_t seq;
  };
  // seq is the expected ALARM_COUNT_DESTROY after one trigger: it rises only when reports go out.
  const Case cases[] = {
      {"unit station", '2', 0, 0, {kManage, kGuardUnit, kGuard}, 1, 1},
      {"perimeter-gate station", 0x13, 0, 0, {kManage, kGuard}, 1, 1},
      {"switched off", '2', 1, 0, {}, 0, 0},
      {"acknowledged: tone only", '2', 0, 1, {}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto lk = localcfg_lock();
      LocalCfg.device_tpye = c.kind;
      LocalCfg.TamperAlarm_Off = c.off;
    }
    // Acknowledged means a tone but no reports and no new sequence number.
    TamperAlarm_Acked = c.acked;
    ALARM_COUNT_DESTROY = 0;
    {
      std::lock_guard lk(g_mu);
      g_sent.clear();
      g_sounds.clear();
    }
    // Code 13 with byte 1 zero is a trigger; the next test sends byte 1 as 1, the restore.
    feed({{13, 0, 0, 0, 0, 0}});
    EXPECT_EQ(sent(), c.to);
    EXPECT_EQ(sounds(), std::vector<std::string>(c.tones, "./Resources/audio/1-4.pcm.alaw"));
    EXPECT_EQ(ALARM_COUNT_DESTROY.load(), c.seq);
  }
}

TEST_F(McuTest, TamperRestoreEndsTheAcknowledgementAndStopsOnlyAOneShotSound) {
  start_reader();
  // Published so the restore record can reach the player and change its mode.
  AUDIO_PLAYER_T* player = audio_player_new();
  g_audio_player.store(player);
  for (uint32_t mode : {APM_STREAM, APM_LOOP, APM_ONESHOT}) {
    SCOPED_TRACE(mode);
    player->mode = mode;
    TamperAlarm_Acked = 1;
    TamperAck_Pending = 1;
    feed({{13, 1, 0, 0, 0, 0}});
    EXPECT_EQ(player->mode.load(), mode == APM_ONESHOT ? APM_IDLE : mode)
        << "call audio and ring tones go on";
    EXPECT_EQ(TamperAlarm_Acked.load(), 0);
    EXPECT_EQ(TamperAck_Pending.load(), 0);
  }
  // One reset call per restore record, three in all.
  EXPECT_EQ(g_reset_calls, 3);
  // Unpublished before deletion so the reader can no longer reach the freed player.
  g_audio_player.store(nullptr);
  audio_player_delete(player);
  // The next trigger reports again.
  feed({{13, 0, 0, 0, 0, 0}});
  EXPECT_EQ(sent(), (std::vector<std::string>{kManage, kGuardUnit, kGuard}));
}

TEST_F(McuTest, UnknownCodesAndHandshakeRepliesAreSkippedAndRecordsStayAligned) {
  start_reader();
  system_state.ui = 1;
  // The handshake reply (17) and the unknown code 0x42 are each consumed as six bytes, which is
  // why the third record still parses as a card.
  feed({{17, 0, 0, 0, 0, 0}, {0x42, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 0}});
  EXPECT_EQ(cards(), (std::vector<Bytes>{{0, 1, 2, 3, 4}}));
}

TEST_F(McuTest, RecordsSplitAcrossReadsAreJoinedInOrder) {
  start_reader();
  system_state.ui = 1;
  const unsigned long base = mcu_records_handled();
  // Two cards cut at odd places: 2 + 5 + 5 bytes.
  // Each piece is pushed once the reader has taken the one before, so each read ends
  // inside a record.
  const auto taken = [] {
    // Zero bytes left on the read end means the reader has taken everything pushed so far.
    int left = -1;
    return ioctl(mcu_fd(), FIONREAD, &left) == 0 && left == 0;
  };
  // Two bytes, the start of the first card; the next five complete it (2 + 4) and begin the
  // second, and the last five complete the second (1 + 5).
  mcu_.push({0x00, 0x11});
  ASSERT_TRUE(eventually(taken));
  mcu_.push({0x22, 0x33, 0x44, 0x00, 0x01});
  ASSERT_TRUE(eventually(taken));
  mcu_.push({0xAA, 0xBB, 0xCC, 0xDD, 0x00});
  ASSERT_TRUE(eventually([&] { return mcu_records_handled() >= base + 2; }));
  EXPECT_EQ(cards(), (std::vector<Bytes>{{0x00, 0x11, 0x22, 0x33, 0x44},
                                        {0x01, 0xAA, 0xBB, 0xCC, 0xDD}}));
}

TEST(McuRecords, AssemblyKeepsThePartialRecordForTheNextRead) {
  // Static so the lambda below needs no capture and can be passed as a plain function pointer.
  static std::vector<Bytes> got;
  got.clear();
  mcu_rx_T rx;
  mcu_rx_reset(&rx);
  const auto take = [](const uint8_t r[6]) { got.emplace_back(r, r + 6); };
  // 14 bytes: two whole records and two left over, since 14 = 2 x 6 + 2.
  const Bytes stream = {0, 1, 2, 3, 4, 5, 13, 0, 0, 0, 0, 0, 9, 9};
  // Every way of cutting the stream in two gives the same records and the same rest.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    got.clear();
    mcu_rx_reset(&rx);
    mcu_rx_feed(&rx, stream.data(), cut, take);
    mcu_rx_feed(&rx, stream.data() + cut, stream.size() - cut, take);
    EXPECT_EQ(got, (std::vector<Bytes>{{0, 1, 2, 3, 4, 5}, {13, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(rx.have, 2u);
  }
}

// The MCU answers a MAC read with event 9 (bytes 3-5) and event 10 (bytes 0-2).
TEST_F(McuTest, MacReadOut) {
  start_reader();
  struct Case {
    const char* what;
    Bytes lo, hi;  // answers to {1, 9} and {1, 10}; empty: no answer
    int rc;
    Bytes mac;
    int rounds;
  };
  // rounds is the number of {1, 9}/{1, 10} pairs sent: one when both halves arrive, three when one
  // is missing; two all-FF halves give -2.
  const Case cases[] = {
      {"both halves", {9, 0x12, 0x34, 0x56, 0, 0}, {10, 0x00, 0x0E, 0xED, 0, 0}, 0,
       {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}, 1},
      {"all FF", {9, 0xFF, 0xFF, 0xFF, 0, 0}, {10, 0xFF, 0xFF, 0xFF, 0, 0}, -2, {}, 1},
      {"only event 10", {}, {10, 0x00, 0x0E, 0xED, 0, 0}, -1, {}, 3},
      {"no answer", {}, {}, -1, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mcu_.set_answer([&](const Bytes& f) -> std::vector<Bytes> {
      const Bytes& r = f == Bytes{1, 9} ? c.lo : f == Bytes{1, 10} ? c.hi : Bytes{};
      if (r.empty()) return {};
      // Counted only when something is queued, so the wait never waits for a record that will not
      // come.
      ++g_answered;
      return {r};
    });
    g_sleeps = 0;
    // Prefilled with ones; the contents are checked only on success.
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(mcu_read_mac(mac), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Bytes(mac, mac + 6), c.mac);
    }
    // Each round is two requests, each followed by one wait.
    EXPECT_EQ(g_sleeps.load(), 2 * c.rounds) << "one second after each request";
    std::vector<Bytes> frames;
    for (int i = 0; i < c.rounds; ++i) frames.insert(frames.end(), {{1, 9}, {1, 10}});
    EXPECT_EQ(mcu_.take(), frames);
  }
}

TEST_F(McuTest, HandshakeRepeatsOnlyForFirmwareVersionOne) {
  start_reader();
  for (uint8_t version : {1, 2}) {
    SCOPED_TRACE(int(version));
    Local.Mcu_Version = version;
    g_sleeps = 0;
    // The first handshake frame goes out before any wait; version 1 then sends one periodic frame
    // after each of the first three waits, and the fourth ends the loop.
    g_stop_after = 4;  // four 5-second waits, the loop ends at the fourth
    // Runs on the test thread and returns only after the shutdown in test_sleep.
    clasp_heads_mcu(nullptr);
    std::vector<Bytes> want = {{2, 17, 5}};
    if (version == 1) want.insert(want.end(), 3, Bytes{2, 17, 16});
    EXPECT_EQ(mcu_.take(), want);
    // The shutdown above ended the reader too: start it again for the next version.
    stop_reader();
    // The link is reset so the new reader can open the device again.
    mcu_link_reset();
    start_reader();
  }
}

namespace {
std::atomic<int> g_reboots{0};
void fake_board_reboot(const char*) { ++g_reboots; }
}  // namespace

TEST_F(McuTest, SystemRebootAsksTheMcuThenRebootsTheBoard) {
  start_reader();
  // Replaced so the reboot is only counted, and put back right after the call.
  mcu_set_board_reboot(fake_board_reboot);
  g_reboots = 0;
  System_Reboot();
  mcu_set_board_reboot(nullptr);
  EXPECT_EQ(mcu_.take(), (std::vector<Bytes>{{1, 18}}));
  // The only wait in the reboot path is the pause between the MCU request and the board reboot.
  EXPECT_EQ(g_sleeps.load(), 1);  // the 100 ms pause before the syncs
  EXPECT_EQ(g_reboots.load(), 1);
}

// Senders on several threads while the reader handles a stream of records.
TEST_F(McuTest, SendersRunBesideTheReader) {
  start_reader();
  system_state.ui = 1;
  constexpr int kPerThread = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (t == 0) mcu_watchdog_feed();
        if (t == 1) screen_bri_setting_proc(7 + i % 2);
        if (t == 2) mcu_handshake(16);
      }
    });
  }
  std::vector<Bytes> recs;
  // One hundred card records, all pushed before the wait in feed, while the senders write.
  for (int i = 0; i < 100; ++i) recs.push_back({0, 0, 0, 0, uint8_t(i), 0});
  feed(recs);
  for (auto& s : senders) s.join();
  EXPECT_EQ(cards().size(), 100u);
  size_t frames = mcu_.take().size();
  // Watchdog feeds and handshakes give 200 frames each, plus at least two backlight changes; 600
  // would be one frame for every call.
  EXPECT_GE(frames, 2u * kPerThread + 2);
  EXPECT_LE(frames, 3u * kPerThread);
}

namespace {

TEST_F(McuTest, IcCardModesAndCommand22CarryTheTableFrames) {
  start_reader();
  struct Case {
    const char* what;
    // A plain function pointer: the captureless lambda for command 22 converts to it.
    void (*send)();
    std::vector<Bytes> frames;
  } cases[] = {
      {"IC read mode", ic_card_read_mode, {{0x01, 0x13}}},
      {"IC write mode", ic_card_write_mode, {{0x01, 0x14}}},
      {"IC recovery mode", ic_card_recovery_mode, {{0x01, 0x15}}},
      {"command 22", [] { mcu_send_cmd22(0x5A); }, {{0x02, 0x16, 0x5A}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.send();
    EXPECT_EQ(mcu_.take(), c.frames);
  }
}

TEST_F(McuTest, IcModesAndCommand22ReachTheSimulatedMcu) {
  TestRoot root;
  sim_device_override("/dev/card_reader", nullptr);  // the board's own simulated MCU
  // The simulated MCU reports its state as key-value pairs; a missing key returns a string that
  // cannot match, so the failure shows the key.
  auto value = [](const std::string& key) {
    std::istringstream in(board_sim_mcu_state());
    std::string k, v;
    while (in >> k >> v)
      if (k == key) return v;
    return std::string("(no ") + key + ")";
  };
  // A fresh MCU: no mode asked for, no command 22.
  ASSERT_GE(mcu_link_open(), 0);
  EXPECT_EQ(value("ic_mode"), "0");
  EXPECT_EQ(value("cmd22"), "-1");
  // With the device closed the writes fail: nothing arrives.
  mcu_link_reset();
  ic_card_read_mode();
  mcu_send_cmd22(9);
  EXPECT_EQ(value("ic_mode"), "0");
  EXPECT_EQ(value("cmd22"), "-1");
  ASSERT_GE(mcu_link_open(), 0);
  ic_card_read_mode();
  // ic_mode holds the command byte of the last mode asked for: 19 is 0x13, the read-mode frame in
  // the table above.
  EXPECT_EQ(value("ic_mode"), "19");
  ic_card_write_mode();
  EXPECT_EQ(value("ic_mode"), "20");
  ic_card_recovery_mode();
  mcu_send_cmd22(7);
  EXPECT_EQ(value("ic_mode"), "21");
  EXPECT_EQ(value("cmd22"), "7");
  // No command outside the known set has reached the simulated MCU.
  EXPECT_EQ(value("unknown"), "0");
  mcu_link_reset();
  sim_device_override("/dev/card_reader", &mcu_);
}

// Kind '2' expects Self_Addr bytes 1 and 2 (01 02) in the destination, kind 0x13 zeros there, and
// kind 'a' no send at all, always to the broadcast address.
TEST_F(McuTest, TamperReportToTheUnitByStationKind) {
  struct Case {
    uint8_t kind;
    std::vector<std::string> to;
  } cases[] = {
      {'2', {"610102FFFFFF@255.255.255.255:8300"}},
      {0x13, {"610000FFFFFF@255.255.255.255:8300"}},
      {'a', {}},
  };
  for (const Case& c : cases) {
    {
      auto lk = localcfg_lock();
      LocalCfg.device_tpye = c.kind;
      LocalCfg.Self_Addr = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
    }
    {
      std::lock_guard lk(g_mu);
      g_sent.clear();
    }
    tamper_alarm_to_unit();
    EXPECT_EQ(sent(), c.to) << int(c.kind);
  }
  // Sending to the unit does not touch the tamper sequence number.
  EXPECT_EQ(ALARM_COUNT_DESTROY.load(), 0) << "the sequence is the caller's";
}

}  // namespace
