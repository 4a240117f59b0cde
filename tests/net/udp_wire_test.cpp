// The transport on a real link: the station's sockets on "eth0" (10.3.0.8) in the test's
// network namespace, an indoor unit (10.3.5.2) and the management centre (10.0.0.1) on the
// building side of the veth pair. Datagrams are written from the head table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "net/udp.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/log.h"
#include "support/test_root.h"
#include "udp_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kStationIp = "10.3.0.8";
constexpr const char* kIndoorIp = "10.3.5.2";
const uint8_t kIndoorAddr[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
constexpr uint8_t kMarkerCode = 0x7F;

// What the family handlers saw, in arrival order.
struct Seen {
  uint8_t family;
  uint8_t code;
  uint16_t len_field;
  int len;
  uint8_t src[4];
};
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Seen> g_seen;

void record(const uint8_t* pack, const uint8_t src[4], const uint8_t own[4], uint16_t port,
            int len) {
  Seen s{pack[38], pack[39], static_cast<uint16_t>(pack[40] | pack[41] << 8), len, {}};
  std::memcpy(s.src, src, 4);
  std::lock_guard<std::mutex> lock(g_mu);
  g_seen.push_back(s);
  g_cv.notify_all();
}
int allow_all(const _ComonDataHead*, const uint8_t*) { return 0; }

class UdpWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"));
    udptest::set_station_identity();
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_seen.clear();
    }
    for (int f : {1, 3, 4, 5, 6, 7, 8, 0x20})
      ASSERT_EQ(0, udp_family_register(static_cast<uint8_t>(f), allow_all, record));
    ASSERT_EQ(0, UDP_Init());
    for (int fd : udp_socket) ASSERT_GE(fd, 0);
    threads_.emplace_back(ComSendThread_Fun, nullptr);
    threads_.emplace_back(ComRecThread_Fun, nullptr);
    threads_.emplace_back(File_Stream_SendThread_Fun, nullptr);
    threads_.emplace_back(File_Stream_RecThread_Fun, nullptr);
    threads_.emplace_back(VideoRecThread_Fun, nullptr);
    threads_.emplace_back(ProductConfigRecThread_Fun, nullptr);
    threads_.emplace_back(ProductConfigSendThread_Fun, nullptr);
    peer_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_GE(peer_, 0);
    int on = 1;
    setsockopt(peer_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8300);
    inet_pton(AF_INET, kIndoorIp, &a.sin_addr);
    ASSERT_EQ(0, bind(peer_, reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  void TearDown() override {
    UDP_Stop();
    for (auto& t : threads_) t.join();
    udp_close_sockets();
    if (peer_ >= 0) close(peer_);
    for (int f : {1, 3, 4, 5, 6, 7, 8, 0x20}) udp_family_unregister(static_cast<uint8_t>(f));
    log_set_dbg_switch(0);
  }

  Bytes from_indoor(const uint8_t dest[6], uint8_t family, uint8_t code, uint16_t len_field,
                    size_t data) {
    return udptest::peer_datagram(kPublicHeadDefault, dest, kIndoorAddr, family, code, len_field,
                                  data);
  }

  // Sends the case, then a marker command the station surely accepts, and waits for the
  // marker: the receive thread handles datagrams in order, so whatever the case caused has
  // happened by then. Returns what the handlers saw of the case.
  std::vector<Seen> deliver(const Bytes& d, const char* to_ip = kStationIp) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      before = g_seen.size();
    }
    EXPECT_EQ(udptest::send_to(peer_, d, to_ip, 8300), static_cast<ssize_t>(d.size()));
    Bytes marker = from_indoor(udptest::kOwnAddr, 4, kMarkerCode, 0, 0);
    EXPECT_EQ(udptest::send_to(peer_, marker, kStationIp, 8300), 42);
    std::unique_lock<std::mutex> lock(g_mu);
    bool got = g_cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return !g_seen.empty() && g_seen.back().code == kMarkerCode && g_seen.size() > before;
    });
    EXPECT_TRUE(got) << "marker never arrived";
    return std::vector<Seen>(g_seen.begin() + static_cast<long>(before), g_seen.end() - 1);
  }

  TestRoot root_;
  BuildingNet net_{{"10.0.0.100", kIndoorIp, "10.0.0.1"}};
  std::vector<std::thread> threads_;
  int peer_ = -1;
};

struct EdgeCase {
  const char* name;
  uint8_t dest[6];
  uint8_t family;
  uint16_t len_field;
  size_t data;
  size_t cut_to;        // datagram length sent (0: whole)
  int flip_prefix;      // index of a prefix byte to change, -1 none
  bool broadcast_ip;    // sent to 10.255.255.255 instead of the station's address
  bool dispatched;
  uint16_t seen_len;    // data length field the handler sees
  const char* console;  // expected in the debug output ("" = nothing at all)
};

// The production-test threads announce themselves when they start, which may fall into the
// captured stretch.
std::string without_start_lines(const std::string& out) {
  std::string kept;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(pos, end - pos);
    if (line.find("Thread run ...") == std::string::npos) kept += line;
    pos = end;
  }
  return kept;
}

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class UdpWireEdge : public UdpWire, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(UdpWireEdge, AcceptedOrDropped) {
  const EdgeCase& c = GetParam();
  Bytes d = from_indoor(c.dest, c.family, 0x01, c.len_field, c.data);
  if (c.flip_prefix >= 0) d[static_cast<size_t>(c.flip_prefix)] ^= 0x20;
  if (c.cut_to) d.resize(c.cut_to);

  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  std::vector<Seen> seen = deliver(d, c.broadcast_ip ? "10.255.255.255" : kStationIp);
  std::string out = without_start_lines(testing::internal::GetCapturedStdout());
  log_set_dbg_switch(0);

  if (!c.dispatched) {
    EXPECT_TRUE(seen.empty());
  } else {
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].family, c.family);
    EXPECT_EQ(seen[0].len_field, c.seen_len);
    EXPECT_EQ(seen[0].len, static_cast<int>(d.size()));
    const uint8_t indoor[4] = {10, 3, 5, 2};
    EXPECT_EQ(0, std::memcmp(seen[0].src, indoor, 4));
  }
  if (c.console[0] == '\0') {
    EXPECT_EQ(out, "") << out;
  } else {
    EXPECT_NE(out.find(c.console), std::string::npos) << out;
  }
}

#define ADDR(...) {__VA_ARGS__}
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpWireEdge,
    ::testing::Values(
        EdgeCase{"own_unit_any_station", ADDR('2', 0x01, 0x02, 0x00, 0x07, 0x00), 4, 3, 3, 0, -1,
                 false, true, 3, ""},
        EdgeCase{"own_unit_wildcard", ADDR('2', 0xFF, 0xFF, 0x00, 0x01, 0x00), 5, 0, 0, 0, -1,
                 false, true, 0, ""},
        EdgeCase{"broadcast_destination", ADDR(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), 7, 2, 2, 0,
                 -1, true, true, 2, ""},
        EdgeCase{"wrong_prefix_byte", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 4, 0, 0, 0, 4,
                 false, false, 0, ""},
        EdgeCase{"other_unit", ADDR('2', 0x01, 0x03, 0x00, 0x02, 0x00), 4, 0, 0, 0, -1, false,
                 false, 0, "other building or unit: family 4, code 0x01"},
        EdgeCase{"other_kind", ADDR('a', 0x01, 0x02, 0x05, 0x03, 0x01), 3, 0, 0, 0, -1, false,
                 false, 0, "wrong device kind: family 3"},
        EdgeCase{"short_datagram", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 4, 0, 0, 30, -1,
                 false, false, 0, "shorter than the head"},
        EdgeCase{"length_field_too_large", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 4, 1500, 10,
                 0, -1, false, true, 10, ""},
        EdgeCase{"family_2", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 2, 0, 0, 0, -1, false,
                 false, 0, ""},
        EdgeCase{"family_16", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 16, 0, 0, 0, -1, false,
                 false, 0, ""},
        EdgeCase{"family_9", ADDR('2', 0x01, 0x02, 0x00, 0x02, 0x00), 9, 0, 0, 0, -1, false,
                 false, 0, "UDP command invalid\n"}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// The socket table: five ports on the wildcard address with their options.
TEST_F(UdpWire, SocketsAndOptions) {
  const uint16_t ports[5] = {8300, 8303, 8302, 8304, 10000};
  for (int i = 0; i < UDP_SOCK_NUM; ++i) {
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    ASSERT_EQ(0, getsockname(udp_socket[i], reinterpret_cast<sockaddr*>(&a), &alen));
    EXPECT_EQ(ntohs(a.sin_port), ports[i]);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    int v = 0;
    socklen_t vlen = sizeof v;
    getsockopt(udp_socket[i], SOL_SOCKET, SO_BROADCAST, &v, &vlen);
    EXPECT_EQ(v != 0, i == UDP_SOCK_CMD || i == UDP_SOCK_FILE || i == UDP_SOCK_PRODCFG) << i;
  }
  int v = 0;
  socklen_t vlen = sizeof v;
  getsockopt(udp_socket[UDP_SOCK_VIDEO], SOL_SOCKET, SO_SNDBUF, &v, &vlen);
  EXPECT_GE(v, 32768);
  getsockopt(udp_socket[UDP_SOCK_AUDIO], SOL_SOCKET, SO_RCVBUF, &v, &vlen);
  EXPECT_LT(v, 8192);  // the kernel doubles the 1024 asked for and keeps a floor
  for (uint8_t b : Local.Boot_Challenge) EXPECT_LT(b, 200);
}

// A command sent by the station leaves port 8300 with the built-in prefix (no customisation
// file) and is answered by nothing here; the peer sees it from the station's address.
TEST_F(UdpWire, StationSendsFromItsCommandPort) {
  const uint8_t ip[4] = {10, 3, 5, 2};
  Send_UdpCommon(0x0351, kIndoorAddr, ip, 8300);
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  pollfd p{peer_, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  uint8_t buf[2048];
  ssize_t n = recvfrom(peer_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
  ASSERT_EQ(n, 42);
  EXPECT_EQ(0, std::memcmp(buf, "KAVKAV\xA5\xA5\xA5\xA5", 10));
  EXPECT_EQ(ntohs(from.sin_port), 8300);
  char text[16];
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
  EXPECT_STREQ(text, kStationIp);
}

// A resend command with 3 tries and interval 5 leaves at ticks 1, 6 and 11 and at no other.
TEST_F(UdpWire, ResendGoesOutThreeTimesAtTheRightTicks) {
  tick_reset();
  tick_use_manual();
  std::thread ticker([] {
    while (tick_wait() >= 0) T_Resend_Udp();
  });
  const uint8_t ip[4] = {10, 3, 5, 2};
  const uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ASSERT_EQ(0, Creat_Resend_Udp_Pack(kIndoorAddr, ip, 8300, 0x0510, 3, 5, data, 4));

  auto pushed = [] {
    std::lock_guard<std::mutex> lock(cmd_send_ring.mutex);
    return cmd_send_ring.pushed;
  };
  std::vector<int> send_ticks;
  const uint32_t first = pushed();
  uint32_t last = first;
  for (int t = 1; t <= 20; ++t) {
    tick_step(1);
    uint32_t now = pushed();
    if (now != last) send_ticks.push_back(t);
    EXPECT_LE(now - last, 1u);
    last = now;
  }
  tick_shutdown();
  ticker.join();
  tick_reset();
  tick_use_real();

  EXPECT_EQ(send_ticks, (std::vector<int>{1, 6, 11}));
  EXPECT_EQ(pushed() - first, 3u);  // the ticker is gone: nothing more can be pushed
  EXPECT_EQ(udp_resend_used(), 0);

  Bytes golden = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5,
                  'a', 0x01, 0x02, 0x05, 0x03, 0x01,
                  0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
  golden.insert(golden.end(), Local.Boot_Challenge.begin(), Local.Boot_Challenge.end());
  golden.insert(golden.end(), Local.Boot_Response.begin(), Local.Boot_Response.end());
  golden.insert(golden.end(), {0x05, 0x10, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(udptest::recv_dgram(peer_), golden) << "send " << i;
  // The three pushes have arrived and nothing else was pushed: a look without waiting is
  // enough.
  EXPECT_TRUE(udptest::recv_dgram(peer_, 0).empty());  // and no fourth
}

// Stream acknowledgements on 8304 (first six prefix bytes, byte 22 = 0x81) and every
// datagram on 10000 reach their handlers with their local port; other 8304 datagrams do not.
struct PortSeen {
  uint16_t port;
  int len;
  uint8_t first;
};
std::vector<PortSeen> g_port_seen;

void port_record(const uint8_t* pack, const uint8_t src[4], const uint8_t own[4], uint16_t port,
                 int len) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_port_seen.push_back(PortSeen{port, len, pack[len - 1]});
  g_cv.notify_all();
}

TEST_F(UdpWire, FileAcknowledgementsAndProductionTestDatagrams) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_port_seen.clear();
  }
  udp_set_file_ack_handler(port_record);
  udp_set_prodcfg_handler(port_record);
  Bytes ack(30, 0);
  std::memcpy(ack.data(), "KAVKAV", 6);
  ack[22] = 0x81;
  ack[29] = 1;
  Bytes not_ack = ack;
  not_ack[22] = 0x01;
  not_ack[29] = 2;
  Bytes other_prefix = ack;
  other_prefix[5] = 'X';
  other_prefix[29] = 3;
  Bytes prodcfg(7, 4);
  for (const Bytes* d : {&not_ack, &other_prefix, &ack})
    ASSERT_GT(udptest::send_to(peer_, *d, kStationIp, 8304), 0);
  ASSERT_GT(udptest::send_to(peer_, prodcfg, kStationIp, 10000), 0);
  {
    std::unique_lock<std::mutex> lock(g_mu);
    ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_port_seen.size() >= 2; }));
  }
  udp_set_file_ack_handler(nullptr);
  udp_set_prodcfg_handler(nullptr);
  std::lock_guard<std::mutex> lock(g_mu);
  ASSERT_EQ(g_port_seen.size(), 2u);
  std::sort(g_port_seen.begin(), g_port_seen.end(),
            [](const PortSeen& a, const PortSeen& b) { return a.port < b.port; });
  EXPECT_EQ(g_port_seen[0].port, 8304);
  EXPECT_EQ(g_port_seen[0].first, 1);  // only the acknowledgement
  EXPECT_EQ(g_port_seen[1].port, 10000);
  EXPECT_EQ(g_port_seen[1].len, 7);
}

TEST(ResendTable, FullTableLongDataAckAndClear) {
  const uint8_t ip[4] = {10, 0, 0, 1};
  const uint8_t mc[6] = {0x11, 0, 0, 0, 0, 0};
  uint8_t data[21] = {};
  Resend_Udp_Clear();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(i, Creat_Resend_Udp_Pack(mc, ip, 8300, static_cast<uint16_t>(0x0500 + i), 3, 5,
                                       data, 20));
  EXPECT_EQ(-1, Creat_Resend_Udp_Pack(mc, ip, 8300, 0x0520, 3, 5, data, 1));
  Resend_Udp_Ack(ip, 0x0503);
  EXPECT_EQ(udp_resend_used(), 9);
  EXPECT_EQ(3, Creat_Resend_Udp_Pack(mc, ip, 8300, 0x0521, 3, 5, nullptr, 7));
  RESEND_UDP_T s = udp_resend_slot(3);
  EXPECT_EQ(s.data_len, 0);  // no data pointer: no data
  EXPECT_EQ(s.age, 5);
  EXPECT_EQ(s.tries, 0);
  Resend_Udp_Clear();
  EXPECT_EQ(udp_resend_used(), 0);
  EXPECT_EQ(-1, Creat_Resend_Udp_Pack(mc, ip, 8300, 0x0520, 3, 5, data, 21));
}

// Two creators at once never get the same slot, and together fill exactly ten.
TEST(ResendTable, ConcurrentCreatorsGetDistinctSlots) {
  const uint8_t ip[4] = {10, 0, 0, 1};
  const uint8_t mc[6] = {0x11, 0, 0, 0, 0, 0};
  for (int round = 0; round < 50; ++round) {
    Resend_Udp_Clear();
    std::vector<int> a, b;
    auto creator = [&](std::vector<int>* got, uint16_t code) {
      for (int i = 0; i < 8; ++i) got->push_back(Creat_Resend_Udp_Pack(mc, ip, 8300, code, 3, 5,
                                                                       &i, sizeof i));
    };
    std::thread t1(creator, &a, 0x0501);
    std::thread t2(creator, &b, 0x0502);
    t1.join();
    t2.join();
    std::vector<int> slots;
    for (int s : a) if (s >= 0) slots.push_back(s);
    for (int s : b) if (s >= 0) slots.push_back(s);
    std::sort(slots.begin(), slots.end());
    ASSERT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  Resend_Udp_Clear();
}

}  // namespace

namespace {

// A receive thread whose socket did not open at start-up says so once and then waits for
// the end; it neither spins nor fills the log.
struct DeadSocket {
  const char* name;
  int sock;
  void* (*thread)(void*);
};
inline void PrintTo(const DeadSocket& c, std::ostream* os) { *os << c.name; }

class UdpDeadSocket : public ::testing::TestWithParam<DeadSocket> {};

TEST_P(UdpDeadSocket, LogsOnceAndWaitsForTheEnd) {
  const DeadSocket& c = GetParam();
  TestRoot root;
  log_set_dir(root.working().c_str());
  log_set_log_switch(kLogSwitchOn);
  ASSERT_EQ(0, UDP_Init());
  close(udp_socket[c.sock]);
  udp_socket[c.sock] = -1;
  const std::string log_path = root.working() + "/syslog_1.log";
  const std::string line = std::string(c.name) + ": socket not open";
  auto count = [&] {
    std::ifstream in(log_path);
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += l.find(line) != std::string::npos;
    return n;
  };
  std::thread t(c.thread, nullptr);
  // Guard time only: a thread that never gets to its receive.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A spinning thread would have logged again by now many times over.
  for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  UDP_Stop();
  t.join();
  EXPECT_EQ(count(), 1);
  udp_close_sockets();
  log_set_log_switch(0);
  log_set_dir("");
}

INSTANTIATE_TEST_SUITE_P(
    Threads, UdpDeadSocket,
    ::testing::Values(DeadSocket{"MultiUdp_Deal", UDP_SOCK_CMD, ComRecThread_Fun},
                      DeadSocket{"FileUdp_Recv", UDP_SOCK_FILE, File_Stream_RecThread_Fun},
                      DeadSocket{"VideoUdp_Recv", UDP_SOCK_VIDEO, VideoRecThread_Fun},
                      DeadSocket{"ProductConfigUdpDeal", UDP_SOCK_PRODCFG,
                                 ProductConfigRecThread_Fun}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
