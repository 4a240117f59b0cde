// The audio player: its ring, its modes, the playback step and the playback device.
#include "media/audio_player.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "board/board.h"
#include "media/audio_stream.h"
#include "media/fm1188_ops.h"
#include "net/talkback.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

// The request numbers of the station's codec driver, as the OSS header defines them.
static_assert(SNDCTL_DSP_SETFRAGMENT == 0xC004500A);
static_assert(SOUND_MIXER_WRITE_PCM == 0xC0044D04);
static_assert(SNDCTL_DSP_CHANNELS == 0xC0045006);
static_assert(SNDCTL_DSP_GETBLKSIZE == 0xC0045004);
static_assert(SNDCTL_DSP_SETFMT == 0xC0045005);
static_assert(SNDCTL_DSP_SPEED == 0xC0045002);
static_assert(SNDCTL_DSP_SYNC == 0x5001);
static_assert(AFMT_A_LAW == 2);

static_assert(kAudioRingSize % kAudioBlock == 0, "stream blocks never cross the ring's end");

std::atomic<AUDIO_PLAYER_T*> g_audio_player{nullptr};
std::atomic<int> Audio_PlayFlag{0};
std::atomic<int> Audio_StreamFlag{0};

namespace {

constexpr int kPlayFragments = 0x00020009;  // 2 fragments of 512 bytes
constexpr int kPlayMixerVolume = 0x4B4B;
constexpr uint32_t kMuteDelayTicks = 2;     // 200 ms after the device closed
constexpr unsigned kWriteFailPauseUs = 64000;  // one 512-byte block of sound

// Descriptors of "/dev/dsp" and "/dev/mixer", -1 while closed. Written by whoever opens or
// closes the device (under the player lock or from the player thread), read by the
// playback step under the player lock.
std::atomic<int> g_dsp{-1};
std::atomic<int> g_mixer{-1};

std::atomic<int> g_mute_timer{-1};

std::atomic<bool> g_stopping{false};

void real_sleep(unsigned us) { ::usleep(us); }
std::atomic<void (*)(unsigned)> g_sleep{real_sleep};
void pause_us(unsigned us) { g_sleep.load()(us); }

// The stream-receive mutex and condition of AudioPlayThread_Fun.
std::recursive_mutex g_stream_mutex;
std::condition_variable_any g_stream_cond;

const char* mode_name(uint32_t mode) {
  switch (mode) {
    case APM_IDLE:
      return "APM_IDLE";
    case APM_ONESHOT:
      return "APM_ONESHOT";
    case APM_LOOP:
      return "APM_LOOP";
    case APM_STREAM:
      return "APM_STREAM";
    default:
      return "APM_?";
  }
}

void ring_reset(audio_ring* ring) {
  std::lock_guard lk(ring->mutex);
  ring->write = 0;
  ring->read = 0;
}

// Orders the delayed mute against a new sound's unmute: the timer thread may already have
// taken the mute's expiry when Start_PlayAudio cancels it, and a mute that ran after the
// unmute would silence the new sound. Held only for the amplifier switch, which does not wait.
std::mutex g_mute_mu;

void T_SpeakerMute() {
  std::lock_guard lk(g_mute_mu);
  if (g_mute_timer.exchange(-1) < 0) return;  // cancelled by a new sound meanwhile
  vp_speaker_mute(1);
}

void cancel_mute_timer() {
  int id = g_mute_timer.exchange(-1);
  if (id >= 0) Destroy_Timer(id);
}

// Gain preset of the voice processor for a mixer volume; -1 leaves it as it is.
int talk_gain_preset(uint16_t v) {
  switch (v) {
    case 0x6060:
      return 4;
    case 0x6464:
      return 5;
    case 0x5A5A:
      return 3;
    default:
      return -1;
  }
}

int ring_gain_preset(uint16_t v) {
  switch (v) {
    case 0x5050:
      return 1;
    case 0x5A5A:
      return 2;
    case 0x3C3C:
      return 0;
    default:
      return -1;
  }
}

// Starting a sound once the start rules allowed it.
// `volume` is the mixer volume of the mode (the talk volume for the stream, the ring volume
// for a file), read before the player's locks are taken.
void player_begin(AUDIO_PLAYER_T* p, const char* file, uint32_t mode, uint16_t volume) {
  // The stream's ring is emptied before the device opens (which lets the receive step write
  // the peer's datagrams) and before the stream mode shows to the playback step: emptied
  // after that, it would throw away datagrams already written, or a block already played,
  // and the peer's voice would play with a jump at the start of every talk.
  if (mode == APM_STREAM) {
    p->ring.reset(&p->ring);
  } else {
    // A file is loaded before its mode shows, under the ring lock: a playback step of the
    // sound before, still under way with that sound's mode, ends before the load and cannot
    // play the old bytes into the new sound's device, or end the new sound with its own
    // end of file (the new sound was then never played).
    std::lock_guard lk(p->ring.mutex);
    // A longer file plays its first 262144 bytes; a missing one loads nothing.
    long n = file ? read_file(file, p->ring.data->data(), kAudioRingSize) : 0;
    if (n < 0) n = 0;
    // A file that fills the ring leaves the write position at 262144, one past the last
    // byte: the step plays up to the ring's end, where a one-shot is over.
    p->ring.write = static_cast<uint32_t>(n);
    p->ring.read = 0;
  }
  {
    std::lock_guard lk(p->lock);
    Start_PlayAudio();
    p->mode.store(mode);
  }
  Set_SpkVol(volume);
  const int preset = mode == APM_STREAM ? talk_gain_preset(volume) : ring_gain_preset(volume);
  if (preset >= 0) vp_set_gain_preset(preset);
  {
    std::lock_guard lk(p->lock);
    ++p->wake_gen;
  }
  p->cond.notify_all();
}

// Writes len bytes from the ring's read position to the device (caller holds both locks).
ssize_t dsp_write(const uint8_t* data, uint32_t len) {
  int fd = g_dsp.load();
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return board_write(fd, data, len);
}

}  // namespace

uint32_t audio_ring_level(const audio_ring* ring) {
  return ring->write >= ring->read ? ring->write - ring->read
                                   : ring->write + kAudioRingSize - ring->read;
}

AUDIO_PLAYER_T* audio_player_new() {
  auto* p = new AUDIO_PLAYER_T;
  p->ring.data = std::make_unique<std::array<uint8_t, kAudioRingSize>>();
  p->ring.reset = ring_reset;
  p->audio_player_start = audio_player_start;
  p->audio_player_stop = audio_player_stop;
  p->audio_player_run = audio_player_run;
  p->audio_player_write = audio_player_write;
  return p;
}

void audio_player_delete(AUDIO_PLAYER_T* player) { delete player; }

namespace {

// The player's stop (caller holds the start lock).
void player_stop_locked(AUDIO_PLAYER_T* p) {
  {
    std::lock_guard lk(p->lock);
    p->mode.store(APM_IDLE);
    Stop_PlayAudio();
  }
  p->ring.reset(&p->ring);
  debug_printf("audio player stop\n");
}

}  // namespace

int audio_player_start(AUDIO_PLAYER_T* p, const char* file, uint32_t mode) {
  // The volume is a setting that other threads change and save: read under the record lock,
  // before and never inside the player's own locks.
  const uint16_t volume = mode == APM_STREAM ? localcfg_get(&LocalCfg_T::Spk_TalkVolume)
                                             : localcfg_get(&LocalCfg_T::Spk_RingVolume);
  std::lock_guard start(p->start_lock);
  const uint32_t cur = p->mode.load();
  debug_printf("current mode = %s\n", mode_name(cur));
  debug_printf("new mode = %s\n", mode_name(mode));
  if (cur == APM_STREAM) {
    debug_printf("WavFile Play erro: Audio Stream is Playing...will NOT start\n");
    return -1;
  }
  if (cur == APM_IDLE) {
    player_begin(p, file, mode, volume);
    return 0;
  }
  if (mode == APM_STREAM) {
    debug_printf(">start stream... will stop current play...\r\n");
  } else {
    const uint16_t st = Local.Status.load();
    if (st == STA_WAITCALLREPLY || st == STA_WAITPICKASK) {
      // The station rings a callee: the ring-back tone goes on.
      debug_printf(">Ringing... will NOT play wav!\r\n");
      return -1;
    }
    debug_printf(">will stop current play...\r\n");
  }
  player_stop_locked(p);
  player_begin(p, file, mode, volume);
  return -1;
}

int audio_player_stop(AUDIO_PLAYER_T* p) {
  std::lock_guard start(p->start_lock);
  player_stop_locked(p);
  return 0;
}

namespace {

// Appends n bytes at the ring's write position (caller holds the ring mutex).
void ring_append(AUDIO_PLAYER_T* p, const uint8_t* bytes, int n) {
  auto& data = *p->ring.data;
  uint32_t w = p->ring.write;
  // The writer never checks the reader: more than the free space overwrites unread bytes.
  for (int done = 0; done < n;) {
    uint32_t chunk = std::min<uint32_t>(kAudioRingSize - w, static_cast<uint32_t>(n - done));
    std::memcpy(data.data() + w, bytes + done, chunk);
    done += static_cast<int>(chunk);
    w = (w + chunk) % kAudioRingSize;
  }
  p->ring.write = w;
}

}  // namespace

int audio_player_write(AUDIO_PLAYER_T* p, int flags, const uint8_t* bytes, int n) {
  if (n <= 0 || bytes == nullptr) return 0;
  std::lock_guard lk(p->ring.mutex);
  ring_append(p, bytes, n);
  return 0;
}

int audio_player_write_stream(AUDIO_PLAYER_T* p, const uint8_t* bytes, int n) {
  if (n <= 0 || bytes == nullptr) return 0;
  // The mode is read under the ring mutex: a file is loaded under it before its mode shows,
  // and a stop leaves the stream mode before it empties the ring, so no received byte lands
  // in a prompt's ring, before or after the prompt.
  std::lock_guard lk(p->ring.mutex);
  if (p->mode.load() != APM_STREAM) return -1;
  ring_append(p, bytes, n);
  return 0;
}

int audio_player_run(AUDIO_PLAYER_T* p) {
  std::unique_lock ring_lk(p->ring.mutex);
  const uint32_t mode = p->mode.load();
  if (mode == APM_IDLE) return -1;
  const uint32_t level = audio_ring_level(&p->ring);
  if (level == 0) {
    ring_lk.unlock();
    if (mode == APM_STREAM) {
      pause_us(200);
      return 0;
    }
    return -1;
  }
  auto& data = *p->ring.data;

  if (mode == APM_STREAM) {
    // The stream plays whole 512-byte blocks only (64 ms of sound).
    if (level < kAudioBlock) {
      ring_lk.unlock();
      pause_us(100);
      return 0;
    }
    std::unique_lock lk(p->lock);
    if (audio_play_free_space() < static_cast<int>(kAudioBlock)) {
      lk.unlock();
      ring_lk.unlock();
      pause_us(100);
      return 0;
    }
    // The read position moves in whole blocks from 0, and the ring is a multiple of the
    // block: a block never crosses the ring's end.
    const uint32_t r = p->ring.read;
    const uint8_t* block = data.data() + r;
    ssize_t w = dsp_write(block, kAudioBlock);
    if (w < 0) {
      debug_printf("write error1\n");
      debug_printf("p_dsp=%d,buf=0x%x,len=%d\r\n", g_dsp.load(),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), kAudioBlock);
    } else if (w != static_cast<ssize_t>(kAudioBlock)) {
      debug_printf("!!!!!!!!!!!write_num=%d\r\n", static_cast<int>(w));
    }
    p->ring.read = (r + kAudioBlock) % kAudioRingSize;
    return 0;
  }

  // A file (once or in a loop).
  const uint32_t len = level >= kAudioBlock ? kAudioBlock : level;
  std::unique_lock lk(p->lock);
  if (audio_play_free_space() < static_cast<int>(len)) {
    lk.unlock();
    ring_lk.unlock();
    pause_us(100);
    return 0;
  }
  const uint32_t r = p->ring.read;
  const uint32_t first = std::min(len, kAudioRingSize - r);
  uint8_t block[kAudioBlock];
  std::memcpy(block, data.data() + r, first);
  std::memcpy(block + first, data.data(), len - first);
  if (dsp_write(block, len) < 0) {
    if (len == kAudioBlock) {
      debug_printf("write erorr 3---->\r\n");
      debug_printf("p_dsp=%d,buf=0x%x,len=%d,(line:%d)\r\n", g_dsp.load(),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), len, __LINE__);
    } else {
      debug_printf("write error 2\n");
      debug_printf("p_dsp=%d,buf=0x%x,len=%d,(LINE:%d)\r\n", g_dsp.load(),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)), len, __LINE__);
    }
    // The block stays unplayed and the step is called again at once: a device that keeps
    // refusing would have the player thread spin on it. One block's time before the retry.
    lk.unlock();
    ring_lk.unlock();
    pause_us(kWriteFailPauseUs);
    return 0;
  }
  const uint32_t next = r + len;
  if (len == kAudioBlock && next >= kAudioRingSize) {
    // The end of the ring: a one-shot is over (the device stays open until the next stop).
    p->ring.read = 0;
    if (mode == APM_ONESHOT) p->mode.store(APM_IDLE);
    return 0;
  }
  p->ring.read = next % kAudioRingSize;
  if (len == kAudioBlock && p->ring.read != p->ring.write) return 0;

  // End of file.
  if (mode == APM_ONESHOT) {
    p->mode.store(APM_IDLE);
    pause_us(1000);
    Stop_PlayAudio();
  } else {
    // Each turn of a loop drains, closes and reopens the device.
    pause_us(500);
    Stop_PlayAudio();
    pause_us(500);
    Start_PlayAudio();
  }
  p->ring.read = 0;  // a looping file starts again from its first byte
  return 0;
}

// ---- the playback device -------------------------------------------------------------------

int Open_AudioPlay_Device() {
  int dsp = g_dsp.load(), mixer = g_mixer.load();
  if (dsp >= 1 || mixer >= 1) {
    debug_printf(">Open_AudioPlay_Device....(WARNING:dsp=%d,mixer=%d)\r\n", dsp, mixer);
    return -1;
  }
  dsp = board_open("/dev/dsp", O_WRONLY);
  if (dsp < 0) {
    debug_printf("Open dsp error\n");
    return -1;
  }
  int arg = kPlayFragments;
  board_ioctl(dsp, SNDCTL_DSP_SETFRAGMENT, &arg);
  mixer = board_open("/dev/mixer", O_WRONLY);
  if (mixer < 0) {
    debug_printf("Open mixer error\n");
    board_close(dsp);
    return -1;
  }
  struct Req {
    int fd;
    unsigned long request;
    int value;
    const char* name;
  };
  const Req reqs[] = {
      {mixer, SOUND_MIXER_WRITE_PCM, kPlayMixerVolume, "SOUND_MIXER_PCM"},
      {dsp, SNDCTL_DSP_CHANNELS, 1, "SNDCTL_DSP_CHANNELS"},
      {dsp, SNDCTL_DSP_GETBLKSIZE, 0, "SNDCTL_DSP_GETBLKSIZE"},
      {dsp, SNDCTL_DSP_SETFMT, AFMT_A_LAW, "SNDCTL_DSP_SETFMT"},
      {dsp, SNDCTL_DSP_SPEED, 8000, "SNDCTL_DSP_SPEED"},
  };
  for (const Req& r : reqs) {
    int v = r.value;
    if (board_ioctl(r.fd, r.request, &v) < 0) debug_printf("%s\n", r.name);
  }
  if (board_ioctl(dsp, SNDCTL_DSP_SYNC, nullptr) < 0) debug_printf("SNDCTL_DSP_SYNC\n");
  g_dsp.store(dsp);
  g_mixer.store(mixer);
  debug_printf(">Open_AudioPlay_Device....OK(dsp=%d,mixer=%d)\r\n", dsp, mixer);
  return 0;
}

int Close_AudioPlay_Device() {
  int dsp = g_dsp.load(), mixer = g_mixer.load();
  if (dsp < 0 || mixer < 0) {
    debug_printf(">Close_AudioPlay_Device....(ERROR!!!!)\r\n");
    return -1;
  }
  // Closing drains what was written.
  if (board_ioctl(dsp, SNDCTL_DSP_SYNC, nullptr) < 0) debug_printf("SNDCTL_DSP_SYNC\n");
  board_close(dsp);
  board_close(mixer);
  g_dsp.store(-1);
  g_mixer.store(-1);
  return 0;
}

int Start_PlayAudio() {
  if (Audio_PlayFlag.load() != 0) {
    debug_printf("Start_PlayAudio erro,playing...\n");
    return -1;
  }
  if (Open_AudioPlay_Device() != 0) debug_printf("Open_AudioPlay_Device erro\r\n");
  Audio_PlayFlag.store(1);
  std::lock_guard lk(g_mute_mu);
  cancel_mute_timer();
  vp_speaker_mute(0);
  return 0;
}

int Stop_PlayAudio() {
  {
    // Under the mute lock, so the expiry never runs before its id is known.
    std::lock_guard lk(g_mute_mu);
    cancel_mute_timer();
    // The amplifier goes off a little after the device closed, so a sound that follows at
    // once (a loop turn, a key tone after a key tone) never clicks it off and on.
    int id = Create_Timer(kMuteDelayTicks, T_SpeakerMute, 1);
    if (id >= 0 && StartTimer(id) == 0) {
      g_mute_timer.store(id);
    } else {
      if (id >= 0) Destroy_Timer(id);
      vp_speaker_mute(1);  // no timer to wait with: off at once
    }
  }
  Close_AudioPlay_Device();
  Audio_PlayFlag.store(0);
  return 0;
}

int audio_play_free_space() {
  int fd = g_dsp.load();
  if (fd < 0) {
    debug_printf("<pDSP closed!>\n");
    return 0;
  }
  // poll, not select: the descriptor may lie above FD_SETSIZE in a process with many open.
  pollfd p{fd, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0 || !(p.revents & POLLOUT)) return 0;
  audio_buf_info info{};
  if (board_ioctl(fd, SNDCTL_DSP_GETOSPACE, &info) < 0) return 0;
  return info.bytes;
}

int Set_SpkVol(uint16_t volume) {
  if (vp_volume_ctrl() == 1) return 0;  // the voice processor sets the loudness
  AUDIO_PLAYER_T* p = g_audio_player.load();
  std::unique_lock<std::mutex> lk;
  if (p) lk = std::unique_lock(p->lock);
  int dsp = g_dsp.load(), mixer = g_mixer.load();
  if (dsp < 0 || mixer < 0) return 0;
  int v = volume;
  if (board_ioctl(mixer, SOUND_MIXER_WRITE_PCM, &v) < 0)
    debug_printf("Set SpKVol %x failed: %s\r\n", volume, std::strerror(errno));
  else
    debug_printf("Set SpKVol %x\r\n", volume);
  return 0;
}

int audio_play_dsp_fd() { return g_dsp.load(); }
int audio_play_mixer_fd() { return g_mixer.load(); }

// ---- public operations -------------------------------------------------------------------

int Start_PlayAudioFile(const char* file, int mode, int channels, int rate) {
  AUDIO_PLAYER_T* p = g_audio_player.load();
  if (p == nullptr) {
    debug_printf("audio player not running, %s not played\n", file ? file : "");
    return -1;
  }
  return p->audio_player_start(p, file, static_cast<uint32_t>(mode) + 1);
}

int Stop_PlayAudioFile() {
  AUDIO_PLAYER_T* p = g_audio_player.load();
  return p ? p->audio_player_stop(p) : -1;
}

int Start_PlayAudioStream() {
  std::lock_guard lk(g_stream_mutex);
  if (Audio_StreamFlag.load() != 0) return 0;
  AUDIO_PLAYER_T* p = g_audio_player.load();
  if (p == nullptr) return -1;
  Audio_StreamFlag.store(1);
  p->audio_player_start(p, nullptr, APM_STREAM);
  g_stream_cond.notify_all();
  return 0;
}

int Stop_PlayAudioStream() {
  AUDIO_PLAYER_T* p = g_audio_player.load();
  if (p) p->audio_player_stop(p);
  Audio_StreamFlag.store(0);
  if (Local.Status.load() != STA_MONITORSTAT) Start_PlayAudioFile(kDenyFile, 0, 2, 8000);
  return 0;
}

// ---- threads ----------------------------------------------------------------------------------

void* thread_audio_player(void*) {
  debug_printf(">------------thread_audio_player...\r\n");
  AUDIO_PLAYER_T* p = audio_player_new();
  g_audio_player.store(p);
  uint64_t seen = 0;
  while (!g_stopping.load()) {
    {
      // Every start is counted, so a start signalled while the thread was still busy with
      // the previous sound is not lost.
      std::unique_lock lk(p->lock);
      p->cond.wait(lk, [&] { return p->wake_gen != seen || g_stopping.load(); });
      seen = p->wake_gen;
    }
    while (!g_stopping.load() && p->audio_player_run(p) == 0) {
    }
  }
  return nullptr;
}

void* AudioPlayThread_Fun(void*) {
  thread_info_add_self("audio_play");
  while (!g_stopping.load()) {
    {
      std::unique_lock lk(g_stream_mutex);
      g_stream_cond.wait(lk, [] { return Audio_PlayFlag.load() != 0 || g_stopping.load(); });
      if (g_stopping.load()) break;
    }
    // The receive step polls and sleeps: the stream-receive mutex is not held across it, so
    // a stream start at pick-up never waits for this loop to let go.
    AudioUdp_Deal();
  }
  return nullptr;
}

void Audio_Init() {
  syslog_printf(">Audio Init...\n");
  Open_AudioRec_Device();
  if (vp_init() != 0) debug_printf("voice processor not initialised\n");
  Audio_StreamFlag.store(0);
  Audio_PlayFlag.store(0);
  Audio_RecFlag.store(0);
  pthread_t tid;
  if (pthread_create(&tid, nullptr, thread_audio_player, nullptr) != 0) {
    syslog_printf("thread_audio_player creation failed!\n");
    return;
  }
  pthread_detach(tid);
}

void audio_player_set_sleep(void (*sleep_us)(unsigned)) {
  g_sleep.store(sleep_us ? sleep_us : real_sleep);
}

void audio_threads_stop() {
  g_stopping.store(true);
  if (AUDIO_PLAYER_T* p = g_audio_player.load()) {
    std::lock_guard lk(p->lock);
    p->cond.notify_all();
  }
  {
    std::lock_guard lk(g_stream_mutex);
    g_stream_cond.notify_all();
  }
  audio_stream_wake();
}

bool audio_threads_stopping() { return g_stopping.load(); }

void audio_threads_reset() { g_stopping.store(false); }
