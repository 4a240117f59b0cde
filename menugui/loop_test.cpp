// The audio loop test: recorder and player threads of the service, talk-tone and test-mode
// screens.
#include "menugui/loop_test.h"

#include <sys/soundcard.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "board/board.h"
#include "gui/lcd.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/fm1188_ops.h"
#include "media/spectrum_view.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/startup.h"

namespace {

struct Variant {
  uint32_t buffer;
  uint32_t record;  // 0: until stopped, into the buffer's start
  uint32_t play;    // 0: never
  bool chain_play;  // the recording's end starts the playback
};
constexpr Variant kVariants[] = {
    {48000, 0, 0, false},        // service screen: live microphone view
    {48000, 40000, 40000, false},  // talk-tone test: 5 s each way
    {81024, 80000, 80000, true},   // test mode: 10 s, played back at once
};

std::atomic<void (*)(int)> g_fatal{nullptr};
std::atomic<bool> g_thread_fail{false};

const Variant* variant_of(int v) {
  return (v >= 0 && v < static_cast<int>(std::size(kVariants))) ? &kVariants[v] : nullptr;
}

void phase(TTT_T* me, int p) {
  if (me->on_phase) me->on_phase(me, p);
}

// One frame of the view from a block in the buffer. The back buffer is shared with the
// window thread (a message box may come up meanwhile), so the frame is drawn under its lock.
void draw_block(const uint8_t* block) {
  std::lock_guard draw(lcd_draw_lock());
  Alaw_Decode_Block(block, kSpectrumPoints);
  Spectrum_Draw();
}

// Fills n bytes from the microphone: 0, or -1 with errno on a failed read; 1 when a stop
// came while an interrupted read waited.
int read_block(TTT_T* me, uint8_t* dst, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const int r = audio_rec_read(dst + got, n - got);
    if (r < 0 && errno == EINTR) {
      if (me->stop.load() != 0) return 1;
      continue;
    }
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return -1;
    }
    got += static_cast<uint32_t>(r);
  }
  return 0;
}

int write_block(int fd, const uint8_t* src, uint32_t n) {
  uint32_t put = 0;
  while (put < n) {
    const ssize_t w = board_write(fd, src + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    put += static_cast<uint32_t>(w);
  }
  return 0;
}

void set_idle(TTT_T* me) {
  std::lock_guard lk(me->lock);
  me->state = TTT_IDLE;
}

// The playback half; the caller has set the state to playing.
void play_body(TTT_T* me) {
  const Variant& v = kVariants[me->variant];
  Fft_Init();
  Spectrum_Init();
  // Only a device this thread opened is written and closed: when the audio player holds it,
  // the test plays nothing rather than write into (and close) the player's descriptor.
  const bool own = Open_AudioPlay_Device() == 0;
  const int fd = own ? audio_play_dsp_fd() : -1;
  if (!own) debug_printf("Open_AudioPlay_Device erro\r\n");
  if (fd >= 0) {
    int arg = AFMT_A_LAW;
    board_ioctl(fd, SNDCTL_DSP_SETFMT, &arg);
    arg = 8000;
    board_ioctl(fd, SNDCTL_DSP_SPEED, &arg);
  }
  vp_speaker_mute(0);
  Set_SpkVol(me->spk_volume);
  switch (me->spk_volume) {
    case 0x6060: vp_set_gain_preset(4); break;
    case 0x6464: vp_set_gain_preset(5); break;
    case 0x5A5A: vp_set_gain_preset(3); break;
    default: break;
  }
  uint32_t off = 0;
  while (fd >= 0 && off < v.play) {
    if (me->stop.exchange(0) != 0) break;
    const uint32_t n = std::min(kTttBlock, v.play - off);
    if (write_block(fd, me->buf + off, n) != 0) {
      std::printf("write\r\n");
      break;
    }
    draw_block(me->buf + off);
    off += n;
  }
  vp_speaker_mute(1);
  if (own) Close_AudioPlay_Device();
  phase(me, TTT_PLAY_END);
  set_idle(me);
}

void record_body(TTT_T* me) {
  const Variant& v = kVariants[me->variant];
  const bool service = me->variant == TTT_SERVICE;
  Fft_Init();
  Spectrum_Init();
  vp_set_record_preset(1);
  uint32_t off = 0;
  bool stopped = false, failed = false;
  while (v.record == 0 || off < v.record) {
    if (me->stop.exchange(0) != 0) {
      if (service) debug_printf("stop key!\r\n");
      stopped = true;
      break;
    }
    // The live view keeps only the latest block.
    const uint32_t n = v.record == 0 ? kTttBlock : std::min(kTttBlock, v.record - off);
    uint8_t* dst = me->buf + (service ? 0 : off);
    const int r = read_block(me, dst, n);
    if (r == 1) {
      me->stop.store(0);
      stopped = true;
      break;
    }
    if (r < 0) {
      const int e = errno;
      debug_printf("record done!\r\n");
      if (me->variant != TTT_TEST_MODE) syslog_printf("talktone_error:%d\r\n", e);
      failed = true;
      break;
    }
    draw_block(dst);
    if (!service) off += n;
  }
  vp_set_record_preset(0);
  if (failed) {
    // A station whose microphone died cannot talk: it ends in order and is started again.
    void (*fatal)(int) = g_fatal.load();
    (fatal ? fatal : system_quit)(kSystemQuitExit);
  }
  if (v.chain_play && !stopped && !failed) {
    {
      std::lock_guard lk(me->lock);
      me->state = TTT_PLAYING;
    }
    phase(me, TTT_PLAY_START);
    play_body(me);
    return;
  }
  // Test mode stopped during the recording: straight to its end text, no playback.
  phase(me, v.chain_play ? TTT_PLAY_END : TTT_RECORD_END);
  set_idle(me);
}

int start(TTT_T* me, int new_state) {
  if (me == nullptr || me->buf == nullptr) return -1;
  const Variant& v = kVariants[me->variant];
  if (new_state == TTT_PLAYING && v.play == 0) return -1;
  std::thread old;
  {
    std::lock_guard lk(me->lock);
    if (me->state != TTT_IDLE) {
      if (me->variant == TTT_SERVICE && new_state == TTT_RECORDING) {
        me->stop.store(1);
        debug_printf("sys_ttt is not IDLE... will stop it!\r\n");
      }
      return -1;
    }
    // Taken before the thread starts, so that no second start slips in.
    me->state = new_state;
    old = std::move(me->thread);
  }
  // The previous thread published idle as its last step: this join returns at once.
  if (old.joinable()) old.join();
  me->stop.store(0);
  // Taken here for the player thread (test mode plays from the recorder's thread).
  me->spk_volume = localcfg_get(&LocalCfg_T::Spk_TalkVolume);
  void (*body)(TTT_T*) = new_state == TTT_PLAYING ? audio_player : audio_recorder;
  {
    // The new thread waits at the gate until the start text is up, so that none of its
    // frames or its end text comes first; a thread that cannot be made shows no start text
    // and leaves the last action as it was.
    std::lock_guard lk(me->lock);
    me->gate_open = false;
    try {
      if (g_thread_fail.load())
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      me->thread = std::thread([me, body] {
        {
          std::unique_lock gate(me->lock);
          me->gate.wait(gate, [me] { return me->gate_open; });
        }
        body(me);
      });
    } catch (const std::system_error&) {
      std::printf("audio creation failed!\r\n");
      me->state = TTT_IDLE;
      me->gate_open = true;
      return -1;
    }
  }
  me->last_action = new_state == TTT_PLAYING ? 1 : 0;
  phase(me, new_state == TTT_PLAYING ? TTT_PLAY_START : TTT_RECORD_START);
  {
    std::lock_guard lk(me->lock);
    me->gate_open = true;
  }
  me->gate.notify_all();
  return 0;
}

}  // namespace

uint32_t ttt_record_length(int variant) {
  const Variant* v = variant_of(variant);
  return v ? v->record : 0;
}
uint32_t ttt_play_length(int variant) {
  const Variant* v = variant_of(variant);
  return v ? v->play : 0;
}

TTT_T* ttt_new(int variant) {
  const Variant* v = variant_of(variant);
  if (v == nullptr) return nullptr;
  const char* fail = variant == TTT_SERVICE ? "no mem!!!!!sys_ttt_init\r\n" : "no mem!!!!!ttt_init\r\n";
  auto* me = new (std::nothrow) TTT_T;
  if (me == nullptr) {
    debug_printf("%s", fail);
    return nullptr;
  }
  me->variant = variant;
  me->buf_size = v->buffer;
  me->state = TTT_IDLE;
  me->record = variant == TTT_SERVICE ? sys_ttt_record : ttt_record;
  me->play = variant == TTT_SERVICE ? sys_ttt_play : ttt_play;
  me->buf = static_cast<uint8_t*>(mem_new("ttt buf", v->buffer));
  if (me->buf == nullptr) {
    debug_printf("me->buf : NULL!!!\r\n");
    delete me;
    return nullptr;
  }
  std::memset(me->buf, 0, v->buffer);
  return me;
}

void ttt_delete(TTT_T* me) {
  if (me == nullptr) return;
  std::thread t;
  bool recording = false;
  {
    std::lock_guard lk(me->lock);
    if (me->state != TTT_IDLE) me->stop.store(1);
    recording = me->state == TTT_RECORDING;
    t = std::move(me->thread);
  }
  // A recorder sees the stop after its read: a microphone that delivers nothing must not
  // keep the screen that leaves waiting in the join.
  if (recording) audio_rec_interrupt();
  if (t.joinable()) t.join();
  mem_free(me->buf);
  delete me;
}

int ttt_state(TTT_T* me) {
  if (me == nullptr) return TTT_IDLE;
  std::lock_guard lk(me->lock);
  return me->state;
}

int ttt_record(TTT_T* me) { return start(me, TTT_RECORDING); }
int ttt_play(TTT_T* me) { return start(me, TTT_PLAYING); }
int sys_ttt_record(TTT_T* me) { return start(me, TTT_RECORDING); }
int sys_ttt_play(TTT_T* me) { return start(me, TTT_PLAYING); }

void audio_recorder(TTT_T* me) { record_body(me); }
void audio_player(TTT_T* me) { play_body(me); }
void sys_audio_recorder(TTT_T* me) { record_body(me); }
void sys_audio_player(TTT_T* me) { play_body(me); }

void ttt_set_fatal_fn(void (*fn)(int kind)) { g_fatal.store(fn); }
void ttt_set_thread_fail(bool fail) { g_thread_fail.store(fail); }
