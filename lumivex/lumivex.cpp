// The video service's start and per-frame loop.
#include "lumivex/lumivex.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "lumivex/jpeg_enc.h"
#include "lumivex/snapshot.h"
#include "lumivex/v4l_capture.h"

namespace {

constexpr uint32_t kSrcOverflow = 0x40000;
constexpr int kFramesPerRound = 20;

VIDEO_BLOCK_T* g_block = nullptr;
int g_counter = 0;
int g_level = 8;
RESIZE_CTX_T g_resize{};
std::string g_snap_dir;  // the snapshot directory, a host path
volatile sig_atomic_t g_sigterm = 0;
volatile sig_atomic_t g_signal_no = 0;

void red() { lumivex::console_color(2, 1); }
void normal() { lumivex::console_color(0, 0); }

// The words the main program reads without the lock are written as atomics.
void store_i32(int32_t& field, int32_t v) { std::atomic_ref<int32_t>(field).store(v); }
void store_u8(uint8_t& field, uint8_t v) { std::atomic_ref<uint8_t>(field).store(v); }

// P, retried when a signal interrupts it. false when the lock could not be had.
bool block_lock() {
  sembuf op{0, -1, SEM_UNDO};
  for (;;) {
    if (semop(g_block->semID, &op, 1) == 0) return true;
    if (errno != EINTR) break;
  }
  std::printf("Service : Failed to acquire the semaphore(%d)\n", errno);
  return false;
}

void block_unlock() {
  sembuf op{0, +1, SEM_UNDO};
  if (semop(g_block->semID, &op, 1) != 0)
    std::printf("Service : Failed to release the semaphore(%d)\n", errno);
}

void detach() {
  if (g_block) shmdt(g_block);
  g_block = nullptr;
}

void print_reg(uint8_t reg) {
  uint8_t v = 0;
  const int rc = sensor_reg_get(reg, &v);
  if (rc == 0)
    std::printf("\r\n>>>reg(0x%X) == %X\r\n\r\n", reg, v);
  else
    std::printf("\r\n!!!!!!!!sensor_reg_get failed!!!(%d)\r\n\r\n", rc);
}

void write_reg(uint8_t reg, uint8_t value) {
  if (sensor_reg_set(reg, value) == 0) {
    std::printf(">>>write: reg(%X) == %X\r\n", reg, value);
  } else {
    red();
    std::printf(">>>write: reg(%X) == %X  [failed!!!]\r\n", reg, value);
    normal();
  }
}

// The snapshot of command 1: the current frame's JPEG as the next snapshot file.
void store_snapshot(const uint8_t* jpeg, uint32_t len) {
  int fd = -1;
  if (open_next_snapshot_file(g_snap_dir.c_str(), &fd) != 0) return;
  uint32_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd, jpeg + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (done != len) {
    // A short snapshot is no snapshot: the file goes, the index keeps the last good one.
    std::printf("snapshot write failed(%d)\r\n", errno);
    discard_snapshot_file(fd);
    return;
  }
  close_snapshot_file(g_snap_dir.c_str(), fd);
  board_sync();
}

void do_command(const uint8_t* jpeg, uint32_t jpeg_len) {
  const uint8_t cmd = g_block->cmd;
  const uint8_t arg = g_block->cmd_arg;
  switch (cmd) {
    case VIDEO_CMD_SET_DQT:
      if (arg <= 8) g_level = arg;
      set_quant_level(arg);  // a level above 8 is refused there
      if (g_block->snapshot) {
        store_snapshot(jpeg, jpeg_len);
        g_block->snapshot = 0;
      }
      g_block->cmd = 0;
      break;
    case VIDEO_CMD_SET_PREVIEW:
      if (arg)
        std::printf("\r\nlumivex:StartPreview=%d\r\n\r\n", static_cast<int>(StartPreview()));
      else
        std::printf("\r\nlumivex:StopPreview=%d\r\n\r\n", static_cast<int>(StopPreview()));
      g_block->cmd = 0;
      break;
    case VIDEO_CMD_QVGA_DQT:
      if (arg <= 8) std::printf(">-----QVGA change dqt---->%d\r\n", arg);
      g_block->cmd = 0;
      break;
    default:
      break;  // not ours: left in the slot
  }
}

bool stop_requested() { return g_sigterm != 0; }

// The end SIGTERM asks for: nothing is held between frames, the block is left as the last
// frame made it.
int end_on_sigterm() {
  std::printf("\r\n............................\r");
  std::printf("lumivex received SIGTERM(%d)!!!\r\n", static_cast<int>(g_signal_no));
  detach();
  std::fflush(stdout);
  return 0;
}

// The frame given back to the camera. A buffer that cannot be queued again would answer the
// next wait with the picture it already holds: that, like a failed wait, ends the service
// with a failure (the launcher starts it again).
int release_frame() {
  if (TriggerV4LNextFrame() == 0) return kLumivexContinue;
  if (g_sigterm) return end_on_sigterm();
  std::printf("Queue V4L Error");
  std::fflush(stdout);
  detach();
  return 1;
}

}  // namespace

void on_sigterm(int signal) {
  g_signal_no = signal;
  g_sigterm = 1;
}

VIDEO_BLOCK_T* lumivex_block() { return g_block; }
int lumivex_frame_counter() { return g_counter; }
int lumivex_main_level() { return g_level; }

int lumivex_start() {
  std::printf("\r\nvideo service start...\r");
  g_sigterm = 0;
  struct sigaction sa{};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  // A stop asked for while the camera delivers nothing ends the wait for the frame.
  v4l_set_stop_check(stop_requested);

  std::printf("init_shared_memory...\r");
  const int shmid = shmget(kVideoBlockKey, 0, 0);
  if (shmid < 0) {
    std::printf("Unable to read segment");
    std::printf("init_shared_memory error!");
    return 1;
  }
  void* at = shmat(shmid, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    std::printf("Shmat failed!\n");
    return 255;
  }
  g_block = static_cast<VIDEO_BLOCK_T*>(at);
  std::printf("shmat ok! shmid = %d\r\n", shmid);
  std::printf("Memory attached at 0x%lX\n", reinterpret_cast<unsigned long>(at));
  const int sem = semget(kVideoSemKey, 0, 0666);
  if (sem < 0) {
    std::printf("block->semID = -1,error=%d\r\n", errno);
    std::printf("init_shared_memory error!");
    detach();
    return 1;
  }
  // The service's own id of the set, under the lock as every write to the block.
  {
    sembuf op{0, -1, SEM_UNDO};
    const bool locked = semop(sem, &op, 1) == 0;
    store_i32(g_block->semID, sem);
    if (locked) {
      op.sem_op = 1;
      semop(sem, &op, 1);
    }
  }
  std::printf("semget ok! block->semID = %d\r\n", sem);
  std::printf("Set preview image resolution %d \n", 0);
  std::printf("Set encode image resolution %d \n", 2);

  if (InitV4LDevice(2) != 0) {
    std::printf("Init V4L device fail");
    detach();
    return 255;
  }
  std::printf("Init V4L device pass");
  if (InitJpegDevice(2) < 0) {
    FinializeV4LDevice();
    std::printf("Init JPEG device fail");
    detach();
    return 255;
  }
  g_level = 8;
  g_counter = 0;
  g_resize = RESIZE_CTX_T{g_block->src_jpg, 0, g_block->dst_jpg, kVideoDstJpgMax, 320, 240, 0, 8};
  std::printf("jpeg_fd:0x%x\r\n", jpeg_enc_fd());
  std::printf("jpeg_enc_buf:0x%lx\r\n", reinterpret_cast<unsigned long>(jpeg_enc_buffer()));
  std::printf("jpeg_buffer_size:%d\r\n", jpeg_enc_buffer_size());
  std::printf("multi_size:%d\r\n", g_block->multi_size);
  std::printf("src_jpg:0x%lx\r\n", reinterpret_cast<unsigned long>(g_block->src_jpg));
  std::printf("dst_jpg:0x%lx\r\n", reinterpret_cast<unsigned long>(g_block->dst_jpg));

  std::printf("Ready to start capture");
  SetV4LQueue(0, 640, 480, kCamPaletteYuv420Planar);
  StartV4LCapture();
  std::printf("Start capturing");
  set_motion_threshold(20);
  std::printf("Ready to query user control");
  QueryV4LUserControl();
  print_sensor_id();
  print_reg(0x82);
  print_reg(0x70);
  const uint8_t init_regs[][2] = {{0x11, 0x20}, {0x24, 0x70}, {0x25, 0x80}, {0x2F, 0x0B}};
  for (const auto& r : init_regs) {
    write_reg(r[0], r[1]);
    print_reg(r[0]);
  }
  std::printf("Ready to start preview");
  g_snap_dir = board_path("/mnt/nand1-2/working/snapshot/");
  std::error_code ec;
  std::filesystem::create_directories(g_snap_dir, ec);
  std::filesystem::permissions(g_snap_dir, static_cast<std::filesystem::perms>(0775), ec);
  std::printf("video init done!\r");
  std::fflush(stdout);
  return kLumivexContinue;
}

int lumivex_frame() {
  if (g_sigterm) return end_on_sigterm();
  uint8_t* frame = nullptr;
  int64_t time_us = 0;
  uint32_t phys = 0;
  if (wait_v4l_frame(&frame, &time_us, &phys) != 0) {
    // A requested stop is no failure of the camera, however long it has stalled.
    if (g_sigterm) return end_on_sigterm();
    // No frame: the camera stalled or kept failing. Nothing is published for it; the service
    // ends with a failure, and the launcher starts it again.
    std::printf("Read V4L Error");
    std::fflush(stdout);
    detach();
    return 1;
  }
  CAM_CROPCAP_T cropcap{};
  CAM_CROP_T crop{};
  if (QueryV4LZoomInfo(&cropcap, &crop) != 0) {
    red();
    std::printf("QueryV4LZoomInfo fail\r");
    normal();
    return release_frame();
  }
  uint8_t* jpeg = nullptr;
  uint32_t len = 0;
  int thumb = 0;
  if (JpegEncFromVIN(2, phys, &jpeg, &len, &thumb, &crop) != 0) {
    red();
    std::printf("goto JpegEncFromVIN fail\r");
    normal();
    return release_frame();
  }
  trim_trailing_zeros(jpeg, &len);
  // A frame whose lock could not be had changes nothing in the block.
  if (block_lock()) {
    ++g_counter;
    const uint8_t* current = jpeg;  // where the frame's JPEG still is after the resize
    if (g_block->capture_enable) {
      if (len < kSrcOverflow) {
        g_block->src_len = len;
        std::memcpy(g_block->src_jpg, jpeg, len);
        current = g_block->src_jpg;
        store_i32(g_block->frame_ready, 1);
        if (g_block->multi_size) {
          g_resize.src = g_block->src_jpg;
          g_resize.src_len = g_block->src_len;
          g_resize.main_level = g_level;
          resize_jpeg(&g_resize);
          if (g_level != 8) set_quant_level(g_level);
          uint32_t dl = g_resize.result_len;
          if (dl) trim_trailing_zeros(g_block->dst_jpg, &dl);
          g_block->dst_len = dl;
        }
      } else {
        // Not copied, so not resized either: the reduced picture of a frame the main program
        // never gets would be of an older frame.
        g_block->src_len = len;
        store_i32(g_block->frame_ready, 1);
      }
    }
    if (g_counter == 9 || g_counter == 19) store_i32(g_block->motion_count, count_motion_bytes());
    if (g_counter >= kFramesPerRound) {
      g_counter = 0;
      uint8_t y = 0;
      if (get_y_average(&y) == 0) {
        store_u8(g_block->y_average, y);
      } else {
        red();
        std::printf("get_y_average failed:code=%x\r\n", static_cast<unsigned>(-1));
        normal();
      }
    }
    if (g_block->param[0] == 1) {
      int pairs = g_block->param[1];
      if (pairs > kVideoParamPairsMax) {
        // The request area holds nine pairs; more would read the command slot as pairs.
        std::printf("sensor request of %d pairs cut to %d\r\n", pairs, kVideoParamPairsMax);
        pairs = kVideoParamPairsMax;
      }
      for (int k = 0; k < pairs; ++k) write_reg(g_block->param[2 + 2 * k], g_block->param[3 + 2 * k]);
      g_block->param[0] = 0;
    }
    do_command(current, len);
    block_unlock();
  }
  const int rc = release_frame();
  std::fflush(stdout);
  return rc;
}

int lumivex_main() {
  int rc = lumivex_start();
  while (rc == kLumivexContinue) rc = lumivex_frame();
  return rc;
}

void lumivex_shutdown() {
  detach();
  FinializeV4LDevice();
  CloseJpegDevice();
  v4l_set_stop_check(nullptr);
  signal(SIGTERM, SIG_DFL);
}
