// The automatic-test service of port 10008.
#include "net/auto_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "net/prodtest.h"
#include "net/talkback.h"
#include "net/talkback_priv.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

namespace {

constexpr int kSendTries = 3;
constexpr size_t kEntryData = 1024;
constexpr char kAutoKeys[] = "123w456s789@*0#$";

struct Entry {
  uint8_t ip[4];
  uint8_t data[kEntryData];
  uint16_t len;
};

std::mutex g_ring_mu;
std::condition_variable g_ring_cv;
std::array<Entry, AUTO_TEST_RING_SIZE> g_ring;
int g_write = 0;  // guarded by g_ring_mu
int g_read = 0;   // guarded by g_ring_mu

std::atomic<int> g_fd{-1};
// Switched by the receive thread and by the session's end (receive or timer thread of port
// 10000) under g_switch_mu; the call timer's callback decides under it (taken after the
// call-state mutex), so a switch-off waits for a call or hang-up already under way.
std::mutex g_switch_mu;
std::atomic<uint8_t> auto_key_on{0};
std::atomic<uint8_t> auto_call_on{0};
std::atomic<int> auto_key_timer{-1};
std::atomic<int> auto_call_timer{-1};

std::mutex g_hooks_mu;
AUTO_TEST_HOOKS_T g_hooks{};
AUTO_TEST_HOOKS_T hooks() {
  std::lock_guard lk(g_hooks_mu);
  return g_hooks;
}

// The asker is the tool of an open production-test session.
bool from_session(const uint8_t ip[4]) {
  const TEST_MANAGE_T m = test_manage_get();
  return m.state != 0 && std::memcmp(m.peer, ip, 4) == 0;
}

uint8_t call_state_code() {
  switch (Local.Status.load()) {
    case STA_NORMALSTANDBY: return 0;
    case STA_WAITCALLREPLY:
    case STA_WAITPICKASK: return 4;
    case STA_MONITORSTAT: return 3;
    case STA_MONITORCALL:
    case STA_CALLING: return 2;
    default: return 5;
  }
}

// Switches one stress test; the answer's result says whether anything changed.
uint8_t switch_test(std::atomic<uint8_t>& on, std::atomic<int>& timer, bool want,
                    uint32_t ticks, TIMER_CALLBACK cb) {
  std::lock_guard lk(g_switch_mu);
  if (want == (on.load() != 0)) return 0;
  if (want) {
    int id = Create_Timer(ticks, cb, 0);
    if (id < 0) return 0;
    timer = id;
    StartTimer(id);
    on = 1;
  } else {
    Destroy_Timer(timer.exchange(-1));
    on = 0;
  }
  return 1;
}

}  // namespace

void Send_Auto_Test_Reply(const uint8_t dest[6], const uint8_t src[6], const uint8_t ipv4[4],
                          uint8_t function, uint8_t code, uint8_t result) {
  uint8_t out[kAutoTestAnswerLen];
  std::memset(out, 0x55, 10);
  std::memcpy(out + 10, src, 6);   // to the asker's source
  std::memcpy(out + 16, dest, 6);  // from the asker's destination
  std::memset(out + 22, 0xAA, 16);
  out[38] = function;
  out[39] = code;
  out[40] = 1;
  out[41] = 0;
  out[42] = result;
  auto_test_buff_push(ipv4, out, sizeof out);
}

void Send_Auto_Test_State(const uint8_t dest[6], const uint8_t src[6], const uint8_t ipv4[4],
                          uint8_t function, uint8_t code) {
  Send_Auto_Test_Reply(dest, src, ipv4, function, code, call_state_code());
}

void auto_test_set_hooks(const AUTO_TEST_HOOKS_T& h) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = h;
}

int rand_below(int n) {
  static std::mutex mu;
  static std::minstd_rand gen{std::random_device{}()};
  std::lock_guard lk(mu);
  return n > 0 ? static_cast<int>(gen() % static_cast<unsigned>(n)) : 0;
}

void auto_test_deal(const uint8_t* buf, size_t n, const uint8_t src_ip[4]) {
  uint8_t d[kAutoTestRecvSize] = {};  // bytes missing from a short datagram read as 0
  std::memcpy(d, buf, n < sizeof d ? n : sizeof d);
  const uint8_t function = d[38];
  const uint8_t code = d[39];
  const uint8_t* data = d + kAutoTestHeadLen;
  if (function == 0 || function == 3) return;
  if (function >= 4) {
    std::printf("unknown funcode.\r");
    return;
  }
  if (function == 2) {
    if (code == 3) Send_Auto_Test_State(d + 10, d + 16, src_ip, 2, 3);
    return;
  }
  if (code != 2 && code != 3 && code != 0x22 && code != 0x23) return;
  if (!from_session(src_ip)) {
    debug_printf("auto test: %u.%u.%u.%u has no open session: dropped\r\n", src_ip[0],
                 src_ip[1], src_ip[2], src_ip[3]);
    return;
  }
  const AUTO_TEST_HOOKS_T h = hooks();
  switch (code) {
    case 2:
      std::printf("got key message.\r");
      if (data[0] != 1) return;
      std::printf("key_val = %c\r\n", data[1]);
      if (h.keypad_simulate_key) h.keypad_simulate_key(static_cast<char>(data[1]));
      return;
    case 3:
      auto_test_call(data);
      return;
    case 0x22:
      if (data[0] > 1) return;
      Send_Auto_Test_Reply(
          d + 10, d + 16, src_ip, 1, 0x22,
          switch_test(auto_key_on, auto_key_timer, data[0] == 1, kAutoKeyTicks, T_Auto_Key));
      return;
    case 0x23:
      if (data[0] > 1) return;
      Send_Auto_Test_Reply(d + 10, d + 16, src_ip, 1, 0x23,
                           switch_test(auto_call_on, auto_call_timer, data[0] == 1,
                                       kAutoCallFirstTicks, T_Auto_Call));
      return;
    default:
      return;
  }
}

void T_Auto_Key() {
  if (auto h = hooks(); h.keypad_simulate_key) h.keypad_simulate_key(kAutoKeys[rand_below(16)]);
}

int auto_test_call(const uint8_t callee[6]) {
  // Decided and placed in one hold of the call-state mutex: a call ask that finds a talk
  // going on must not take its peer and its state from under it.
  auto lock = call_state_lock();
  if (call_state() != STA_NORMALSTANDBY) {
    debug_printf("auto test: call state %u, call refused\r\n", unsigned(call_state()));
    return 0;
  }
  return Build_NewCall(callee, 0, nullptr) == 1 ? 1 : 0;
}

void auto_test_stop() {
  std::lock_guard lk(g_switch_mu);
  if (auto_key_on.exchange(0)) Destroy_Timer(auto_key_timer.exchange(-1));
  if (auto_call_on.exchange(0)) Destroy_Timer(auto_call_timer.exchange(-1));
}

void T_Auto_Call() {
  uint8_t callee[6];
  {
    auto cfg = localcfg_lock();
    // floor and room as plain random numbers, not BCD
    callee[0] = 'a';
    callee[1] = LocalCfg.Self_Addr[1];
    callee[2] = LocalCfg.Self_Addr[2];
  }
  callee[3] = static_cast<uint8_t>(rand_below(64));
  callee[4] = static_cast<uint8_t>(rand_below(32));
  callee[5] = 1;
  auto lock = call_state_lock();
  // Decided and carried out under the switch: once the rig's switch-off has been answered no
  // call and no hang-up of the test goes out any more (an expiry already under way finds
  // the test off).
  std::lock_guard sw(g_switch_mu);
  if (auto_call_on.load() == 0) return;
  if (call_state() == STA_NORMALSTANDBY) {
    // The next expiry is the hang-up.
    Set_TimerInterval(auto_call_timer.load(), kAutoCallTalkTicks);
    Build_NewCall(callee, 0, nullptr);
  } else {
    Set_TimerInterval(auto_call_timer.load(), kAutoCallPauseTicks);
    Handup_Deal();
  }
}

int auto_test_buff_push(const uint8_t ipv4[4], const void* data, uint16_t length) {
  if (length > kEntryData) length = kEntryData;
  {
    std::lock_guard lk(g_ring_mu);
    const int next = (g_write + 1) % AUTO_TEST_RING_SIZE;
    if (next == g_read) {
      syslog_printf("auto test: %d answers waiting, answer dropped\r\n", AUTO_TEST_RING_SIZE - 1);
      return -1;
    }
    Entry& e = g_ring[g_write];
    std::memcpy(e.ip, ipv4, 4);
    std::memcpy(e.data, data, length);
    e.len = length;
    g_write = next;
  }
  g_ring_cv.notify_one();
  return 0;
}

void check_auto_test_buff() {
  std::unique_lock lk(g_ring_mu);
  g_ring_cv.wait(lk, [] { return g_read != g_write; });
  while (g_read != g_write) {
    const Entry e = g_ring[g_read];
    lk.unlock();  // never hold the ring while sending
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kAutoTestPort);
    std::memcpy(&to.sin_addr, e.ip, 4);
    for (int i = 0; i < kSendTries; ++i) {
      if (::sendto(g_fd.load(), e.data, e.len, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) >= 0)
        break;
      std::perror("check_auto_test_buff sendto.");
    }
    lk.lock();
    g_read = (g_read + 1) % AUTO_TEST_RING_SIZE;
  }
}

int key_recv_udp_init() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::printf("%s:%d\r\n", "key_recv_udp_init", 40);
    std::printf("fd_socked err.\r");
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kAutoTestPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("%s:%d\r\n", "key_recv_udp_init", 50);
    std::printf("fd_socket erro.\r");
    ::close(s);
    return -1;
  }
  g_fd = s;
  return 0;
}

void key_recv_udp_deal() {
  uint8_t buf[kAutoTestRecvSize] = {};
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ssize_t n = ::recvfrom(g_fd.load(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from),
                         &flen);
  if (n < 0) {
    std::perror("recvfrom.");
    return;
  }
  uint8_t ip[4];
  std::memcpy(ip, &from.sin_addr, 4);
  auto_test_deal(buf, static_cast<size_t>(n), ip);
}

void* KeyRecThread_Fun(void*) {
  thread_info_add_self("KeyRecThread_Fun");
  // Without its socket the service has nothing to receive: the thread stays, idle.
  if (key_recv_udp_init() != 0) for (;;) ::pause();
  for (;;) key_recv_udp_deal();
}

void* auto_test_send_fun(void*) {
  thread_info_add_self("auto_test_send_fun");
  for (;;) check_auto_test_buff();
}

void auto_test_reset() {
  auto_test_stop();
  std::lock_guard lk(g_ring_mu);
  g_read = g_write = 0;
}

int auto_test_take(uint8_t out[kAutoTestAnswerLen], uint8_t ip[4]) {
  std::lock_guard lk(g_ring_mu);
  if (g_read == g_write) return 0;
  std::memcpy(out, g_ring[g_read].data, kAutoTestAnswerLen);
  std::memcpy(ip, g_ring[g_read].ip, 4);
  g_read = (g_read + 1) % AUTO_TEST_RING_SIZE;
  return 1;
}
