// Uptime export through System V shared memory (key 1234) for the board's web server.
#include "runtime/uptime.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/system_state.h"

namespace {

std::atomic<bool> g_stop{false};

// The flag is shared with another process: every access to it is atomic, and the counters
// are published before it (release) so that a reader that sees 1 sees the new counters.
std::atomic_ref<uint32_t> flag_of(UPTIME_SHM_T* block) { return std::atomic_ref<uint32_t>(block->flag); }

}  // namespace

void Uptime_Fill(UPTIME_SHM_T* block, long uptime_seconds) {
  if (uptime_seconds < 0) uptime_seconds = 0;
  long rest = uptime_seconds % 86400;
  block->days = static_cast<uint32_t>(uptime_seconds / 86400);
  block->hours = static_cast<uint32_t>(rest / 3600);
  block->minutes = static_cast<uint32_t>(rest % 3600 / 60);
  block->seconds = static_cast<uint32_t>(rest % 60);
}

void Uptime_Update(UPTIME_SHM_T* block) {
  BOARD_SYSINFO_T info{};
  const long up = board_sysinfo(&info) == 0 ? info.uptime : 0;
  Uptime_Fill(block, up);
  debug_printf("uptime :%d day %02d hour %02d min %02ds\n", static_cast<int>(block->days),
               static_cast<int>(block->hours), static_cast<int>(block->minutes),
               static_cast<int>(block->seconds));
}

UPTIME_SHM_T* Uptime_Shm_Attach() {
  int id = shmget(kUptimeShmKey, sizeof(UPTIME_SHM_T), IPC_CREAT | 0666);
  if (id < 0) {
    std::fprintf(stderr, "shmget failed\n");
    system_exit(1);  // threads run: no destructors under them
  }
  void* mem = shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    std::fprintf(stderr, "shmat failed\n");
    system_exit(1);
  }
  debug_printf("Memory attached at %X\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(mem) & 0xFFFFFFFFu));
  return static_cast<UPTIME_SHM_T*>(mem);
}

int Uptime_Shm_Step(UPTIME_SHM_T* block) {
  if (flag_of(block).load(std::memory_order_acquire) == 1) return 0;
  Uptime_Update(block);
  flag_of(block).store(1, std::memory_order_release);
  return 1;
}

void Uptime_Shm_Server() {
  UPTIME_SHM_T* block = Uptime_Shm_Attach();
  while (!g_stop.load()) {
    if (Uptime_Shm_Step(block) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  shmdt(block);
  g_stop = false;
}

void Uptime_Shm_Stop() { g_stop = true; }
