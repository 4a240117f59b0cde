// win_test_mode on the real window thread: the rig's entry opens the box and then the test
// window; each command answers through the server's socket to the rig (loopback here).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "board/sim_audio.h"
#include "board/sim_door.h"
#include "launcher/launcher.h"
#include "media/audio_stream.h"
#include "media/gpio_ctrl.h"
#include "media/video_client.h"
#include "menugui/loop_test.h"
#include "menugui/win_test_mode.h"
#include "net/manage.h"
#include "net/call_ops.h"
#include "net/test_mode.h"
#include "runtime/console.h"
#include "camera_service.h"
#include "screen_rig.h"
#include "screen_text.h"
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
    open_window();
  }
  // The rig's entry on a running window thread: the box, then the test window.
  void open_window() {
    command(kEntry);
    ASSERT_TRUE(rig_.wait_box());
    EXPECT_TRUE(rig_.box_shows(12, 396)) << "the entry box: notice, starting the test";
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
      {"<at=mac:addr=00:1a:2b:3c:4d:5e:6f>", {"<at=mac:result=fail,format error>"}},
      {"<at=mac:addr=01:00:5e:00:00:01>", {"<at=mac:result=fail,format error>"}},
      {"<at=mac:addr=00:00:00:00:00:00>", {"<at=mac:result=fail,format error>"}},
  };
  const auto mac_before = LocalCfg.Mac_Addr;
  for (const Case& c : cases) {
    command(c.text);
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(answers(), c.expect) << c.text;
  }
  EXPECT_EQ(LocalCfg.Mac_Addr, mac_before) << "a refused MAC was stored";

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
  const Frame read = rig_.frame();  // the card number stays on the screen
  rig_.save_png("win_test_mode_card");

  command("<at=card>");
  ASSERT_TRUE(rig_.sync());
  ASSERT_TRUE(rig_.ticks(100));
  EXPECT_TRUE(answers().empty()) << "still counting down";
  ASSERT_TRUE(rig_.ticks(1));
  EXPECT_EQ(answers(), Answers{"<at=card:result=timeout>"});
  rig_.card(1, 0x0012D687);  // too late
  ASSERT_TRUE(rig_.sync());
  EXPECT_TRUE(answers().empty());
  rig_.stop();
  const FONT_ATTR_T white{FONT_16, 0xFFFF, LCD_COLOR_KEY, 2};
  EXPECT_TRUE(frame_has_text(read, 100, 100, 6, 200, menugui_gb("卡号:0001234567"), white));
}

// ---- audio test --------------------------------------------------------------------------

std::string gb(const char* utf8) { return menugui_gb(utf8); }
FONT_ATTR_T white(uint16_t font) { return {font, 0xFFFF, LCD_COLOR_KEY, 2}; }
// The prompt box (240, 0, 270, 480), its text centred in font 0.
bool prompt_shows(const Frame& f, const char* utf8) {
  return frame_has_text(f, 240, 0, 30, 400, gb(utf8), white(FONT_16));
}

class TestModeAudio : public TestModeScreen {
 protected:
  void SetUp() override {
    TestModeScreen::SetUp();
    board_sim_audio_manual(true);
    std::mt19937 gen(116);
    mic_.resize(200000);
    for (uint8_t& b : mic_) b = static_cast<uint8_t>(gen());
    ASSERT_EQ(board_sim_mic_samples(mic_.data(), mic_.size(), false), 0);
    ASSERT_EQ(Open_AudioRec_Device(), 0);
    // The simulated codec counts since the program started: this test counts from here.
    start_ = board_sim_audio_state();
  }
  void TearDown() override {
    TestModeScreen::TearDown();
    Close_AudioRec_Device();
    board_sim_audio_manual(false);
  }
  // Moves the sound clock a block at a time until `field` reaches `until`, each time until
  // the loop test's thread has taken (or given) the block. With paint, every 8th block the
  // rig also asks for the flash test, whose redraws paint the whole form on the window
  // thread while the loop test's thread draws its view of the block.
  bool pump(uint64_t SimAudioState::*field, uint64_t until, bool paint) {
    until += start_.*field;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 0; board_sim_audio_state().*field < until; ++n) {
      const uint64_t before = board_sim_audio_state().*field;
      board_sim_audio_advance_ms(64);
      if (paint && n % 8 == 0) {
        command("<at=flash>");
        if (!rig_.sync()) return false;
      }
      while (board_sim_audio_state().*field == before)
        if (std::chrono::steady_clock::now() > deadline) return false;
        else std::this_thread::yield();
    }
    return true;
  }
  static bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (test_mode_audio_state() != TTT_IDLE)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::yield();
    return true;
  }
  static std::vector<uint8_t> played() {
    board_sim_audio_advance_ms(20000);
    const std::string s = board_sim_speaker_read();
    return {s.begin(), s.end()};
  }
  std::vector<uint8_t> mic_;
  SimAudioState start_;
};

TEST_F(TestModeAudio, RecordsTenSecondsPlaysThemBackAndShowsItsPrompts) {
  enter();
  board_sim_speaker_clear();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1) << "no key tones into the recording";
  // Shown before the first block; each block's view then covers the screen.
  const Frame recording = rig_.frame();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=busy>"});
  ASSERT_TRUE(pump(&SimAudioState::recorded, 80000, true));
  ASSERT_TRUE(pump(&SimAudioState::written, 40000, true));
  ASSERT_TRUE(pump(&SimAudioState::written, 80000, false));
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(rig_.sync());
  const Frame ended = rig_.frame();
  const Answers flashes = answers();
  EXPECT_FALSE(flashes.empty());
  for (const std::string& a : flashes) EXPECT_EQ(a, "<at=flash:result=ok>");
  EXPECT_EQ(played(), std::vector<uint8_t>(mic_.begin(), mic_.begin() + 80000));
  // The end text stays until the form is drawn again.
  command("<at=flash>");
  ASSERT_TRUE(rig_.sync());
  const Frame redrawn = rig_.frame();
  rig_.stop();
  EXPECT_TRUE(prompt_shows(recording, "正在录音，请说话..."));
  EXPECT_TRUE(prompt_shows(ended, "请按键反馈测试结果"));
  EXPECT_FALSE(prompt_shows(redrawn, "请按键反馈测试结果"));
}

TEST_F(TestModeAudio, StopDuringTheRecordingPlaysNothing) {
  enter();
  board_sim_speaker_clear();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  ASSERT_TRUE(pump(&SimAudioState::recorded, 2048, false));
  // The screen waits at most 10 ms for the thread, which ends at its next block.
  command("<at=audio:cmd=stop>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  board_sim_audio_advance_ms(64);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(played().empty());
  EXPECT_EQ(board_sim_audio_state().dsp_opens, start_.dsp_opens);
  // Stopped while idle: answered all the same.
  command("<at=audio:cmd=stop>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
}

TEST_F(TestModeAudio, EndDuringTheAudioTestStopsItFirst) {
  enter();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  ASSERT_TRUE(pump(&SimAudioState::recorded, 2048, false));
  // The sound clock runs on while the window thread waits for the loop test's end.
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done.load()) {
      board_sim_audio_advance_ms(16);
      std::this_thread::yield();
    }
  });
  command("<at=end>");
  const bool synced = rig_.sync();
  done = true;
  clock.join();
  ASSERT_TRUE(synced);
  EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(test_mode_audio_state(), TTT_IDLE);
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 4);
}

// The MAC step saves the record while the audio test has the key tones off and the window
// its speaker step: ./config.ini, which the next start reads, keeps the installer's values.
TEST_F(TestModeAudio, TestValuesNeverReachTheSavedSettings) {
  enter();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  ASSERT_EQ(LocalCfg.KeyTone_Off, 1);
  ASSERT_EQ(LocalCfg.Mcu_SpkVolume, 6);
  command("<at=mac:addr=00:1a:2b:3c:4d:5e>");
  ASSERT_TRUE(rig_.sync());
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1) << "the test goes on without key tones";
  std::ifstream in(rig_.working() + "/config.ini", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(file.size(), kLocalCfgSize);
  EXPECT_EQ(uint8_t(file[0x07B]), 0) << "key tones off saved";
  EXPECT_EQ(uint8_t(file[0x081]), 4) << "the test's speaker step saved";
  EXPECT_EQ(uint8_t(file[0x009]), 0x1A) << "the MAC is saved";
  // The end, with the sound clock running while the window waits for the loop test's end.
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done.load()) {
      board_sim_audio_advance_ms(16);
      std::this_thread::yield();
    }
  });
  command("<at=end>");
  const bool synced = rig_.sync();
  done = true;
  clock.join();
  ASSERT_TRUE(synced);
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 4);
}

// A setting written during the session by anyone but the test itself (the console's
// set_device_para, which the settings menu's actions run too) is the installer's from then
// on: its save writes it, and the session's end keeps it, whether the test holds that setting
// at its own value (the speaker step all session, the key tones during the audio test) and
// whether the value written is the test's own or not.
TEST_F(TestModeAudio, ASettingWrittenDuringTheSessionOutlivesIt) {
  struct Case {
    const char* what;
    uint8_t key_tone_off;  // the installer's, before the session
    bool audio;            // the audio test runs: key tones held off
    const char* line;
    uint8_t want_key_tone_off, want_step;
  } cases[] = {
      {"speaker step 5", 0, false, "set_device_para(22)", 0, 5},
      {"speaker step 6, the test's own", 0, false, "set_device_para(23)", 0, 6},
      {"speaker step 5 during the audio test", 0, true, "set_device_para(22)", 0, 5},
      {"key tones off during the audio test", 0, true, "set_device_para(10)", 1, 4},
      {"key tones on during the audio test", 1, true, "set_device_para(9)", 0, 4},
      {"key tones on, no audio test", 1, false, "set_device_para(9)", 0, 4},
  };
  console_init();
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.sync());
  const std::string config = rig_.working() + "/config.ini";
  auto saved = [&](size_t offset) {
    std::ifstream in(config, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    return file.size() == kLocalCfgSize ? int(uint8_t(file[offset])) : -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    localcfg_set(&LocalCfg_T::KeyTone_Off, c.key_tone_off);
    localcfg_set(&LocalCfg_T::Mcu_SpkVolume, 4);
    ASSERT_EQ(Save_CfgFile(), 0);
    test_mode_reset(server_);
    open_window();
    ASSERT_EQ(localcfg_get(&LocalCfg_T::Mcu_SpkVolume), 6);
    if (c.audio) {
      command("<at=audio:cmd=start>");
      ASSERT_TRUE(rig_.sync());
      EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
      ASSERT_EQ(localcfg_get(&LocalCfg_T::KeyTone_Off), 1);
    }
    // As the console (or a settings-menu action) runs it, beside the window thread.
    ASSERT_EQ(usmart_proc(c.line), 0);
    EXPECT_EQ(saved(0x07B), c.want_key_tone_off) << "key tones saved";
    EXPECT_EQ(saved(0x081), c.want_step) << "speaker step saved";
    // The end, with the sound clock running while the window waits for the loop test's end.
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done.load()) {
        board_sim_audio_advance_ms(16);
        std::this_thread::yield();
      }
    });
    command("<at=end>");
    const bool synced = rig_.sync();
    done = true;
    clock.join();
    ASSERT_TRUE(synced);
    EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
    EXPECT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(localcfg_get(&LocalCfg_T::KeyTone_Off), c.want_key_tone_off) << "in memory";
    EXPECT_EQ(localcfg_get(&LocalCfg_T::Mcu_SpkVolume), c.want_step) << "in memory";
    ASSERT_EQ(Save_CfgFile(), 0);
    EXPECT_EQ(saved(0x07B), c.want_key_tone_off) << "saved after the session";
    EXPECT_EQ(saved(0x081), c.want_step) << "saved after the session";
  }
  rig_.stop();
}

// A notice over the idle window during the audio test: the test stops before the idle window
// draws, and the key tones are the installer's again.
TEST_F(TestModeAudio, ABoxOverTheIdleWindowStopsTheAudioTest) {
  enter();
  command("<at=audio:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=audio:result=ok>"});
  ASSERT_TRUE(pump(&SimAudioState::recorded, 2048, false));
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done.load()) {
      board_sim_audio_advance_ms(16);
      std::this_thread::yield();
    }
  });
  rig_.mark();
  call_ui_ops()->messagebox_popup_info(kIpConflictTitle, kIpConflictText, 5, CALL_WIN_HOME);
  const bool boxed = rig_.wait_box() && rig_.close_box_by_ticks(6);
  done = true;
  clock.join();
  ASSERT_TRUE(boxed);
  EXPECT_STREQ(rig_.window_name(), "win_home");
  EXPECT_EQ(test_mode_audio_state(), TTT_IDLE) << "the audio test runs on over the idle window";
  EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
  EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 4);
}

// ---- leaving: the door locked, the lights back, the time limit -----------------------------

// Whichever way the window goes, the relay the rig switched on falls back and the lights
// follow day and night again, on the simulated GPIO lines; the lock's tick runs again and the
// installer's key tones and speaker step are back. The 25-hour limit counts from the window's
// opening, whatever the station's uptime. A notice whose next window is the idle window (the
// address-conflict box, the call-control boxes) takes the screen without the window's
// on_destroy: the clean-up runs all the same.
TEST_F(TestModeScreen, EveryWayOutLocksTheDoorAndRestoresTheLights) {
  enum class Way { kEnd, kTimeLimit, kBoxOverIdle };
  struct Case {
    const char* what;
    bool night;
    const char* output;  // what the rig switches
    Way way;
  } cases[] = {
      {"end, day", false, "<at=output:relay=1,keypad_light=1,cam_light=1>", Way::kEnd},
      {"time limit, day", false, "<at=output:relay=1,keypad_light=1,cam_light=1>", Way::kTimeLimit},
      {"end, night", true, "<at=output:relay=1,keypad_light=0,cam_light=0>", Way::kEnd},
      {"a box over the idle window, day", false,
       "<at=output:relay=1,keypad_light=1,cam_light=1>", Way::kBoxOverIdle},
      {"a box over the idle window, night", true, "<at=output:relay=1,keypad_light=0,cam_light=0>",
       Way::kBoxOverIdle},
  };
  rig_.start(all_stand_ins());
  ASSERT_TRUE(rig_.sync());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpio_ctrl_reset();
    ASSERT_EQ(gpio_ctrl_init(), 0);
    if (c.night) {
      set_night_mode(1);
      keypad_light_set(1);
    }
    // A station up for about four days: far beyond the limit, counted from its start.
    win_tick_count.store(3'500'000);
    test_mode_reset(server_);
    open_window();
    EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 6);
    ASSERT_TRUE(rig_.ticks(5));
    EXPECT_STREQ(rig_.window_name(), "win_test_mode") << "closed on a long uptime";
    EXPECT_TRUE(answers().empty());
    command(c.output);
    ASSERT_TRUE(rig_.sync());
    answers();
    ASSERT_EQ(board_sim_gpio_state().relay, 1);
    switch (c.way) {
      case Way::kTimeLimit:
        // The tick after 900000 ticks since the opening ends the session.
        win_tick_count.store(win_tick_count.load() + 900000 - 6);
        ASSERT_TRUE(rig_.ticks(1));
        EXPECT_STREQ(rig_.window_name(), "win_test_mode");
        EXPECT_TRUE(answers().empty());
        ASSERT_TRUE(rig_.ticks(1));
        EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
        break;
      case Way::kEnd:
        command("<at=end>");
        ASSERT_TRUE(rig_.sync());
        EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
        break;
      case Way::kBoxOverIdle:
        // As the address check posts its notice.
        rig_.mark();
        call_ui_ops()->messagebox_popup_info(kIpConflictTitle, kIpConflictText, 5, CALL_WIN_HOME);
        ASSERT_TRUE(rig_.wait_box());
        ASSERT_TRUE(rig_.close_box_by_ticks(6));
        EXPECT_TRUE(answers().empty());
        break;
    }
    EXPECT_STREQ(rig_.window_name(), "win_home");
    const SimGpioState g = board_sim_gpio_state();
    EXPECT_EQ(g.relay, 0) << "the door stays unlocked";
    EXPECT_EQ(g.keypad_light, c.night ? 1 : 0);
    EXPECT_EQ(g.camera_light, c.night ? 1 : 0);
    EXPECT_FALSE(gpio_test_mode_hold.load()) << "the lock's tick stays held";
    EXPECT_EQ(LocalCfg.KeyTone_Off, 0);
    EXPECT_EQ(LocalCfg.Mcu_SpkVolume, 4) << "the test's speaker step stays";
  }
  rig_.stop();
  gpio_ctrl_reset();
}

// ---- inputs, camera preview, keypad ------------------------------------------------------

TEST_F(TestModeScreen, InputsAnswerTheExitButtonAndTheDoorSensor) {
  ASSERT_EQ(gpio_ctrl_init(), 0);
  enter();
  struct Case {
    int door_open, exit_pressed;
    const char* answer;
    const char* shown;
  } cases[] = {
      {0, 0, "<at=input:door=1,gs=0>", "门内开锁:高, 门状态:低"},
      {1, 0, "<at=input:door=1,gs=1>", "门内开锁:高, 门状态:高"},
      {0, 1, "<at=input:door=0,gs=0>", "门内开锁:低, 门状态:低"},
      {1, 1, "<at=input:door=0,gs=1>", "门内开锁:低, 门状态:高"},
  };
  std::vector<Frame> frames;
  for (const Case& c : cases) {
    ASSERT_EQ(board_sim_gpio_set_inputs(c.door_open, c.exit_pressed), 0);
    command("<at=input>");
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(answers(), Answers{c.answer}) << c.door_open << c.exit_pressed;
    frames.push_back(rig_.frame());
  }
  rig_.stop();
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(frame_has_text(frames[i], 100, 0, 4, 400, gb(cases[i].shown), white(FONT_16)))
        << cases[i].shown;
}

// The video service clears a command at its next frame; the pauses between tries stand for
// those frames.
std::atomic<VIDEO_BLOCK_T*> g_block{nullptr};
std::atomic<int> g_pauses{0};
std::atomic<int> g_service_at{0};  // from this pause on the service takes commands; 0 never
void video_pause(int64_t) {
  const int n = ++g_pauses;
  if (g_service_at.load() != 0 && n >= g_service_at.load()) g_block.load()->cmd = 0;
}

TEST_F(TestModeScreen, ARefusedPreviewRequestIsAskedAgainBeforeTheAnswer) {
  create_shared_memory();
  video_init();
  VIDEO_BLOCK_T* block = video_client_block();
  ASSERT_NE(block, nullptr);
  g_block = block;
  video_set_sleep(video_pause);
  enter();
  struct Case {
    const char* text;
    int service_at;   // pause from which the service takes commands
    int pauses;       // pauses before the answer
    uint8_t cmd;      // the command slot afterwards
    uint8_t cmd_arg;  // the preview request in the block afterwards
  } cases[] = {
      // Nothing pending: at once; the service switches the preview on in its own time.
      {"<at=video:cmd=start>", 0, 0, VIDEO_CMD_SET_PREVIEW, 1},
      // The service never takes the first: ten tries.
      {"<at=video:cmd=start>", 0, kPreviewTries, VIDEO_CMD_SET_PREVIEW, 1},
      // "start" still pending: asked again, and answered once the service has taken "stop".
      {"<at=video:cmd=stop>", 2, 3, 0, 0},
      // A service that never takes "stop": given up on after its wait.
      {"<at=video:cmd=stop>", 0, kPreviewOffWaitPolls, VIDEO_CMD_SET_PREVIEW, 0},
  };
  for (const Case& c : cases) {
    g_pauses = 0;
    g_service_at = c.service_at;
    command(c.text);
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(answers(), Answers{"<at=video:result=ok>"}) << c.text;
    EXPECT_EQ(g_pauses.load(), c.pauses) << c.text;
    EXPECT_EQ(block->cmd, c.cmd) << c.text;
    EXPECT_EQ(block->cmd_arg, c.cmd_arg) << c.text;
  }
  block->cmd = 0;
  rig_.stop();
  video_set_sleep(nullptr);
  video_client_attach(nullptr);
}

// The rig's "video start", then the session's end, with the video service running: the
// preview goes off before the idle screen is drawn, and the panel shows that screen in RGB565
// with no camera frame over it, whether the rig says "end" or a notice takes the screen to the
// idle window first.
TEST_F(TestModeScreen, TheCameraPreviewEndsWithTheSession) {
  enum class Way { kEnd, kBoxOverIdle };
  for (Way way : {Way::kEnd, Way::kBoxOverIdle}) {
    SCOPED_TRACE(way == Way::kEnd ? "end" : "a box over the idle window");
    CameraService camera;
    ASSERT_TRUE(camera.ok());
    if (way == Way::kEnd) {
      rig_.use_panel();
      enter();
    } else {
      test_mode_reset(server_);
      open_window();
    }
    command("<at=video:cmd=start>");
    ASSERT_TRUE(rig_.sync());
    EXPECT_EQ(answers(), Answers{"<at=video:result=ok>"});
    CameraService::frames(3);
    ASSERT_EQ(sim_camera_preview(), 1);
    EXPECT_EQ(CameraService::panel_format(), "yuv422");
    if (way == Way::kEnd) {
      command("<at=end>");
      ASSERT_TRUE(rig_.sync());
      EXPECT_EQ(answers(), Answers{"<at=end:result=ok>"});
    } else {
      rig_.mark();
      call_ui_ops()->messagebox_popup_info(kIpConflictTitle, kIpConflictText, 5, CALL_WIN_HOME);
      ASSERT_TRUE(rig_.wait_box());
      ASSERT_TRUE(rig_.close_box_by_ticks(6));
    }
    ASSERT_STREQ(rig_.window_name(), "win_home");
    EXPECT_EQ(sim_camera_preview(), 0) << "the preview stays on";
    CameraService::frames(5);
    const Frame shown = rig_.frame();
    EXPECT_EQ(CameraService::panel(), std::vector<uint16_t>(shown.begin(), shown.end()))
        << "a camera frame over the idle screen";
    EXPECT_EQ(CameraService::panel_format(), "rgb565");
  }
}

TEST_F(TestModeScreen, KeypadTestShowsEachKeyWithoutAnswering) {
  enter();
  command("<at=keypad:cmd=start>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=keypad:result=ok>"});
  const struct {
    char key;
    const char* shown;
  } keys[] = {{'w', "键值:↑"},       {'s', "键值:↓"}, {'@', "键值:呼叫"},
              {'$', "键值:管理中心"}, {'7', "键值:7"}, {'#', "键值:#"}};
  std::vector<Frame> frames;
  for (const auto& k : keys) {
    ASSERT_TRUE(rig_.keys(std::string(1, k.key)));
    frames.push_back(rig_.frame());
  }
  EXPECT_TRUE(answers().empty()) << "the operator reports the keys";
  command("<at=keypad:cmd=stop>");
  ASSERT_TRUE(rig_.sync());
  EXPECT_EQ(answers(), Answers{"<at=keypad:result=ok>"});
  ASSERT_TRUE(rig_.keys("5"));
  const Frame after = rig_.frame();
  rig_.stop();
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(frame_has_text(frames[i], 130, 50, 30, 330, gb(keys[i].shown), white(FONT_24)))
        << keys[i].shown;
  EXPECT_FALSE(frame_has_text(after, 130, 50, 30, 330, gb("键值:5"), white(FONT_24)));
}

}  // namespace
