// Send rings: order, the 50-entry wrap, a full ring, a send that keeps failing, and pushers
// on several threads against a running pump. Runs on the loopback of the test's own network
// namespace.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "net/udp.h"
#include "net/udp_ring.h"
#include "udp_test_support.h"

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = udptest::bound_socket("127.0.0.1", 8300);
    ASSERT_GE(sender_, 0);
    udp_socket[UDP_SOCK_CMD] = sender_;
    peer_ = udptest::bound_socket("127.0.0.1", 0);
    ASSERT_GE(peer_, 0);
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    getsockname(peer_, reinterpret_cast<sockaddr*>(&a), &alen);
    peer_port_ = ntohs(a.sin_port);
    udp_ring_reset(cmd_send_ring);
  }
  void TearDown() override {
    udp_socket[UDP_SOCK_CMD] = -1;
    close(sender_);
    close(peer_);
    udp_ring_reset(cmd_send_ring);
  }

  // A datagram that carries its number.
  static std::vector<uint8_t> numbered(uint32_t n, size_t size = 16) {
    std::vector<uint8_t> d(size, 0xEE);
    std::memcpy(d.data(), &n, sizeof n);
    return d;
  }
  static uint32_t number_of(const std::vector<uint8_t>& d) {
    uint32_t n = UINT32_MAX;
    if (d.size() >= 4) std::memcpy(&n, d.data(), 4);
    return n;
  }
  int push(uint32_t n, const uint8_t ip[4] = kLoopback) {
    auto d = numbered(n);
    return ComSend_Push(ip, peer_port_, d.data(), static_cast<uint16_t>(d.size()));
  }

  static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
  int sender_ = -1;
  int peer_ = -1;
  uint16_t peer_port_ = 0;
};

TEST_F(RingTest, FortyNineWaitTheFiftiethIsRefusedAndOrderIsKept) {
  for (uint32_t i = 0; i < 49; ++i) ASSERT_EQ(0, push(i)) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, push(49));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(49, udp_ring_pending(cmd_send_ring));
  EXPECT_EQ(1u, cmd_send_ring.dropped_full);

  ComSend_Deal();  // the ring is not empty: one pass sends all 49 and returns
  EXPECT_EQ(0, udp_ring_pending(cmd_send_ring));
  for (uint32_t i = 0; i < 49; ++i) {
    auto d = udptest::recv_dgram(peer_);
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(number_of(d), i);
  }
}

TEST_F(RingTest, TheFiftyFirstDatagramLandsInEntryZeroAgain) {
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_EQ(0, push(i));
    ComSend_Deal();
    ASSERT_EQ(number_of(udptest::recv_dgram(peer_)), i);
  }
  {
    std::lock_guard<std::mutex> lock(cmd_send_ring.mutex);
    EXPECT_EQ(cmd_send_ring.write_idx, 0);
    EXPECT_EQ(cmd_send_ring.read_idx, 0);
  }
  ASSERT_EQ(0, push(50));
  {
    std::lock_guard<std::mutex> lock(cmd_send_ring.mutex);
    EXPECT_EQ(number_of(std::vector<uint8_t>(cmd_send_ring.entry[0].data,
                                             cmd_send_ring.entry[0].data + 16)),
              50u);
    EXPECT_EQ(cmd_send_ring.write_idx, 1);
  }
  ComSend_Deal();
  EXPECT_EQ(number_of(udptest::recv_dgram(peer_)), 50u);
}

TEST_F(RingTest, ASendThatKeepsFailingIsGivenUpAfterThreeTries) {
  // No route leads to 10.9.9.9 in a namespace that has only loopback: every send fails.
  const uint8_t nowhere[4] = {10, 9, 9, 9};
  ASSERT_EQ(0, push(1, nowhere));
  ASSERT_EQ(0, push(2));
  testing::internal::CaptureStderr();
  ComSend_Deal();
  std::string err = testing::internal::GetCapturedStderr();

  size_t lines = 0;
  for (size_t p = err.find("udp.sendto: "); p != std::string::npos;
       p = err.find("udp.sendto: ", p + 1))
    ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(kSendTries)) << err;
  EXPECT_EQ(1u, cmd_send_ring.dropped_failed);
  EXPECT_EQ(1u, cmd_send_ring.sent);
  EXPECT_EQ(number_of(udptest::recv_dgram(peer_)), 2u);  // the next one still leaves
}

TEST_F(RingTest, LengthsBeyondADatagramAreRefused) {
  std::vector<uint8_t> big(2049);
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, ComSend_Push(kLoopback, peer_port_, big.data(), 2049));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, ComSend_Push(kLoopback, peer_port_, big.data(), 2048));
  ComSend_Deal();
  EXPECT_EQ(udptest::recv_dgram(peer_).size(), 2048u);
}

// Pushers on four threads while the pump runs on its own: every accepted datagram leaves
// once, each thread's datagrams in the order it pushed them.
TEST_F(RingTest, ConcurrentPushersAgainstARunningPump) {
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kEach = 40;
  std::thread pump([] {
    while (!udp_ring_stopped(cmd_send_ring)) ComSend_Deal();
  });
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::atomic<uint32_t> received{0};
  std::atomic<uint32_t> accepted{0};
  std::thread reader([&] {
    for (;;) {
      auto d = udptest::recv_dgram(peer_, 2000);
      if (d.empty()) return;
      uint32_t n = number_of(d);
      got[n >> 16].push_back(n & 0xFFFF);
      if (++received == kThreads * kEach) return;
    }
  });
  std::vector<std::thread> pushers;
  for (uint32_t t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        // A full ring refuses; the pusher tries again (a real sender would give up).
        while (push(t << 16 | i) != 0) std::this_thread::yield();
        ++accepted;
      }
    });
  }
  for (auto& p : pushers) p.join();
  reader.join();
  udp_ring_stop(cmd_send_ring);
  pump.join();

  EXPECT_EQ(accepted.load(), kThreads * kEach);
  EXPECT_EQ(received.load(), kThreads * kEach);
  for (uint32_t t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), kEach);
    for (uint32_t i = 0; i < kEach; ++i) EXPECT_EQ(got[t][i], i);
  }
}

// State letter of a thread of this process ('S' while it sleeps in the kernel).
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  return p == std::string::npos || p + 2 >= s.size() ? '?' : s[p + 2];
}

TEST_F(RingTest, StopEndsAPumpThatWaitsOnAnEmptyRing) {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  std::thread pump([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    ComSend_Deal();  // an empty ring: waits until something is pushed or the ring stops
    returned = true;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // Once the pump sleeps, it waits on the ring (the test holds no lock it could wait for).
  while (!returned.load() && thread_state(tid.load()) != 'S') std::this_thread::yield();
  EXPECT_FALSE(returned.load()) << "a pump must not return while the ring is empty";
  udp_ring_stop(cmd_send_ring);
  pump.join();
  EXPECT_EQ(0u, cmd_send_ring.sent);

  // From now on a pass returns at once and leaves a waiting datagram where it is.
  ASSERT_EQ(0, push(1));
  ComSend_Deal();
  EXPECT_EQ(1, udp_ring_pending(cmd_send_ring));
  EXPECT_TRUE(udptest::recv_dgram(peer_, 0).empty());
}

}  // namespace
