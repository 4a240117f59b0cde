// win_test_mode on the real window thread: the rig's entry opens the box and then the test
// window; each command answers through the server's socket to the rig (loopback here).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "media/gpio_ctrl.h"
#include "menugui/win_test_mode.h"
#include "net/test_mode.h"
#include "screen_rig.h"
#include "stand_in_windows.h"

namespace {

const char* const kEntry = "<at=start:cmd=qz738 harbour pebbles glide wick lamp>";

class TestModeScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenRig::factory_config();
    LocalCfg.KeyTone_Off = 0;
    LocalCfg.Mcu_SpkVolume = 4;
    reset_stand_ins();
    server_ = bound_socket(&server_addr_);
    rig_fd_ = bound_socket(&rig_addr_);
    ASSERT_GE(server_, 0);
    ASSERT_GE(rig_fd_, 0);
    test_mode_reset(server_);
    test_mode_set_hooks(TEST_MODE_HOOKS_T{test_mode_show_entry_box});
  }
  void TearDown() override {
    rig_.stop();
    test_mode_set_hooks(TEST_MODE_HOOKS_T{});
    test_mode_reset(-1);
    if (server_ >= 0) ::close(server_);
    if (rig_fd_ >= 0) ::close(rig_fd_);
  }

  static int bound_socket(sockaddr_in* addr) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }

  // A command from the rig, handled to its end by the window thread.
  void command(const std::string& text) {
    const uint8_t ip[4] = {127, 0, 0, 1};
    test_mode_deal(reinterpret_cast<const uint8_t*>(text.data()), text.size(), ip,
                   ntohs(rig_addr_.sin_port));
  }
  // The answers the rig has received so far, one per datagram.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    char buf[256];
    for (;;) {
      const ssize_t n = ::recv(rig_fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
  using Answers = std::vector<std::string>;

  void enter() {
    rig_.start(all_stand_ins());
    ASSERT_TRUE(rig_.sync());
    command(kEntry);
    ASSERT_TRUE(rig_.wait_box());
    ASSERT_TRUE(rig_.close_box_by_ticks(11));
    ASSERT_TRUE(rig_.sync());
    ASSERT_STREQ(rig_.window_name(), "win_test_mode");
    EXPECT_EQ(answers(), Answers{"<at=start:result=ok>"});
  }

  ScreenRig rig_;
  int server_ = -1, rig_fd_ = -1;
  sockaddr_in server_addr_{}, rig_addr_{};
};

TEST_F(TestModeScreen, CommandsAnswerAndEndRestoresSettings) {
  enter();
  EXPECT_TRUE(gpio_test_mode_hold.load()) << "the lock tick stands still in test mode";
  EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 6);
  rig_.save_png("win_test_mode");

  struct Case {
    const char* text;
    Answers expect;
  } cases[] = {
      {"<at=output:relay=1,cam_light=0>", {"<at=output:relay=1,cam_light=0>"}},
      {"<at=output:relay=1,keypad_light=0,cam_light=1>",
       {"<at=output:relay=1,keypad_light=0,cam_light=1>"}},
      {"<at=output>", {"<at=output:result=error>"}},
      {"<at=flash>", {"<at=flash:result=ok>"}},
      {"<at=keypad:cmd=start>", {"<at=keypad:result=ok>"}},
      {"<at=keypad:cmd=stop>", {"<at=keypad:result=ok>"}},
      {"<at=mac:addr=00:1a:2b>", {"<at=mac:result=fail,format error>"}},
  };
  for (const Case& c : cases) {
    command(c.text);
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(answers(), c.expect) << c.text;
  }

  // A well-formed MAC is stored whatever the MCU answers.
  command("<at=mac:addr=00:1a:2b:3c:4d:5e>");
  ASSERT_TRUE(rig_.sync());
  const std::array<uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(LocalCfg.Mac_Addr, mac);
  const Answers mac_answer = answers();
  ASSERT_EQ(mac_answer.size(), 1u);
  EXPECT_EQ(mac_answer[0].rfind("<at=mac:result=", 0), 0u);

  command("<at=end>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_FALSE(gpio_test_mode_hold.load());
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 4);
}

TEST_F(TestModeScreen, CardTestAnswersTheCardOrTimesOut) {
  LocalCfg.KeyTone_Off = 1;
  enter();
  rig_.card(1, 0x12345678);  // no card test waits: nothing
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(answers().empty());

  command("<at=card>");
  ASSERT_TRUE(rig_.sync());
  rig_.card(1, 0x0012D687);
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=card:result=ok,id=1234567>"});

  command("<at=card>");
  ASSERT_TRUE(rig_.sync());
  ASSERT_TRUE(rig_.ticks(100));
  EXPECT_TRUE(answers().empty()) << "still counting down";
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(answers(), Answers{"<at=card:result=timeout>"});
  rig_.card(1, 0x0012D687);  // too late
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(answers().empty());
}

}  // namespace
