// Item 20 of the production test (UDP port 10000): five seconds recorded from the
// microphone, then played back over the loudspeaker, so the tool's operator hears the
// station's own audio path end to end. Runs on the production-test receive thread and
// blocks it for the whole loop (about 10 s).
#pragma once

#include <cstdint>

constexpr uint32_t kProdAudioBuffer = 48000;
constexpr uint32_t kProdAudioLength = 40000;  // 5 s of A-law at 8000 Hz
constexpr uint32_t kProdAudioBlock = 512;
constexpr uint16_t kProdAudioRecVolume = 0x7070;
// Reads that give nothing count -1 each; below this the microphone is taken for dead.
constexpr int kProdAudioGiveUp = -50;

// Records at least 40000 bytes from the capture device opened at start-up (blocks of at
// most 512 bytes), then plays them back in 512-byte blocks at Spk_TalkVolume. A microphone
// that keeps failing ends the program in order (system_quit) and the playback still runs.
// The capture level is the test's own while it records and the device's usual one after.
// 0 when the whole recording was made and played back; -1 otherwise (no buffer, a dead
// microphone, the playback device busy or refusing blocks).
int prodtest_audio_loop();
