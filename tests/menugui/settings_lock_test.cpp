// The window thread's reads and writes of the configuration record while another thread
// changes and saves it, as the timer thread does for management commands (an address
// change, a setting): every field the screens touch is taken under the record lock, so the
// thread sanitizer finds no race and no screen ever sees half of an address.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "gui/font.h"
#include "menugui/installer.h"
#include "menugui/win_card.h"
#include "runtime/addr_code.h"
#include "runtime/local_config.h"
#include "screen_rig.h"

namespace {

// Door station 3 of building 01 unit 1, or of building 02 unit 3.
const std::array<uint8_t, 6> kSelfA = {'2', 0x01, 0x01, 0x00, 0x01, 0x00};
const std::array<uint8_t, 6> kSelfB = {'2', 0x02, 0x03, 0x00, 0x01, 0x00};

std::string station3_of(const std::array<uint8_t, 6>& self) {
  const uint8_t code[6] = {'2', self[1], self[2], 0x00, 0x03, 0x00};
  uint8_t ip[4];
  if (AddrToIP(code, ip) == 0) return "";
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

TEST(SettingsLock, TheWindowThreadReadsAndWritesSettingsAsAnotherThreadChangesThem) {
  ScreenRig rig;  // the working folder that config.ini is saved to
  ScreenRig::factory_config();
  LocalCfg.Self_Addr = kSelfA;
  LocalCfg.KeyTone_Off = 1;  // the key tone stays silent: no audio device here
  LocalCfg.LiftCtrl_Off = 1;
  const std::string target_a = station3_of(kSelfA), target_b = station3_of(kSelfB);
  ASSERT_FALSE(target_a.empty());
  ASSERT_FALSE(target_b.empty());
  ASSERT_NE(target_a, target_b);

  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  // The timer thread's part: a management command moves the station between two addresses,
  // settings are written as the console and the menu write them, and the record is saved.
  std::thread other([&] {
    for (int r = 0; r < kRounds; ++r) {
      {
        auto lk = localcfg_lock();
        const auto& self = (r % 2) ? kSelfB : kSelfA;
        LocalCfg.Self_Addr = self;
        AddrToIP(self.data(), LocalCfg.IP_Addr.data());
        LocalCfg.KeyTone_Off = 1;
        LocalCfg.Language = 0;
        LocalCfg.Camera_Set = static_cast<uint8_t>(r % 2);
      }
      if (r % 30 == 0) {
        EXPECT_EQ(Save_CfgFile(), 0);
      }
    }
    done = true;
  });
  // The window thread's part: the card copy's target, the key tone, the language of every
  // text drawn, and the installer's switches.
  int rounds = 0;
  while (!done.load() || rounds < kRounds) {
    char out[16] = "";
    const int rc = card_copy_target(DEV_DOORSTATION, 3, out);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(out == target_a || out == target_b) << out;
    card_screen_key_tone();
    EXPECT_EQ(font_current_language(), 0);
    EXPECT_GE(inst_toggle_off_flag(&LocalCfg.LiftCtrl_Off), 0);
    if (++rounds % 50 == 0) {
      EXPECT_EQ(Save_CfgFile(), 0);
    }
  }
  other.join();
  // Each door station's own number is still refused, whatever address it has now.
  char out[16];
  EXPECT_EQ(card_copy_target(DEV_DOORSTATION, 1, out), kCardCopyOwnNumber);
}

}  // namespace
