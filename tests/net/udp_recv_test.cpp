// Receive filter and family dispatch, driven directly with datagrams written from the head
// table (no socket).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "net/udp_recv.h"
#include "runtime/log.h"
#include "udp_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row of the destination table. own_kind is both the station's kind and the first byte of its
// own address. want is what udp_check_dest must return: 0 accepts, -1 is a wrong device kind, and
// -2 is another building or unit.
struct DestCase {
  const char* what;
  uint8_t own_kind;
  uint8_t dest[6];
  int want;
};

class DestCheck : public ::testing::TestWithParam<DestCase> {};

TEST_P(DestCheck, Decides) {
  const DestCase& c = GetParam();
  // The own address differs from the destinations only where a row means it to. The rows show
  // three rules. Bytes 1 and 2 must match, or both be 0xFF. Bytes 4 and 5 are not compared for a
  // unit station. A 0x13 station accepts any address of its own kind.
  uint8_t own[6] = {c.own_kind, 0x01, 0x02, 0x00, 0x02, 0x00};
  EXPECT_EQ(udp_check_dest(c.dest, c.own_kind, own), c.want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DestCheck,
    ::testing::Values(
        DestCase{"every device, unit station", '2', {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        DestCase{"every device, perimeter gate", 0x13, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        DestCase{"own unit, own station", '2', {'2', 0x01, 0x02, 0x00, 0x02, 0x00}, 0},
        DestCase{"own unit, any station number", '2', {'2', 0x01, 0x02, 0x00, 0x17, 0x09}, 0},
        DestCase{"any building and unit", '2', {'2', 0xFF, 0xFF, 0x00, 0x01, 0x00}, 0},
        DestCase{"other unit", '2', {'2', 0x01, 0x03, 0x00, 0x02, 0x00}, -2},
        DestCase{"other building", '2', {'2', 0x02, 0x02, 0x00, 0x02, 0x00}, -2},
        DestCase{"half wildcard", '2', {'2', 0xFF, 0x02, 0x00, 0x02, 0x00}, -2},
        DestCase{"indoor unit kind", '2', {'a', 0x01, 0x02, 0x00, 0x02, 0x00}, -1},
        DestCase{"perimeter gate, any address", 0x13, {0x13, 0x05, 0x07, 0x00, 0x01, 0x00}, 0},
        DestCase{"perimeter gate, unit station kind", 0x13, {'2', 0x01, 0x02, 0, 2, 0}, -1}),
    [](const ::testing::TestParamInfo<DestCase>& info) {
      // The case's words: letters and digits, every other run of characters one "_".
      std::string name;
      // For example, "every device, unit station" becomes "every_device_unit_station". The cast to
      // unsigned char keeps isalnum defined for bytes above 0x7F, and the empty check keeps a
      // leading separator out.
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
          name += *p;
        else if (!name.empty() && name.back() != '_')
          name += '_';
      }
      return name;
    });

// The station identity the filter reads: the default prefix, kind '2', and the same address
// DestCheck builds for kind '2'.
UDP_OWN_VIEW own_view() {
  UDP_OWN_VIEW v{};
  std::memcpy(v.public_head, kPublicHeadDefault, 10);
  v.device_kind = '2';
  std::memcpy(v.self_addr, udptest::kOwnAddr, 6);
  return v;
}

// The station's own address, so a datagram sent to it passes the destination check.
const uint8_t kUnitDest[6] = {'2', 0x01, 0x02, 0x00, 0x02, 0x00};
// Used as the source of every test datagram. Used as a destination, it gives the wrong-kind drop
// (-1).
const uint8_t kIndoor[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
// The only source IPv4 that indoor_only accepts.
const uint8_t kIndoorIp[4] = {10, 3, 5, 2};

// len_field is written to bytes 40–41 apart from the number of data bytes. This lets a test make
// the field promise more or less than arrived. The code byte is always 0x01.
Bytes dgram(uint8_t family, uint16_t len_field, size_t data, const uint8_t* dest = kUnitDest) {
  return udptest::peer_datagram(kPublicHeadDefault, dest, kIndoor, family, 0x01, len_field, data);
}

TEST(Filter, PrefixShortHeadAndLength) {
  UDP_OWN_VIEW own = own_view();
  Bytes ok = dgram(4, 5, 5);
  UDP_FILTER_T f = udp_cmd_filter(ok, own);
  EXPECT_EQ(f.verdict, UDP_PASS);
  EXPECT_EQ(f.data_len, 5);

  // The low bit of each of the ten prefix bytes is flipped in turn, and each flip alone must make
  // the datagram foreign. A 9-byte datagram is foreign as well. At 41 bytes the prefix is whole
  // but the 42-byte head is not, so the verdict becomes short.
  for (size_t i = 0; i < 10; ++i) {
    Bytes bad = ok;
    bad[i] ^= 0x01;
    EXPECT_EQ(udp_cmd_filter(bad, own).verdict, UDP_DROP_FOREIGN) << "prefix byte " << i;
  }
  EXPECT_EQ(udp_cmd_filter(std::span<const uint8_t>(ok.data(), 9), own).verdict,
            UDP_DROP_FOREIGN);
  EXPECT_EQ(udp_cmd_filter(std::span<const uint8_t>(ok.data(), 41), own).verdict,
            UDP_DROP_SHORT);

  // A field that promises more than arrived is cut to what arrived; a smaller one stays.
  EXPECT_EQ(udp_cmd_filter(dgram(4, 500, 10), own).data_len, 10);
  // data_len is the smaller of the field and the bytes after the head. Here 29 promised against 16
  // arrived gives 16. The other rows: 500 against 10 gives 10, 3 against 10 gives 3, and 0xFFFF
  // against 0 gives 0.
  EXPECT_EQ(udp_cmd_filter(dgram(3, 29, 16), own).data_len, 16);
  EXPECT_EQ(udp_cmd_filter(dgram(4, 3, 10), own).data_len, 3);
  EXPECT_EQ(udp_cmd_filter(dgram(4, 0xFFFF, 0), own).data_len, 0);

  // The filter carries udp_check_dest's result along with the verdict.
  UDP_FILTER_T other = udp_cmd_filter(dgram(4, 0, 0, kIndoor), own);
  EXPECT_EQ(other.verdict, UDP_DROP_DEST);
  EXPECT_EQ(other.dest_result, -1);
}

// Handlers that record what they were given.
struct Call {
  // The template argument of the record that ran, so the order of the calls can be checked.
  int stage;
  uint8_t family;
  // Read back from the buffer the handler got, so it shows the length after the cut, not the one
  // sent.
  uint16_t len_field;
  int len;
  uint8_t src[4];
};
std::vector<Call> g_calls;
int g_policy_calls = 0;
uint8_t g_policy_src[4];
uint8_t g_policy_family = 0;

template <int Stage>
void record(const uint8_t* pack, const uint8_t src[4], const uint8_t own[4], uint16_t port,
            int len) {
  // Bytes 40–41 are read as a little-endian field.
  Call c{Stage, pack[38], static_cast<uint16_t>(pack[40] | pack[41] << 8), len, {}};
  std::memcpy(c.src, src, 4);
  // Reading every data byte the length field names must stay inside the datagram.
  unsigned sum = 0;
  // Every byte the field names is read, so a field longer than the buffer would be an
  // out-of-bounds read that a memory checker reports.
  for (int i = 0; i < c.len_field; ++i) sum += pack[42 + i];
  (void)sum;
  g_calls.push_back(c);
}

// Lets through only indoor units whose source IPv4 is the one their address code gives.
int indoor_only(const _ComonDataHead* head, const uint8_t src[4]) {
  // The count, source and family are recorded so tests can check that the policy ran once, and
  // with what.
  ++g_policy_calls;
  std::memcpy(g_policy_src, src, 4);
  g_policy_family = head->family;
  return head->src_addr[0] == 'a' && std::memcmp(src, kIndoorIp, 4) == 0 ? 0 : -1;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // All 256 families are cleared before and after each test, so no registration carries over
    // into the next one.
    for (int f = 0; f < 256; ++f) udp_family_unregister(static_cast<uint8_t>(f));
    g_calls.clear();
    g_policy_calls = 0;
    // Debug output is switched on so that drop messages reach the captured stdout.
    log_set_dbg_switch(kDbgSwitchOn);
  }
  void TearDown() override {
    for (int f = 0; f < 256; ++f) udp_family_unregister(static_cast<uint8_t>(f));
    log_set_dbg_switch(0);
  }
  // Runs one datagram through filter and dispatch; returns what went to the console.
  std::string deal(Bytes d, const uint8_t src[4] = kIndoorIp) {
    testing::internal::CaptureStdout();
    // The fixed local IP and port 8300 play the receiving socket.
    udp_cmd_deal(d.data(), d.size(), src, udptest::kOwnIp, 8300, own_view());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Dispatch, OnlyListedFamiliesWithPolicyAndHandlerRegister) {
  for (int f : {1, 3, 4, 5, 6, 7, 8, 0x20})
    EXPECT_EQ(0, udp_family_register(static_cast<uint8_t>(f), indoor_only, record<0>)) << f;
  for (int f : {0, 2, 9, 15, 16, 17, 31, 33, 255})
    EXPECT_EQ(-1, udp_family_register(static_cast<uint8_t>(f), indoor_only, record<0>)) << f;
  EXPECT_EQ(-1, udp_family_register(4, nullptr, record<0>));
  EXPECT_EQ(-1, udp_family_register(4, indoor_only, nullptr));
}

TEST_F(Dispatch, HandlersRunInOrderWithSourceAndCutLength) {
  // Up to three handlers run in stage order. The policy is asked once per datagram, not once per
  // handler.
  ASSERT_EQ(0, udp_family_register(3, indoor_only, record<0>, record<1>, record<2>));
  std::string out = deal(dgram(3, 300, 12));
  ASSERT_EQ(g_calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_calls[i].stage, i);
    EXPECT_EQ(g_calls[i].family, 3);
    EXPECT_EQ(g_calls[i].len_field, 12);  // cut from 300 to the 12 bytes that arrived
    // len is the whole datagram after the cut: 42 + 12 = 54.
    EXPECT_EQ(g_calls[i].len, 42 + 12);
    EXPECT_EQ(0, std::memcmp(g_calls[i].src, kIndoorIp, 4));
  }
  EXPECT_EQ(g_policy_calls, 1);
  EXPECT_EQ(g_policy_family, 3);
  EXPECT_EQ(out, "");
}

TEST_F(Dispatch, PolicyRefusalIsLoggedWithItsSourceAndNothingRuns) {
  ASSERT_EQ(0, udp_family_register(4, indoor_only, record<0>));
  const uint8_t stranger[4] = {10, 7, 7, 7};
  std::string out = deal(dgram(4, 0, 0), stranger);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_policy_calls, 1);
  EXPECT_EQ(0, std::memcmp(g_policy_src, stranger, 4));
  EXPECT_NE(out.find("10.7.7.7"), std::string::npos) << out;

  // A refusal leaves the registration in place: the next datagram, from the accepted address,
  // reaches the handler.
  deal(dgram(4, 0, 0));
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Dispatch, SilentInvalidAndUninstalledFamilies) {
  for (int f : {1, 3, 4, 5, 6, 7, 8, 0x20})
    ASSERT_EQ(0, udp_family_register(static_cast<uint8_t>(f), indoor_only, record<0>));
  // Families 2 and 16 are dropped without a message. Families 9, 0 and 0x21 print "invalid". None
  // of them reaches the policy.
  EXPECT_EQ(deal(dgram(2, 0, 0)), "");
  EXPECT_EQ(deal(dgram(16, 0, 0)), "");
  EXPECT_EQ(deal(dgram(9, 0, 0)), "UDP command invalid\n");
  EXPECT_EQ(deal(dgram(0, 0, 0)), "UDP command invalid\n");
  EXPECT_EQ(deal(dgram(0x21, 0, 0)), "UDP command invalid\n");
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_policy_calls, 0);

  // Family 0x20 prints its own line and then still reaches the handler.
  EXPECT_EQ(deal(dgram(0x20, 0, 0)), "File_Transfer_Deal\r\n");
  EXPECT_EQ(g_calls.size(), 1u);

  // A family of the protocol whose handler is not installed is dropped like an unlisted one.
  udp_family_unregister(5);
  EXPECT_EQ(deal(dgram(5, 0, 0)), "UDP command invalid\n");
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(Dispatch, PrefixAndDestinationDrops) {
  ASSERT_EQ(0, udp_family_register(4, indoor_only, record<0>));
  Bytes wrong = dgram(4, 0, 0);
  // Only the last prefix byte is changed.
  wrong[9] = 0xA4;
  EXPECT_EQ(deal(wrong), "");  // not a command of this system: not a word

  const uint8_t other_unit[6] = {'2', 0x01, 0x03, 0x00, 0x02, 0x00};
  std::string out = deal(dgram(4, 0, 0, other_unit));
  // A destination drop names the family and the code in hex.
  EXPECT_NE(out.find("family 4"), std::string::npos) << out;
  EXPECT_NE(out.find("code 0x01"), std::string::npos) << out;

  out = deal(dgram(3, 0, 0, kIndoor));
  EXPECT_NE(out.find("family 3"), std::string::npos) << out;

  Bytes shorty = dgram(4, 0, 0);
  shorty.resize(30);
  out = deal(shorty);
  EXPECT_NE(out.find("shorter than the head"), std::string::npos) << out;
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
