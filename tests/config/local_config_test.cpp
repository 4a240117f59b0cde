// The configuration record: golden default file, round trip, damaged files, power loss
// during a save, factory reset and the numbered settings.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config_support.h"
#include "runtime/addr_code.h"
#include "runtime/console.h"
#include "runtime/local_config.h"

namespace {

// A record image with every byte set from a seed, the texts NUL-terminated in their last byte
// and Broadcast_IP as every load leaves it: what our own saves write.
Bytes random_image(unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(kLocalCfgSize);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  // These are the last bytes of the four text fields (20-byte passwords at 0x50 and 0x64, the
  // 1000-byte welcome text at 0x8C, the 26-byte version at 0x48C). A load forces them to NUL, so
  // the image must already hold NUL there to read back unchanged.
  for (size_t off : {0x50 + 19, 0x64 + 19, 0x8C + 999, 0x48C + 25}) b[off] = 0;
  // Broadcast_IP sits at 0x2E..0x31, and every load rewrites it to 255.255.255.255.
  for (size_t i = 0; i < 4; ++i) b[0x2E + i] = 0xFF;
  return b;
}

// Gives the in-memory record as the bytes a save would write, so it can be compared with files and
// fixtures.
Bytes encode_current() {
  Bytes b(kLocalCfgSize);
  localcfg_encode(LocalCfg, std::span<uint8_t, kLocalCfgSize>(b.data(), kLocalCfgSize));
  return b;
}

void decode_into_record(const Bytes& b) {
  localcfg_decode(std::span<const uint8_t, kLocalCfgSize>(b.data(), kLocalCfgSize), LocalCfg);
}

class LocalConfig : public ConfigSandbox {
 protected:
  std::string cfg() const { return work("config.ini"); }
};

TEST_F(LocalConfig, MissingFileGivesTheGoldenDefaults) {
  // The golden fixture is the exact default file, compared byte by byte below.
  Bytes golden = load_hex_fixture("config_default.hex");
  ASSERT_EQ(golden.size(), kLocalCfgSize);
  ASSERT_FALSE(file_exists(cfg()));
  local_config_init();
  Bytes file = read_bytes(cfg());
  ASSERT_EQ(file.size(), kLocalCfgSize);
  for (size_t i = 0; i < kLocalCfgSize; ++i)
    ASSERT_EQ(file[i], golden[i]) << "byte at offset 0x" << std::hex << i;
  // The configuration file is created readable and writable by its owner only.
  EXPECT_EQ(file_mode(cfg()), 0600u);
  EXPECT_EQ(encode_current(), golden);
  // Starting up also sets the runtime state in Local, not only the saved record.
  EXPECT_EQ(Local.Status.load(), STA_NORMALSTANDBY);
  EXPECT_EQ(Local.Video_Support.load(), 1);
  EXPECT_EQ(Local.Video_Quality1.load(), 8);
  EXPECT_EQ(Local.Video_Quality2.load(), 8);
  EXPECT_EQ(Local.Busy.load(), 0);
}

TEST_F(LocalConfig, DefaultAddressesFollowTheAddressRules) {
  // The defaults are built without loading a file, and the addresses must agree with what the
  // address code computes from them.
  Rest_CfgFile();
  std::array<uint8_t, 4> ip{};
  ASSERT_EQ(AddrToIP(LocalCfg.Self_Addr.data(), ip.data()), 1);
  EXPECT_EQ(ip, LocalCfg.IP_Addr);
  ASSERT_EQ(AddrToGroupIP(1, nullptr, 1, ip.data()), 0);
  EXPECT_EQ(ip, LocalCfg.Guard_IP);
  ASSERT_EQ(AddrToGroupIP(1, nullptr, 2, ip.data()), 0);
  EXPECT_EQ(ip, LocalCfg.GuardUnit_IP);
}

// Password values from the customisation file go into 20-byte fields, so a 25-character value is
// cut to 19 characters plus the terminating NUL.
TEST_F(LocalConfig, CustomisationPasswordsAreCutTo19AndNeverPrinted) {
  const std::string long_pwd = "1234567890123456789012345";  // 25 characters
  write_text(work("Resources/Customization/customization.dat"),
             "[PublicHead]\nx=1\n[config.ini]\npublic_pwd=" + long_pwd + "\nproject_pwd=86420\n");
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  Rest_CfgFile();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(LocalCfg.Public_Pwd.data()), long_pwd.substr(0, 19));
  EXPECT_EQ(std::string(LocalCfg.Project_Pwd.data()), "86420");
  Bytes file = read_bytes(cfg());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[0x50]), 19), long_pwd.substr(0, 19));
  EXPECT_EQ(file[0x50 + 19], 0);
  // The log says only whether each value was present and never prints the value itself.
  EXPECT_NE(out.find("have this text"), std::string::npos);
  EXPECT_NE(out.find("have project_pwd"), std::string::npos);
  EXPECT_EQ(out.find("1234567890"), std::string::npos) << "a password reached the console";
  EXPECT_EQ(out.find("86420"), std::string::npos) << "a password reached the console";
}

TEST_F(LocalConfig, EmptyCustomisationValueKeepsTheBuiltInPassword) {
  // An empty value counts as absent, so the built-in default password stays in the record.
  write_text(work("Resources/Customization/customization.dat"), "[config.ini]\npublic_pwd=\n");
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  Rest_CfgFile();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(LocalCfg.Public_Pwd.data(), "274819");
  EXPECT_NE(out.find("no this text"), std::string::npos);
  EXPECT_NE(out.find("no project_pwd"), std::string::npos);
}

TEST_F(LocalConfig, OurFileReadsBackIdentically) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Bytes image = random_image(seed);
    decode_into_record(image);
    ASSERT_EQ(encode_current(), image) << "decode and encode are inverse";
    ASSERT_EQ(Save_CfgFile(), 0);
    EXPECT_EQ(read_bytes(cfg()), image);
    // Clearing the record first proves that the values below come from the file.
    LocalCfg = LocalCfg_T{};
    local_config_init();
    EXPECT_EQ(encode_current(), image);
    EXPECT_EQ(read_bytes(cfg()), image) << "loading does not rewrite the file";
  }
}

// An image of all 'A' holds no NUL, so each text runs to the end of its field until the load
// writes a terminator into the field's last byte.
TEST_F(LocalConfig, LoadRepairsBroadcastAndTerminatesTexts) {
  Bytes image(kLocalCfgSize, 'A');
  image[0x2E] = 1, image[0x2F] = 2, image[0x30] = 3, image[0x31] = 4;
  // The log switches as little-endian words: 4185 and 56153.
  image[0x484] = 4185 & 0xFF, image[0x485] = 4185 >> 8, image[0x486] = 0, image[0x487] = 0;
  image[0x488] = 56153 & 0xFF, image[0x489] = 56153 >> 8, image[0x48A] = 0, image[0x48B] = 0;
  write_bytes(cfg(), image);
  local_config_init();
  EXPECT_EQ(LocalCfg.Broadcast_IP, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(std::string(LocalCfg.Public_Pwd.data()).size(), 19u);
  EXPECT_EQ(std::string(LocalCfg.Project_Pwd.data()).size(), 19u);
  EXPECT_EQ(std::string(LocalCfg.Welcome_Text.data()).size(), 999u);
  EXPECT_EQ(std::string(LocalCfg.Version.data()).size(), 25u);
  // Fields that need no repair are taken as they stand: the two 'A' bytes give 0x4141.
  EXPECT_EQ(LocalCfg.Spk_RingVolume, 0x4141);
  EXPECT_EQ(LocalCfg.Log_Switch, 4185u);
  // The loaded switches are also applied to the logging module at once.
  EXPECT_EQ(log_get_log_switch(), 4185u);
  EXPECT_EQ(log_get_dbg_switch(), 56153u);
  // A file of the right size is never kept aside, even when it needs repairs.
  EXPECT_FALSE(file_exists(work("config.ini.bad")));
}

class WrongSize : public LocalConfig, public testing::WithParamInterface<size_t> {};

TEST_P(WrongSize, IsKeptAsideAndTheDefaultsAreBuilt) {
  Bytes damaged(GetParam(), 0x5A);
  write_bytes(cfg(), damaged);
  local_config_init();
  EXPECT_EQ(read_bytes(work("config.ini.bad")), damaged);
  EXPECT_EQ(read_bytes(cfg()), load_hex_fixture("config_default.hex"));
}

// The list covers an empty file, short and long files, and 1263 and 1265, which sit one byte
// either side of the record size.
INSTANTIATE_TEST_SUITE_P(Sizes, WrongSize, testing::Values(0, 1, 1000, 1263, 1265, 4096),
                         testing::PrintToStringParamName());

TEST_F(LocalConfig, KeptBadFilesAreNumberedAndNeverOverwritten) {
  // An existing config.ini.bad is never overwritten; each newly damaged file takes the next free
  // numbered name, .bad.1 then .bad.2.
  write_bytes(work("config.ini.bad"), Bytes(10, 1));
  write_bytes(cfg(), Bytes(20, 2));
  local_config_init();
  write_bytes(cfg(), Bytes(30, 3));
  local_config_init();
  EXPECT_EQ(read_bytes(work("config.ini.bad")), Bytes(10, 1));
  EXPECT_EQ(read_bytes(work("config.ini.bad.1")), Bytes(20, 2));
  EXPECT_EQ(read_bytes(work("config.ini.bad.2")), Bytes(30, 3));
  EXPECT_EQ(read_bytes(cfg()), load_hex_fixture("config_default.hex"));
}

TEST_F(LocalConfig, AFileThatCannotBeReadIsLeftInPlaceUntilTheFirstSave) {
  // Something under the name that gives no bytes when read (reading a folder fails with
  // EISDIR), as a flash read error would.
  std::filesystem::create_directory(cfg());
  // The folder holds a file so that the test can later check that the folder was moved aside
  // whole.
  write_bytes(cfg() + "/settings", Bytes(5, 7));
  local_config_init();
  EXPECT_TRUE(std::filesystem::is_directory(cfg())) << "not replaced by the defaults";
  EXPECT_FALSE(file_exists(work("config.ini.bad")));
  EXPECT_EQ(encode_current(), load_hex_fixture("config_default.hex")) << "defaults in memory";

  // A change the user makes is saved: the unread file is kept aside first, not lost.
  LocalCfg.Unlock_Time = 12;
  ASSERT_EQ(Save_CfgFile(), 0);
  // The save first renames the unreadable folder to config.ini.bad and then writes a fresh record;
  // 0x78 is where Unlock_Time is stored.
  EXPECT_EQ(read_bytes(work("config.ini.bad/settings")), Bytes(5, 7));
  ASSERT_EQ(read_bytes(cfg()).size(), kLocalCfgSize);
  EXPECT_EQ(read_bytes(cfg())[0x78], 12);
  // Later saves just write.
  ASSERT_EQ(Save_CfgFile(), 0);
  // Once a real record exists, further saves overwrite it and keep nothing aside.
  EXPECT_FALSE(file_exists(work("config.ini.bad.1")));
}

// Read hook: the first `g_failed_reads` reads of config.ini fail as a flash read error
// would; later ones read the file.
int g_failed_reads = 0;
int g_reads = 0;
// Read hook used by the load: while failures remain it reports zero bytes with EIO, and after that
// it reads the file normally. g_reads counts every call.
long flaky_read(const char* path, void* buf, long n) {
  ++g_reads;
  if (g_failed_reads > 0) {
    --g_failed_reads;
    errno = EIO;
    return 0;
  }
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  long got = static_cast<long>(std::fread(buf, 1, static_cast<size_t>(n), f));
  std::fclose(f);
  return got;
}

// A read error that passes: the second read takes the station's own settings, nothing is kept
// aside and the record is no fallback.
TEST_F(LocalConfig, AFileThatFailsOneReadIsReadAgain) {
  Bytes image = random_image(5);
  write_bytes(cfg(), image);
  g_failed_reads = 1;
  g_reads = 0;
  file_helper_set_read_fn(flaky_read);
  local_config_init();
  file_helper_set_read_fn(nullptr);
  // The load retries once after a failed read, so there are exactly two reads.
  EXPECT_EQ(g_reads, 2);
  EXPECT_EQ(encode_current(), image);
  EXPECT_FALSE(local_config_on_fallback());
  EXPECT_EQ(read_bytes(cfg()), image);
  EXPECT_FALSE(file_exists(work("config.ini.bad")));
}

// Two failed reads: the defaults stand in, in memory only, until an explicit save.
TEST_F(LocalConfig, AFileThatFailsTwiceLeavesTheStationOnTheFallback) {
  Bytes image = random_image(6);
  write_bytes(cfg(), image);
  g_failed_reads = 2;
  g_reads = 0;
  file_helper_set_read_fn(flaky_read);
  local_config_init();
  file_helper_set_read_fn(nullptr);
  // After two failures the load stops retrying; the file stays on disk as it was, and the record
  // holds the defaults.
  EXPECT_EQ(g_reads, 2);
  EXPECT_TRUE(local_config_on_fallback());
  EXPECT_EQ(encode_current(), load_hex_fixture("config_default.hex"));
  EXPECT_EQ(read_bytes(cfg()), image) << "the file in place was replaced";
  // The first save while on the fallback moves the unread file aside to config.ini.bad, then
  // writes the record and leaves the fallback state.
  ASSERT_EQ(Save_CfgFile(), 0);
  EXPECT_FALSE(local_config_on_fallback());
  EXPECT_EQ(read_bytes(work("config.ini.bad")), image);
}

// Write hook: lets the first `budget` bytes of a save reach the file, then the power fails.
size_t g_budget = 0;
// Write hook simulating a power cut. It lets through at most g_budget bytes in total, giving short
// writes, and once the budget is spent each call fails with EIO. For example, with a budget of 700
// a 1264-byte write returns 700, and the next call fails.
ssize_t power_cut_write(int fd, const void* buf, size_t n) {
  if (g_budget == 0) {
    errno = EIO;
    return -1;
  }
  size_t part = n < g_budget ? n : g_budget;
  ssize_t w = ::write(fd, buf, part);
  if (w > 0) g_budget -= static_cast<size_t>(w);
  return w;
}

TEST_F(LocalConfig, PowerLossAtAnyByteLeavesTheOldOrTheNewFile) {
  Bytes old_image = random_image(11);
  decode_into_record(old_image);
  ASSERT_EQ(Save_CfgFile(), 0);
  Bytes new_image = random_image(12);
  decode_into_record(new_image);
  file_helper_set_write_fn(power_cut_write);
  // Every cut point from 0 to 1263 bytes is tried; each must fail the save, keep the old file
  // whole and leave no .tmp behind.
  for (size_t cut = 0; cut < kLocalCfgSize; ++cut) {
    g_budget = cut;
    ASSERT_EQ(Save_CfgFile(), -1) << "cut after " << cut << " bytes";
    ASSERT_EQ(read_bytes(cfg()), old_image) << "cut after " << cut << " bytes";
    ASSERT_FALSE(file_exists(cfg() + ".tmp")) << "cut after " << cut << " bytes";
  }
  // A budget of the full record size lets the save complete.
  g_budget = kLocalCfgSize;
  ASSERT_EQ(Save_CfgFile(), 0);
  EXPECT_EQ(read_bytes(cfg()), new_image);
}

TEST_F(LocalConfig, HalfWrittenTemporaryFromAPowerLossIsIgnoredAndReplaced) {
  Bytes image = random_image(21);
  decode_into_record(image);
  ASSERT_EQ(Save_CfgFile(), 0);
  // A stale temporary file must neither be loaded instead of the real file nor stop the next save.
  write_bytes(cfg() + ".tmp", Bytes(300, 0xEE));  // what a power loss mid-save leaves
  LocalCfg = LocalCfg_T{};
  local_config_init();
  EXPECT_EQ(encode_current(), image);
  LocalCfg.Unlock_Time = 7;
  ASSERT_EQ(Save_CfgFile(), 0);
  EXPECT_EQ(read_bytes(cfg())[0x78], 7);
  EXPECT_FALSE(file_exists(cfg() + ".tmp"));
}

TEST_F(LocalConfig, SaveTightensPermissionsAndReportsFailure) {
  write_bytes(cfg(), Bytes(kLocalCfgSize, 0));
  ::chmod(cfg().c_str(), 0644);
  // Saving over a 0644 file brings its mode back to 0600.
  ASSERT_EQ(Save_CfgFile(), 0);
  EXPECT_EQ(file_mode(cfg()), 0600u);

  // A data partition that stays read-only: the save fails and says so (the reboot is caught).
  static int reboots = 0;
  reboots = 0;
  sys_reboot_set_hook([] { ++reboots; });
  board_sim_fs_set_readonly("/mnt/nand1-2", true, true);
  LocalCfg.Unlock_Time = 99;
  log_set_dbg_switch(kDbgSwitchOn);
  LocalCfg.Dbg_Switch = 56153;
  testing::internal::CaptureStdout();
  // The stuck partition makes the write helper request a reboot, which the hook counts, and
  // Save_CfgFile returns -1.
  EXPECT_EQ(Save_CfgFile(), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Save config erro!\n"), std::string::npos);
  EXPECT_EQ(reboots, 1);
  EXPECT_EQ(LocalCfg.Unlock_Time, 99) << "the record keeps the new value";
  EXPECT_EQ(read_bytes(cfg())[0x78], 0) << "the file keeps the old one";
  // The partition is made writable again so that later tests start from a writable board.
  board_sim_fs_set_readonly("/mnt/nand1-2", false, false);
}

TEST_F(LocalConfig, FactoryResetKeepsWelcomeCardSenderSwitchesAndReserved) {
  Bytes image = random_image(31);
  decode_into_record(image);
  Rest_CfgFile();
  Bytes now = encode_current();
  Bytes golden = load_hex_fixture("config_default.hex");
  struct Range {
    size_t from, to;  // kept as they were
  } kept[] = {{0x032, 0x036}, {0x040, 0x04A}, {0x087, 0x474}, {0x475, 0x47F},
              {0x484, 0x48C}, {0x4A6, 0x4F0}};
  std::vector<bool> is_kept(kLocalCfgSize, false);
  for (const Range& r : kept)
    for (size_t i = r.from; i < r.to; ++i) is_kept[i] = true;
  // The passwords' and the version's unused tail bytes are cleared.
  for (size_t i = 0; i < kLocalCfgSize; ++i) {
    if (is_kept[i]) {
      ASSERT_EQ(now[i], image[i]) << "offset 0x" << std::hex << i << " must be kept";
    } else if (i < 0x008 || i >= 0x00E) {
      ASSERT_EQ(now[i], golden[i]) << "offset 0x" << std::hex << i << " must be the default";
    }
  }
  // The MAC follows the default address, whatever the old record held.
  EXPECT_EQ(LocalCfg.Mac_Addr, (std::array<uint8_t, 6>{0x00, 0x0E, 0xED, 2, 192, 0}));
}

TEST(LocalConfigMac, DefaultMacFromTheAddress) {
  LocalCfg.IP_Addr = {10, 1, 2, 3};
  uint8_t mac[6];
  Get_DefaultMac(mac);
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{0x00, 0x0E, 0xED, 1, 2, 3}));
}

// ---- hooks and numbered settings -------------------------------------------------------

struct HookLog {
  // Each hook call is recorded as one string, in the order the calls happen. box_answer is what a
  // style-1 dialog returns.
  std::vector<std::string> calls;
  int box_answer = 0;
} g_hooks;

LocalCfgHooks recording_hooks() {
  LocalCfgHooks h{};
  h.mcu_set_spk_volume = [](int s) { g_hooks.calls.push_back("mcu_spk " + std::to_string(s)); };
  h.set_local_mac = [] {
    g_hooks.calls.push_back("set_local_mac");
    // A fixed MAC makes it visible whether the start-up code saves the MAC that this hook sets.
    LocalCfg.Mac_Addr = {1, 2, 3, 4, 5, 6};
  };
  h.set_local_net = [](const char* i, const char* a, const char* m, const char* g) {
    g_hooks.calls.push_back(std::string("net ") + i + " " + a + " " + m + " " + g);
  };
  h.load_fm1188_config = [] {
    g_hooks.calls.push_back("fm1188");
    return 0;
  };
  h.messagebox_run = [](int title, int text, int ticks, int style) {
    // The recorded string puts style before ticks, the reverse of the argument order.
    g_hooks.calls.push_back("box " + std::to_string(title) + " " + std::to_string(text) + " " +
                            std::to_string(style) + " " + std::to_string(ticks));
    // Only style-1 boxes return the configured answer; every other style returns 0.
    return style == 1 ? g_hooks.box_answer : 0;
  };
  h.back_to_idle = [] { g_hooks.calls.push_back("idle"); };
  h.delete_all_type_card = [](int t) {
    g_hooks.calls.push_back("delete cards " + std::to_string(t));
    return 0;
  };
  h.send_delete_all_card = [](const uint8_t a[6], const uint8_t ip[4], int port, int t) {
    char b[80];
    // Only the first two address bytes are printed, in hex.
    std::snprintf(b, sizeof b, "send delete %02x%02x %u.%u.%u.%u %d %d", a[0], a[1], ip[0], ip[1],
                  ip[2], ip[3], port, t);
    g_hooks.calls.push_back(b);
    return 0;
  };
  h.end_program = [](int status) { g_hooks.calls.push_back("end " + std::to_string(status)); };
  return h;
}

class DevicePara : public LocalConfig {
 protected:
  // Each test starts from the defaults with the recording hooks installed. The call log is cleared
  // after Rest_CfgFile so that the reset's own hook calls do not count.
  void SetUp() override {
    LocalConfig::SetUp();
    g_hooks = HookLog{};
    local_config_set_hooks(recording_hooks());
    Rest_CfgFile();
    g_hooks.calls.clear();
  }
};

TEST_F(DevicePara, StartUpAndDefaultsUseTheSubsystemHooks) {
  g_hooks.calls.clear();
  ::unlink(cfg().c_str());
  local_config_init();
  // Start-up calls four hooks in this order: speaker volume 4, MAC, the network settings from the
  // default addresses, then the fm1188 configuration.
  std::vector<std::string> want = {"mcu_spk 4", "set_local_mac",
                                   "net eth0 10.2.192.0 255.0.0.0 10.0.0.100", "fm1188"};
  EXPECT_EQ(g_hooks.calls, want);
  EXPECT_EQ(read_bytes(cfg())[0x008], 1) << "the MAC the start-up hook set is saved";
}

// Each case gives a setting number, the offset of the first byte it changes and the bytes expected
// there afterwards.
struct ParaCase {
  int n;
  size_t offset;  // byte that changes
  std::vector<uint8_t> bytes;
};

// Settings 11, 12, 27, 36 to 38, 43 and 44 have tests of their own below. Settings 34 and 35 each
// write seven bytes from offset 0.
const ParaCase kParas[] = {
    {1, 0x4A, {0x3C, 0x3C}}, {2, 0x4A, {0x50, 0x50}}, {3, 0x4A, {0x5A, 0x5A}},
    {4, 0x4C, {0x5A, 0x5A}}, {5, 0x4C, {0x60, 0x60}}, {6, 0x4C, {0x64, 0x64}},
    {7, 0x7A, {0}},          {8, 0x7A, {1}},          {9, 0x7B, {0}},
    {10, 0x7B, {1}},         {13, 0x7D, {0}},         {14, 0x7D, {1}},
    {15, 0x7E, {0}},         {16, 0x7E, {1}},         {17, 0x7F, {0}},
    {18, 0x7F, {1}},         {19, 0x80, {0}},         {20, 0x80, {1}},
    {21, 0x81, {4}},         {22, 0x81, {5}},         {23, 0x81, {6}},
    {24, 0x82, {1}},         {25, 0x82, {2}},         {26, 0x82, {3}},
    {28, 0x83, {3}},         {29, 0x83, {4}},         {30, 0x84, {0}},
    {31, 0x84, {1}},         {32, 0x85, {0}},         {33, 0x85, {1}},
    {34, 0x00, {'2', '2', 0, 0, 0, 0, 0}},            {35, 0x00, {0x13, 0x13, 0, 0, 0, 0, 0}},
    {39, 0x474, {0}},        {40, 0x474, {1}},        {41, 0x86, {0}},
    {42, 0x86, {1}},
};

class ParaTable : public DevicePara, public testing::WithParamInterface<ParaCase> {};

TEST_P(ParaTable, SetsItsFieldAndSaves) {
  const ParaCase& c = GetParam();
  // Start from the opposite of every switch so that each setting visibly changes its byte.
  Bytes before = encode_current();
  // Each expected byte is replaced by its complement first, so 0x3C starts as 0xC3 and 1 starts as
  // 0xFE.
  for (size_t i = 0; i < c.bytes.size(); ++i) before[c.offset + i] = static_cast<uint8_t>(~c.bytes[i]);
  decode_into_record(before);
  ::unlink(cfg().c_str());
  set_device_para(c.n);
  Bytes file = read_bytes(cfg());
  ASSERT_EQ(file.size(), kLocalCfgSize) << "setting " << c.n << " saves";
  Bytes want = before;
  for (size_t i = 0; i < c.bytes.size(); ++i) want[c.offset + i] = c.bytes[i];
  EXPECT_EQ(file, want) << "setting " << c.n;
  // Settings 21 to 23 store the volume at 0x81 and also pass it to the MCU through the speaker
  // hook.
  bool mcu = c.n >= 21 && c.n <= 23;
  EXPECT_EQ(g_hooks.calls.size(), mcu ? 1u : 0u);
  if (mcu) {
    EXPECT_EQ(g_hooks.calls[0], "mcu_spk " + std::to_string(c.bytes[0]));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ParaTable, testing::ValuesIn(kParas),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

TEST_F(DevicePara, SettingsThatChangeNothingStillSave) {
  // 27 and 44 change nothing, and 0 and -1 are out of range; each still saves the record unchanged
  // and calls no hook.
  for (int n : {27, 44, 0, -1}) {
    Bytes before = encode_current();
    ::unlink(cfg().c_str());
    set_device_para(n);
    EXPECT_EQ(read_bytes(cfg()), before) << n;
    EXPECT_TRUE(g_hooks.calls.empty()) << n;
  }
}

TEST_F(DevicePara, LanguageSettingsSetTheWelcomeText) {
  set_device_para(11);
  EXPECT_EQ(LocalCfg.Language, 6);
  EXPECT_EQ(std::string(LocalCfg.Welcome_Text.data()), "\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9");
  set_device_para(12);
  EXPECT_EQ(LocalCfg.Language, 0);
  EXPECT_EQ(std::string(LocalCfg.Welcome_Text.data()), "Welcome!");
  // The terminator must land directly after the eight characters of "Welcome!".
  EXPECT_EQ(read_bytes(cfg())[0x8C + 8], 0) << "no tail of the longer text is left";
  // Each language change shows a style-3 box with 0 ticks and then returns to idle.
  std::vector<std::string> want = {"box 12 18 3 0", "idle", "box 12 18 3 0", "idle"};
  EXPECT_EQ(g_hooks.calls, want);
}

TEST_F(DevicePara, FactoryResetOnYes) {
  write_text(work("Resources/img/logo.jpg"), "jpg");
  write_text(work("Resources/img/logo.bin"), "bin");
  LocalCfg.Unlock_Time = 3;
  std::snprintf(LocalCfg.Welcome_Text.data(), 1000, "%s", "Hello");
  // Answer 0 confirms the style-1 question and lets the reset go ahead.
  g_hooks.box_answer = 0;
  set_device_para(36);
  EXPECT_FALSE(file_exists(work("Resources/img/logo.jpg")));
  EXPECT_FALSE(file_exists(work("Resources/img/logo.bin")));
  // The reset brings Unlock_Time back to its default of 30 but keeps the welcome text, and it
  // deletes the logo files.
  EXPECT_EQ(LocalCfg.Unlock_Time, 30);
  EXPECT_STREQ(LocalCfg.Welcome_Text.data(), "Hello");
  ASSERT_GE(g_hooks.calls.size(), 3u);
  EXPECT_EQ(g_hooks.calls.front(), "box 12 131 1 0");
  EXPECT_EQ(g_hooks.calls[1], "box 12 132 3 1");
  // After the confirmation the reset shows a style-3 box for one tick and ends the program with
  // status 0.
  EXPECT_EQ(g_hooks.calls.back(), "end 0");
}

TEST_F(DevicePara, ConsoleLineRunsTheSetting) {
  console_init();
  ASSERT_EQ(LocalCfg.KeyTone_Off, 0);
  // The console line is parsed as a call to set_device_para(10), which sets KeyTone_Off and saves
  // it at 0x7B.
  EXPECT_EQ(usmart_proc("set_device_para(10)"), 0);
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1);
  EXPECT_EQ(read_bytes(cfg())[0x7B], 1) << "saved";
  // 0X124 is no setting; cut to a byte it would be 36, the factory reset.
  EXPECT_EQ(usmart_proc("set_device_para(0X124)"), 0);
  // No dialog opened, so the out-of-range value was not cut down to setting 36.
  EXPECT_TRUE(g_hooks.calls.empty()) << "no dialog was opened";
  EXPECT_EQ(LocalCfg.KeyTone_Off, 1);
}

// exit() would run this handler (and every static destructor under the threads that still
// run); the quick exit the station uses once threads run does not.
void exit_handler_ran() { std::_Exit(99); }

TEST_F(DevicePara, FactoryResetWithoutAProgramEndHookEndsAtOnceWithStatus0) {
  LocalCfgHooks h = recording_hooks();
  h.end_program = nullptr;
  local_config_set_hooks(h);
  g_hooks.box_answer = 0;
  // The handler is registered inside the child, so exit code 0 rather than 99 proves the quick
  // exit skipped it.
  EXPECT_EXIT(
      {
        std::atexit(exit_handler_ran);
        set_device_para(36);
      },
      ::testing::ExitedWithCode(0), "");
}

struct DialogCase {
  int n;
  int answer;
  std::vector<std::string> calls;
};

const DialogCase kDialogs[] = {
    {36, -1, {"box 12 131 1 0"}},
    {36, -2, {"box 12 131 1 0", "idle"}},
    {37, 0, {"box 12 133 1 0", "delete cards 2", "send delete 1100 10.0.0.1 8300 2", "box 12 146 3 10"}},
    {37, -1, {"box 12 133 1 0"}},
    {37, -2, {"box 12 133 1 0", "idle"}},
    {38, 0, {"box 12 134 1 0", "delete cards 1", "send delete 1100 10.0.0.1 8300 1", "box 12 147 3 10"}},
    {38, -2, {"box 12 134 1 0", "idle"}},
    {43, 0, {"box 12 184 1 0", "box 12 185 3 1", "reboot"}},
    {43, -1, {"box 12 184 1 0"}},
    {43, -2, {"box 12 184 1 0", "idle"}},
};

class DialogTable : public DevicePara, public testing::WithParamInterface<DialogCase> {};

TEST_P(DialogTable, AsksAndActs) {
  const DialogCase& c = GetParam();
  g_hooks.box_answer = c.answer;
  // The reboot is recorded in the same call log, so its order relative to the dialogs is checked
  // too.
  sys_reboot_set_hook([] { g_hooks.calls.push_back("reboot"); });
  Bytes before = encode_current();
  ::unlink(cfg().c_str());
  set_device_para(c.n);
  EXPECT_EQ(g_hooks.calls, c.calls);
  // Whatever the answer, the record is saved and stays the same.
  EXPECT_EQ(read_bytes(cfg()), before) << "saved, unchanged";
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTable, testing::ValuesIn(kDialogs), [](const auto& info) {
  // The index is part of each test name because the setting numbers repeat across rows.
  return "n" + std::to_string(info.param.n) + "_" + std::to_string(info.index);
});

TEST_F(DevicePara, WithoutAWindowManagerNothingIsConfirmed) {
  // With no hooks installed there is no message box to confirm with, so neither the factory reset
  // nor the reboot goes ahead.
  local_config_set_hooks(LocalCfgHooks{});
  static int reboots = 0;
  sys_reboot_set_hook([] { ++reboots; });
  write_text(work("Resources/img/logo.jpg"), "jpg");
  set_device_para(36);
  set_device_para(43);
  EXPECT_TRUE(file_exists(work("Resources/img/logo.jpg")));
  EXPECT_EQ(reboots, 0);
}

}  // namespace
