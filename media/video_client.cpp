// The main program's operations on the shared video block.
#include "media/video_client.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/system_state.h"
#include "runtime/watchdog.h"

namespace {

// 500 polls of 100 microseconds: video_get_frame gives up after about 50 ms without a frame.
constexpr int kFramePolls = 500;
constexpr int64_t kFramePollUs = 100;

// Set by video_init or video_client_attach; each operation that finds it null does nothing or
// returns its default.
std::atomic<VIDEO_BLOCK_T*> g_block{nullptr};
std::atomic<int> g_sem{-1};

void real_sleep(int64_t us) { ::usleep(static_cast<useconds_t>(us)); }
std::atomic<void (*)(int64_t)> g_sleep{real_sleep};
std::atomic<int (*)(int)> g_lcd_format{nullptr};

[[noreturn]] void init_fatal() {
  watchdog_feed();
  system_exit(1);
}

// Reads a field of the shared block atomically without the semaphore, while the service may be
// writing it from its own process.
int32_t load_i32(int32_t& field) { return std::atomic_ref<int32_t>(field).load(); }

// A command into the one-slot command field: -1 while one is pending.
int post_command(uint8_t cmd, uint8_t arg) {
  VIDEO_BLOCK_T* b = g_block.load();
  if (!b || !video_sem_lock()) return -1;
  int rc = -1;
  // The slot is free only at 0; a pending command is never overwritten, and the caller gets -1
  // instead.
  if (b->cmd == 0) {
    b->cmd_arg = arg;
    b->cmd = cmd;
    rc = 0;
  }
  video_sem_unlock();
  return rc;
}

// Waits for the service to take a preview-off request: it takes one command per frame and
// clears the slot (a later command of someone else in the slot means it was taken too).
bool preview_off_taken(VIDEO_BLOCK_T* b) {
  // At most 50 pauses of 20 ms, about 1 s; the slot is checked under the lock each time, and a
  // failed lock counts as not taken.
  for (int i = 0; i < kPreviewOffWaitPolls; ++i) {
    video_sleep_us(kPreviewOffPollUs);
    if (!video_sem_lock()) return false;
    const bool pending = b->cmd == VIDEO_CMD_SET_PREVIEW && b->cmd_arg == 0;
    video_sem_unlock();
    if (!pending) return true;
  }
  return false;
}

}  // namespace

// A null pointer falls back to usleep, so g_sleep is never null when video_sleep_us calls it.
void video_set_sleep(void (*sleep_us)(int64_t)) { g_sleep.store(sleep_us ? sleep_us : real_sleep); }
void video_sleep_us(int64_t us) { g_sleep.load()(us); }
void video_set_lcd_format_hook(int (*fn)(int)) { g_lcd_format.store(fn); }

void video_client_attach(VIDEO_BLOCK_T* block) {
  g_block.store(block);
  g_sem.store(block ? block->semID : -1);
}
VIDEO_BLOCK_T* video_client_block() { return g_block.load(); }

void video_init() {
  syslog_printf(">video init...\r\n");
  const std::string dir = board_path("/mnt/nand1-2/working/snapshot/");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0775), ec);
  // Size 0 and no IPC_CREAT: only an existing segment is attached, never a new one made.
  const int shmid = shmget(kVideoBlockKey, 0, 0);
  if (shmid < 0) {
    syslog_printf("[ERROR]Unable to read segment(errno=%s)\r\n", std::strerror(errno));
    init_fatal();
  }
  void* at = shmat(shmid, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    syslog_printf("[ERROR]shmat failed(errno=%s)\r\n", std::strerror(errno));
    init_fatal();
  }
  const int sem = semget(kVideoSemKey, 0, 0666);
  if (sem < 0) {
    syslog_printf("[ERROR]semget failed(errno=%s)\r\n", std::strerror(errno));
    shmdt(at);
    init_fatal();
  }
  auto* b = static_cast<VIDEO_BLOCK_T*>(at);
  // The semaphore id is stored before the block so that video_sem_lock, which reads g_sem, works
  // for the first write just below.
  g_sem.store(sem);
  g_block.store(b);
  // From now on the service always makes the reduced picture.
  if (video_sem_lock()) {
    b->semID = sem;
    b->multi_size = 1;
    video_sem_unlock();
  }
}

// Decrements semaphore 0; SEM_UNDO makes the kernel give the unit back if this process ends while
// holding it.
bool video_sem_lock() {
  sembuf op{0, -1, SEM_UNDO};
  for (;;) {
    if (semop(g_sem.load(), &op, 1) == 0) return true;
    if (errno != EINTR) break;
  }
  debug_printf("video : Failed to acquire the semaphore(%s)\n", std::strerror(errno));
  return false;
}

void video_sem_unlock() {
  sembuf op{0, +1, SEM_UNDO};
  if (semop(g_sem.load(), &op, 1) != 0)
    debug_printf("video : Failed to release the semaphore(%s)\n", std::strerror(errno));
}

uint8_t video_get_light_level() {
  VIDEO_BLOCK_T* b = g_block.load();
  return b ? std::atomic_ref<uint8_t>(b->y_average).load() : 0xFF;
}

uint8_t video_get_motion_level() {
  VIDEO_BLOCK_T* b = g_block.load();
  // Only the low 8 bits of the 32-bit count, so it wraps: a count of 300 reads as 44.
  return b ? static_cast<uint8_t>(load_i32(b->motion_count) & 0xFF) : 0;
}

void set_video_capture(int on) {
  VIDEO_BLOCK_T* b = g_block.load();
  // Without a block or the lock nothing is written, yet the log line still reports the requested
  // state.
  if (b && video_sem_lock()) {
    b->capture_enable = static_cast<uint8_t>(on);
    video_sem_unlock();
  }
  debug_printf("video_capture:%s\r\n", on == 1 ? "enable" : "disable");
}

int video_set_sensor_regs(int n, const uint8_t* pairs) {
  VIDEO_BLOCK_T* b = g_block.load();
  if (!b) return -1;
  if (n < 0 || n > kVideoParamPairsMax) return -2;
  if (!video_sem_lock()) return -1;
  // A nonzero flag byte means the service has not yet taken the last request, which is left
  // intact.
  if (b->param[0] != 0) {
    video_sem_unlock();
    return -1;
  }
  // Layout: count at param[1], pairs from param[2], flag set last. E.g. n = 1 with (0x12, 0x34)
  // leaves 01 01 12 34, logged as " 01 01 12 34".
  b->param[1] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(&b->param[2], pairs, static_cast<size_t>(2 * n));
  b->param[0] = 1;
  char line[3 * 20 + 1] = "";
  for (int i = 0; i < 2 + 2 * n; ++i)
    std::snprintf(line + 3 * i, sizeof line - 3 * i, " %02X", b->param[i]);
  video_sem_unlock();
  debug_printf("block->param[0]: %s\r\n", line);
  return 0;
}

int video_set_dqt(uint8_t level) { return post_command(VIDEO_CMD_SET_DQT, level); }
int video_set_qvga_dqt(uint8_t level) { return post_command(VIDEO_CMD_QVGA_DQT, level); }

int set_video_preview(int on) {
  VIDEO_BLOCK_T* b = g_block.load();
  if (!b || !video_sem_lock()) return -1;
  if (b->cmd != 0) {
    video_sem_unlock();
    syslog_printf("[error]set_video_preview failed...\r\n");
    return -1;
  }
  b->cmd_arg = static_cast<uint8_t>(on);
  b->cmd = VIDEO_CMD_SET_PREVIEW;
  video_sem_unlock();
  debug_printf("set_video_preview:%d\r\n", on);
  if (!on && !preview_off_taken(b)) syslog_printf("video : preview off not taken\r\n");
  if (auto fn = g_lcd_format.load()) fn(on ? 422 : 565);
  return 0;
}

int set_video_preview_retry(int on) {
  // 10 tries with a 20 ms pause after each failure, the last included: about 200 ms before -1.
  for (int i = 0; i < kPreviewTries; ++i) {
    if (set_video_preview(on) == 0) return 0;
    video_sleep_us(kPreviewRetryUs);
  }
  syslog_printf("video : camera preview %d refused\r\n", on);
  return -1;
}

void video_drop_frame() {
  VIDEO_BLOCK_T* b = g_block.load();
  if (!b || !video_sem_lock()) return;
  // Only the ready flag: the lengths belong to the frame the service writes next, and the
  // reader looks at them only once the flag is set again.
  std::atomic_ref<int32_t>(b->frame_ready).store(0);
  video_sem_unlock();
}

int video_get_frame(uint8_t* main, uint32_t* main_len, uint8_t* reduced, uint32_t* reduced_len) {
  VIDEO_BLOCK_T* b = g_block.load();
  if (!b) return -1;
  int polls = 0;
  // The flag is polled without the lock; the lock is taken only once a frame is ready.
  while (load_i32(b->frame_ready) == 0) {
    if (++polls > kFramePolls) return -1;
    video_sleep_us(kFramePollUs);
  }
  if (!video_sem_lock()) return -1;
  // The flag is cleared under the lock before the copy, so a further call waits until the service
  // sets it again.
  std::atomic_ref<int32_t>(b->frame_ready).store(0);
  const uint32_t src_len = b->src_len;
  *main_len = src_len;
  *reduced_len = 0;
  // The main frame is accepted only below 65536 bytes; src_len is zeroed on both paths.
  if (src_len >= kVideoFrameMax) {
    syslog_printf("[ERROR]video buffer overflow!---->size:%d\r\n", static_cast<int>(src_len));
    b->src_len = 0;
    video_sem_unlock();
    return -1;
  }
  std::memcpy(main, b->src_jpg, src_len);
  b->src_len = 0;
  // multi_size 1, set by video_init, means a reduced copy follows; a reduced length outside 1 to
  // 65536 is logged, nothing is copied, and reduced_len still carries that length.
  if (b->multi_size == 1) {
    const uint32_t dst_len = b->dst_len;
    *reduced_len = dst_len;
    if (dst_len >= 1 && dst_len <= kVideoFrameMax) {
      std::memcpy(reduced, b->dst_jpg, dst_len);
    } else {
      debug_printf("WTF!!!");
      debug_printf("resized jpeg size:%d\r\n", static_cast<int>(dst_len));
    }
    b->dst_len = 0;
  }
  video_sem_unlock();
  return 0;
}
