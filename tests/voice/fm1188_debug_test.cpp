// The tuning port: requests and replies byte for byte (written from the packet table), the
// sender rules, short and odd datagrams, and the port on a real link with a scripted tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "isolation/building_net.h"
#include "media/fm1188_debug.h"
#include "media/mcu_link.h"
#include "net/udp.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "voice_fixture.h"

namespace {

// The tool's address, the default source in deal(); one_reply() checks that replies go back to it.
const uint8_t kTool[4] = {10, 3, 0, 77};
const uint8_t kOwn[4] = {10, 3, 0, 8};
const uint8_t kBcast[4] = {10, 255, 255, 255};
const uint8_t kForeign[4] = {192, 168, 1, 5};

// "FM_DEBUG*" and its zero byte.
const Bytes kTagBytes = {'F', 'M', '_', 'D', 'E', 'B', 'U', 'G', '*', 0};

// Builds tag, code, a little-endian 16-bit length and data. The head is 13 bytes, so the default
// length is the whole datagram: pkt(4, {0x1E, 0x3E, 0x7C}) carries length 16 as 0x10, 0x00. A
// len_field of 0 or more is written as given, so tests can send a length that cuts or overshoots
// the data.
Bytes pkt(uint8_t code, const Bytes& data, int len_field = -1) {
  Bytes d = kTagBytes;
  const size_t len = len_field >= 0 ? static_cast<size_t>(len_field) : 13 + data.size();
  d.push_back(code);
  d.push_back(static_cast<uint8_t>(len & 0xFF));
  d.push_back(static_cast<uint8_t>(len >> 8));
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// One send-ring entry copied out: destination address, port and payload.
struct Sent {
  Bytes ip;
  uint16_t port;
  Bytes data;
};

// Counts calls to the reboot hook that SetUp installs; atomic so the test reads increments made on
// any thread.
std::atomic<int> g_reboots{0};
void record_reboot(const char*) { g_reboots.fetch_add(1); }
// Stands in for the MCU link's sleep so start-up and reboot paths return without waiting.
void no_sleep(unsigned) {}

class TuningPort : public VoiceTest {
 protected:
  // The ring is emptied and the station's address code and IP are set under the config lock before
  // fm1188_init(). The cache then holds the start-up set, which the dump test expects at 51
  // entries.
  void SetUp() override {
    VoiceTest::SetUp();
    udp_ring_reset(cmd_send_ring);
    {
      auto cfg = localcfg_lock();
      LocalCfg.Self_Addr = {'S', '1', '2', '3', '4', '5'};
      std::memcpy(LocalCfg.IP_Addr.data(), kOwn, 4);
    }
    mcu_set_board_reboot(record_reboot);
    mcu_set_sleep(no_sleep);
    g_reboots = 0;
    ASSERT_EQ(0, fm1188_init());
  }
  // Clears both hooks so later tests never call into this fixture's counter.
  void TearDown() override {
    mcu_set_board_reboot(nullptr);
    mcu_set_sleep(nullptr);
    udp_ring_reset(cmd_send_ring);
    VoiceTest::TearDown();
  }
  // Hands the datagram to the dispatcher and returns what it queued.
  std::vector<Sent> deal(const Bytes& d, const uint8_t* src = kTool, const uint8_t* dst = kOwn) {
    udp_ring_reset(cmd_send_ring);
    FM1188_Debug_Port_Deal(d.data(), d.size(), src, dst);
    std::vector<Sent> out;
    std::lock_guard lk(cmd_send_ring.mutex);
    for (int i = cmd_send_ring.read_idx; i != cmd_send_ring.write_idx;
         i = (i + 1) % SEND_RING_SIZE) {
      const auto& e = cmd_send_ring.entry[i];
      out.push_back({Bytes(e.ip, e.ip + 4), e.port, Bytes(e.data, e.data + e.len)});
    }
    return out;
  }
  // Expects exactly one reply, sent to the requester's address on port 1188. On a wrong count it
  // returns empty rather than indexing, so the caller's comparison also fails.
  Bytes one_reply(const Bytes& d, const uint8_t* src = kTool, const uint8_t* dst = kOwn) {
    auto r = deal(d, src, dst);
    EXPECT_EQ(1u, r.size());
    if (r.size() != 1) return {};
    EXPECT_EQ(Bytes(src, src + 4), r[0].ip);
    EXPECT_EQ(1188, r[0].port);
    return r[0].data;
  }
};

// Each reply code is the request code plus one. Length 20 is the 13-byte head plus six address
// characters and a closing zero. With an embedded zero the text stops there: 'A', '7', 0 gives 13
// + 3 = 16.
TEST_F(TuningPort, IdentifyAnswersTheOwnAddressCodeAsText) {
  EXPECT_EQ(cat({kTagBytes, {0x01, 20, 0, 'S', '1', '2', '3', '4', '5', 0}}),
            one_reply(pkt(0, {})));
  {
    auto cfg = localcfg_lock();
    LocalCfg.Self_Addr = {'A', '7', 0, '9', '9', '9'};
  }
  EXPECT_EQ(cat({kTagBytes, {0x01, 16, 0, 'A', '7', 0}}), one_reply(pkt(0, {})));
}

// Requests carry register and value high byte first, while replies carry them low byte first. The
// read reply echoes the request's last byte (0x7C). A write reply ends with 1 when the value took;
// 0xBEEF sent as 0xBE, 0xEF comes back as 0xEF, 0xBE.
TEST_F(TuningPort, ReadAndWriteRegisters) {
  // 0x1E3E holds 0x0200 from the built-in list.
  EXPECT_EQ(cat({kTagBytes, {0x05, 18, 0, 0x3E, 0x1E, 0x00, 0x02, 0x7C}}),
            one_reply(pkt(4, {0x1E, 0x3E, 0x7C})));
  EXPECT_EQ(cat({kTagBytes, {0x07, 18, 0, 0x60, 0x1E, 0xEF, 0xBE, 1}}),
            one_reply(pkt(6, {0x1E, 0x60, 0xBE, 0xEF})));
  // Lets the queued frames reach the simulated chip before its register is checked.
  settle();
  EXPECT_EQ(0xBEEF, board_sim_voice_reg(0x1E60));
  // A register the processor does not keep: written, cached, but read back 0.
  EXPECT_EQ(cat({kTagBytes, {0x07, 18, 0, 0x00, 0x20, 0x05, 0x00, 0}}),
            one_reply(pkt(6, {0x20, 0x00, 0x00, 0x05})));
  // The unknown register was still appended as the cache's last entry.
  const FM1188_CACHE_T c = fm1188_cache();
  EXPECT_EQ(0x2000, c.entry[c.count - 1].reg);
}

// Length 0x0216 is 534 = 13 head + 1 count byte + 130 entries of 4 bytes. The reply is always that
// size and zero-padded after the 51 real entries: the built-in list, then 0x1E3A and 0x1E3F.
TEST_F(TuningPort, DumpAfterStartUpWithoutPairsHoldsFiftyOneRegisters) {
  Bytes want = cat({kTagBytes, {0x0B, 0x16, 0x02, 51}});
  auto entry = [&](uint16_t r, uint16_t v) {
    want.insert(want.end(), {uint8_t(r), uint8_t(r >> 8), uint8_t(v), uint8_t(v >> 8)});
  };
  for (auto [r, v] : kBuiltin) entry(r, v);
  entry(0x1E3A, 0);
  entry(0x1E3F, 0);
  want.resize(534, 0);
  EXPECT_EQ(want, one_reply(pkt(10, {})));
}

// Load entries are register then value, each low byte first, after a count byte; here 0x1E50 =
// 0x0102 and 0x1E51 = 0x0304. The one-byte reply body is 1.
TEST_F(TuningPort, LoadRepliesThenReloadsTheProcessorFromTheNewSet) {
  const Bytes reply = one_reply(pkt(8, {2, 0x50, 0x1E, 0x02, 0x01, 0x51, 0x1E, 0x04, 0x03}));
  EXPECT_EQ(cat({kTagBytes, {0x09, 14, 0, 1}}), reply);
  // The new set, then the start register the reload writes last.
  const FM1188_CACHE_T c = fm1188_cache();
  ASSERT_EQ(3, c.count);
  EXPECT_EQ(0x1E50, c.entry[0].reg);
  EXPECT_EQ(0x0304, c.entry[1].val);
  EXPECT_EQ(0x1E3A, c.entry[2].reg);
  // The flag is already clear when the request returns, and settle() then finds the new values on
  // the chip.
  EXPECT_EQ(0, fm1188_reload_pending());
  settle();
  EXPECT_EQ(0x0102, board_sim_voice_reg(0x1E50));
  EXPECT_EQ(0x0304, board_sim_voice_reg(0x1E51));
}

// One load request. The number loaded is expected to be the smallest of the count byte, the
// 130-entry cache limit and the entries the length field and datagram cover.
struct LoadCase {
  const char* name;
  int count;       // the request's count byte
  int entries;     // entries that arrive
  int len_field;   // -1: the true length
  int want_loaded;
};

class TuningLoad : public TuningPort, public ::testing::WithParamInterface<LoadCase> {};

// Entry i is register 0x1F00 + i (sent as i, 0x1F) with value i. The cache holds at most 130
// entries, so 0x1E3A follows the loaded ones only while there is room. Count 200 fills all 130
// slots and leaves no 0x1E3A.
TEST_P(TuningLoad, TakesTheSmallestOfCountLimitAndArrived) {
  const LoadCase& lc = GetParam();
  Bytes data{static_cast<uint8_t>(lc.count)};
  for (int i = 0; i < lc.entries; ++i)
    data.insert(data.end(), {uint8_t(i), 0x1F, uint8_t(i), 0});
  auto r = deal(pkt(8, data, lc.len_field));
  ASSERT_EQ(1u, r.size());
  // The loaded entries, then 0x1E3A as the reload writes it, where the cache has room.
  const FM1188_CACHE_T c = fm1188_cache();
  const int n = lc.want_loaded;
  ASSERT_EQ(n < 130 ? n + 1 : 130, c.count);
  for (int i = 0; i < n; ++i) ASSERT_EQ(0x1F00 + i, c.entry[i].reg) << i;
  if (n < 130) {
    EXPECT_EQ(0x1E3A, c.entry[n].reg);
  }
}

// Length 13 + 1 + 8 covers the count byte and two entries, so two load although five arrived. A
// length of 1400 past the datagram's end still loads only the four present. Count 0 leaves 0x1E3A
// alone in the cache.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningLoad,
    ::testing::Values(LoadCase{"count_200_loads_130", 200, 200, -1, 130},
                      LoadCase{"count_10_three_arrived", 10, 3, -1, 3},
                      LoadCase{"length_field_says_less", 5, 5, 13 + 1 + 8, 2},
                      LoadCase{"length_field_says_more", 4, 4, 1400, 4},
                      LoadCase{"count_0", 0, 3, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply is the bare 13-byte head, and the MCU reboot hook runs exactly once.
TEST_F(TuningPort, RebootRepliesThenRebootsThroughTheMcu) {
  EXPECT_EQ(cat({kTagBytes, {0x03, 13, 0}}), one_reply(pkt(2, {})));
  EXPECT_EQ(1, g_reboots.load());
}

// Names each parameter by its case name in gtest output.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

struct IgnoredCase {
  const char* name;
  Bytes datagram;
};

class TuningIgnored : public TuningPort, public ::testing::WithParamInterface<IgnoredCase> {};

// Ignored datagrams queue nothing, leave the cache size alone and never reboot.
TEST_P(TuningIgnored, GetsNoAnswerAndChangesNothing) {
  const uint8_t before = fm1188_cache().count;
  EXPECT_TRUE(deal(GetParam().datagram).empty());
  EXPECT_EQ(before, fm1188_cache().count);
  EXPECT_EQ(0, g_reboots.load());
}

// Takes the datagram by value, so the original stays intact.
Bytes with_byte(Bytes d, size_t at, uint8_t v) {
  d[at] = v;
  return d;
}

// Byte 8 is the tag's '*', and a lower-case first byte breaks the tag. Code 1 is a reply code, not
// a request. A read needs three data bytes, and a length of 14 cuts it to one even though three
// arrived. A write needs four data bytes, and a load needs its count byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningIgnored,
    ::testing::Values(
        IgnoredCase{"ninth_byte_not_star", with_byte(pkt(0, {}), 8, '#')},
        IgnoredCase{"tag_differs", with_byte(pkt(10, {}), 0, 'f')},
        IgnoredCase{"unknown_code", pkt(12, {})},
        IgnoredCase{"reply_code_sent_back", pkt(1, {})},
        IgnoredCase{"shorter_than_the_head", Bytes(kTagBytes.begin(), kTagBytes.end())},
        IgnoredCase{"read_without_its_tag_byte", pkt(4, {0x1E, 0x3E})},
        IgnoredCase{"read_whose_length_field_cuts_it", pkt(4, {0x1E, 0x3E, 1}, 14)},
        IgnoredCase{"write_without_value", pkt(6, {0x1E, 0x60, 0x12})},
        IgnoredCase{"load_without_count", pkt(8, {})}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

struct SenderCase {
  const char* name;
  uint8_t code;
  Bytes data;
  const uint8_t* src;
  const uint8_t* dst;
  bool answered;
};

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class TuningSender : public TuningPort, public ::testing::WithParamInterface<SenderCase> {};

// Each refused request raises the refusal counter by one, while answered ones leave it. A reboot
// is expected only when a reboot request was answered.
TEST_P(TuningSender, Rules) {
  const SenderCase& c = GetParam();
  const unsigned long refused = fm1188_debug_refused();
  const auto r = deal(pkt(c.code, c.data), c.src, c.dst);
  EXPECT_EQ(c.answered ? 1u : 0u, r.size());
  EXPECT_EQ(c.answered ? refused : refused + 1, fm1188_debug_refused());
  EXPECT_EQ(0, g_reboots.load() - (c.answered && c.code == 2 ? 1 : 0));
}

// Sent to the broadcast address, identify, read and dump are answered while reboot, write and load
// are refused. A foreign source is refused even when addressed to the station.
INSTANTIATE_TEST_SUITE_P(
    Cases, TuningSender,
    ::testing::Values(
        SenderCase{"identify_from_outside_the_building", 0, {}, kForeign, kOwn, false},
        SenderCase{"dump_from_outside_the_building", 10, {}, kForeign, kOwn, false},
        SenderCase{"identify_broadcast", 0, {}, kTool, kBcast, true},
        SenderCase{"read_broadcast", 4, {0x1E, 0x3E, 0}, kTool, kBcast, true},
        SenderCase{"dump_broadcast", 10, {}, kTool, kBcast, true},
        SenderCase{"reboot_broadcast", 2, {}, kTool, kBcast, false},
        SenderCase{"write_broadcast", 6, {0x1E, 0x60, 0, 1}, kTool, kBcast, false},
        SenderCase{"load_broadcast", 8, {1, 0x60, 0x1E, 1, 0}, kTool, kBcast, false},
        SenderCase{"reboot_to_own_address", 2, {}, kTool, kOwn, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- on the wire ----------------------------------------------------------------------------

class TuningWire : public TuningPort {
 protected:
  void SetUp() override {
    TuningPort::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100"));
    ASSERT_EQ(0, UDP_Init());
    pump_ = std::thread(ComSendThread_Fun, nullptr);
    ASSERT_EQ(0, fm1188_debug_init());
    tool_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_GE(tool_, 0);
    int on = 1;
    setsockopt(tool_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1188);
    inet_pton(AF_INET, "10.3.0.77", &a.sin_addr);
    ASSERT_EQ(0, bind(tool_, reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  // Reverse order: stop the listener, then UDP_Stop() so the send thread ends and can be joined,
  // then close the sockets.
  void TearDown() override {
    fm1188_debug_shutdown();
    UDP_Stop();
    if (pump_.joinable()) pump_.join();
    udp_close_sockets();
    if (tool_ >= 0) close(tool_);
    TuningPort::TearDown();
  }
  void send(const Bytes& d, const char* to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1188);
    inet_pton(AF_INET, to, &a.sin_addr);
    ASSERT_EQ(static_cast<ssize_t>(d.size()),
              sendto(tool_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  // The next datagram for the tool; the deadline only turns a hang into a failure.
  Bytes receive() {
    // Ten seconds; an empty result fails the caller's comparison.
    pollfd p{tool_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return {};
    uint8_t buf[2048];
    ssize_t n = recv(tool_, buf, sizeof buf, 0);
    return n > 0 ? Bytes(buf, buf + n) : Bytes{};
  }

  // Built with the gateway given to board_net_configure() and the tool's address.
  BuildingNet net_{{"10.0.0.100", "10.3.0.77"}};
  std::thread pump_;
  int tool_ = -1;
};

// The broadcast identify is answered. The broadcast write to 0x1E61 gets no reply, so the next
// datagram received answers the unicast write to 0x1E60. The read then echoes its 0x09, and 0x1E61
// stays 0 with one refusal counted.
TEST_F(TuningWire, ScriptedToolIdentifiesWritesAndReadsTheStation) {
  send(pkt(0, {}), "10.255.255.255");
  EXPECT_EQ(cat({kTagBytes, {0x01, 20, 0, 'S', '1', '2', '3', '4', '5', 0}}), receive());
  // A write sent to every station is refused; the next request is answered first.
  send(pkt(6, {0x1E, 0x61, 0x12, 0x34}), "10.255.255.255");
  send(pkt(6, {0x1E, 0x60, 0x12, 0x34}), "10.3.0.8");
  EXPECT_EQ(cat({kTagBytes, {0x07, 18, 0, 0x60, 0x1E, 0x34, 0x12, 1}}), receive());
  send(pkt(4, {0x1E, 0x60, 0x09}), "10.3.0.8");
  EXPECT_EQ(cat({kTagBytes, {0x05, 18, 0, 0x60, 0x1E, 0x34, 0x12, 0x09}}), receive());
  EXPECT_EQ(0, board_sim_voice_reg(0x1E61));
  EXPECT_EQ(1u, fm1188_debug_refused());
}

}  // namespace
