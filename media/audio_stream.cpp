// Call audio: capture and sending to the call's audio peers, and the receive step.
#include "media/audio_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "media/audio_player.h"
#include "media/fm1188_ops.h"
#include "media/media_head.h"
#include "net/talk_supervise.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/watchdog.h"

static_assert(SNDCTL_DSP_SETFRAGMENT == 0xC004500A);
static_assert(SOUND_MIXER_WRITE_PCM == 0xC0044D04);
static_assert(SOUND_MIXER_WRITE_MIC == 0xC0044D07);
static_assert(kAudioDataOffset == kMediaHeadLen + 4);

std::atomic<int> Audio_RecFlag{0};

namespace {

constexpr int kRecFragments = 0x00020008;  // 2 fragments of 256 bytes
// The largest payload one datagram carries: the receive buffer of the peers, in whole
// 64-byte chunks.
constexpr uint32_t kMaxPayload = (kAudioRecvBuf - kAudioDataOffset) / kAudioChunk * kAudioChunk;

// Descriptors of "/dev/dsp1" and "/dev/mixer1" (-1 while closed).
std::atomic<int> g_rdsp{-1};
std::atomic<int> g_rmixer{-1};

// The record mutex and condition of AudioSendThread_Fun. The mutex is never held across the
// blocking microphone read or the sends: a stop (hang-up, hold) takes it between two steps of
// the capture thread and is acted on at once, not after the thread happens to let go.
//
// Under the mutex: the run generation (one more at every start and stop), which the capture
// step compares before and after its read so that samples read across a stop are dropped;
// whether the step is sending (a stop waits for that one batch of sends, so nothing goes out
// once Stop_RecAudio has returned); and the sequence counter's changes.
std::mutex g_rec_mutex;
std::condition_variable g_rec_cond;
uint32_t g_rec_gen = 0;
bool g_rec_sending = false;
std::atomic<uint16_t> g_seq{0};
// The capture ring and its positions belong to the one thread that runs the capture step;
// it starts them afresh when it sees a new run generation.
std::array<uint8_t, kCaptureRingSize> g_cap;
uint32_t g_cap_write = 0;
uint32_t g_cap_read = 0;
uint32_t g_cap_pending = 0;
uint32_t g_cap_gen = 0;
std::atomic<bool> g_dead_reported{false};

std::atomic<uint64_t> g_dropped{0};

void quit_dead_device() { system_quit(kSystemQuitExit); }
std::atomic<void (*)()> g_dead_fn{quit_dead_device};

[[noreturn]] void rec_device_fatal() {
  watchdog_feed();
  system_exit(1);
}

// A dropped datagram is counted; the log gets the first drop and then at most one line a
// second, so a flood of datagrams never turns into a flood of console lines that would hold
// up the receive step.
std::atomic<int64_t> g_last_drop_log_ms{-1000000};

// short_len: the size of a datagram too short to carry audio, or -1 for a stranger's audio.
void log_drop(const uint8_t ip[4], int short_len) {
  const uint64_t count = g_dropped.fetch_add(1) + 1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t ms = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (count != 1 && ms - g_last_drop_log_ms.load() < 1000) return;
  g_last_drop_log_ms.store(ms);
  char who[16];
  std::snprintf(who, sizeof who, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  debug_printf("end---->AudioUdp_Deal->%d\r\n", __LINE__);
  const auto n = static_cast<unsigned long long>(count);
  if (short_len >= 0)
    debug_printf("audio datagram of %d bytes from %s dropped (%llu so far)\r\n", short_len, who, n);
  else
    debug_printf("audio from %s dropped: not the call's peer (%llu so far)\r\n", who, n);
}

// The sender of call audio: the current call's peer, listed in the remote list under the
// address code it writes as the source of its audio, or the cloud relay, which speaks for
// the peer.
bool audio_sender_accepted(const uint8_t src_ip[4], const uint8_t* src_addr) {
  if (std::memcmp(src_ip, Cloud_IP, 4) == 0) return true;
  if (!ConnectStat.Peer_IP.equals(src_ip)) return false;
  for (const REMOTE_T& r : Remote_Snapshot()) {
    if (r.valid == 1 && std::memcmp(r.ip, src_ip, 4) == 0 &&
        std::memcmp(r.addr, src_addr, 6) == 0)
      return true;
  }
  return false;
}

}  // namespace

size_t audio_datagram_build(uint8_t* out, const uint8_t dest[6], uint16_t seq,
                            const uint8_t* samples, uint32_t n) {
  MEDIA_HEAD_T h{};
  std::memcpy(h.public_head, PublicHead, sizeof h.public_head);
  std::memcpy(h.dest_addr, dest, 6);
  {
    auto lk = localcfg_lock();
    std::memcpy(h.src_addr, LocalCfg.Self_Addr.data(), 6);
  }
  h.kind = kMediaKindAudio;
  h.stream_type = 0;
  h.sequence = seq;
  h.length = n;
  h.chunk_count = 1;
  h.chunk_number = 1;
  h.chunk_length = static_cast<uint16_t>(n);
  h.chunk_size = static_cast<uint16_t>(n);
  media_head_encode(h, std::span<uint8_t, kMediaHeadLen>(out, kMediaHeadLen));
  std::memset(out + kMediaHeadLen, 0, kAudioDataOffset - kMediaHeadLen);
  std::memcpy(out + kAudioDataOffset, samples, n);
  return kAudioDataOffset + n;
}

int audio_datagram_payload(const uint8_t* dgram, size_t n, uint32_t* len) {
  MEDIA_HEAD_T h{};
  if (n < kAudioDataOffset || media_head_decode(std::span<const uint8_t>(dgram, n), &h) != 0)
    return -1;
  // The length field is not trusted beyond what arrived.
  const uint32_t arrived = static_cast<uint32_t>(std::min<size_t>(n, kAudioRecvBuf)) -
                           static_cast<uint32_t>(kAudioDataOffset);
  *len = std::min<uint32_t>(h.chunk_length, arrived);
  return 0;
}

int Open_AudioRec_Device() {
  int dsp = board_open("/dev/dsp1", O_RDONLY);
  if (dsp < 0) {
    syslog_printf("[event:%d]open r_dsp failed,reason:%s\r\n", 1, std::strerror(errno));
    rec_device_fatal();
  }
  int arg = kRecFragments;
  if (board_ioctl(dsp, SNDCTL_DSP_SETFRAGMENT, &arg) < 0) {
    syslog_printf("[event:SNDCTL_DSP_SETFRAGMENT] reason:%s\r\n", std::strerror(errno));
    rec_device_fatal();
  }
  int mixer = board_open("/dev/mixer1", O_RDONLY);
  if (mixer < 0) {
    int e = errno;
    board_close(dsp);
    syslog_printf("[event]open r_mixer failed, reason:%s\r\n", std::strerror(e));
    rec_device_fatal();
  }
  arg = AFMT_A_LAW;
  if (board_ioctl(dsp, SNDCTL_DSP_SETFMT, &arg) < 0) {
    syslog_printf("[event]ioctl r_dsp SNDCTL_DSP_SETFMT ,reason%s\r\n", std::strerror(errno));
    rec_device_fatal();
  }
  arg = 8000;
  if (board_ioctl(dsp, SNDCTL_DSP_SPEED, &arg) < 0) {
    syslog_printf("[event]ioctl r_dsp SNDCTL_DSP_SPEED ,reason%s\r\n", std::strerror(errno));
    rec_device_fatal();
  }
  debug_printf("Actual Speed : %d \n", arg);
  arg = 1;
  if (board_ioctl(dsp, SNDCTL_DSP_CHANNELS, &arg) < 0) {
    syslog_printf("[event]ioctl r_dsp SNDCTL_DSP_CHANNELS ,reason%s\r\n", std::strerror(errno));
    rec_device_fatal();
  }
  LocalCfg.Rec_Volume = kRecVolume;
  arg = kRecVolume;
  board_ioctl(mixer, SOUND_MIXER_WRITE_PCM, &arg);
  g_rdsp.store(dsp);
  g_rmixer.store(mixer);
  system_state.audio_in.store(1);
  syslog_printf(">audio record device open OK...\r\n");
  syslog_printf(" r_dsp:%d\r\n", dsp);
  syslog_printf(" r_mixer:%d\r\n", mixer);
  return 0;
}

int Close_AudioRec_Device() {
  std::lock_guard lk(g_rec_mutex);
  int dsp = g_rdsp.load(), mixer = g_rmixer.load();
  if (dsp < 0 || mixer < 0) return -1;
  board_close(dsp);
  board_close(mixer);
  g_rdsp.store(-1);
  g_rmixer.store(-1);
  return 0;
}

int Start_RecAudio(int format, int speed) {
  std::lock_guard lk(g_rec_mutex);
  int dsp = g_rdsp.load();
  if (Audio_RecFlag.load() != 0 || dsp < 0 || g_rmixer.load() < 0) {
    debug_printf(">Start_RecAudio error, because Recording...\n");
    return -1;
  }
  int arg = format;
  if (board_ioctl(dsp, SNDCTL_DSP_SETFMT, &arg) < 0) debug_printf("SNDCTL_DSP_SETFMT\n");
  arg = speed;
  if (board_ioctl(dsp, SNDCTL_DSP_SPEED, &arg) < 0)
    debug_printf("SNDCTL_DSP_SPEED\n");
  else
    debug_printf("Actual Speed : %d \n", arg);
  vp_set_record_preset(1);
  Audio_RecFlag.store(1);
  ++g_rec_gen;  // the capture step starts its ring afresh
  g_seq.store(0);
  g_rec_cond.notify_all();
  return 0;
}

int Stop_RecAudio() {
  std::unique_lock lk(g_rec_mutex);
  Audio_RecFlag.store(0);
  ++g_rec_gen;
  // A batch of sends already under way ends first (non-blocking sends to at most four
  // peers); after that no datagram of this capture goes out.
  g_rec_cond.wait(lk, [] { return !g_rec_sending; });
  vp_set_record_preset(0);
  return 0;
}

int audio_rec_read(void* buffer, size_t n) {
  const int dsp = g_rdsp.load();
  if (dsp < 0) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(board_read_interruptible(dsp, buffer, n));
}

void audio_rec_interrupt() {
  const int dsp = g_rdsp.load();
  if (dsp >= 0) board_read_interrupt(dsp);
}

void CheckAudioSendBuf() {
  uint32_t gen;
  {
    std::lock_guard lk(g_rec_mutex);
    if (Audio_RecFlag.load() == 0) return;
    gen = g_rec_gen;
  }
  if (gen != g_cap_gen) {
    g_cap_gen = gen;
    g_cap_write = g_cap_read = g_cap_pending = 0;
  }
  // The read blocks until the codec has samples (8 ms for 64 bytes): no lock is held.
  const int dsp = g_rdsp.load();
  ssize_t got = dsp >= 0 ? board_read(dsp, g_cap.data() + g_cap_write, kAudioChunk) : -1;
  if (got < 0 && errno == EINTR) return;  // interrupted, not dead: the next step reads again
  if (got <= 0) {
    if (!g_dead_reported.exchange(true)) {
      std::printf("CheckAudioSendBuf read_num=%d,r_dsp=%d\r\n", static_cast<int>(got), dsp);
      syslog_printf("CheckAudioSendBuf read_num=%d,r_dsp=%d\r\n", static_cast<int>(got), dsp);
      g_dead_fn.load()();
    }
    ::usleep(10000);
    return;
  }
  g_cap_write += static_cast<uint32_t>(got);
  if (kCaptureRingSize - g_cap_write < kAudioChunk) {
    const uint32_t unread = g_cap_write - g_cap_read;
    std::memmove(g_cap.data(), g_cap.data() + g_cap_read, unread);
    g_cap_write = unread;
    g_cap_read = 0;
  }
  g_cap_pending = g_cap_write - g_cap_read;
  if (g_cap_pending < kAudioChunk) return;
  const uint32_t n = std::min(g_cap_pending / kAudioChunk * kAudioChunk, kMaxPayload);

  uint16_t seq;
  std::array<REMOTE_T, kRemoteMax> peers;
  {
    std::lock_guard lk(g_rec_mutex);
    // Stopped (or stopped and started again) while the read waited: these samples belong
    // to no running capture.
    if (Audio_RecFlag.load() == 0 || g_rec_gen != gen) return;
    g_rec_sending = true;
    seq = g_seq.load();
    peers = Remote_Snapshot();
  }
  uint8_t dgram[kAudioRecvBuf];
  const uint8_t none[6] = {};
  const size_t len = audio_datagram_build(dgram, none, seq, g_cap.data() + g_cap_read, n);
  const int sock = udp_socket[UDP_SOCK_AUDIO];
  for (const REMOTE_T& r : peers) {
    if (r.valid != 1 || r.audioflag != 1) continue;
    std::memcpy(dgram + 10, r.addr, 6);  // destination: the peer's address code
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kAudioPort);
    std::memcpy(&to.sin_addr, r.ip, 4);
    // Never waits for room in the socket: a stop waits for this loop.
    if (sendto(sock, dgram, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0)
      debug_printf("audio.sendto:%s\r\n", std::strerror(errno));
  }
  g_cap_read += n;
  g_cap_pending -= n;
  {
    std::lock_guard lk(g_rec_mutex);
    g_rec_sending = false;
    if (g_rec_gen == gen) g_seq.store(static_cast<uint16_t>(seq + 1));
  }
  g_rec_cond.notify_all();
}

void AudioUdp_Deal() {
  const int sock = udp_socket[UDP_SOCK_AUDIO];
  pollfd p{sock, POLLIN, 0};
  if (sock < 0 || poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) {
    ::usleep(100);
    return;
  }
  uint8_t buf[kAudioRecvBuf];
  sockaddr_in from{};
  socklen_t fromlen = sizeof from;
  ssize_t n = recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                       &fromlen);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) debug_printf("recvfrom: %s\n", std::strerror(errno));
    return;
  }
  uint8_t src_ip[4];
  std::memcpy(src_ip, &from.sin_addr, 4);
  if (static_cast<size_t>(n) < kAudioDataOffset) {
    // Shorter than the head and its pad: no samples, and no proof of anything.
    log_drop(src_ip, static_cast<int>(n));
    return;
  }
  if (!audio_sender_accepted(src_ip, buf + 16)) {
    log_drop(src_ip, -1);
    return;
  }
  // Audio from the peer proves it alive.
  Hand_Reset();
  uint32_t take = 0;
  audio_datagram_payload(buf, static_cast<size_t>(n), &take);
  // Played only while the call audio streams: between talks, and under a prompt or a key
  // tone, the datagram only proves the peer alive.
  if (AUDIO_PLAYER_T* player = g_audio_player.load())
    audio_player_write_stream(player, buf + kAudioDataOffset, static_cast<int>(take));
}

int Set_RecMixerVol(uint16_t volume) {
  int mixer = g_rmixer.load();
  if (mixer < 0) return -1;
  int v = volume;
  return board_ioctl(mixer, SOUND_MIXER_WRITE_PCM, &v) < 0 ? -1 : 0;
}

int Set_MicVol(uint16_t volume) {
  std::lock_guard lk(g_rec_mutex);
  int dsp = g_rdsp.load(), mixer = g_rmixer.load();
  if (dsp < 0 || mixer < 0) return -1;
  int v = volume;
  if (board_ioctl(mixer, SOUND_MIXER_WRITE_MIC, &v) < 0) return -1;
  debug_printf("Set MicVol %x\r\n", volume);
  return 0;
}

void* AudioSendThread_Fun(void*) {
  thread_info_add_self("audio_send");
  while (!audio_threads_stopping()) {
    {
      std::unique_lock lk(g_rec_mutex);
      g_rec_cond.wait(lk, [] { return Audio_RecFlag.load() != 0 || audio_threads_stopping(); });
      if (audio_threads_stopping()) break;
    }
    CheckAudioSendBuf();
  }
  return nullptr;
}

void audio_stream_wake() {
  std::lock_guard lk(g_rec_mutex);
  g_rec_cond.notify_all();
}

uint16_t audio_send_sequence() { return g_seq.load(); }

void audio_stream_set_dead_device_fn(void (*fn)()) {
  g_dead_fn.store(fn ? fn : quit_dead_device);
  g_dead_reported.store(false);
}

uint64_t audio_recv_dropped() { return g_dropped.load(); }
