// The automatic-test service of port 10008: datagrams written from the head table, answers
// read off its ring or, on a real link, at the rig's port 10008.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "net/auto_test.h"
#include "net/prodtest.h"
#include "net/talkback.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kRigIp[4] = {10, 0, 0, 9};
const uint8_t kOtherIp[4] = {10, 0, 0, 7};
const uint8_t kOwnIp[4] = {10, 0, 0, 50};

// An ask: prefix, destination '2' 01 01 00 01 00, source 'z' 09 08 07 06 05, fillers.
Bytes ask(uint8_t function, uint8_t code, Bytes data) {
  Bytes d(10, 0x55);
  for (uint8_t b : {0x32, 0x01, 0x01, 0x00, 0x01, 0x00}) d.push_back(b);
  for (uint8_t b : {0x7A, 0x09, 0x08, 0x07, 0x06, 0x05}) d.push_back(b);
  d.insert(d.end(), 16, 0xAA);
  d.push_back(function);
  d.push_back(code);
  d.push_back(uint8_t(data.size()));
  d.push_back(0);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// The station's answer (function, code, result), by the table.
Bytes answer_bytes(uint8_t function, uint8_t code, uint8_t result) {
  return {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,  // prefix
          0x7A, 0x09, 0x08, 0x07, 0x06, 0x05,                          // to the asker
          0x32, 0x01, 0x01, 0x00, 0x01, 0x00,                          // from its destination
          0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
          0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
          function, code, 0x01, 0x00, result};
}

// Guards g_keys, because the key hook may run on the timer thread (the random keys of the stress
// test) while the test's thread reads the string; g_key_count is atomic so wait_until can poll it
// without the lock.
std::mutex g_mu;
std::string g_keys;
std::atomic<int> g_key_count{0};

const AUTO_TEST_HOOKS_T kHooks{[](char k) {
  std::lock_guard lk(g_mu);
  g_keys += k;
  ++g_key_count;
}};

class AutoTest : public ::testing::Test {
 protected:
  // Starts the timer thread and proves it runs timers before any test relies on it: a one-tick
  // timer is started, one manual tick is stepped, and the test spins until the timer's callback
  // has run.
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    timer_thread_ = std::thread(Timer_Msg_Loop);
    // Static so the capture-free callback can reach it; it is cleared each time because it
    // outlives one test.
    static std::atomic<int> ran{0};
    ran = 0;
    const int t = Create_Timer(1, [] { ran = 1; }, 1);
    ASSERT_GE(t, 0);
    StartTimer(t);
    tick_step(1);
    // Bounded spin: after 20,000,000 yields the assert below fails instead of hanging.
    for (int i = 0; i < 20000000 && ran.load() == 0; ++i) std::this_thread::yield();
    ASSERT_EQ(ran.load(), 1);
    // Differs from the asks' destination ('2' 01 01 00 01 00) in its third byte, yet the state
    // asks below are still answered.
    LocalCfg.Self_Addr = {'2', 0x01, 0x02, 0x00, 0x01, 0x00};
    Local.Status = STA_NORMALSTANDBY;
    auto_test_set_hooks(kHooks);
    {
      std::lock_guard lk(g_mu);
      g_keys.clear();
    }
    g_key_count = 0;
    prodtest_reset();
    auto_test_reset();
  }
  void TearDown() override {
    auto_test_reset();
    prodtest_reset();
    // The timer thread must be shut down before it is joined, or the join would block.
    Timer_Shutdown();
    timer_thread_.join();
    auto_test_set_hooks(AUTO_TEST_HOOKS_T{});
  }
  void deal(const Bytes& d, const uint8_t* from = kRigIp) { auto_test_deal(d.data(), d.size(), from); }
  // Drains the answer ring; every answer in these tests must be addressed to the rig, the only
  // asker that gets replies here.
  std::vector<Bytes> answers() {
    std::vector<Bytes> out;
    uint8_t b[kAutoTestAnswerLen], ip[4];
    while (auto_test_take(b, ip)) {
      EXPECT_EQ(0, std::memcmp(ip, kRigIp, 4));
      out.emplace_back(b, b + kAutoTestAnswerLen);
    }
    return out;
  }
  // An open production-test session of the rig's address.
  void open_session() {
    // The session command goes through the production-test handler as if sent by the rig to port
    // kProdTestPort; state 1 is the open session that keys and stress asks require.
    udp_ring_reset(prodcfg_send_ring);
    const Bytes c = {1, 0, 0, 0, 0, 6, 0, 1, 'Q', '-', 'P', 'L', 'W'};
    test_common_deal(c.data(), kRigIp, kOwnIp, kProdTestPort, int(c.size()));
    ASSERT_EQ(test_manage_get().state, 1);
  }
  // Bounded like the spin in SetUp; callers then check the exact count, so a timeout shows as a
  // failed expectation.
  void wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000000 && !done(); ++i) std::this_thread::yield();
  }
  std::thread timer_thread_;
};

TEST_F(AutoTest, StateAskIsAnsweredToAnyone) {
  struct Case {
    uint16_t status;
    uint8_t code;
  } cases[] = {{STA_NORMALSTANDBY, 0}, {STA_WAITCALLREPLY, 4}, {STA_WAITPICKASK, 4},
               {STA_MONITORSTAT, 3},   {STA_MONITORCALL, 2},   {STA_CALLING, 2},
               {9, 5}};
  // Each status maps to the answer's result byte, e.g. STA_MONITORCALL and STA_CALLING both give
  // 2; status 9, not among the named ones, gives 5.
  for (const Case& c : cases) {
    Local.Status = c.status;
    deal(ask(2, 3, {}));
    EXPECT_EQ(answers(), std::vector<Bytes>{answer_bytes(2, 3, c.code)}) << c.status;
  }
  // Nothing else is answered: other codes and functions, a function above 3.
  for (const Bytes& d : {ask(2, 4, {}), ask(0, 3, {}), ask(3, 3, {}), ask(7, 3, {}),
                         ask(1, 0x22, {2}), ask(1, 9, {1})})
    deal(d);
  EXPECT_TRUE(answers().empty());
}

// Calls of the rig run through call control itself: tests/call/auto_test_call_test.cpp.
TEST_F(AutoTest, KeysAndStressTestsOnlyFromTheSessionAddress) {
  // Without a session, neither a key nor a stress ask is answered or acted on.
  deal(ask(1, 2, {1, '5'}));
  deal(ask(1, 0x22, {1}));
  EXPECT_TRUE(answers().empty());
  open_session();
  deal(ask(1, 0x22, {1}), kOtherIp);
  deal(ask(1, 2, {1, '4'}), kOtherIp);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(g_key_count.load(), 0);

  deal(ask(1, 2, {1, '5'}));
  deal(ask(1, 2, {0, '6'}));  // byte 0 other than 1: no key
  {
    std::lock_guard lk(g_mu);
    EXPECT_EQ(g_keys, "5");
  }
  // A datagram cut before its data reads zeros: byte 0 is 0, no key.
  Bytes cut = ask(1, 2, {1, '7'});
  // Keeps bytes 0 to 39, so function 1 and code 2 (bytes 38 and 39) survive while the length byte
  // and the data are gone.
  cut.resize(40);
  deal(cut);
  EXPECT_EQ(g_key_count.load(), 1);
}

TEST_F(AutoTest, RandomKeysEveryEightTicks) {
  open_session();
  // The first start answers 1 and the repeat answers 0; two stops later give the same pattern.
  deal(ask(1, 0x22, {1}));
  deal(ask(1, 0x22, {1}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{answer_bytes(1, 0x22, 1), answer_bytes(1, 0x22, 0)}));
  // Seven ticks give no key; the eighth gives the first, and 16 more give two more, so three after
  // 24 ticks.
  tick_step(7);
  tick_step(1);
  wait_until([] { return g_key_count.load() >= 1; });
  EXPECT_EQ(g_key_count.load(), 1);
  tick_step(16);
  wait_until([] { return g_key_count.load() >= 3; });
  EXPECT_EQ(g_key_count.load(), 3);
  {
    std::lock_guard lk(g_mu);
    for (char k : g_keys) EXPECT_NE(std::string("123w456s789@*0#$").find(k), std::string::npos);
  }
  deal(ask(1, 0x22, {0}));
  deal(ask(1, 0x22, {0}));
  EXPECT_EQ(answers(), (std::vector<Bytes>{answer_bytes(1, 0x22, 1), answer_bytes(1, 0x22, 0)}));
  // After the stop, 24 ticks would give three more keys if the timer still ran; the count stays at
  // 3.
  tick_step(24);
  EXPECT_EQ(g_key_count.load(), 3);
}

TEST_F(AutoTest, AnswerSendersWriteTheTable) {
  const uint8_t asked_dest[6] = {0x32, 0x01, 0x01, 0x00, 0x01, 0x00};
  const uint8_t asker[6] = {0x7A, 0x09, 0x08, 0x07, 0x06, 0x05};
  // Each sender swaps the ask's source and destination and writes function, code, length 1 and the
  // result; the state sender takes the result from Local.Status (STA_MONITORSTAT gives 3,
  // STA_NORMALSTANDBY 0).
  Send_Auto_Test_Reply(asked_dest, asker, kRigIp, 1, 0x23, 0);
  Local.Status = STA_MONITORSTAT;
  Send_Auto_Test_State(asked_dest, asker, kRigIp, 2, 3);
  Local.Status = STA_NORMALSTANDBY;
  Send_Auto_Test_State(asked_dest, asker, kRigIp, 2, 3);
  EXPECT_EQ(answers(), (std::vector<Bytes>{answer_bytes(1, 0x23, 0), answer_bytes(2, 3, 3),
                                           answer_bytes(2, 3, 0)}));
}

TEST_F(AutoTest, FullRingDropsTheNewAnswer) {
  // The ring holds AUTO_TEST_RING_SIZE - 1 answers; the one that would fill it is dropped, not an
  // older one.
  for (int i = 0; i < AUTO_TEST_RING_SIZE - 1; ++i) deal(ask(2, 3, {}));
  deal(ask(2, 3, {}));  // the 20th waits nowhere
  EXPECT_EQ(answers().size(), size_t(AUTO_TEST_RING_SIZE - 1));
}

TEST(AutoTestWire, AnswerGoesToPort10008OfTheAsker) {
  BuildingNet net({"10.0.0.100", "10.0.0.9"});
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_EQ(0, board_net_configure("eth0", "10.0.0.50", "255.0.0.0", "10.0.0.100"));
  Local.Status = STA_MONITORSTAT;
  auto_test_reset();
  ASSERT_EQ(key_recv_udp_init(), 0);
  int rig = net.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_GE(rig, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(kAutoTestPort);
  inet_pton(AF_INET, "10.0.0.9", &me.sin_addr);
  // The answer goes to the asker's port 10008, so the rig must listen on that port, not on an
  // ephemeral one.
  ASSERT_EQ(0, bind(rig, reinterpret_cast<sockaddr*>(&me), sizeof me));
  sockaddr_in st{};
  st.sin_family = AF_INET;
  st.sin_port = htons(kAutoTestPort);
  inet_pton(AF_INET, "10.0.0.50", &st.sin_addr);
  const Bytes a = ask(2, 3, {});
  ASSERT_EQ(ssize_t(a.size()),
            sendto(rig, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&st), sizeof st));
  // Reads the rig's datagram into the answer ring; check_auto_test_buff then sends what it holds,
  // and joining its thread means sending has finished before the poll.
  key_recv_udp_deal();
  std::thread drain(check_auto_test_buff);
  drain.join();
  pollfd p{rig, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  uint8_t buf[100];
  ssize_t n = recv(rig, buf, sizeof buf, 0);
  // STA_MONITORSTAT, set above, gives result 3.
  EXPECT_EQ(Bytes(buf, buf + n), answer_bytes(2, 3, 3));
  close(rig);
}

}  // namespace
