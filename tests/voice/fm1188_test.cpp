// The voice processor driver against the simulated chip: the frames on the line byte for
// byte, start-up with its power-up rounds, the register cache, the presets, the reload, and
// the settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "media/fm1188_ops.h"
#include "media/mcu_link.h"
#include "voice_fixture.h"

namespace {

using Fm1188 = VoiceTest;

// No settings file is present, so load returns -1 and start-up falls back to the built-in list.
// The line shows the ready check (select 0x1E3A and the two read frames), the built-in writes,
// then 0x1E3A = 0 and 0x1E3F = 0.
TEST_F(Fm1188, StartUpWithoutPairsWritesTheBuiltInListThenMutesTheSpeaker) {
  EXPECT_EQ(-1, load_fm1188_config());  // no settings file
  ASSERT_EQ(0, fm1188_init());
  Bytes want = cat({sel(0x1E3A), kReadLow, kReadHigh});
  for (auto [r, v] : kBuiltin) want = cat({want, wr(r, v)});
  want = cat({want, wr(0x1E3A, 0), wr(0x1E3F, 0)});
  EXPECT_EQ(want, line_.take());

  settle();
  // Amplifier off (request 5) between the start and the mute register.
  auto rec = record();
  ASSERT_GE(rec.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"write 1E3A 0000", "amp off", "write 1E3F 0000"}),
            std::vector<std::string>(rec.end() - 3, rec.end()));
  // Power-up by the MCU (default), the reset steps, then the 500 ms after configuring.
  EXPECT_EQ((std::vector<unsigned>{50, 1000, 1000, 100, 200, 100, 200, 500}), sleeps());
  // On success the status is 0, system_state.fm1188 is 1 (the failure test sees 2) and the chip
  // keeps volume control.
  EXPECT_EQ(0, get_fm1188_stat());
  EXPECT_EQ(1u, system_state.fm1188.load());
  EXPECT_EQ(1, fm1188_volume_ctrl());

  // The cache mirrors the start-up writes in order: 49 built-in entries, then 0x1E3A and 0x1E3F.
  const FM1188_CACHE_T c = fm1188_cache();
  ASSERT_EQ(51, c.count);
  for (int i = 0; i < 49; ++i) {
    EXPECT_EQ(kBuiltin[i].first, c.entry[i].reg) << i;
    EXPECT_EQ(kBuiltin[i].second, c.entry[i].val) << i;
  }
  EXPECT_EQ(0x1E3A, c.entry[49].reg);
  EXPECT_EQ(0x1E3F, c.entry[50].reg);
}

// A write frame is FC F3 3B, the register high byte first, then the value high byte first. A read
// sends FC F3 37 with the register, then the two 0x60 frames with 0x25 and 0x26 that fetch the
// value.
TEST_F(Fm1188, WriteAndReadFramesOnTheLine) {
  ASSERT_EQ(0, fm1188_init());
  line_.take();
  fm1188_write(0x1E44, 0x00B1);
  EXPECT_EQ(Bytes({0xFC, 0xF3, 0x3B, 0x1E, 0x44, 0x00, 0xB1}), line_.take());
  fm1188_write(0x1F12, 0xA55A);
  EXPECT_EQ(0xA55A, fm1188_read(0x1F12));
  EXPECT_EQ(cat({{0xFC, 0xF3, 0x3B, 0x1F, 0x12, 0xA5, 0x5A},
                 {0xFC, 0xF3, 0x37, 0x1F, 0x12},
                 {0xFC, 0xF3, 0x60, 0x25},
                 {0xFC, 0xF3, 0x60, 0x26}}),
            line_.take());
  EXPECT_EQ(0, fm1188_read(0x2000));  // a register the chip does not keep
}

TEST_F(Fm1188, PowerByTheMcuSwitchesTheChipOffAndOnBeforeTheReset) {
  // The card reader thread opens the MCU link. Init must wait until mcu_fd() is open so the power
  // requests go over the link. The link is then shut and reset so later tests start without it.
  std::thread reader([] { thread_card_reader(nullptr); });
  ASSERT_TRUE(eventually([] { return mcu_fd() >= 0; }));
  ASSERT_EQ(0, fm1188_init());
  mcu_link_shutdown();
  reader.join();
  mcu_link_reset();
  settle();
  auto rec = record();
  const std::vector<std::string> want = {"power off mcu", "power on mcu", "reset 0"};
  // Power off, power on and reset 0 must be adjacent. at() searches only from that point, so reset
  // 3 is checked against the first write of 0x1E34 after the power cycle.
  auto it = std::search(rec.begin(), rec.end(), want.begin(), want.end());
  ASSERT_NE(rec.end(), it);
  auto at = [&](const std::string& s) { return std::find(it, rec.end(), s) - rec.begin(); };
  EXPECT_LT(at("reset 3"), at("write 1E34 000B"));
}

// With power_ctrl=cpu the SoC requests replace the MCU ones, still directly followed by reset
// steps 0 to 3.
TEST_F(Fm1188, PowerBySocUsesRequestsSevenAndEight) {
  write_ini("[misc]\npower_ctrl=cpu\n");
  ASSERT_EQ(0, load_fm1188_config());
  ASSERT_EQ(0, fm1188_init());
  settle();
  const auto rec = record();
  const std::vector<std::string> want = {"power off soc", "power on soc", "reset 0",
                                         "reset 1",       "reset 2",      "reset 3"};
  auto it = std::search(rec.begin(), rec.end(), want.begin(), want.end());
  EXPECT_NE(rec.end(), it);
}

TEST_F(Fm1188, SilentChipFailsAfterThreeRoundsAndLeavesTheLoudnessToTheMixer) {
  // A zero timeout makes every ready wait fail at once against the silent chip.
  fm1188_set_read_timeout_ms(0);
  board_sim_voice_set_silent(true);
  ASSERT_EQ(-1, fm1188_init());
  EXPECT_EQ(-1, get_fm1188_stat());
  EXPECT_EQ(2u, system_state.fm1188.load());
  EXPECT_EQ(0, fm1188_volume_ctrl());
  const auto rec = record();
  // Three rounds, each ending with reset 3. Two 1000 ms sleeps from each power-up plus one after
  // each failed round give 3 × 3 = 9.
  EXPECT_EQ(3, std::count(rec.begin(), rec.end(), "reset 3"));
  // Three rounds, each with its power-up's two seconds and the second after a failed round.
  const auto s = sleeps();
  EXPECT_EQ(9, std::count(s.begin(), s.end(), 1000u));
  board_sim_voice_set_silent(false);
}

// With 0x8001, start-up demands an exact ready value, fails and caches nothing. fm1188_repower()
// then accepts bit 15 and writes the two cached registers, 0x1E3A = 0 last, and clears the pending
// flag.
TEST_F(Fm1188, ReadyValueMustBeExactAtStartUpButTheReloadTakesBit15) {
  board_sim_voice_set_ready_value(0x8001);
  ASSERT_EQ(-1, fm1188_init());
  EXPECT_EQ(0, fm1188_cache().count);  // nothing configured

  const FM1188_REG_T regs[] = {{0x1E50, 0x1234}, {0x1E51, 0x4321}};
  fm1188_cache_load(regs, 2);
  fm1188_set_reload_pending(1);
  line_.take();
  ASSERT_EQ(0, fm1188_repower());
  EXPECT_EQ(0, fm1188_reload_pending());
  const Bytes sent = line_.take();
  settle();
  EXPECT_EQ(0x1234, board_sim_voice_reg(0x1E50));
  EXPECT_EQ(0x4321, board_sim_voice_reg(0x1E51));
  const Bytes tail = cat({wr(0x1E50, 0x1234), wr(0x1E51, 0x4321), wr(0x1E3A, 0)});
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(tail, Bytes(sent.end() - static_cast<long>(tail.size()), sent.end()));
}

// A failed reload keeps the flag set, so a later repower still reloads. With no reload pending,
// fm1188_repower() returns -1 and sends nothing.
TEST_F(Fm1188, ReloadOfAChipThatNeverComesReadyKeepsTheFlag) {
  ASSERT_EQ(0, fm1188_init());
  fm1188_set_read_timeout_ms(0);
  board_sim_voice_set_silent(true);
  fm1188_set_reload_pending(1);
  EXPECT_EQ(-1, fm1188_repower());
  EXPECT_EQ(1, fm1188_reload_pending());
  board_sim_voice_set_silent(false);
  fm1188_set_reload_pending(0);
  EXPECT_EQ(-1, fm1188_repower());  // nothing pending: nothing done
}

TEST_F(Fm1188, GainAndRecordPresets) {
  // Only upper-case 0X is taken as hex, so vol_3 is 0x0A01. Gain presets write 0x1E3E from the
  // seven-entry table and ignore indexes outside 0 to 6. Record preset 1 writes 0xB1 and preset 0
  // writes 0x91 to 0x1E44. Unmuting writes 0x1E3F = 0xFFFF and then switches the amplifier on.
  write_ini("[volume_table]\nvol_0=1\nvol_1=2\nvol_2=3\nvol_3=0X0A01\nvol_4=5\nvol_5=6\nvol_6=7\n");
  ASSERT_EQ(0, load_fm1188_config());
  ASSERT_EQ(0, fm1188_init());
  line_.take();
  fm1188_set_gain_preset(3);
  fm1188_set_gain_preset(7);  // out of the table: nothing
  fm1188_set_gain_preset(-1);
  fm1188_set_record_preset(1);
  fm1188_set_record_preset(0);
  EXPECT_EQ(cat({wr(0x1E3E, 0x0A01), wr(0x1E44, 0xB1), wr(0x1E44, 0x91)}), line_.take());
  fm1188_speaker_mute(0);
  settle();
  auto rec = record();
  EXPECT_EQ((std::vector<std::string>{"write 1E3F FFFF", "amp on"}),
            std::vector<std::string>(rec.end() - 2, rec.end()));
}

// The amplifier is switched beside the chip: the request never waits for the frames still on
// the line (a key tone's start would wait out the mute register's 7 ms on every key), and the
// record still shows the station's order once the chip has taken them.
TEST_F(Fm1188, TheAmplifierSwitchesAtOnceAndIsRecordedAfterTheFramesBeforeIt) {
  // While the line is held the unmute returns, yet the record stays unchanged. The amplifier entry
  // is noted only after the mute register frame ahead of it reaches the chip.
  ASSERT_EQ(0, fm1188_init());
  settle();
  const size_t before = record().size();
  board_sim_voice_hold_line(true);
  fm1188_speaker_mute(0);  // the mute register, then the amplifier on
  EXPECT_EQ(before, record().size()) << "noted before the frame ahead of it reached the chip";
  board_sim_voice_hold_line(false);
  settle();
  const auto rec = record();
  ASSERT_GE(rec.size(), before + 2);
  EXPECT_EQ((std::vector<std::string>{"write 1E3F FFFF", "amp on"}),
            std::vector<std::string>(rec.begin() + static_cast<long>(before),
                                     rec.begin() + static_cast<long>(before) + 2));
}

// Without a volume_table section the built-in gain table applies. After shutdown and
// volume_ctrl=n, neither preset call sends a frame and volume control reads 0.
TEST_F(Fm1188, BuiltInGainTableAndNoPresetsWhenTheMixerSetsTheLoudness) {
  ASSERT_EQ(0, fm1188_init());
  line_.take();
  const uint16_t builtin[7] = {0x0100, 0x0200, 0x0300, 0x0A00, 0x1200, 0x1800, 0x1200};
  for (int n = 0; n < 7; ++n) {
    fm1188_set_gain_preset(n);
    EXPECT_EQ(wr(0x1E3E, builtin[n]), line_.take()) << n;
  }
  fm1188_shutdown();
  write_ini("[misc]\nvolume_ctrl=n\n");
  ASSERT_EQ(0, load_fm1188_config());
  ASSERT_EQ(0, fm1188_init());
  line_.take();
  fm1188_set_gain_preset(1);
  fm1188_set_record_preset(1);
  EXPECT_TRUE(line_.take().empty());
  EXPECT_EQ(0, fm1188_volume_ctrl());
}

// The cache stops at 130 entries, and a 131st register still reaches the chip. Writing a register
// already cached replaces its value instead of adding an entry.
TEST_F(Fm1188, The131stRegisterIsWrittenButNotCached) {
  ASSERT_EQ(0, fm1188_init());
  fm1188_cache_clear();
  for (uint16_t i = 0; i < 131; ++i) fm1188_write(static_cast<uint16_t>(0x1F00 + i), i + 1);
  const FM1188_CACHE_T c = fm1188_cache();
  EXPECT_EQ(130, c.count);
  EXPECT_EQ(0x1F00 + 129, c.entry[129].reg);
  EXPECT_EQ(131, fm1188_read(0x1F00 + 130));  // on the chip all the same
  fm1188_write(0x1F00, 0x7777);              // a cached register: updated in place
  EXPECT_EQ(0x7777, fm1188_cache().entry[0].val);
}

// The timed-out read returns 0 once the chip has seen at least two more frames. The byte injected
// afterwards must be counted by the driver before the next read. That read still returns the true
// 0x1234, so the late byte is never taken as its answer.
TEST_F(Fm1188, AReplyByteAfterATimeOutNeverAnswersTheNextRead) {
  ASSERT_EQ(0, fm1188_init());
  fm1188_write(0x1E60, 0x1234);
  fm1188_set_read_timeout_ms(0);
  board_sim_voice_set_silent(true);
  const unsigned long frames = board_sim_voice_frames();
  EXPECT_EQ(0, fm1188_read(0x1E60));
  ASSERT_TRUE(eventually([&] { return board_sim_voice_frames() >= frames + 2; }));
  board_sim_voice_set_silent(false);
  // The answer that came too late.
  const unsigned long got = fm1188_rx_bytes();
  ASSERT_EQ(0, board_sim_voice_inject(0x99));
  ASSERT_TRUE(eventually([&] { return fm1188_rx_bytes() > got; }));
  fm1188_set_read_timeout_ms(20000);
  EXPECT_EQ(0x1234, fm1188_read(0x1E60));
}

// The vp_ calls reach the chip through the installed table, which is cleared afterwards so later
// tests run without it.
TEST_F(Fm1188, OpsTableDrivesTheChip) {
  fm1188_ops_set(&fm1188_ops);
  ASSERT_EQ(0, vp_init());
  EXPECT_EQ(1, vp_volume_ctrl());
  vp_speaker_mute(0);
  settle();
  EXPECT_EQ(0xFFFF, board_sim_voice_reg(0x1E3F));
  vp_set_record_preset(1);
  settle();
  EXPECT_EQ(0xB1, board_sim_voice_reg(0x1E44));
  fm1188_ops_set(nullptr);
}

// ---- settings file --------------------------------------------------------------------------

struct IniCase {
  // One settings text and the power mode, volume flag, table validity and register pairs expected
  // from it. The cases show power 0x10 for MCU (the default), 0x20 for cpu and 0 for none.
  friend void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* text;
  int power;
  int volume;
  int table_valid;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

class Fm1188Ini : public VoiceTest, public ::testing::WithParamInterface<IniCase> {};

// Each case writes its text as the settings file and compares the parsed configuration field by
// field.
TEST_P(Fm1188Ini, Reads) {
  const IniCase& c = GetParam();
  write_ini(c.text);
  ASSERT_EQ(0, load_fm1188_config());
  const FM1188_CFG_T cfg = fm1188_config();
  EXPECT_EQ(c.power, cfg.power_ctrl);
  EXPECT_EQ(c.volume, cfg.volume_ctrl);
  EXPECT_EQ(c.table_valid, cfg.volume_table_valid);
  ASSERT_EQ(static_cast<int>(c.pairs.size()), cfg.count);
  for (size_t i = 0; i < c.pairs.size(); ++i) {
    EXPECT_EQ(c.pairs[i].first, cfg.pair[i].reg) << i;
    EXPECT_EQ(c.pairs[i].second, cfg.pair[i].val) << i;
  }
}

// The decimal values equal the built-in gain table: 256 = 0x0100, 2560 = 0x0A00, 4608 = 0x1200,
// 6144 = 0x1800.
const char kFullTable[] =
    "[volume_table]\nvol_0=256\nvol_1=512\nvol_2=768\nvol_3=2560\nvol_4=4608\nvol_5=6144\n"
    "vol_6=4608\n";

// Values are case-sensitive, so MCU and N fall back to the defaults. The table is valid only when
// all of vol_0 to vol_6 parse. A reg without its val is skipped and scanning continues. Lower-case
// 0x, or lower-case hex digits after 0X, are not numbers and drop the pair. Indexes stop at 59.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fm1188Ini,
    ::testing::Values(
        IniCase{"empty", "", 0x10, 1, 0, {}},
        IniCase{"mcu_none_cpu", "[misc]\npower_ctrl=none\nvolume_ctrl=n\n", 0, 0, 0, {}},
        IniCase{"cpu", "[misc]\npower_ctrl=cpu\nvolume_ctrl=y\n", 0x20, 1, 0, {}},
        IniCase{"upper_case_MCU_falls_back", "[misc]\npower_ctrl=MCU\nvolume_ctrl=N\n", 0x10, 1,
                0, {}},
        IniCase{"full_table", kFullTable, 0x10, 1, 1, {}},
        IniCase{"missing_vol_6",
                "[volume_table]\nvol_0=1\nvol_1=2\nvol_2=3\nvol_3=4\nvol_4=5\nvol_5=6\n", 0x10, 1,
                0, {}},
        IniCase{"bad_vol_2",
                "[volume_table]\nvol_0=1\nvol_1=2\nvol_2=x3\nvol_3=4\nvol_4=5\nvol_5=6\nvol_6=7\n",
                0x10, 1, 0, {}},
        IniCase{"pairs_hex_and_decimal",
                "[config]\nreg_0=0X1E34\nval_0=11\nreg_1=7732\nval_1=0XFFFF\n", 0x10, 1, 0,
                {{0x1E34, 11}, {7732, 0xFFFF}}},
        IniCase{"reg_5_without_val_5",
                "[config]\nreg_4=0X1E40\nval_4=1\nreg_5=0X1E41\nreg_6=0X1E42\nval_6=0X3\n", 0x10,
                1, 0, {{0x1E40, 1}, {0x1E42, 3}}},
        IniCase{"lower_case_hex_is_not_a_number",
                "[config]\nreg_0=0x1e34\nval_0=1\nreg_1=0X1E35\nval_1=0Xab\nreg_2=0X1E36\n"
                "val_2=2\n",
                0x10, 1, 0, {{0x1E36, 2}}},
        IniCase{"pair_60_is_beyond_the_list", "[config]\nreg_59=1\nval_59=2\nreg_60=3\nval_60=4\n",
                0x10, 1, 0, {{1, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed load resets the configuration to the defaults instead of keeping the previously loaded
// power_ctrl=none.
TEST_F(VoiceTest, MissingSettingsFileLeavesTheDefaults) {
  write_ini("[misc]\npower_ctrl=none\n");
  ASSERT_EQ(0, load_fm1188_config());
  std::filesystem::remove(kFm1188IniFile);
  EXPECT_EQ(-1, load_fm1188_config());
  const FM1188_CFG_T cfg = fm1188_config();
  EXPECT_EQ(0x10, cfg.power_ctrl);
  EXPECT_EQ(1, cfg.volume_ctrl);
  EXPECT_EQ(0, cfg.count);
}

// The shipped file's gain table equals the built-in one, and it brings no register pairs.
TEST_F(VoiceTest, PackedSettingsFileConfiguresLikeTheBuiltInList) {
  // The file the resource pack ships: power by the MCU, volume by the chip, the built-in
  // gain table, no register pairs.
  const std::string shipped = std::string(STATION_SOURCE_DIR) + "/resources/files/database/fm1188.ini";
  std::filesystem::copy_file(shipped, kFm1188IniFile,
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(0, load_fm1188_config());
  const FM1188_CFG_T cfg = fm1188_config();
  EXPECT_EQ(0x10, cfg.power_ctrl);
  EXPECT_EQ(1, cfg.volume_ctrl);
  EXPECT_EQ(1, cfg.volume_table_valid);
  const uint32_t want[7] = {0x0100, 0x0200, 0x0300, 0x0A00, 0x1200, 0x1800, 0x1200};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(want[i], cfg.volume_table[i]) << i;
  EXPECT_EQ(0, cfg.count);
}

}  // namespace
