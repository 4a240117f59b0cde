// The shared video block and its semaphore set, created by the launcher before either client
// (`lumivex`, `Vorn`) runs.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"

namespace {

// The station's programs all run as the station's own user; nobody else gets at the block.
constexpr int kVideoIpcMode = 0600;

// The request area the launcher clears: 40 bytes from the first parameter byte (0x11 .. 0x38:
// the register request, the command slot with its argument and snapshot flag, and the reserved
// bytes after them).
constexpr std::size_t kRequestAreaLen = 40;
static_assert(offsetof(VIDEO_BLOCK_T, param) + kRequestAreaLen == 0x39);

// semctl's fourth argument is a union the caller declares.
union semun {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

void video_block_launcher_init(VIDEO_BLOCK_T* block) {
  block->frame_ready = 0;
  block->src_len = 0;
  block->motion_count = 0;
  block->capture_enable = 0;
  block->multi_size = 0;
  block->dst_len = 0;
  std::memset(reinterpret_cast<uint8_t*>(block) + offsetof(VIDEO_BLOCK_T, param), 0,
              kRequestAreaLen);
  // 0xFF until the service has read the sensor: the main program sees a bright scene.
  block->y_average = 0xFF;
}

}  // namespace

void create_shared_memory() {
  launcher_printf(">Creating the shared memory\r");
  int shmid = shmget(kVideoBlockKey, sizeof(VIDEO_BLOCK_T), IPC_CREAT | kVideoIpcMode);
  if (shmid < 0) {
    launcher_printf(">Shmget failed.errno=%d\r\n", errno);
    launcher_reboot("launcher: shmget");
  }
  launcher_printf("shmget ok. shmid = %d\r\n", shmid);
  void* mem = shmat(shmid, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    launcher_printf(">shmat failed.errno=%d\r\n", errno);
    launcher_reboot("launcher: shmat");
  }
  launcher_printf("shmat ok!\r");
  auto* block = static_cast<VIDEO_BLOCK_T*>(mem);
  video_block_launcher_init(block);
  launcher_printf("Memory attached at 0x%X\n",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(mem)));
  int semid = semget(kVideoSemKey, 1, IPC_CREAT | kVideoIpcMode);
  if (semid < 0) {
    launcher_printf(">semget failed.errno=%d\r\n", errno);
    launcher_reboot("launcher: semget");
  }
  block->semID = semid;
  launcher_printf("block->semID  = %d \r\n", semid);
  // The lock starts free. Set, not raised: a relaunched launcher finds the set of its earlier
  // run, and a +1 would leave the value at 2 (two holders at once); a +1 with SEM_UNDO would
  // also be undone when the launcher ends, locking every client out.
  semun arg{};
  arg.val = 1;
  if (semctl(semid, 0, SETVAL, arg) < 0) {
    launcher_printf(">semctl failed.errno=%d\r\n", errno);
    launcher_reboot("launcher: semctl");
  }
  launcher_printf("Create the shared memory and semaphore successuflly\r");
}
