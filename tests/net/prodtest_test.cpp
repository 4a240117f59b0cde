// The production-test service of port 10000, driven with datagrams written from the head and
// command tables; the answers are read off the port's send ring as the tool would get them.
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_door.h"
#include "board/tick.h"
#include "sim/sim_device.h"
#include "isolation/building_net.h"
#include "media/gpio_ctrl.h"
#include "net/auto_test.h"
#include "net/prodtest.h"
#include "net/udp_ring.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "runtime/timer.h"
#include "runtime/version_text.h"
#include "support/eventually.h"
#include "support/prodtest_tool.h"
#include "support/test_root.h"

namespace {

using prodtest_tool::Bytes;
using prodtest_tool::dgram;
using prodtest_tool::Sent;
using prodtest_tool::take_sent;

const uint8_t kToolIp[4] = {10, 0, 0, 9};
const uint8_t kOtherIp[4] = {10, 0, 0, 7};
const uint8_t kOwnIp[4] = {10, 0, 0, 50};
const uint8_t kMac[6] = {0x00, 0x0E, 0xED, 0x00, 0x00, 0x32};

// What the fakes saw.
std::mutex g_mu;
std::vector<std::string> g_calls;
int g_door_closed = 1;
int g_exit_level = 1;
uint8_t g_mcu_mac[6];
std::atomic<int> g_reboots{0};
void note(const std::string& s) {
  std::lock_guard lk(g_mu);
  g_calls.push_back(s);
}
std::vector<std::string> calls() {
  std::lock_guard lk(g_mu);
  auto c = g_calls;
  g_calls.clear();
  return c;
}

const PRODTEST_HOOKS_T kHooks = [] {
  PRODTEST_HOOKS_T h{};
  h.goto_product = [] { note("win_product"); };
  h.goto_home = [] { note("win_home"); };
  h.gpio_ctrl_write = [](int o, int on) {
    note("gpio " + std::to_string(o) + "=" + std::to_string(on));
    return 0;
  };
  h.gpio_ctrl_read_inputs = [](int* exit_level) {
    *exit_level = g_exit_level;
    return g_door_closed;
  };
  h.play_file_once = [](const char* f) { note(std::string("play ") + f); };
  h.set_video_preview = [](int on) { note("preview " + std::to_string(on)); };
  h.audio_loop = [] {
    note("audio loop");
    return 0;
  };
  h.delete_all_card = [] {
    note("delete_all_card");
    return 0;
  };
  h.Send_DeleteAllCard = [](const uint8_t*, const uint8_t* ip, int port, uint8_t type) {
    note("Send_DeleteAllCard " + std::to_string(ip[3]) + ":" + std::to_string(port) + " " +
         std::to_string(type));
  };
  h.end_program = [](int status) { note("end " + std::to_string(status)); };
  h.pause_ms = [](int) {};
  return h;
}();

const Bytes kCode = {'Q', '-', 'P', 'L', 'W'};
Bytes with_code(uint8_t first) {
  Bytes d = {first};
  d.insert(d.end(), kCode.begin(), kCode.end());
  return d;
}
constexpr uint32_t kId = 0x11223344;

class ProdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", "10.0.0.50", "255.0.0.0", "10.0.0.100"));
    sys_reboot_set_hook([] { ++g_reboots; });
    // The program file and config.ini as on the board: saves check that both are there.
    std::ofstream("./Vorn") << "x";
    local_config_init();  // the station's config.ini, which the commands save
    LocalCfg.device_tpye = '2';
    LocalCfg.Self_Addr = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
    std::memcpy(LocalCfg.Mac_Addr.data(), kMac, 6);
    std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
    std::snprintf(LocalCfg.Version.data(), LocalCfg.Version.size(), "V1");
    Local.startup_window_flag = 0;
    std::memcpy(g_mcu_mac, kMac, 6);
    g_door_closed = 1;
    g_exit_level = 1;
    calls();
    StartupHooks sh{};
    sh.mcu_write_mac = [](const uint8_t m[6]) {
      std::memcpy(g_mcu_mac, m, 6);
      return 0;
    };
    sh.mcu_read_mac = [](uint8_t m[6]) {
      std::memcpy(m, g_mcu_mac, 6);
      return 0;
    };
    startup_set_hooks(sh);
    g_reboots = 0;
    prodtest_set_hooks(kHooks);
    ASSERT_EQ(mem_list_init(), 0);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    timer_thread_ = std::thread(Timer_Msg_Loop);
    // Wait until the timer thread runs its loop: a shutdown before that would pull the queue
    // from under it.
    static std::atomic<int> g_ran{0};
    g_ran = 0;
    const int t = Create_Timer(1, [] { g_ran = 1; }, 1);
    ASSERT_GE(t, 0);
    StartTimer(t);
    tick_step(1);
    for (int i = 0; i < 20000000 && g_ran.load() == 0; ++i) std::this_thread::yield();
    ASSERT_EQ(g_ran.load(), 1);
    prodtest_reset();
    test_code_load();
    udp_ring_reset(prodcfg_send_ring);
  }
  void TearDown() override {
    prodtest_reset();
    auto_test_reset();
    auto_test_set_hooks(AUTO_TEST_HOOKS_T{});
    gpio_ctrl_reset();
    Timer_Shutdown();
    timer_thread_.join();
    startup_set_hooks(StartupHooks{});
    prodtest_set_hooks(PRODTEST_HOOKS_T{});
  }

  void deal(const Bytes& d, const uint8_t* from = kToolIp) {
    test_common_deal(d.data(), from, kOwnIp, kProdTestPort, static_cast<int>(d.size()));
  }
  // The answers since the last look, each to port 10000 of `to`.
  std::vector<Bytes> answers(const uint8_t* to = kToolIp) {
    std::vector<Bytes> out;
    for (const Sent& s : take_sent()) {
      EXPECT_EQ(0, std::memcmp(s.ip, to, 4));
      EXPECT_EQ(s.port, kProdTestPort);
      out.push_back(s.data);
    }
    return out;
  }
  void connect() {
    deal(dgram(kId, 0, with_code(1)));
    ASSERT_EQ(answers().size(), 1u);
    calls();
  }
  // Ticks until the timer thread has run what they expired (the answers it pushed).
  std::vector<Bytes> ticks_then_answers(unsigned n, size_t want) {
    tick_step(n);
    std::vector<Bytes> got;
    for (int i = 0; i < 2000000 && got.size() < want; ++i) {
      for (Bytes& b : answers()) got.push_back(b);
      if (got.size() < want) std::this_thread::yield();
    }
    return got;
  }

  // n ticks, each handled by the timer thread before this returns: a probe timer expires
  // one tick after them.
  void run_ticks(unsigned n) {
    static std::atomic<int> g_probe{0};
    g_probe = 0;
    const int t = Create_Timer(n + 1, [] { g_probe = 1; }, 1);
    ASSERT_GE(t, 0);
    StartTimer(t);
    tick_step(n + 1);
    ASSERT_TRUE(eventually([] { return g_probe.load() == 1; }));
  }

  TestRoot root_;
  BuildingNet net_{{"10.0.0.100"}};
  std::thread timer_thread_;
};

TEST_F(ProdTest, ConnectAnswersWithAHeartbeatAskAndOpensTheScreen) {
  deal(dgram(kId, 0, with_code(1)));
  // 16: own address code up to its first zero: '2' 01 01 00.
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x10, 0x04, 0x00, 0x32,
                                            0x01, 0x01, 0x00}}));
  EXPECT_EQ(calls(), std::vector<std::string>{"win_product"});
  EXPECT_EQ(test_manage_get().state, 1);
  // The same connect again: 1 {1, code}. Another id, or the same id elsewhere: nothing.
  deal(dgram(kId, 0, with_code(1)));
  EXPECT_EQ(answers(), (std::vector<Bytes>{
                           {0x44, 0x33, 0x22, 0x11, 0x01, 0x06, 0x00, 0x01, 'Q', '-', 'P', 'L', 'W'}}));
  deal(dgram(0x55, 0, with_code(1)));
  deal(dgram(kId, 0, with_code(1)), kOtherIp);
  EXPECT_TRUE(take_sent().empty());
  EXPECT_EQ(test_manage_get().connection_id, kId);
}

// Without its heartbeat timer a session whose tool went away would never end and lock every
// other tool out until a restart: the connection is not opened, and a later one is.
TEST_F(ProdTest, WithNoFreeTimerNoSessionIsOpened) {
  std::vector<int> taken;
  for (int t; (t = Create_Timer(1000000, [] {}, 0)) >= 0;) taken.push_back(t);
  ASSERT_FALSE(taken.empty());
  deal(dgram(kId, 0, with_code(1)));
  EXPECT_TRUE(take_sent().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(test_manage_get().state, 0);
  for (int t : taken) Destroy_Timer(t);
  // Another tool may connect once a slot is free.
  deal(dgram(0x55, 0, with_code(1)), kOtherIp);
  EXPECT_EQ(answers(kOtherIp).size(), 1u);
  EXPECT_EQ(calls(), std::vector<std::string>{"win_product"});
  EXPECT_EQ(test_manage_get().state, 1);
  EXPECT_EQ(test_manage_get().connection_id, 0x55u);
}

TEST_F(ProdTest, TheCodeMustArriveWhole) {
  deal(dgram(kId, 0, {1, 'Q', '-', 'P', 'L'}));   // one character short
  deal(dgram(kId, 0, {1, 'Q', '-', 'P', 'L', 'X'}));
  deal(dgram(kId, 0, {1}));
  EXPECT_TRUE(take_sent().empty());
  EXPECT_EQ(test_manage_get().state, 0);
  deal(dgram(kId, 0, {1, 'Q', '-', 'P', 'L', 'W', 'x', 'y'}));  // extra characters are fine
  EXPECT_EQ(test_manage_get().state, 1);
}

TEST_F(ProdTest, TheTestCodeIsASetting) {
  std::filesystem::create_directories("./Resources/Customization");
  std::ofstream("./Resources/Customization/customization.dat") << "[UDP_Init]\ntest_code=AB12\n";
  char code[kTestCodeSize];
  test_code_get(code);
  EXPECT_STREQ(code, "AB12");
  deal(dgram(kId, 0, with_code(1)));
  EXPECT_TRUE(take_sent().empty());
  deal(dgram(kId, 0, {1, 'A', 'B', '1', '2'}));
  EXPECT_EQ(answers().size(), 1u);
  // An empty value keeps the default, so no empty code can match everything.
  std::ofstream("./Resources/Customization/customization.dat") << "[UDP_Init]\ntest_code=\n";
  test_code_get(code);
  EXPECT_STREQ(code, "Q-PLW");
}

TEST_F(ProdTest, SearchAnswersOSWithTheStoredId) {
  deal(dgram(0x99, 19, kCode), kOtherIp);
  EXPECT_EQ(answers(kOtherIp), (std::vector<Bytes>{{0, 0, 0, 0, 0x14, 0x09, 0x00, 'O', 'S', ' ',
                                                    '1', '-', '1', '-', '1', 0}}));
  deal(dgram(0x99, 19, {'Q', '-'}), kOtherIp);
  EXPECT_TRUE(take_sent().empty());
  connect();
  deal(dgram(kId, 0, with_code(0)));  // disconnect
  answers();
  deal(dgram(0x99, 19, kCode), kOtherIp);
  auto a = answers(kOtherIp);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(Bytes(a[0].begin(), a[0].begin() + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST_F(ProdTest, AnswersOfAConnectedTool) {
  connect();
  deal(dgram(kId, 6, {}));
  deal(dgram(kId, 2, {'V', '2', '.', '0', 0}));
  deal(dgram(kId, 12, {}));
  const std::vector<Bytes> want = {
      {0x44, 0x33, 0x22, 0x11, 0x07, 0x06, 0x00, 0x00, 0x0E, 0xED, 0x00, 0x00, 0x32},
      {0x44, 0x33, 0x22, 0x11, 0x03, 0x06, 0x00, 0x01, 'V', '2', '.', '0', 0x00},
      {0x44, 0x33, 0x22, 0x11, 0x0D, 0x01, 0x00, 0x01},
  };
  EXPECT_EQ(answers(), want);

  char app[64], mcu[32];
  get_version_strings(app, sizeof app, mcu, sizeof mcu);
  deal(dgram(kId, 8, {}));
  auto a = answers();
  ASSERT_EQ(a.size(), 1u);
  const std::string text = std::string(app) + ";V2.0";
  Bytes want9 = {0x44, 0x33, 0x22, 0x11, 0x09, uint8_t(text.size() + 1), 0};
  want9.insert(want9.end(), text.begin(), text.end());
  want9.push_back(0);
  EXPECT_EQ(a[0], want9);

  // The reboot comes 20 ticks after its command.
  auto none = ticks_then_answers(19, 0);
  EXPECT_EQ(g_reboots.load(), 0);
  ticks_then_answers(1, 1);  // the heartbeat of tick 20 runs beside it
  for (int i = 0; i < 2000000 && g_reboots.load() == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(g_reboots.load(), 1);
}

TEST_F(ProdTest, FactoryResetOutsideTheStartUpWindowKeepsTheCards) {
  connect();
  deal(dgram(kId, 10, {}));
  EXPECT_EQ(answers().size(), 2u);
  EXPECT_EQ(calls(), (std::vector<std::string>{"end 0"}));
}

TEST_F(ProdTest, FactoryResetInTheStartUpWindowEmptiesTheCards) {
  connect();
  std::filesystem::create_directories("./Resources/img");
  std::ofstream("./Resources/img/logo.jpg") << "x";
  Local.startup_window_flag = 1;
  deal(dgram(kId, 10, {}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x0B, 0x01, 0x00, 0x01},
                                           {0x44, 0x33, 0x22, 0x11, 0x10, 0x00, 0x00}}));
  EXPECT_FALSE(std::filesystem::exists("./Resources/img/logo.jpg"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"delete_all_card", "Send_DeleteAllCard 1:8300 2",
                                               "Send_DeleteAllCard 1:8300 1", "end 0"}));
}

TEST_F(ProdTest, SetupItemsAnswerFromTheDevices) {
  connect();
  struct Case {
    uint8_t item, parameter;
    int door_closed, exit_level;
    Bytes answer;  // data of answer 15, empty: none
    std::vector<std::string> effects;
  } cases[] = {
      {6, 0, 1, 1, {}, {"gpio 1=1", "gpio 0=1"}},
      {13, 0, 1, 1, {13, 0, 1, 0}, {"play ./Resources/audio/ringtone.pcm"}},
      {14, 0, 1, 1, {14, 0, 1, 0}, {}},
      {14, 0, 1, 0, {14, 0, 0, 0}, {}},
      {14, 1, 1, 1, {}, {}},
      {15, 0, 0, 1, {15, 0, 0, 0}, {}},  // closed? while open
      {15, 0, 1, 1, {15, 0, 1, 0}, {}},
      {15, 1, 0, 1, {15, 1, 1, 0}, {}},
      {15, 2, 0, 1, {}, {}},
      {18, 0, 1, 1, {18, 0, 1, 0}, {"win_home", "preview 1"}},
      {19, 0, 1, 1, {19, 0, 1, 0}, {"gpio 2=1"}},
      {19, 1, 1, 1, {19, 1, 1, 0}, {"gpio 2=0"}},
      {19, 7, 1, 1, {19, 7, 1, 0}, {}},
      {20, 3, 1, 1, {20, 3, 1, 0}, {"audio loop"}},
      {7, 0, 1, 1, {}, {}},
      {99, 0, 1, 1, {}, {}},
  };
  for (const Case& c : cases) {
    g_door_closed = c.door_closed;
    g_exit_level = c.exit_level;
    deal(dgram(kId, 14, {c.item, c.parameter}));
    std::vector<Bytes> want;
    if (!c.answer.empty()) {
      Bytes a = {0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00};
      a.insert(a.end(), c.answer.begin(), c.answer.end());
      want.push_back(a);
    }
    EXPECT_EQ(answers(), want) << int(c.item) << "/" << int(c.parameter);
    EXPECT_EQ(calls(), c.effects) << int(c.item) << "/" << int(c.parameter);
    EXPECT_EQ(test_manage_get().state, 1);
  }
}

TEST_F(ProdTest, SetMac) {
  connect();
  deal(dgram(kId, 4, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}));  // a group address
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x05, 0x07, 0x00, 0x00, 0x00,
                                            0x0E, 0xED, 0x00, 0x00, 0x32}}));
  EXPECT_EQ(0, std::memcmp(g_mcu_mac, kMac, 6));
  deal(dgram(kId, 4, {0, 0, 0, 0, 0, 0}));  // no device has it
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x05, 0x07, 0x00, 0x00, 0x00,
                                            0x0E, 0xED, 0x00, 0x00, 0x32}}));
  EXPECT_EQ(0, std::memcmp(g_mcu_mac, kMac, 6));
  deal(dgram(kId, 4, {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x05, 0x07, 0x00, 0x01, 0x00,
                                            0x0E, 0xED, 0x12, 0x34, 0x56}}));
  const uint8_t want[6] = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(LocalCfg.Mac_Addr.data(), want, 6));
  EXPECT_EQ(g_reboots.load(), 0);
}

// The receive thread's MAC commands while other threads change the station's address and
// MAC under the record lock and save (the installer's or the centre's new address on the
// timer thread, the test-mode rig's MAC on the window thread): the service reads both under
// the lock, so the thread sanitizer finds no race, and every MAC it answers is one whole.
TEST_F(ProdTest, MacCommandsWhileOtherThreadsChangeTheAddress) {
  connect();
  const Bytes kToolMac = {0x00, 0x0E, 0xED, 0x12, 0x34, 0x56};
  const std::array<uint8_t, 6> kRigMac = {0x00, 0x0E, 0xED, 0x65, 0x43, 0x21};
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int r = 0; !done.load(); ++r) {
      {
        auto lk = localcfg_lock();
        LocalCfg.IP_Addr = {10, 0, 0, static_cast<uint8_t>(r % 2 ? 58 : 50)};
        if (r % 5 == 0) LocalCfg.Mac_Addr = kRigMac;
      }
      if (r % 64 == 0) {
        EXPECT_EQ(Save_CfgFile(), 0);
      }
      std::this_thread::yield();
    }
  });
  constexpr int kRounds = 20;
  std::thread receive([&] {
    for (int i = 0; i < kRounds; ++i) {
      deal(dgram(kId, 4, kToolMac));  // TEST_SET_MAC
      deal(dgram(kId, 6, {}));        // TEST_GET_MAC
    }
  });
  receive.join();
  done = true;
  other.join();
  const Bytes rig(kRigMac.begin(), kRigMac.end());
  const std::vector<Bytes> got = answers();
  ASSERT_EQ(got.size(), 2u * kRounds);
  for (size_t i = 0; i < got.size(); ++i) {
    const Bytes& a = got[i];
    const bool set = i % 2 == 0;
    ASSERT_EQ(a.size(), set ? 14u : 13u) << i;
    EXPECT_EQ(a[4], set ? 5 : 7) << i;
    if (set) {
      EXPECT_EQ(a[7], 1) << "the MCU holds the tool's MAC";
    }
    const Bytes mac(a.end() - 6, a.end());
    EXPECT_TRUE(mac == kToolMac || mac == rig) << i;
  }
  EXPECT_EQ(g_reboots.load(), 0);
}

// Every command in every state of the session: answered (its answer command) or not.
TEST_F(ProdTest, CommandsOnlyFromTheConnectedTool) {
  enum class Where { NoTool, Connected, Disconnected, OtherId, OtherAddress, HeartbeatLost };
  struct Cmd {
    uint8_t code;
    Bytes data;
    int answer;  // when the tool is connected; -1 none
  } cmds[] = {{2, {'X', 0}, 3}, {6, {}, 7},  {8, {}, 9},        {12, {}, 13},
              {14, {19, 0}, 15}, {14, {20, 0}, 15}, {16, {}, -1}, {17, {}, -1},
              {30, {}, -1}};
  for (Where w : {Where::NoTool, Where::Connected, Where::Disconnected, Where::OtherId,
                  Where::OtherAddress, Where::HeartbeatLost}) {
    for (const Cmd& c : cmds) {
      prodtest_reset();
      take_sent();
      uint32_t id = kId;
      const uint8_t* from = kToolIp;
      if (w != Where::NoTool) connect();
      if (w == Where::Disconnected) {
        deal(dgram(kId, 0, with_code(0)));
        take_sent();
      }
      if (w == Where::HeartbeatLost)
        for (int i = 0; i < 4; ++i) T_Test_Hand();
      if (w == Where::OtherId) id = 0x55;
      if (w == Where::OtherAddress) from = kOtherIp;
      take_sent();
      calls();
      deal(dgram(id, c.code, c.data), from);
      auto sent = take_sent();
      const int want = w == Where::Connected ? c.answer : -1;
      if (want < 0) {
        EXPECT_TRUE(sent.empty()) << int(w) << " cmd " << int(c.code);
      } else {
        ASSERT_EQ(sent.size(), 1u) << int(w) << " cmd " << int(c.code);
        EXPECT_EQ(sent[0].data[4], want);
      }
      if (w != Where::Connected) {
        EXPECT_TRUE(calls().empty()) << int(w) << " cmd " << int(c.code);
      }
    }
  }
}

TEST_F(ProdTest, DisconnectGoesHomeAndStopsTheHeartbeat) {
  connect();
  deal(dgram(kId, 0, with_code(0)));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x01, 0x06, 0x00, 0x00, 'Q',
                                            '-', 'P', 'L', 'W'}}));
  EXPECT_EQ(calls(), std::vector<std::string>{"win_home"});
  EXPECT_EQ(test_manage_get().state, 0);
  tick_step(40);
  EXPECT_TRUE(take_sent().empty());
  // A new connect is accepted again.
  deal(dgram(0x77, 0, with_code(1)));
  EXPECT_EQ(test_manage_get().connection_id, 0x77u);
}

TEST_F(ProdTest, HeartbeatEveryTwentyTicksDropAtTheFourth) {
  connect();
  const Bytes ask = {0x44, 0x33, 0x22, 0x11, 0x10, 0x04, 0x00, 0x32, 0x01, 0x01, 0x00};
  // Answered asks keep the tool.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ticks_then_answers(20, 1), std::vector<Bytes>{ask});
    deal(dgram(kId, 16, {}));
  }
  // Unanswered: three more asks, the fourth tick forgets the tool without a word.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ticks_then_answers(20, 1), std::vector<Bytes>{ask});
  tick_step(20);
  for (int i = 0; i < 2000000 && test_manage_get().state != 0; ++i) std::this_thread::yield();
  EXPECT_EQ(test_manage_get().state, 0);
  EXPECT_TRUE(take_sent().empty());
  std::vector<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    for (auto& c : calls()) seen.push_back(c);
    return !seen.empty();
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"win_home"}) << "the screen goes back to idle";
}

// The audio loop blocks the receive thread for about 10 s, five heartbeat periods: the
// tool's answers wait in the socket meanwhile, so the asks of that time are not counted.
std::vector<Bytes> g_asks_during_item;

// One heartbeat period on the receive thread's side: the ask the timer thread pushed.
void heartbeat_period_during_item() {
  tick_step(kTestHandTicks);
  for (int i = 0; i < 2000000; ++i) {
    auto sent = take_sent();
    if (!sent.empty()) {
      for (Sent& s : sent) g_asks_during_item.push_back(s.data);
      return;
    }
    std::this_thread::yield();
  }
}

TEST_F(ProdTest, AnAudioLoopLongerThanTheHeartbeatKeepsTheTool) {
  g_asks_during_item.clear();
  PRODTEST_HOOKS_T h = kHooks;
  h.audio_loop = [] {
    for (int i = 0; i < 5; ++i) heartbeat_period_during_item();
    EXPECT_EQ(test_manage_get().state, 2);
    return 0;
  };
  prodtest_set_hooks(h);
  connect();
  deal(dgram(kId, 14, {20, 0}));
  const Bytes ask = {0x44, 0x33, 0x22, 0x11, 0x10, 0x04, 0x00, 0x32, 0x01, 0x01, 0x00};
  EXPECT_EQ(g_asks_during_item, std::vector<Bytes>(5, ask));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, 20, 0, 1, 0}}));
  EXPECT_EQ(test_manage_get().state, 1);
  // The waiting answers come in; the heartbeat goes on, and a later silence still drops.
  deal(dgram(kId, 16, {}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ticks_then_answers(20, 1), std::vector<Bytes>{ask});
  tick_step(20);
  for (int i = 0; i < 2000000 && test_manage_get().state != 0; ++i) std::this_thread::yield();
  EXPECT_EQ(test_manage_get().state, 0);
  // A loop that could not run is not reported as passed.
  h.audio_loop = [] { return -1; };
  prodtest_set_hooks(h);
  prodtest_reset();
  connect();
  deal(dgram(kId, 14, {20, 7}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, 20, 7, 0, 0}}));
}

// The session's end, on the simulated GPIO lines: whichever way the tool goes, the relay that
// item 19 switched on falls back, the lights that item 6 switched on follow day and night
// again, the camera preview of item 18 goes off, the tool's stress tests of port 10008 stop,
// and the screen goes back to idle.
std::atomic<int> g_auto_keys{0};

TEST_F(ProdTest, EveryWayOutLocksTheDoorAndRestoresTheLights) {
  PRODTEST_HOOKS_T h = kHooks;
  h.gpio_ctrl_write = gpio_ctrl_write;
  h.outputs_restore = gpio_outputs_restore;
  prodtest_set_hooks(h);
  auto_test_set_hooks(AUTO_TEST_HOOKS_T{[](char) { ++g_auto_keys; }});
  enum class Out { Disconnect, HeartbeatDrop };
  for (Out way : {Out::Disconnect, Out::HeartbeatDrop}) {
    SCOPED_TRACE(way == Out::Disconnect ? "disconnect" : "heartbeat drop");
    gpio_ctrl_reset();
    ASSERT_EQ(gpio_ctrl_init(), 0);
    prodtest_reset();
    auto_test_reset();
    take_sent();
    connect();
    deal(dgram(kId, 14, {6, 0}));   // lights on
    deal(dgram(kId, 14, {19, 0}));  // relay on
    deal(dgram(kId, 14, {18, 0}));  // the camera preview on
    SimGpioState g = board_sim_gpio_state();
    ASSERT_EQ(g.relay, 1);
    ASSERT_EQ(g.keypad_light, 1);
    ASSERT_EQ(g.camera_light, 1);
    // The tool's random-key stress test of port 10008.
    Bytes on(42, 0);
    on[38] = 1, on[39] = 0x22;
    on.push_back(1);
    auto_test_deal(on.data(), on.size(), kToolIp);
    g_auto_keys = 0;
    run_ticks(kAutoKeyTicks);
    ASSERT_GT(g_auto_keys.load(), 0);
    take_sent();
    calls();

    if (way == Out::Disconnect) {
      deal(dgram(kId, 0, with_code(0)));
    } else {
      run_ticks(4 * kTestHandTicks);  // the fourth unanswered ask drops the tool
    }
    ASSERT_TRUE(eventually([] { return test_manage_get().state == 0; }));
    g = board_sim_gpio_state();
    EXPECT_EQ(g.relay, 0) << "the door stays unlocked";
    EXPECT_EQ(g.keypad_light, 0) << "day: the keypad light is off without motion";
    EXPECT_EQ(g.camera_light, 0) << "day: no camera light";
    EXPECT_EQ(calls(), (std::vector<std::string>{"preview 0", "win_home"}))
        << "the camera preview outlives the session";
    const int keys = g_auto_keys.load();
    run_ticks(3 * kAutoKeyTicks);
    EXPECT_EQ(g_auto_keys.load(), keys) << "the stress test outlived the session";
  }
  // At night the lights go back on after a tool switched them off.
  gpio_ctrl_reset();
  ASSERT_EQ(gpio_ctrl_init(), 0);
  set_night_mode(1);
  keypad_light_set(1);
  prodtest_reset();
  take_sent();
  connect();
  ASSERT_EQ(gpio_ctrl_write(GPIO_OUT_CAMERA_LIGHT, 0), 0);  // as a rig's output would
  ASSERT_EQ(gpio_ctrl_write(GPIO_OUT_KEYPAD_LIGHT, 0), 0);
  deal(dgram(kId, 0, with_code(0)));
  const SimGpioState g = board_sim_gpio_state();
  EXPECT_EQ(g.keypad_light, 1);
  EXPECT_EQ(g.camera_light, 1);
  EXPECT_EQ(g.relay, 0);
}

// Inputs that cannot be read (the GPIO driver refuses the read) test nothing: the exit-button
// and door items answer "failed", though the last good reading would have passed them.
class FailingInputs : public SimDevice {
 public:
  int open(int) override { return eventfd(0, EFD_CLOEXEC); }
  ssize_t read(int, void* buf, size_t len) override {
    if (fail.load() || len < 4) {
      errno = EIO;
      return -1;
    }
    const uint32_t word = 2;  // door closed, exit button released
    std::memcpy(buf, &word, 4);
    return 4;
  }
  int ioctl(int, unsigned long, void*) override { return 0; }
  std::atomic<bool> fail{false};
};

TEST_F(ProdTest, InputsThatCannotBeReadFailTheirItems) {
  FailingInputs dev;
  sim_device_override("/dev/gpio_ctrl", &dev);
  gpio_ctrl_reset();
  ASSERT_EQ(gpio_ctrl_init(), 0);
  PRODTEST_HOOKS_T h = kHooks;
  h.gpio_ctrl_read_inputs = gpio_ctrl_read_inputs_checked;  // as the station installs it
  prodtest_set_hooks(h);
  connect();
  const struct {
    uint8_t item, parameter;
    uint8_t read, failing;  // the result with good readings, and with failing ones
  } cases[] = {{14, 0, 1, 0}, {15, 0, 1, 0}, {15, 1, 0, 0}};
  for (bool failing : {false, true}) {
    dev.fail = failing;
    for (const auto& c : cases) {
      deal(dgram(kId, 14, {c.item, c.parameter}));
      const uint8_t result = failing ? c.failing : c.read;
      EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x0F, 0x04, 0x00, c.item,
                                                c.parameter, result, 0}}))
          << int(c.item) << "/" << int(c.parameter) << (failing ? " failing" : " read");
    }
  }
  gpio_ctrl_reset();
  sim_device_override("/dev/gpio_ctrl", nullptr);
}

// A reboot is answered 1 only when it is on its way: with no timer to start it, 0, and
// nothing reboots.
TEST_F(ProdTest, ARebootWithoutItsTimerIsNotPromised) {
  connect();
  std::vector<int> held;
  for (int t; (t = Create_Timer(1000, [] {}, 1)) >= 0;) held.push_back(t);
  deal(dgram(kId, 12, {}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{{0x44, 0x33, 0x22, 0x11, 0x0D, 0x01, 0x00, 0x00}}));
  for (int t : held) Destroy_Timer(t);
  run_ticks(kTestRebootTicks + 1);
  EXPECT_EQ(g_reboots.load(), 0);
}

// The answer builders one by one, against the answer table (head: id 0x01020304 little-
// endian, command, length), and the head reader.
TEST_F(ProdTest, AnswerBuildersWriteTheTable) {
  const uint32_t id = 0x01020304;
  const uint8_t ver[3] = {'V', '2', 0};
  struct Case {
    const char* what;
    std::function<void()> send;
    Bytes want;
  } cases[] = {
      {"common 3", [&] { send_test_common_reply(kToolIp, kProdTestPort, id, 3, 1, ver, 3); },
       {4, 3, 2, 1, 3, 4, 0, 1, 'V', '2', 0}},
      {"common 13", [&] { send_test_common_reply(kToolIp, kProdTestPort, id, 13, 1, nullptr, 0); },
       {4, 3, 2, 1, 13, 1, 0, 1}},
      {"mac 7", [&] { send_test_mac_reply(kToolIp, kProdTestPort, id); },
       {4, 3, 2, 1, 7, 6, 0, 0x00, 0x0E, 0xED, 0x00, 0x00, 0x32}},
      {"bare 16", [&] { send_test_bare(kToolIp, kProdTestPort, id, TEST_HAND); },
       {4, 3, 2, 1, 16, 0, 0}},
      {"setup 15", [&] { send_test_setup_reply(kToolIp, kProdTestPort, id, 19, 1, 1, nullptr, 0); },
       {4, 3, 2, 1, 15, 4, 0, 19, 1, 1, 0}},
      {"setup 15 with a text",
       [&] { send_test_setup_reply(kToolIp, kProdTestPort, id, 13, 0, 1, "ok", 0); },
       {4, 3, 2, 1, 15, 7, 0, 13, 0, 1, 0, 'o', 'k', 0}},
      {"fixed text 22", [&] { send_test_fixed_text_reply(kToolIp, kProdTestPort, id); },
       [] {
         Bytes b = {4, 3, 2, 1, 22, 17, 0, 1};
         for (char c : std::string("Production Test")) b.push_back(uint8_t(c));
         b.push_back(0);
         return b;
       }()},
      {"byte and text 24", [&] { send_test_byte_text_reply(kToolIp, kProdTestPort, id, 9, "xy"); },
       {4, 3, 2, 1, 24, 4, 0, 9, 'x', 'y', 0}},
      {"byte and no text 24",
       [&] { send_test_byte_text_reply(kToolIp, kProdTestPort, id, 9, nullptr); },
       {4, 3, 2, 1, 24, 2, 0, 9, 0}},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_EQ(answers(), std::vector<Bytes>{c.want}) << c.what;
  }
  // The fixed text, whole and nothing else.
  EXPECT_EQ(test_fixed_text_matches("Production Test", 15), 1);
  EXPECT_EQ(test_fixed_text_matches("Production Tes", 14), 0);
  EXPECT_EQ(test_fixed_text_matches("Production Test!", 16), 0);
  EXPECT_EQ(test_fixed_text_matches("production test", 15), 0);
  EXPECT_EQ(test_fixed_text_matches(nullptr, 0), 0);
  // The head, both ways.
  const Bytes head = {0x44, 0x33, 0x22, 0x11, 0x0E, 0x02, 0x01};
  const test_common_t h = test_common_get(head.data());
  EXPECT_EQ(h.connection_id, 0x11223344u);
  EXPECT_EQ(h.command, 14);
  EXPECT_EQ(h.length, 0x0102);
  uint8_t out[kTestHeadLen];
  test_common_put(h, out);
  EXPECT_EQ(Bytes(out, out + kTestHeadLen), head);
}

}  // namespace
