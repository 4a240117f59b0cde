// The production test's audio loop.
#include "media/prodtest_audio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/fm1188_ops.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/startup.h"

namespace {

// What an unrecorded part of the buffer plays: A-law silence, not whatever the heap held.
constexpr uint8_t kSilence = 0xD5;

// Fills the buffer from the microphone. Only bytes that arrived move the write position:
// a failed read never steps it back before the buffer's start. true when 40000 bytes came.
bool record(uint8_t* buf) {
  uint32_t got = 0;
  int failed = 0;  // the sum of the failed reads' results
  while (got < kProdAudioLength) {
    const uint32_t want = std::min(kProdAudioBlock, kProdAudioBuffer - got);
    const int r = audio_rec_read(buf + got, want);
    if (r > 0) {
      got += static_cast<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(r), want));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;  // a signal, not a dead microphone
    // A read that gives nothing would otherwise spin here for ever.
    failed -= 1;
    if (failed < kProdAudioGiveUp) return false;
  }
  return true;
}

// Writes 40000 bytes and more, in whole blocks. A refused block is reported and skipped:
// the playback goes on and still ends. true when every block was played.
bool play(int fd, const uint8_t* buf) {
  uint32_t put = 0;
  bool whole = true;
  while (put < kProdAudioLength) {
    const ssize_t w = board_write(fd, buf + put, kProdAudioBlock);
    if (w > 0) {
      put += static_cast<uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    std::printf("write: %s\r\n", std::strerror(w < 0 ? errno : EIO));
    put += kProdAudioBlock;
    whole = false;
  }
  return whole;
}

}  // namespace

int prodtest_audio_loop() {
  auto* buf = static_cast<uint8_t*>(mem_new("prodtest audio buf", kProdAudioBuffer));
  if (buf == nullptr) {
    debug_printf("audio loop: no memory for the recording\r\n");
    return -1;
  }
  std::memset(buf, kSilence, kProdAudioBuffer);
  Set_RecMixerVol(kProdAudioRecVolume);
  const bool recorded = record(buf);
  // Calls capture at the device's own level: the test's louder one ends with the recording.
  Set_RecMixerVol(kRecVolume);
  if (recorded) {
    std::printf("record done!\r");
  } else {
    std::printf("record erro!\r");
    // A station whose microphone died cannot talk: it ends in order and is started again.
    // The loop goes on meanwhile, so the tool still gets its answer.
    system_quit(kSystemQuitExit);
  }
  // Only a device this loop opened is written and closed: when the audio player holds it,
  // nothing is played rather than write into (and close) the player's descriptor.
  const bool own = Open_AudioPlay_Device() == 0;
  if (!own) debug_printf("audio loop: playback device busy\r\n");
  Set_SpkVol(localcfg_get(&LocalCfg_T::Spk_TalkVolume));
  vp_set_record_preset(0);
  vp_set_gain_preset(6);
  vp_speaker_mute(0);
  const int fd = own ? audio_play_dsp_fd() : -1;
  const bool played = fd >= 0 && play(fd, buf);
  std::printf("write done!\r");
  vp_speaker_mute(1);
  if (own) Close_AudioPlay_Device();
  mem_free(buf);
  // Passed only when the microphone's recording was played back whole.
  return recorded && played ? 0 : -1;
}
