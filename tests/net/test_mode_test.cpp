// The factory test-mode server of port 8400: the text grammar, the sub-commands, the
// session of the rig that sent the entry command, replies and the hello on a real link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "isolation/building_net.h"
#include "net/test_mode.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The entry command a rig sends to open test mode: its cmd value is the phrase the server
// compares, and the phrase tests below check that the console never shows it.
const char* const kEntry = "<at=start:cmd=qz738 harbour pebbles glide wick lamp>";

// Each row gives the text, the expected return code of test_mode_parse, the at value, the count of
// name=value pairs and the last value. The rows show that text before "<" is skipped, five pairs
// are accepted but six are refused, and a trailing comma adds no pair.
TEST(TestModeGrammar, Cases) {
  struct Case {
    const char* text;
    int rc;
    const char* at;
    int n_cmd;
    const char* last_val;
  } cases[] = {
      {"<at=flash>", 0, "flash", 0, nullptr},
      {"junk<at=flash>", 0, "flash", 0, nullptr},
      {"at=flash>", -1, nullptr, 0, nullptr},                 // no "<"
      {"<xt=flash>", -1, nullptr, 0, nullptr},                // "<" not followed by at=
      {"<at=flash", -1, nullptr, 0, nullptr},                 // no ">"
      {"<at=mac:addr=00:0E:ED:01:02:03>", 0, "mac", 1, "00:0E:ED:01:02:03"},
      {"<at=output:relay=1,cam_light=0>", 0, "output", 2, "0"},
      {"<at=output:>", 0, "output", 0, nullptr},
      {"<at=output:relay>", -1, nullptr, 0, nullptr},         // no "="
      {"<at=output:relay=1", -1, nullptr, 0, nullptr},        // no ">"
      {"<at=x:a=1,b=2,c=3,d=4,e=5>", 0, "x", 5, "5"},         // five pairs
      {"<at=x:a=1,b=2,c=3,d=4,e=5,f=6>", -1, nullptr, 0, nullptr},  // six
      {"<at=x:a=1,>", 0, "x", 1, "1"},
  };
  for (const Case& c : cases) {
    // test_mode_parse takes a mutable char buffer, so each literal is copied into a string first.
    std::string text = c.text;
    TEST_MODE_CMD_T up;
    EXPECT_EQ(test_mode_parse(text.data(), &up), c.rc) << c.text;
    // The fields of up are only checked when the parse succeeded.
    if (c.rc != 0) continue;
    EXPECT_STREQ(up.at, c.at) << c.text;
    EXPECT_EQ(up.n_cmd, c.n_cmd) << c.text;
    if (c.last_val) {
      // The last value sits at index n_cmd - 1, so for the five-pair row this reads val[4], which
      // is "5".
      EXPECT_STREQ(up.val[up.n_cmd - 1], c.last_val) << c.text;
    }
  }
}

// Each row pairs a command with the bytes test_mode_subcommand writes for it; an empty vector
// means it returned 0. A relay value of 7 gives the same bytes as no pairs at all, and a wrong
// key, an extra pair or an unknown cmd value gives nothing.
TEST(TestModeGrammar, SubCommands) {
  // Forty-eight characters is one over the 47 accepted, so only 'm' and the terminating zero are
  // written.
  const std::string mac48(48, 'A');
  struct Case {
    std::string text;
    Bytes posted;  // empty: nothing
  } cases[] = {
      {"<at=flash>", {'f'}},
      {"xx<at=flash:any=1>", {'f'}},
      {"<at=input>", {'i'}},
      {"<at=card>", {'c'}},
      {"<at=end>", {'e'}},
      {"<at=output:relay=1,cam_light=0>", {'o', '1', '2', '0'}},
      {"<at=output>", {'o', '2', '2', '2'}},
      {"<at=output:relay=7>", {'o', '2', '2', '2'}},
      {"<at=audio:cmd=start>", {'a', 'a'}},
      {"<at=video:cmd=stop>", {'v', 'z'}},
      {"<at=keypad:cmd=start>", {'k', 'a'}},
      {"<at=audio:cmd=start,x=1>", {}},
      {"<at=audio:cmd=go>", {}},
      {"<at=audio:mode=start>", {}},
      {"<at=mac:addr=00:0E:ED:01:02:03>",
       {'m', '0', '0', ':', '0', 'E', ':', 'E', 'D', ':', '0', '1', ':', '0', '2', ':', '0', '3', 0}},
      {"<at=mac:address=00:0E:ED:01:02:03>", {}},
      {"<at=mac>", {}},
      {"<at=mac:addr=" + mac48 + ">", {'m', 0}},  // longer than 47: posted empty
      {"<at=reboot>", {}},
  };
  for (Case& c : cases) {
    TEST_MODE_CMD_T up;
    ASSERT_EQ(test_mode_parse(c.text.data(), &up), 0) << c.text;
    uint8_t out[kTestModeSubMax];
    const size_t n = test_mode_subcommand(up, out);
    EXPECT_EQ(Bytes(out, out + n), c.posted) << c.text;
  }
}

// Counts calls of the hook installed in SetUp; the session test expects one call per session
// opened.
std::atomic<int> g_boxes{0};

class TestModeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", "10.0.0.50", "255.0.0.0", "10.0.0.100"));
    // LocalCfg.IP_Addr is set to the configured address because udp_hello_broadcast reports the
    // address taken from it.
    LocalCfg.IP_Addr = {10, 0, 0, 50};
    server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kTestModePort);
    ASSERT_EQ(0, ::bind(server_, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // The server is handed the socket bound above; TearDown passes -1 before that socket is
    // closed.
    test_mode_reset(server_);
    g_boxes = 0;
    test_mode_set_hooks(TEST_MODE_HOOKS_T{[] { ++g_boxes; }});
  }
  void TearDown() override {
    test_mode_reset(-1);
    test_mode_set_hooks(TEST_MODE_HOOKS_T{});
    ::close(server_);
  }
  // A rig socket on the building side at ip:port.
  int rig(const char* ip, uint16_t port) {
    int s = net_.peer_socket(AF_INET, SOCK_DGRAM);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    return s;
  }
  std::string read_text(int s) {
    pollfd p{s, POLLIN, 0};
    // Waits up to 5000 ms; on a timeout it returns an empty string, so a missing reply shows as a
    // mismatch instead of a hang.
    if (poll(&p, 1, 5000) != 1) return "";
    char buf[600];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, n) : "";
  }
  void deal(const std::string& t, const uint8_t ip[4], uint16_t port) {
    // Feeds the text to the server as if it came from ip:port, without going through a socket.
    test_mode_deal(reinterpret_cast<const uint8_t*>(t.data()), t.size(), ip, port);
  }
  BuildingNet net_{{"10.0.0.100", "10.0.0.9", "10.0.0.7"}};
  int server_ = -1;
};

TEST_F(TestModeLink, TheEntrySenderOwnsTheSession) {
  const uint8_t rig_ip[4] = {10, 0, 0, 9};
  const uint8_t other_ip[4] = {10, 0, 0, 7};
  int r = rig("10.0.0.9", 5000);
  // Before any entry there is no rig to reply to, so reply_pc returns -1.
  EXPECT_EQ(reply_pc("x", 1), -1) << "no rig yet";
  deal("<at=start:cmd=wrong phrase>", rig_ip, 5000);
  deal("<at=flash>", rig_ip, 5000);
  EXPECT_EQ(test_mode_state_get(), 0);
  EXPECT_EQ(g_boxes.load(), 0);
  deal(kEntry, rig_ip, 5000);
  EXPECT_EQ(test_mode_state_get(), 1);
  EXPECT_EQ(g_boxes.load(), 1);
  // A second entry from the rig that is already in the session leaves the hook count at 1.
  deal(kEntry, rig_ip, 5000);  // in test mode the entry posts nothing and opens nothing
  EXPECT_EQ(g_boxes.load(), 1);

  // Another host's datagram neither ends the session nor takes the replies.
  deal("<at=end>", other_ip, 5000);
  EXPECT_EQ(test_mode_state_get(), 1);
  const std::string ok = "<at=start:result=ok>";
  ASSERT_EQ(reply_pc(ok.c_str(), int(ok.size())), int(ok.size()));
  EXPECT_EQ(read_text(r), ok);

  deal("<at=end>", rig_ip, 5000);
  EXPECT_EQ(test_mode_state_get(), 0);
  close(r);
}

TEST_F(TestModeLink, TheEntryPhraseIsNeverPrinted) {
  const uint8_t rig_ip[4] = {10, 0, 0, 9};
  for (const char* text : {kEntry, "junk<at=start:cmd=qz738 harbour pebbles glide wick lamp,x=1>",
                           "<at=start:cmd=qz738 harbour pebbles glide wick lam>"}) {
    // Resetting before each text means each one is handled outside a session.
    test_mode_reset(server_);
    ::testing::internal::CaptureStdout();
    deal(text, rig_ip, 5000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("qz738"), std::string::npos) << out;
    EXPECT_EQ(out.find("harbour"), std::string::npos) << out;
    EXPECT_NE(out.find("<at=start:cmd=*****"), std::string::npos) << out;
  }
  // The third text drops the last letter of the phrase, so it opens no session.
  EXPECT_EQ(test_mode_state_get(), 0) << "the last one was a wrong phrase";
}

// The console follows the rig: a time stamp before each datagram and each answer, and every
// name=value pair of a command on lines of its own.
TEST_F(TestModeLink, ConsoleShowsTimeStampsAndEveryPair) {
  const uint8_t rig_ip[4] = {10, 0, 0, 9};
  // The phrase value is printed as one asterisk per character, so the expected line has kPhraseLen
  // stars.
  const size_t kPhraseLen = std::strlen("qz738 harbour pebbles glide wick lamp");
  int r = rig("10.0.0.9", 5000);
  log_set_dbg_switch(kDbgSwitchOn);
  ::testing::internal::CaptureStdout();
  deal(kEntry, rig_ip, 5000);
  deal("<at=output:relay=1,cam_light=0>", rig_ip, 5000);
  const std::string reply = "<at=output:relay=1>";
  const int sent = reply_pc(reply.c_str(), int(reply.size()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The switch is turned off before the assertions run, so a failed check cannot leave debug
  // output on for later tests.
  log_set_dbg_switch(0);
  EXPECT_EQ(sent, int(reply.size()));
  EXPECT_EQ(read_text(r), reply);
  const std::vector<std::string> lines = {
      ">udp recv\t: t=", "10.0.0.9 5000 says: ", "up->at=start,up->n_cmd=1\r\n",
      "cmd[0]=cmd\r\n", "val[0]=" + std::string(kPhraseLen, '*') + "\r\n",
      ">udp recv\t: t=", "up->at=output,up->n_cmd=2\r\n", "cmd[0]=relay\r\n",
      "val[0]=1\r\n", "cmd[1]=cam_light\r\n", "val[1]=0\r\n", ">reply_pc\t: t=",
      "reply:  <at=output:relay=1>"};
  size_t at = 0;
  for (const std::string& line : lines) {
    // Each search starts after the previous match, which checks the order of the pieces while
    // allowing the time stamps and other text between them.
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "\"" << line << "\" in order in:\n" << out;
    at = found + line.size();
  }
  EXPECT_EQ(out.find("harbour"), std::string::npos) << out;
  close(r);
}

TEST_F(TestModeLink, HelloAnnouncesTheAddress) {
  // Bound to any address at kHelloPort so that the broadcast hello arrives.
  int r = rig("0.0.0.0", kHelloPort);
  ASSERT_EQ(udp_hello_broadcast(), 0);
  EXPECT_EQ(read_text(r), "[10.0.0.50]Hello,I'm on line!\r\n");
  close(r);
}

}  // namespace
