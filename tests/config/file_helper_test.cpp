// File helpers and the recovery of a read-only data partition.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "board/sim_reboot.h"
#include "config_support.h"
#include "runtime/file_helper.h"

namespace {

class FileHelper : public ConfigSandbox {
 protected:
  // Marks the simulated data partition read-only or writable; with stuck set, the simulation keeps
  // it read-only however often it is remounted, which the recovery and reboot tests below rely on.
  void set_readonly(bool ro, bool stuck = false) {
    board_sim_fs_set_readonly("/mnt/nand1-2", ro, stuck);
  }
};

TEST_F(FileHelper, AccessCodes) {
  write_text(work("data.bin"), "x");
  EXPECT_EQ(Check_File_Access("./data.bin"), 0);
  // A missing file is reported as 256 plus its errno.
  EXPECT_EQ(Check_File_Access("./missing.bin"), 256 + ENOENT);
  EXPECT_EQ(Check_File_Access("/mnt/nand1-2/working/data.bin"), 0) << "board paths resolve";
  set_readonly(true);
  // A file on the read-only partition is reported as 1024 plus EROFS, a band of its own apart from
  // the 256 band used for missing files.
  EXPECT_EQ(Check_File_Access("./data.bin"), 1024 + EROFS);
  // Only the data partition is read-only here, so a missing file on the other partition still gets
  // the plain 256 + ENOENT code.
  EXPECT_EQ(Check_File_Access("/mnt/nand1-1/none"), 256 + ENOENT);
  write_text(root_.root() + "/mnt/nand1-1/other", "y");
  EXPECT_EQ(Check_File_Access("/mnt/nand1-1/other"), 0) << "other partitions stay writable";
}

TEST_F(FileHelper, WriteOfNothingFailsAndLeavesTheFile) {
  write_text(work("keep.bin"), "old");
  // A length of zero is refused outright with -1, and the old contents must survive that refusal.
  EXPECT_EQ(Write_BinaryFile("./keep.bin", "new", 0, "wb"), -1);
  EXPECT_EQ(read_bytes(work("keep.bin")), (Bytes{'o', 'l', 'd'}));
}

TEST_F(FileHelper, ReplaceAppendAndPermissions) {
  ASSERT_EQ(Write_BinaryFile("./new.bin", "abc", 3, "wb"), 0);
  EXPECT_EQ(read_bytes(work("new.bin")), (Bytes{'a', 'b', 'c'}));
  // A newly created file gets mode 0644 when the caller names no permissions.
  EXPECT_EQ(file_mode(work("new.bin")), 0644u);
  ::chmod(work("new.bin").c_str(), 0640);
  ASSERT_EQ(Write_BinaryFile("./new.bin", "de", 2, "wb"), 0);
  EXPECT_EQ(read_bytes(work("new.bin")), (Bytes{'d', 'e'}));
  EXPECT_EQ(file_mode(work("new.bin")), 0640u) << "a replaced file keeps its permissions";
  ASSERT_EQ(Write_BinaryFile("./new.bin", "fg", 2, "ab"), 0);
  EXPECT_EQ(read_bytes(work("new.bin")), (Bytes{'d', 'e', 'f', 'g'}));
  ASSERT_EQ(Write_BinaryFile_Perm("./secret.bin", "s", 1, "wb", 0600), 0);
  EXPECT_EQ(file_mode(work("secret.bin")), 0600u);
  ASSERT_EQ(Write_BinaryFile("/mnt/nand1-2/update/u.bin", "u", 1, "wb"), 0);
  EXPECT_TRUE(file_exists(root_.root() + "/mnt/nand1-2/update/u.bin"));
  // Only whole-file write and append modes are accepted; an update mode such as "r+b" comes back
  // as -EINVAL.
  EXPECT_EQ(Write_BinaryFile("./new.bin", "x", 1, "r+b"), -EINVAL);
  // A folder that does not exist is reported as the negated errno of the failed open.
  EXPECT_EQ(Write_BinaryFile("./no/such/folder/x.bin", "x", 1, "wb"), -ENOENT);
}

// Write hook standing in for a full disk: every call fails with ENOSPC, so no byte of the new
// contents ever lands.
ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileHelper, AFailedWriteIsReportedAndKeepsTheOldFile) {
  write_text(work("keep.bin"), "old");
  file_helper_set_write_fn(failing_write);
  EXPECT_EQ(Write_BinaryFile("./keep.bin", "new!", 4, "wb"), -ENOSPC);
  EXPECT_EQ(read_bytes(work("keep.bin")), (Bytes{'o', 'l', 'd'}));
  // A failed replace must leave neither the new bytes in place nor a leftover .tmp sibling next to
  // the file.
  EXPECT_FALSE(file_exists(work("keep.bin.tmp")));
  // Append mode passes the same negated errno back to the caller.
  EXPECT_EQ(Write_BinaryFile("./keep.bin", "new!", 4, "ab"), -ENOSPC);
}

TEST_F(FileHelper, ReadsStayInsideTheCallersBuffer) {
  Bytes content(250);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  write_bytes(work("f.bin"), content);
  uint8_t buf[120];
  // Filling the buffer with 0xCC first means that any byte written past the requested 100 shows up
  // as a changed sentinel.
  std::memset(buf, 0xCC, sizeof buf);
  EXPECT_EQ(read_file("./f.bin", buf, 100), 100);
  EXPECT_EQ(std::memcmp(buf, content.data(), 100), 0);
  for (size_t i = 100; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xCC) << "byte " << i << " overwritten";

  uint8_t big[400];
  // When the buffer is larger than the file, the helper returns the real file size, 250, rather
  // than the buffer size.
  EXPECT_EQ(read_file("./f.bin", big, sizeof big), 250);
  EXPECT_EQ(std::memcmp(big, content.data(), 250), 0);
  EXPECT_EQ(read_file_len("./f.bin"), 250);
  EXPECT_EQ(Read_BinaryFile("./f.bin", big, 10, "rb"), 10);
  // A request for 300 bytes from the 250-byte file is capped at the file size in the same way.
  EXPECT_EQ(Read_BinaryFile("./f.bin", big, 300, "rb"), 250);

  write_bytes(work("empty.bin"), {});
  EXPECT_EQ(read_file_len("./empty.bin"), 0);
  // An empty file reads as zero bytes, the same result as a missing one.
  EXPECT_EQ(read_file("./empty.bin", big, sizeof big), 0);
}

// A missing file is an ordinary outcome: the read helpers return 0 without treating it as a
// filesystem fault.
TEST_F(FileHelper, MissingFileReadsAsNothingWithoutRemountOrReboot) {
  uint8_t buf[8];
  EXPECT_EQ(Read_BinaryFile("./none.bin", buf, 8, "rb"), 0);
  EXPECT_EQ(read_file("./none.bin", buf, 8), 0);
  EXPECT_EQ(read_file_len("./none.bin"), 0);
  // The event log proves that nothing tried to remount the partition or reboot the board.
  EXPECT_EQ(count_of(events(), "remount-rw"), 0);
  EXPECT_EQ(count_of(events(), "reboot"), 0);
}

TEST_F(FileHelper, ReadOnlyPartitionIsRemountedAndTheAccessGoesOn) {
  write_text(work("data.bin"), "old");
  set_readonly(true);
  log_set_log_switch(kLogSwitchOn);
  // The helper's log lines go to stdout while the log switch is on, so they are captured here and
  // checked below.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Write_BinaryFile("./data.bin", "new", 3, "wb"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_bytes(work("data.bin")), (Bytes{'n', 'e', 'w'}));
  // One remount is enough for the write to carry on and succeed.
  EXPECT_EQ(count_of(events(), "remount-rw"), 1);
  // The code printed in hex is 1024 + EROFS; with EROFS 30 on Linux that gives 1054, which is 41e.
  EXPECT_NE(out.find("file:./data.bin is not OK...error code=41e\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("readonly filesystem detected:1("), std::string::npos) << out;
  EXPECT_NE(out.find("recovered from read-only system...\r\n"), std::string::npos) << out;
  EXPECT_EQ(board_fs_writable("./data.bin"), 1);
}

// With the partition stuck, Check_ReadOnly_Fs gives up after six remount attempts and returns -1.
TEST_F(FileHelper, StuckPartitionFailsAfterSixRemounts) {
  set_readonly(true, true);
  EXPECT_EQ(Check_ReadOnly_Fs(), -1);
  EXPECT_EQ(count_of(events(), "remount-rw"), 6);
}

// Without the Vorn file in the working folder, the check fails at once and never tries a remount;
// once the file exists, the check passes.
TEST_F(FileHelper, MissingProgramFileFailsWithoutRemount) {
  ::unlink(work("Vorn").c_str());
  EXPECT_EQ(Check_ReadOnly_Fs(), -1);
  EXPECT_EQ(count_of(events(), "remount-rw"), 0);
  write_text(work("Vorn"), "program");
  EXPECT_EQ(Check_ReadOnly_Fs(), 0);
}

TEST_F(FileHelper, UnrecoverablePartitionRebootsTheBoard) {
  write_text(work("data.bin"), "old");
  set_readonly(true, true);
  log_set_log_switch(kLogSwitchOn);
  // EXPECT_EXIT runs the block in a child process, where the reboot ends the process with code 0.
  // The parent then checks what the child left behind: one reboot event, the old contents and the
  // helper's name in syslog_1.log.
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        Write_BinaryFile("./data.bin", "new", 3, "wb");
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(count_of(events(), "reboot sys_reboot"), 1);
  EXPECT_EQ(read_bytes(work("data.bin")), (Bytes{'o', 'l', 'd'}));
  Bytes log = read_bytes(work("syslog_1.log"));
  EXPECT_NE(std::string(log.begin(), log.end())
                .find("Write_BinaryFile has detected filesystem error...\r\n"),
            std::string::npos);
}

TEST_F(FileHelper, EachHelperNamesItselfBeforeTheReboot) {
  set_readonly(true, true);
  // The vector is static because the hook lambda has no captures and can only reach state with
  // static storage.
  static std::vector<int> reboots;
  reboots.clear();
  // The hook replaces the real reboot, so each helper returns to the test and the next one can
  // run.
  sys_reboot_set_hook([] { reboots.push_back(1); });
  log_set_log_switch(kLogSwitchOn);
  uint8_t buf[4];
  testing::internal::CaptureStdout();
  EXPECT_EQ(Read_BinaryFile("./x", buf, 4, "rb"), 0);
  EXPECT_EQ(read_file("./x", buf, 4), 0);
  EXPECT_EQ(read_file_len("./x"), 0);
  EXPECT_LT(Write_BinaryFile("./x", "1", 1, "wb"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Each of the four helpers detects the stuck partition and asks for exactly one reboot.
  EXPECT_EQ(reboots.size(), 4u);
  for (const char* name : {"Read_BinaryFile", "read_file", "read_file_len", "Write_BinaryFile"})
    EXPECT_NE(out.find(std::string(name) + " has detected filesystem error...\r\n"), std::string::npos)
        << name;
  // The failed write must not have created the file.
  EXPECT_FALSE(file_exists(work("x")));
}

}  // namespace

TEST_F(FileHelper, CommandLineCopy) {
  // Three blocks and a bit: the copy goes block by block to the end.
  std::string big(3 * 1024 + 17, '\0');
  // Multiplying by 7 gives every block different contents, so a block copied twice or out of order
  // would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text(work("in.bin"), big);
  const char* ok[] = {"cp", "./in.bin", "/mnt/nand1-2/update/out.bin"};
  EXPECT_EQ(file_copy_cmd(3, ok), 0);
  // The copy must equal the source byte for byte, including the 17-byte tail after the last full
  // block.
  EXPECT_EQ(read_bytes(root_.root() + "/mnt/nand1-2/update/out.bin"), read_bytes(work("in.bin")));

  // The failure messages below are printed only while the debug switch is on.
  log_set_dbg_switch(kDbgSwitchOn);
  const char* missing[] = {"cp", "./none.bin", "./out.bin"};
  const char* no_folder[] = {"cp", "./in.bin", "./no/such/out.bin"};
  const char* few[] = {"cp", "./in.bin"};
  struct Case {
    int argc;
    const char* const* argv;
    const char* text;
  } cases[] = {{3, missing, "./none.bin, not exit\r\n"},
               {3, no_folder, "./no/such/out.bin, not exit\r\n"},
               {2, few, "usage: cp infile outfile/n"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(file_copy_cmd(c.argc, c.argv), -1) << c.text;
    // Stdout must match exactly, so each failure prints its one message and nothing else.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
  // None of the failed copies may leave a partial output file behind.
  EXPECT_FALSE(file_exists(work("out.bin")));
}
