// Command head: golden datagrams from the head table, the prefix from the customisation
// file, and the boot challenge and response.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "net/udp_ring.h"
#include "support/test_root.h"
#include "udp_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The datagram the sender pattern left in the command ring (no pump runs in these tests).
Bytes last_pushed(uint8_t ip_out[4], uint16_t* port_out) {
  std::lock_guard<std::mutex> lock(cmd_send_ring.mutex);
  int idx = (cmd_send_ring.write_idx + SEND_RING_SIZE - 1) % SEND_RING_SIZE;
  const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[idx];
  std::memcpy(ip_out, e.ip, 4);
  *port_out = e.port;
  return Bytes(e.data, e.data + e.len);
}

class HeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    udptest::set_station_identity();
    udp_ring_reset(cmd_send_ring);
  }
};

// COM_HANDASK (0x0351) without data to the indoor unit {'a', 01, 2, 05, 03, 1} at 10.3.5.2.
TEST_F(HeadTest, CommandWithoutDataIsTheGoldenHead) {
  const Bytes golden = {
      // 0: public head "KAVKAV" A5 A5 A5 A5
      0x4B, 0x41, 0x56, 0x4B, 0x41, 0x56, 0xA5, 0xA5, 0xA5, 0xA5,
      // 10: destination address code
      0x61, 0x01, 0x02, 0x05, 0x03, 0x01,
      // 16: source address code (own)
      0x32, 0x01, 0x02, 0x00, 0x02, 0x00,
      // 22: boot challenge
      0x0C, 0xC7, 0x00, 0x39, 0x64, 0x03, 0x96, 0x58,
      // 30: boot response
      0xA1, 0x02, 0xB3, 0x04, 0xC5, 0x06, 0xD7, 0x08,
      // 38: family 3, code 0x51
      0x03, 0x51,
      // 40: data length 0
      0x00, 0x00};
  const uint8_t dest[6] = {0x61, 0x01, 0x02, 0x05, 0x03, 0x01};
  const uint8_t ip[4] = {10, 3, 5, 2};
  Send_UdpCommon(0x0351, dest, ip, 8300);

  uint8_t got_ip[4];
  uint16_t got_port = 0;
  EXPECT_EQ(last_pushed(got_ip, &got_port), golden);
  EXPECT_EQ(0, std::memcmp(got_ip, ip, 4));
  EXPECT_EQ(got_port, 8300);
}

// 261 data bytes to every device: the length is little-endian (05 01), the command is sent
// family byte first (04 81).
TEST_F(HeadTest, LengthIsLittleEndianAndFamilyComesFirst) {
  Bytes data(261);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Bytes golden = {0x4B, 0x41, 0x56, 0x4B, 0x41, 0x56, 0xA5, 0xA5, 0xA5, 0xA5,
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0x32, 0x01, 0x02, 0x00, 0x02, 0x00,
                  0x0C, 0xC7, 0x00, 0x39, 0x64, 0x03, 0x96, 0x58,
                  0xA1, 0x02, 0xB3, 0x04, 0xC5, 0x06, 0xD7, 0x08,
                  0x04, 0x81,
                  0x05, 0x01};
  golden.insert(golden.end(), data.begin(), data.end());
  const uint8_t ip[4] = {255, 255, 255, 255};
  ASSERT_EQ(0, udp_send_cmd(kAddrEveryDevice, ip, 8300, 0x0481, data.data(), 261));
  uint8_t got_ip[4];
  uint16_t got_port = 0;
  EXPECT_EQ(last_pushed(got_ip, &got_port), golden);
}

// A length field that names more than the datagram carries (29 over 16 data bytes) is sent
// as given, with a customised prefix.
TEST_F(HeadTest, FieldLengthMayDifferFromCarriedBytes) {
  ASSERT_EQ(0, udp_public_head_parse("0123456789abcdefFEDC", PublicHead));
  Bytes data(29, 0x5A);
  const uint8_t mc[6] = {0x11, 0, 0, 0, 0, 0};
  const uint8_t ip[4] = {10, 0, 0, 1};
  ASSERT_EQ(0, udp_send_cmd_ex(mc, ip, 8300, 0x0310, data.data(), 16, 29));
  Bytes golden = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                  0x11, 0x00, 0x00, 0x00, 0x00, 0x00,
                  0x32, 0x01, 0x02, 0x00, 0x02, 0x00,
                  0x0C, 0xC7, 0x00, 0x39, 0x64, 0x03, 0x96, 0x58,
                  0xA1, 0x02, 0xB3, 0x04, 0xC5, 0x06, 0xD7, 0x08,
                  0x03, 0x10,
                  0x1D, 0x00};
  golden.insert(golden.end(), 16, 0x5A);
  uint8_t got_ip[4];
  uint16_t got_port = 0;
  EXPECT_EQ(last_pushed(got_ip, &got_port), golden);
}

TEST_F(HeadTest, DataThatDoesNotFitIsRefused) {
  Bytes data(2048 - 42 + 1);
  const uint8_t ip[4] = {10, 0, 0, 1};
  EXPECT_EQ(-1, udp_send_cmd(kAddrEveryDevice, ip, 8300, 0x0101, data.data(),
                             static_cast<uint16_t>(data.size())));
  EXPECT_EQ(0, udp_ring_pending(cmd_send_ring));
  EXPECT_EQ(0, udp_send_cmd(kAddrEveryDevice, ip, 8300, 0x0101, data.data(),
                            static_cast<uint16_t>(data.size() - 1)));
  EXPECT_EQ(1, udp_ring_pending(cmd_send_ring));
}

TEST(HeadCodec, DecodeReadsEveryFieldAndRefusesAShortHead) {
  Bytes d = udptest::peer_datagram(kPublicHeadDefault, kAddrEveryDevice, udptest::kOwnAddr, 0x20,
                                   0x81, 0x1234, 3);
  _ComonDataHead h{};
  ASSERT_EQ(0, ComonHead_Decode(d, &h));
  EXPECT_EQ(h.family, 0x20);
  EXPECT_EQ(h.code, 0x81);
  EXPECT_EQ(h.data_len, 0x1234);
  EXPECT_EQ(0, std::memcmp(h.src_addr, udptest::kOwnAddr, 6));
  EXPECT_EQ(h.challenge[0], 0x40);
  EXPECT_EQ(h.response[7], 0x4F);
  EXPECT_EQ(-1, ComonHead_Decode(std::span<const uint8_t>(d.data(), 41), &h));
}

struct PrefixCase {
  const char* text;
  bool valid;
};

class PrefixParse : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixParse, TwentyHexDigitsOnly) {
  uint8_t out[10] = {};
  EXPECT_EQ(GetParam().valid ? 0 : -1, udp_public_head_parse(GetParam().text, out));
}

INSTANTIATE_TEST_SUITE_P(Texts, PrefixParse,
                         ::testing::Values(PrefixCase{"4B41564B4156A5A5A5A5", true},
                                           PrefixCase{"4b41564b4156a5a5a5a5", true},
                                           PrefixCase{"4B41564B4156A5A5A5A", false},
                                           PrefixCase{"4B41564B4156A5A5A5A5A5", false},
                                           PrefixCase{"4B41564B4156A5A5A5AG", false},
                                           PrefixCase{"4B 41564B4156A5A5A5A", false},
                                           PrefixCase{"", false}),
                         [](const ::testing::TestParamInfo<PrefixCase>& info) {
                           // The text, a space as "_", an empty one as "empty".
                           std::string name = info.param.text;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name.empty() ? std::string("empty") : name;
                         });

class PrefixFile : public ::testing::Test {
 protected:
  void write_customisation(const std::string& text) {
    std::filesystem::create_directories("Resources/Customization");
    std::ofstream(kCustomisationFile) << text;
  }
  TestRoot root_;
};

TEST_F(PrefixFile, KeyGivesThePrefix) {
  write_customisation("[config.ini]\npublic_pwd=1\n[UDP_Init]\nPublicHead = 00112233445566778899\n");
  udp_public_head_load(kCustomisationFile);
  const uint8_t want[10] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  EXPECT_EQ(0, std::memcmp(PublicHead, want, 10));
}

TEST_F(PrefixFile, MissingFileMissingKeyAndBadValueGiveTheBuiltInPrefix) {
  const uint8_t builtin[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
  for (const char* text : {static_cast<const char*>(nullptr), "[UDP_Init]\nOther=1\n",
                           "[UDP_Init]\nPublicHead=0011223344556677889\n",
                           "[UDP_Init]\nPublicHead=zz112233445566778899\n"}) {
    std::filesystem::remove(kCustomisationFile);
    if (text) write_customisation(text);
    std::memset(PublicHead, 0, sizeof PublicHead);
    udp_public_head_load(kCustomisationFile);
    EXPECT_EQ(0, std::memcmp(PublicHead, builtin, 10)) << (text ? text : "no file");
  }
}

TEST(BootCodes, ResponseIsDoubledChallengeXorReversedConstant) {
  const uint8_t challenge[8] = {0, 1, 2, 100, 128, 199, 50, 7};
  const uint8_t constant[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  // byte i = ((2 * challenge[i]) mod 256) xor constant[7 - i]
  const uint8_t want[8] = {0x87, 0x74, 0x61, 0x9C, 0x43, 0xBC, 0x45, 0x1E};
  uint8_t got[8];
  udp_boot_response(challenge, constant, got);
  EXPECT_EQ(0, std::memcmp(got, want, 8));
}

// UDP_Init draws the challenge and answers it with the response constant of the settings
// table: the built-in one, or the one an installation put in the settings file.
TEST(BootCodes, InitUsesTheResponseConstantSetting) {
  struct Case {
    const char* file_text;
    uint8_t constant[8];
  };
  const Case cases[] = {
      {nullptr, {0x5A, 0x3C, 0x96, 0xE1, 0xD2, 0x87, 0x4B, 0x0F}},
      {"[settings]\nudp_response=0011223344556677\n",
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
  };
  for (const Case& c : cases) {
    TestRoot root;
    if (c.file_text) {
      std::filesystem::create_directories("Resources/Customization");
      std::ofstream("Resources/Customization/settings.dat") << c.file_text;
    }
    ASSERT_EQ(0, UDP_Init());
    uint8_t want[8];
    udp_boot_response(Local.Boot_Challenge.data(), c.constant, want);
    EXPECT_EQ(0, std::memcmp(Local.Boot_Response.data(), want, 8));
    UDP_Stop();
    udp_close_sockets();
  }
}

TEST(BootCodes, ChallengeBytesStayBelow200AndFollowTheSeed) {
  uint8_t a[8], b[8], c[8];
  for (uint32_t seed : {0u, 1u, 999999999u, 123456789u}) {
    udp_boot_challenge(seed, a);
    udp_boot_challenge(seed, b);
    EXPECT_EQ(0, std::memcmp(a, b, 8));
    for (uint8_t v : a) EXPECT_LT(v, 200);
  }
  udp_boot_challenge(1, a);
  udp_boot_challenge(2, c);
  EXPECT_NE(0, std::memcmp(a, c, 8));
}

}  // namespace

// Start-up begins without a call: a media peer left in the list (a restart of the transport
// in the same process) is gone after UDP_Init.
TEST(BootCodes, InitEmptiesTheRemoteList) {
  TestRoot root;
  const uint8_t addr[6] = {'a', 1, 2, 5, 3, 1};
  const uint8_t ip[4] = {10, 3, 5, 2};
  ASSERT_EQ(Remote_Add(addr, ip, 1, 1), 0);
  ASSERT_EQ(Local.Remotenum.load(), 1);
  ASSERT_EQ(0, UDP_Init());
  EXPECT_EQ(Remote_Find(ip), -1);
  EXPECT_EQ(Local.Remotenum.load(), 0);
  UDP_Stop();
  udp_close_sockets();
}
