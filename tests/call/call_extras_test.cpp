// The call senders no call of the station's own uses, and the remote list's flag getters,
// per-index setter and per-type counters.
#include <gtest/gtest.h>

#include "call_test_support.h"
#include "net/talkback_send.h"

namespace calltest {
namespace {

// Each sender must queue exactly one datagram, to the peer's IPv4 at the port it is given,
// carrying the station head and the data bytes from the table; the call reply's third data byte is
// expected to be 4, the VideoType set below.
TEST_F(CallStation, SpareSendersCarryTheTableBytes) {
  const Bytes peer = unit_addr(2);
  const Bytes ip = unit_ip(2);
  Local.VideoType = 4;
  struct Case {
    const char* name;
    int (*send)(const uint8_t*, const uint8_t*);
    uint16_t code;
    Bytes data;
  } cases[] = {
      {"call reply", [](const uint8_t* a, const uint8_t* i) { return Send_CallReply(a, i, 8300, 1); },
       0x381, B({1, 0, 4, 0x20, 0x6F, 30, 1})},
      {"pick", [](const uint8_t* a, const uint8_t* i) { return Send_Pick(a, i, 8300); }, 0x303,
       B({0, 0x20, 0x6F, 0, 0x20, 0x6E, 30})},
      {"call transfer",
       [](const uint8_t* a, const uint8_t* i) { return Send_CallTransfer(a, i, 8300, kFlat); },
       0x308, B({'a', 0x01, 0x02, 0x05, 0x03, 0x00})},
  };
  for (const Case& c : cases) {
    // Cleared per case so that only this sender's datagram is counted.
    sent_.clear();
    c.send(peer.data(), ip.data());
    drain();
    ASSERT_EQ(sent_.size(), 1u) << c.name;
    EXPECT_EQ(sent_[0].ip, ip) << c.name;
    EXPECT_EQ(sent_[0].port, 8300) << c.name;
    EXPECT_EQ(sent_[0].data, station_dgram(peer, c.code, c.data)) << c.name;
  }
}

TEST_F(CallStation, RemoteFlagsAndVideoCounters) {
  const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2}, c[4] = {10, 0, 0, 3};
  const uint8_t none[4] = {10, 0, 0, 9};
  // Entries are expected to take indexes 0, 1 and 2 in order; b's flags show that the third
  // argument is the audio flag and the fourth the video flag.
  ASSERT_EQ(Remote_Add(kFlat, a, 1, 1), 0);
  ASSERT_EQ(Remote_Add(kFlat, b, 0, 1), 1);
  ASSERT_EQ(Remote_Add(kFlat, c, 1, 0), 2);
  Remote_SetVideoType(a, 2);
  Remote_SetVideoType(b, 4);
  Remote_SetVideoType(c, 4);  // no video flag: not counted
  EXPECT_EQ(Remote_GetVideoFlag(b), 1);
  EXPECT_EQ(Remote_GetAudioFlag(b), 0);
  // An IPv4 not in the list gives -1 for both flags.
  EXPECT_EQ(Remote_GetVideoFlag(none), -1);
  EXPECT_EQ(Remote_GetAudioFlag(none), -1);
  EXPECT_EQ(Remote_CountVideoType2(), 1);
  EXPECT_EQ(Remote_CountVideoType4(), 1);

  // Setting c's video flag by index makes its type 4 count.
  EXPECT_EQ(Remote_SetVideoFlagAt(2, 1), 0);
  EXPECT_EQ(Remote_CountVideoType4(), 2);
  EXPECT_EQ(Remote_SetVideoFlagAt(0, 0), 0);
  EXPECT_EQ(Remote_CountVideoType2(), 0);
  // Index 3 with three entries, a negative index and kRemoteMax are all refused with -1.
  for (int bad : {3, -1, kRemoteMax}) EXPECT_EQ(Remote_SetVideoFlagAt(bad, 1), -1) << bad;
  Remote_RemoveAll();
  EXPECT_EQ(Remote_CountVideoType4(), 0);
}

}  // namespace
}  // namespace calltest
