// The real `Vorn` starting on the simulated board, in the test's own network and IPC
// namespaces with a building network behind "eth0": the start-up sequence in order, the
// board records it leaves, the thread registry, the defaults of a new station and the update
// markers.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/lcd.h"
#include "isolation/building_net.h"
#include "launcher/launcher.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "vorn_rig.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kReady = "ui:system_state.all==SYS_READY";
constexpr const char* kInitDone = "system_init is done......\r\n";
// Last column of the progress bar at 100 % (it runs from column 19 over 448 columns).
constexpr int kBarLastCol = 19 + 448 - 1;

// The service threads of the table that run in this station, as they register (slot 18, the
// uptime export, shares its name with slot 15): all twenty slots.
const std::vector<std::string> kServiceNames = {
    "com_send",   "com_recv",   "file_send", "file_recv",    "video_send", "video_recv",
    "audio_send", "audio_play", "timer",     "talkback_msg", "ProductConfig_recv",
    "ProductConfig_send", "ProductConfig_recv", "card_msg", "clasp_heads_mcu", "shortcode msg",
    "tcp_server", "arpping", "KeyRecThread_Fun", "auto_test_send_fun"};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    ++n;
  return n;
}

// Local midnight of 2016-01-01, as the station's clock is set at start-up.
long long default_time() {
  std::tm t{};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return static_cast<long long>(mktime(&t));
}

std::string if_addr(int req) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "eth0");
  std::string out = "?";
  if (ioctl(s, req, &ifr) == 0) {
    char text[INET_ADDRSTRLEN];
    out = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr, text,
                    sizeof text);
  }
  close(s);
  return out;
}

std::map<std::string, long> watchdog_record(const TestRoot& root) {
  std::map<std::string, long> m;
  std::ifstream in(root.sim("watchdog"));
  std::string key;
  long v;
  while (in >> key >> v) m[key] = v;
  return m;
}

// One pixel of the simulated screen (RGB565, little-endian).
uint16_t screen_pixel(const TestRoot& root, int row, int col) {
  const std::string fb = rig_read_file(root.sim("fb0"));
  const size_t at = (static_cast<size_t>(row) * LCD_WIDTH + col) * 2;
  if (fb.size() < at + 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(fb[at]) | static_cast<uint8_t>(fb[at + 1]) << 8);
}

// How many opaque pixels of a ".ppng" picture show on the screen at (row, col), out of how
// many opaque pixels it has.
std::pair<int, int> picture_on_screen(const TestRoot& root, const std::string& ppng, int row,
                                      int col) {
  const std::string pic = rig_read_file(ppng);
  const std::string fb = rig_read_file(root.sim("fb0"));
  if (pic.size() < 8 || fb.size() < LCD_FRAME_BYTES) return {0, -1};
  uint32_t w, h;
  std::memcpy(&w, pic.data(), 4);
  std::memcpy(&h, pic.data() + 4, 4);
  if (pic.size() < 8 + size_t(w) * h * 4) return {0, -1};
  int match = 0, opaque = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto* px = reinterpret_cast<const uint8_t*>(pic.data() + 8 + (size_t(y) * w + x) * 4);
      if (px[3] != 255) continue;
      ++opaque;
      uint8_t a;
      const uint16_t want = rgba_to_rgb565(px, &a);
      const size_t at = ((row + y) * LCD_WIDTH + col + x) * 2;
      const uint16_t got = static_cast<uint16_t>(static_cast<uint8_t>(fb[at]) |
                                                 static_cast<uint8_t>(fb[at + 1]) << 8);
      if (got == want) ++match;
    }
  return {match, opaque};
}

// A UDP socket bound to port on all addresses, or -1 (errno set).
int bind_udp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

class StartupE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    // As on the board, the launcher has made the shared video block before the program
    // starts (in this test's own IPC namespace).
    create_shared_memory();
  }

  // A configured station with both log switches on; the record's own netmask and gateway
  // differ from the fixed ones start-up applies.
  void seed_config() {
    Rest_CfgFile();
    {
      auto lk = localcfg_lock();
      LocalCfg.IP_Addr = {10, 2, 192, 7};
      LocalCfg.NetMask = {255, 255, 0, 0};
      LocalCfg.GateWay = {10, 0, 0, 1};
      LocalCfg.Language = 1;
      LocalCfg.Log_Switch = kLogSwitchOn;
      LocalCfg.Dbg_Switch = kDbgSwitchOn;
    }
    ASSERT_EQ(Save_CfgFile(), 0);
    log_set_log_switch(0);
    log_set_dbg_switch(0);
  }
  std::string marker(const char* name) const {
    return vorn_.root().root() + "/mnt/nand1-2/update/" + name;
  }
  std::string pack(const char* file) const { return vorn_.root().working() + "/Resources/" + file; }

  // The language choice with the focus on its first icon.
  bool language_choice_shown() const {
    auto [match, opaque] = picture_on_screen(vorn_.root(), pack("img/7.ppng"), 18, 28);
    return opaque > 0 && match == opaque;
  }
  // The idle screen: most of the screen shows its background picture.
  bool idle_shown() const {
    const std::string home = rig_read_file(pack("img/xhome.bin"));
    const std::string fb = rig_read_file(vorn_.root().sim("fb0"));
    if (home.size() != LCD_FRAME_BYTES || fb.size() < LCD_FRAME_BYTES) return false;
    size_t same = 0;
    for (size_t i = 0; i + 1 < LCD_FRAME_BYTES; i += 2)
      same += fb[i] == home[i] && fb[i + 1] == home[i + 1];
    return same * 10 > static_cast<size_t>(LCD_PIXELS) * 6;
  }

  // The first window goes by itself to the idle screen after 30 s without a key. A test
  // looks at it again and again from the station's start; on a busy machine one look and the
  // next may be far apart. When no look found what the window shows, the widest gap between
  // two looks (the start counting as one) tells whether they came often enough that one of
  // them fell within those 30 s: if not, the window may have come and gone unseen.
  struct Looks {
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFirstWindowStays = std::chrono::seconds(29);  // 30 s, less a tick
    Clock::time_point last = Clock::now();
    Clock::duration widest{};
    void look() {
      const auto now = Clock::now();
      widest = std::max(widest, now - last);
      last = now;
    }
    bool could_miss_the_first_window() const { return widest >= kFirstWindowStays; }
    long long widest_ms() const {
      return std::chrono::duration_cast<std::chrono::milliseconds>(widest).count();
    }
  };

  // A station that has never started shows the language choice first, with the focus on its
  // first icon (the boot picture with its progress bar is gone by then). Looked for from the
  // start `looks` counts from. If the window went before a look found it, the looks must have
  // left it unseen for its whole 30 s (else it fails); then `start_again` starts the station
  // again from the same record and it is looked for once more.
  void expect_language_choice(Looks looks, const std::function<void()>& start_again) {
    const std::string gone = ">hello, win_first_boot_multi_language's destructor is called!";
    for (;;) {
      bool seen = false, went = false;
      ASSERT_TRUE(vorn_.wait_until([&] {
        looks.look();
        went = vorn_.output().find(gone) != std::string::npos;
        seen = language_choice_shown();
        return seen || went;
      })) << "language choice not on screen\n" << vorn_.under_way();
      if (seen) return;
      ASSERT_TRUE(looks.could_miss_the_first_window())
          << "the language choice went without being on screen; the looks were at most "
          << looks.widest_ms() << " ms apart\n" << vorn_.under_way();
      looks = Looks{};
      ASSERT_NO_FATAL_FAILURE(start_again());
    }
  }

  BuildingNet net_;
  VornRig vorn_;
};

TEST_F(StartupE2eTest, StartsInOrderToReady) {
  seed_config();
  const Looks looks;
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  // The window manager registers once it has drawn its first window, which may be after
  // the keypad thread registered.
  ASSERT_TRUE(vorn_.wait_until([&] {
    const std::string& o = vorn_.output();
    return count_of(o, "thread:") >= static_cast<int>(kServiceNames.size()) + 1 &&
           o.find("thread:win_main\r\n") != std::string::npos;
  })) << vorn_.under_way();
  const std::string out = vorn_.output();

  // The start-up steps in their order, as the console shows them.
  const std::vector<std::string> steps = {
      ">config.ini file has been loaded", ">local config init OK", ">Timer_Init...",
      "UDP_Init...",    ">Thread init...", "90\n", "1.SYS_READY = 1\n", "95\n", "100\n",
      kInitDone,        kReady};
  size_t last = 0;
  for (const std::string& s : steps) {
    const size_t at = out.find(s, last);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << s << "\n" << out;
    last = at;
  }
  EXPECT_EQ(out.find("[event"), std::string::npos) << out;
  EXPECT_EQ(out.find("[error]"), std::string::npos) << out;

  // Every service thread registered once the table had started them; then the window
  // manager after the hand-over.
  const size_t thread_init = out.find(">Thread init...");
  std::map<std::string, int> want;
  for (const auto& n : kServiceNames) ++want["thread:" + n + "\r\n"];
  for (const auto& [line, n] : want) {
    EXPECT_EQ(count_of(out, line), n) << line;
    EXPECT_GT(out.find(line), thread_init) << line;
  }
  EXPECT_GT(out.find("thread:win_main\r\n"), out.find(kReady));
  // The card worker took its requests queue (key 3500) before it registered.
  EXPECT_GE(msgget(3500, 0), 0);
  EXPECT_TRUE(fs::exists(pack("database/card.db")));
  // The resident directory's port is the station's from start-up on.
  EXPECT_EQ(bind_udp(8600), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(out.find("UdpInit error"), std::string::npos) << out;
  // The keypad thread registers once the interface is ready and it has found its device,
  // which may come after this output was taken.
  const int keypad = count_of(out, "thread:keypad\r\n");
  EXPECT_LE(keypad, 1);
  if (keypad == 1) {
    EXPECT_GT(out.find("thread:keypad\r\n"), out.find(kReady));
  }
  // The card reader registers once it has opened the MCU link.
  EXPECT_EQ(count_of(out, "thread:card_reader\r\n"), 1);
  // The voice processor's receiver starts with the audio, before the service threads.
  EXPECT_EQ(count_of(out, "thread:fm1188_recv\r\n"), 1);
  EXPECT_LT(out.find("thread:fm1188_recv\r\n"), thread_init);
  // The test-mode server is an event thread, started before the service threads.
  EXPECT_EQ(count_of(out, "thread:udp_server\r\n"), 1);
  EXPECT_LT(out.find("thread:udp_server\r\n"), thread_init);
  EXPECT_EQ(count_of(out, "thread:"), static_cast<int>(kServiceNames.size()) + 4 + keypad);

  // Board records: the network set up with the fixed netmask and gateway, then the clock.
  const std::string ev = vorn_.events();
  const size_t net = ev.find("net eth0 address=10.2.192.7 netmask=255.0.0.0 gateway=10.0.0.100");
  const size_t clock = ev.find("clock-set " + std::to_string(default_time()));
  ASSERT_NE(net, std::string::npos) << ev;
  ASSERT_NE(clock, std::string::npos) << ev;
  EXPECT_LT(net, clock);
  EXPECT_EQ(ev.find("reboot"), std::string::npos);
  // No MCU answers, so the MAC follows the address, and it is set on the interface.
  EXPECT_NE(ev.find("mac eth0 00:0e:ed:02:c0:07"), std::string::npos) << ev;
  EXPECT_EQ(if_addr(SIOCGIFADDR), "10.2.192.7");
  EXPECT_EQ(if_addr(SIOCGIFNETMASK), "255.0.0.0");

  // The station's clock runs from 2016-01-01 00:00:00.
  timeval now{};
  board_set_root(vorn_.root().root());
  board_clock_get(&now);
  EXPECT_GE(now.tv_sec, default_time());
  EXPECT_LT(now.tv_sec, default_time() + 300);

  // Kicked between the steps and never late: at least the nine kicks of the sequence.
  auto wd = watchdog_record(vorn_.root());
  EXPECT_GE(wd["kicks"], 9);
  EXPECT_EQ(wd["missed"], 0);

  // Start-up hands the screen to the window manager, which opens the first window: this
  // station has never started, so the language choice shows with the focus on its first
  // icon (the boot picture with its progress bar is gone by then).
  expect_language_choice(looks, [&] {
    vorn_.stop();
    ASSERT_NO_FATAL_FAILURE(seed_config());
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  });
}

// Port 8600 held by another program: the bind error is logged and start-up goes on to the
// first window.
TEST_F(StartupE2eTest, ResidentPortTakenIsLoggedAndStartUpGoesOn) {
  seed_config();
  const int taken = bind_udp(8600);
  ASSERT_GE(taken, 0);
  const Looks looks;
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  EXPECT_NE(vorn_.output().find("UdpInit error bind:-2"), std::string::npos) << vorn_.output();
  expect_language_choice(looks, [&] {
    vorn_.stop();
    ASSERT_NO_FATAL_FAILURE(seed_config());
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
    EXPECT_NE(vorn_.output().find("UdpInit error bind:-2"), std::string::npos) << vorn_.output();
  });
  close(taken);
}

TEST_F(StartupE2eTest, MissingConfigBuildsTheDefaultsAndStartUpGoesOn) {
  ASSERT_FALSE(fs::exists(vorn_.root().working() + "/config.ini"));
  vorn_.start();
  // A new station logs nothing; start-up is followed through the board: the clock set at
  // step 15, then step 20 reached: the full progress bar, or the language choice that
  // replaces the boot picture a moment later (a loaded machine may show the bar for less
  // than one look at the screen), or the idle screen that the language choice gives way to
  // by itself 30 s later (a look held up that long).
  const std::string clock = "clock-set " + std::to_string(default_time());
  ASSERT_TRUE(vorn_.wait_until([&] {
    if (vorn_.events().find(clock) == std::string::npos) return false;
    if (screen_pixel(vorn_.root(), 265, kBarLastCol) == 0xF800) return true;
    return language_choice_shown() || idle_shown();
  })) << vorn_.events() << "\n" << vorn_.under_way();

  const std::string cfg = rig_read_file(vorn_.root().working() + "/config.ini");
  ASSERT_EQ(cfg.size(), kLocalCfgSize);
  LocalCfg_T c{};
  localcfg_decode(std::span<const uint8_t, kLocalCfgSize>(
                      reinterpret_cast<const uint8_t*>(cfg.data()), kLocalCfgSize),
                  c);
  EXPECT_EQ(c.IP_Addr, (std::array<uint8_t, 4>{10, 2, 192, 0}));
  EXPECT_EQ(c.Language, 0);
  EXPECT_EQ(c.Mac_Addr, (std::array<uint8_t, 6>{0x00, 0x0E, 0xED, 2, 192, 0}));
  EXPECT_EQ(c.Log_Switch, 0u);
  EXPECT_EQ(fs::status(vorn_.root().working() + "/config.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string ev = vorn_.events();
  EXPECT_NE(ev.find("net eth0 address=10.2.192.0 netmask=255.0.0.0 gateway=10.0.0.100"),
            std::string::npos)
      << ev;
  EXPECT_EQ(if_addr(SIOCGIFADDR), "10.2.192.0");
}

// A config.ini the flash cannot read (here: something under its name that gives no bytes)
// is read again, then the defaults stand in, in memory only: the visitor finds the idle
// screen, not the installer's language choice, and nothing replaces the file in place.
TEST_F(StartupE2eTest, UnreadableConfigNeitherOffersTheLanguageChoiceNorIsReplaced) {
  const std::string cfg = vorn_.root().working() + "/config.ini";
  fs::create_directory(cfg);
  std::ofstream(cfg + "/settings") << "kept";
  ASSERT_EQ(rig_read_file(pack("img/xhome.bin")).size(), LCD_FRAME_BYTES);
  // Every look on the way to the idle screen: the language choice would show first, and go
  // by itself after 30 s. Looks held up for that long may have missed it: then the station
  // starts once more and is looked at again.
  for (;;) {
    Looks looks;
    bool offered = false;
    vorn_.start();
    ASSERT_TRUE(vorn_.wait_until([&] {
      looks.look();
      offered = offered || language_choice_shown();
      return idle_shown();
    })) << vorn_.events() << "\n" << vorn_.under_way();
    EXPECT_FALSE(offered) << "the language choice was offered";
    if (offered || !looks.could_miss_the_first_window()) break;
    vorn_.stop();
  }
  // Past the first window, whose leaving saved the record before.
  EXPECT_TRUE(fs::is_directory(cfg)) << "config.ini was replaced by the defaults";
  EXPECT_EQ(rig_read_file(cfg + "/settings"), "kept");
  EXPECT_FALSE(fs::exists(cfg + ".bad"));
}

TEST_F(StartupE2eTest, BothUpdateMarkersOnlyKernelHandledThenOkAtTheNextStart) {
  seed_config();
  std::ofstream(marker("update_kernel")) << "1";
  std::ofstream(marker("update_ok")) << "1";
  vorn_.start();
  const int st = vorn_.wait_exit();
  ASSERT_TRUE(WIFEXITED(st)) << "status " << st << "\n" << vorn_.under_way();
  EXPECT_EQ(WEXITSTATUS(st), 0);  // the simulated board ends the program at a reboot
  const std::string out = vorn_.output();
  EXPECT_NE(out.find(">update_kernel found..."), std::string::npos) << out;
  EXPECT_EQ(out.find(kInitDone), std::string::npos);
  EXPECT_FALSE(fs::exists(marker("update_kernel")));
  EXPECT_TRUE(fs::exists(marker("update_ok")));
  std::string ev = vorn_.events();
  const size_t clock = ev.find("clock-set ");
  const size_t reboot = ev.find(" reboot ");
  ASSERT_NE(reboot, std::string::npos) << ev;
  EXPECT_LT(clock, reboot);

  // The launcher starts it again: now update_ok is handled and start-up completes.
  vorn_.stop();
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  EXPECT_NE(vorn_.output().find(">update_ok found..."), std::string::npos);
  EXPECT_EQ(vorn_.output().find(">update_kernel found..."), std::string::npos);
  EXPECT_FALSE(fs::exists(marker("update_ok")));
  EXPECT_EQ(count_of(vorn_.events(), " reboot "), 1);
}

// An update whose install was cut short left its marker and entries in the update folders:
// the next start reports what still waits, and goes on.
TEST_F(StartupE2eTest, AnUpdateInstalledOnlyInPartIsReportedAtTheNextStart) {
  seed_config();
  std::ofstream(marker("update_ing")) << '\x01';
  fs::create_directories(marker("img"));
  std::ofstream(marker("img/logo.png")) << "new logo";
  std::ofstream(marker("img/page.png")) << "new page";
  vorn_.start();
  ASSERT_TRUE(vorn_.wait_for(kReady)) << vorn_.under_way();
  EXPECT_NE(vorn_.output().find(
                "update: the last update was not installed completely, 2 entries of img wait"),
            std::string::npos)
      << vorn_.output();
}

}  // namespace
