// Sending the camera picture to the call peers.
#include "media/video_send.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "media/media_head.h"
#include "media/video_client.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/thread_info.h"

std::atomic<int> Video_EncodeFlag{0};
std::atomic<int> Video_DataReady{0};

namespace {

constexpr uint16_t kAdaptEvery = 20;

// The video mutex and condition: the switches and the sequence. The frame buffers belong to
// the sending thread alone; the mutex is not held while it takes, sends or pauses. Instead a
// round marks its take-and-send as in flight, and Stop_VideoEncode waits for that to end, so
// no frame leaves after the hang-up.
std::mutex g_mu;
std::condition_variable g_cond;
std::condition_variable g_send_done;
uint16_t g_seq = 0;
uint64_t g_start_gen = 0;  // counts Start_VideoEncode, so a round never carries a stale sequence
bool g_in_flight = false;
bool g_stopping = false;
std::atomic<bool> g_snap_req{false};

std::array<uint8_t, kVideoFrameMax> g_main;
std::array<uint8_t, kVideoFrameMax> g_reduced;
uint32_t g_main_len = 0;
uint32_t g_reduced_len = 0;

uint16_t g_send_seq = 0;  // the sequence of the picture being sent

}  // namespace

void Start_VideoEncode() {
  std::lock_guard lk(g_mu);
  Video_EncodeFlag.store(1);
  g_seq = 0;
  ++g_start_gen;
  Local.Video_Quality1.store(8);
  Local.Video_Quality2.store(8);
  video_set_dqt(8);
  video_set_qvga_dqt(8);
  g_cond.notify_all();
}

void Stop_VideoEncode() {
  syslog_printf("Stop_VideoEncode...\r\n");
  {
    std::unique_lock lk(g_mu);
    Video_EncodeFlag.store(0);
    g_send_done.wait(lk, [] { return !g_in_flight; });
  }
  // A frame the service left in the block belongs to the call that ends here.
  video_drop_frame();
}

void video_request_snapshot() { g_snap_req.store(true); }

// The end of the call: a request no frame answered (the service restarting, or the call held
// or without video to its end) goes with it. The next sending may be a monitoring, which
// takes no call id of its own and would store its picture as this call's snapshot. Call
// control calls it after Stop_VideoEncode, with no round in flight to take the request.
void video_cancel_snapshot() { g_snap_req.store(false); }

void video_snapshot_path(int call_id, char* out, size_t n) {
  std::snprintf(out, n, kVideoSnapshotFile, call_id);
}

void video_datagram_build(uint8_t out[kVideoDatagram], const uint8_t dest[6], uint16_t seq,
                          uint8_t stream_type, const uint8_t* frame, uint32_t length,
                          uint16_t number) {
  MEDIA_HEAD_T h{};
  std::memcpy(h.public_head, PublicHead, sizeof h.public_head);
  std::memcpy(h.dest_addr, dest, 6);
  {
    auto lk = localcfg_lock();
    std::memcpy(h.src_addr, LocalCfg.Self_Addr.data(), 6);
  }
  h.kind = kMediaKindVideo;
  h.stream_type = stream_type;
  h.sequence = seq;
  h.length = length;
  h.chunk_count = static_cast<uint16_t>((length + kVideoChunk - 1) / kVideoChunk);
  h.chunk_number = number;
  const uint32_t off = uint32_t(number - 1) * kVideoChunk;
  const uint32_t n = length - off < kVideoChunk ? length - off : kVideoChunk;
  h.chunk_length = static_cast<uint16_t>(n);
  h.chunk_size = kVideoChunk;
  media_head_encode(h, std::span<uint8_t, kMediaHeadLen>(out, kMediaHeadLen));
  std::memcpy(out + kMediaHeadLen, frame + off, n);
  // The rest of a short last chunk is zeros, never the previous chunk's bytes.
  std::memset(out + kMediaHeadLen + n, 0, kVideoChunk - n);
}

void VideoUdp_Send(const uint8_t* frame, uint32_t length, uint8_t stream_type) {
  if (Local.Video_Support.load() == 0) {
    debug_printf("UnSupport Video...\n");
    return;
  }
  if (Video_DataReady.load() == 0) {
    debug_printf("Video Data not ready...\n");
    return;
  }
  if (length == 0) return;
  const uint16_t count = static_cast<uint16_t>((length + kVideoChunk - 1) / kVideoChunk);
  const int sock = udp_socket[UDP_SOCK_VIDEO];
  uint8_t dgram[kVideoDatagram];
  for (const REMOTE_T& r : Remote_Snapshot()) {
    if (r.valid == 0 || r.videoflag == 0 || r.videotype != stream_type) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kVideoPort);
    std::memcpy(&to.sin_addr, r.ip, 4);
    for (uint16_t k = 1; k <= count; ++k) {
      video_datagram_build(dgram, r.addr, g_send_seq, stream_type, frame, length, k);
      if (sendto(sock, dgram, sizeof dgram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        debug_printf("video.sendto:%s\r\n", std::strerror(errno));
    }
  }
}

int video_dqt_next(int level, uint32_t length, int viewers, uint16_t call_state) {
  uint32_t lo, hi;
  switch (viewers) {
    case 1:
      if (call_state == STA_MONITORCALL || call_state == STA_CALLING)
        lo = 0x4000, hi = 0x7000;
      else
        lo = 0x7000, hi = 0xB000;
      break;
    case 2: lo = 0x7000, hi = 0xD000; break;
    case 3: lo = 0x6000, hi = 0xC000; break;
    case 4: lo = 0x5000, hi = 0xA000; break;
    default: return level;
  }
  if (length < lo && level < 8) return level + 1;
  if (length > hi && level > 0) return level - 1;
  return level;
}

void Adjust_VideoDQT(uint32_t length) {
  const int old = Local.Video_Quality1.load();
  const int now = video_dqt_next(old, length, Local.Videonum.load(), Local.Status.load());
  if (now == old) return;
  debug_printf("Adjust Video DQT: %d To %d, current Video_Length = %x\n", old, now, length);
  Local.Video_Quality1.store(static_cast<uint8_t>(now));
  video_set_dqt(static_cast<uint8_t>(now));
}

void Adjust_VideoDQT2(uint32_t length) {
  const int old = Local.Video_Quality2.load();
  const int now = video_dqt_next(old, length, Local.Videonum.load(), Local.Status.load());
  if (now == old) return;
  debug_printf("Adjust Video DQT2: %d To %d, current Video_Length = %x\n", old, now, length);
  Local.Video_Quality2.store(static_cast<uint8_t>(now));
}

bool video_send_round() {
  uint64_t gen;
  {
    std::unique_lock lk(g_mu);
    while (Video_EncodeFlag.load() == 0 && !g_stopping) {
      debug_printf("video send Thread wait ...\n");
      lk.unlock();
      set_video_capture(0);
      // Capture is off: a frame still in the block belongs to the call that ended.
      video_drop_frame();
      lk.lock();
      g_cond.wait(lk, [] { return Video_EncodeFlag.load() != 0 || g_stopping; });
      if (g_stopping) break;
      lk.unlock();
      set_video_capture(1);
      lk.lock();
      debug_printf("video send Thread run ...\n");
    }
    if (g_stopping) return false;
    g_send_seq = g_seq;
    gen = g_start_gen;
    g_in_flight = true;
  }
  // Ends the in-flight mark on every way out of the round.
  struct InFlight {
    ~InFlight() {
      std::lock_guard lk(g_mu);
      g_in_flight = false;
      g_send_done.notify_all();
    }
  };
  std::optional<InFlight> in_flight(std::in_place);
  // Every frame taken goes out once: a round in which no new frame came sends nothing. The
  // frame taken last, sent again, would reach the peers as a new picture although the camera
  // took it earlier: a stalled or failed camera (the service restarting) must not look live.
  // So a new start, too, sends only frames of its own.
  g_main_len = g_reduced_len = 0;
  video_get_frame(g_main.data(), &g_main_len, g_reduced.data(), &g_reduced_len);
  if (g_main_len == 0) return true;
  {
    // Stopped (or started anew) while the frame was being taken: it is not sent.
    std::lock_guard lk(g_mu);
    if (Video_EncodeFlag.load() == 0 || gen != g_start_gen) return true;
  }
  if (g_main_len < kVideoSendMax && g_reduced_len < kVideoSendMax) {
    if (g_send_seq % kAdaptEvery == 0) {
      Adjust_VideoDQT(g_main_len);
      Adjust_VideoDQT2(g_reduced_len);
    }
    if (g_snap_req.exchange(false)) {
      char path[128];
      const int call_id = ConnectStat.Call_Id.load();
      video_snapshot_path(call_id, path, sizeof path);
      // The call record names the snapshot only once its file is really there.
      if (Write_BinaryFile(path, g_main.data(), static_cast<long>(g_main_len), "wb") == 0) {
        ConnectStat.Snap_Size.store(g_main_len);
        ConnectStat.Snap_Flag.store(1);
      } else {
        syslog_printf("snapshot %s not stored\r\n", path);
      }
    }
    Video_DataReady.store(1);
    VideoUdp_Send(g_main.data(), g_main_len, kVideoStreamMain);
    VideoUdp_Send(g_reduced.data(), g_reduced_len, kVideoStreamReduced);
    {
      std::lock_guard lk(g_mu);
      if (gen == g_start_gen) g_seq = static_cast<uint16_t>(g_send_seq + 1);
    }
    in_flight.reset();  // sent: the pause is not part of it
    video_sleep_us(kVideoPauseUs);
    return true;
  }
  if (g_main_len >= kVideoSendMax) {
    Adjust_VideoDQT(g_main_len);
    if (g_reduced_len >= kVideoSendMax) Adjust_VideoDQT2(g_reduced_len);
  } else {
    Adjust_VideoDQT2(g_reduced_len);
  }
  return true;
}

void* VideoSendThread_Fun(void*) {
  thread_info_add_self("video_send");
  while (video_send_round()) {
  }
  return nullptr;
}

void video_send_stop() {
  std::lock_guard lk(g_mu);
  g_stopping = true;
  g_cond.notify_all();
}

void video_send_reset() {
  std::lock_guard lk(g_mu);
  g_stopping = false;
  g_seq = 0;
  g_in_flight = false;
  g_main_len = g_reduced_len = 0;
  Video_EncodeFlag.store(0);
  Video_DataReady.store(0);
  g_snap_req.store(false);
}

uint16_t video_send_sequence() {
  std::lock_guard lk(g_mu);
  return g_seq;
}
