// The shared video block: its byte layout, and the launcher's creation of it and of its
// semaphore on a first start and on a relaunch.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "launcher_rig.h"
#include "lumivex/video_block.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int sem_value(int semid) { return semctl(semid, 0, GETVAL); }

// The block as a client sees it, attached for the test's lifetime.
struct Attached {
  int shmid = -1;
  int semid = -1;
  VIDEO_BLOCK_T* block = nullptr;
  Attached() {
    shmid = shmget(kVideoBlockKey, 0, 0);
    semid = semget(kVideoSemKey, 0, 0);
    if (shmid >= 0) {
      void* p = shmat(shmid, nullptr, 0);
      if (p != reinterpret_cast<void*>(-1)) block = static_cast<VIDEO_BLOCK_T*>(p);
    }
  }
  ~Attached() {
    if (block) shmdt(block);
  }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(block); }
};

// Every value the launcher sets, read from the bytes at the board's offsets.
void expect_initial_values(const Attached& a) {
  const uint8_t* b = a.bytes();
  EXPECT_EQ(le32(b + 0x00), uint32_t(a.semid)) << "semID";
  EXPECT_EQ(le32(b + 0x04), 0u) << "frame_ready";
  EXPECT_EQ(b[0x08], 0xFF) << "y_average";
  EXPECT_EQ(le32(b + 0x0C), 0u) << "motion_count";
  EXPECT_EQ(b[0x10], 0) << "capture_enable";
  for (int off = 0x11; off <= 0x38; ++off) EXPECT_EQ(b[off], 0) << "request area at " << off;
  EXPECT_EQ(le32(b + 0x3C), 0u) << "src_len";
  EXPECT_EQ(b[0x40040], 0) << "multi_size";
  EXPECT_EQ(le32(b + 0x40044), 0u) << "dst_len";
}

void expect_block_and_set_for_the_station_only(const Attached& a) {
  shmid_ds shm{};
  ASSERT_EQ(shmctl(a.shmid, IPC_STAT, &shm), 0);
  EXPECT_EQ(shm.shm_segsz, size_t(0x50048));
  EXPECT_EQ(shm.shm_perm.mode & 0777, 0600u);
  semid_ds sem{};
  ASSERT_EQ(semctl(a.semid, 0, IPC_STAT, &sem), 0);
  EXPECT_EQ(sem.sem_nsems, 1u);
  EXPECT_EQ(sem.sem_perm.mode & 0777, 0600u);
}

// Leaves the block as a running station would: a frame, requests, a held lock.
void dirty(Attached& a) {
  VIDEO_BLOCK_T* v = a.block;
  v->frame_ready = 1;
  v->y_average = 0x42;
  v->motion_count = 77;
  v->capture_enable = 1;
  std::memset(v->param, 0xAA, sizeof v->param);
  v->cmd = VIDEO_CMD_SET_PREVIEW;
  v->cmd_arg = 1;
  v->snapshot = 1;
  std::memset(v->reserved1, 0x55, sizeof v->reserved1);
  v->src_len = 4;
  std::memcpy(v->src_jpg, "\xFF\xD8\xFF\xD9", 4);
  v->multi_size = 1;
  v->dst_len = 9;
  v->semID = 12345;
  sembuf p{0, -1, 0};  // taken and never given back
  ASSERT_EQ(semop(a.semid, &p, 1), 0);
  ASSERT_EQ(sem_value(a.semid), 0);
}

}  // namespace

// Golden bytes written from the layout table: each field lands at its board offset,
// little-endian.
TEST(VideoBlock, FieldsSitAtTheBoardsOffsets) {
  auto block = std::make_unique<VIDEO_BLOCK_T>();
  std::memset(block.get(), 0, sizeof *block);
  block->semID = 0x11223344;
  block->frame_ready = 1;
  block->y_average = 0x88;
  block->motion_count = 0x0A0B0C0D;
  block->capture_enable = 0xC1;
  block->param[0] = 1;
  block->param[1] = 9;
  block->param[2 + 2 * 8] = 0x2F;  // register of pair 8
  block->param[3 + 2 * 8] = 0x0B;  // value of pair 8
  block->cmd = VIDEO_CMD_QVGA_DQT;
  block->cmd_arg = 7;
  block->snapshot = 1;
  block->src_len = 0x00012345;
  block->src_jpg[0] = 0xFF;
  block->src_jpg[kVideoSrcJpgMax - 1] = 0xD9;
  block->multi_size = 1;
  block->dst_len = 0x00010000;
  block->dst_jpg[0] = 0xFE;
  block->dst_jpg[kVideoDstJpgMax - 1] = 0xEF;

  std::vector<uint8_t> b(sizeof *block);
  std::memcpy(b.data(), block.get(), b.size());
  ASSERT_EQ(b.size(), 0x50048u);
  const std::vector<std::pair<size_t, uint8_t>> golden = {
      {0x00, 0x44}, {0x01, 0x33}, {0x02, 0x22}, {0x03, 0x11},      // semID
      {0x04, 0x01}, {0x05, 0x00},                                  // frame_ready
      {0x08, 0x88},                                                // y_average
      {0x0C, 0x0D}, {0x0D, 0x0C}, {0x0E, 0x0B}, {0x0F, 0x0A},      // motion_count
      {0x10, 0xC1},                                                // capture_enable
      {0x11, 0x01}, {0x12, 0x09}, {0x23, 0x2F}, {0x24, 0x0B},      // param
      {0x25, 0x03}, {0x26, 0x07}, {0x27, 0x01},                    // cmd, cmd_arg, snapshot
      {0x3C, 0x45}, {0x3D, 0x23}, {0x3E, 0x01}, {0x3F, 0x00},      // src_len
      {0x40, 0xFF}, {0x4003F, 0xD9},                               // src_jpg
      {0x40040, 0x01},                                             // multi_size
      {0x40044, 0x00}, {0x40045, 0x00}, {0x40046, 0x01}, {0x40047, 0x00},  // dst_len
      {0x40048, 0xFE}, {0x50047, 0xEF},                            // dst_jpg
  };
  size_t nonzero = 0;
  for (auto [off, val] : golden) {
    EXPECT_EQ(b[off], val) << "offset 0x" << std::hex << off;
    if (val) ++nonzero;
  }
  // Nothing else was written: no padding moved a field.
  size_t set = 0;
  for (uint8_t x : b) set += x != 0;
  EXPECT_EQ(set, nonzero);
}

TEST(VideoBlock, FirstStartCreatesTheBlockWithTheLockFree) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex");
  rig.start();
  ASSERT_TRUE(rig.wait_for("Create the shared memory and semaphore successuflly\r"))
      << rig.output();
  Attached a;
  ASSERT_GE(a.shmid, 0);
  ASSERT_GE(a.semid, 0);
  ASSERT_NE(a.block, nullptr);
  expect_block_and_set_for_the_station_only(a);
  expect_initial_values(a);
  EXPECT_EQ(sem_value(a.semid), 1);
  EXPECT_NE(rig.pos("shmget ok. shmid = " + std::to_string(a.shmid) + "\r\n"), std::string::npos);
  EXPECT_NE(rig.pos("block->semID  = " + std::to_string(a.semid) + " \r\n"), std::string::npos);
}

TEST(VideoBlock, RelaunchInitialisesTheBlockAgainAndFreesTheLock) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex");
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
  Attached first;
  ASSERT_NE(first.block, nullptr);
  dirty(first);

  rig.relaunch();  // launcher killed and started again; the block and the set survive
  ASSERT_TRUE(rig.wait_for("Create the shared memory and semaphore successuflly\r"))
      << rig.output();
  Attached again;
  ASSERT_NE(again.block, nullptr);
  EXPECT_EQ(again.shmid, first.shmid);
  EXPECT_EQ(again.semid, first.semid);
  expect_block_and_set_for_the_station_only(again);
  expect_initial_values(again);
  EXPECT_EQ(sem_value(again.semid), 1);  // set, not raised from what the old run left
  // The pictures themselves are left as they were.
  EXPECT_EQ(std::memcmp(again.block->src_jpg, "\xFF\xD8\xFF\xD9", 4), 0);
  // Reserved bytes after the cleared request area are not the launcher's to touch.
  EXPECT_EQ(again.bytes()[0x39], 0x55);
}

TEST(VideoBlock, LockIsFreeAfterTheRestartThatFollowsARebootRequest) {
  LauncherRig rig;
  std::vector<std::string> kills(10, "kill 9");
  rig.install("Vorn", kills);
  rig.install("lumivex");
  rig.start();
  ASSERT_TRUE(rig.wait_for("Create the shared memory and semaphore successuflly\r"));
  {
    Attached a;
    ASSERT_NE(a.block, nullptr);
    dirty(a);
  }
  int status = rig.wait_exit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rig.output();
  ASSERT_NE(rig.events().find(" reboot launcher: Vorn failed too often"), std::string::npos);

  rig.relaunch();  // the board start-up after the reboot
  ASSERT_TRUE(rig.wait_for("Create the shared memory and semaphore successuflly\r"))
      << rig.output();
  Attached a;
  ASSERT_NE(a.block, nullptr);
  expect_initial_values(a);
  EXPECT_EQ(sem_value(a.semid), 1);
  // Counts start again from 0 after the restart.
  ASSERT_TRUE(rig.wait_for("Vorn has finished: PID = ")) << rig.output();
  EXPECT_NE(rig.pos(".  exit_count=0\r\n"), std::string::npos);
}
