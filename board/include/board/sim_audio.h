// The simulated sound devices: what the station plays and what its microphone hears.
//
// The station's codec is an OSS device pair: "/dev/dsp" + "/dev/mixer" (loudspeaker) and
// "/dev/dsp1" + "/dev/mixer1" (microphone), 8-bit A-law, 8000 samples a second, mono. The
// simulated driver paces both like the hardware: the loudspeaker takes 8000 bytes a second
// out of its fragments, the microphone hands out 8000 bytes a second and blocks a reader
// until its samples have been "recorded".
//
// State kept under <root>/sim/ so tools and tests can drive a running station from outside:
//   speaker.alaw   every byte the loudspeaker has played, in order (A-law, as written)
//   mic            what the microphone hears, one line:
//                    "silence"
//                    "tone HZ LEVEL"          a sine, LEVEL 0..1 of full scale
//                    "file NAME once|loop"    A-law bytes of <root>/sim/NAME
//                  (missing file: silence). The microphone rereads it when it changes.
//   audio          the devices' state, "key value" lines (open flags, opens, volumes...)
//   mic_overruns   one line per microphone overrun, "RECORDED LOST": the samples lost came
//                  after the first RECORDED bytes handed out since the program started
//                  (so a reader sees where its stream has a gap)
//
// Clock: real time by default. Tests switch the sound clock to manual; it then stands still
// until board_sim_audio_advance_ms moves it, so pacing is tested without waiting. A drain
// (SNDCTL_DSP_SYNC or close) in manual mode plays what is queued at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* kSimSpeakerFile = "speaker.alaw";
constexpr const char* kSimMicFile = "mic";
constexpr const char* kSimAudioStateFile = "audio";
constexpr const char* kSimMicOverrunFile = "mic_overruns";

// The loudspeaker record stops growing past this (about 35 minutes of sound); a tool clears
// it with board_sim_speaker_clear.
constexpr size_t kSimSpeakerMaxBytes = 16u << 20;

// A-law (ITU-T G.711) of one 16-bit linear sample and back.
uint8_t board_alaw_encode(int16_t pcm);
int16_t board_alaw_decode(uint8_t alaw);
// The A-law byte of silence.
constexpr uint8_t kAlawSilence = 0xD5;

// ---- microphone ------------------------------------------------------------------------
// Each writes <root>/sim/mic (and, for samples, <root>/sim/mic.alaw). 0, or -1 with errno.
int board_sim_mic_silence();
int board_sim_mic_tone(double hz, double level);
int board_sim_mic_samples(const void* alaw, size_t n, bool loop);

// ---- loudspeaker -------------------------------------------------------------------------
// Everything played so far (A-law bytes); empty when nothing was played.
std::string board_sim_speaker_read();
void board_sim_speaker_clear();

// ---- clock and state (in-process; the sim back end only) ---------------------------------
void board_sim_audio_manual(bool on);
// Manual mode: the sound clock moves by ms (playback drains, the microphone records).
void board_sim_audio_advance_ms(int64_t ms);
// Wakes every reader blocked on the microphone; the read returns -1 with EINTR (orderly end
// of a capture thread in tests).
void board_sim_audio_interrupt();

struct SimAudioState {
  bool dsp_open = false;      // loudspeaker device open
  bool dsp1_open = false;     // microphone device open
  uint32_t dsp_opens = 0;     // opens of "/dev/dsp" so far
  uint32_t dsp_syncs = 0;     // drains of "/dev/dsp"
  uint32_t queued = 0;        // bytes written and not yet played
  uint32_t frag_size = 0;     // playback fragment size, from SNDCTL_DSP_SETFRAGMENT
  uint32_t frag_count = 0;
  int format = 0, speed = 0, channels = 0;  // playback settings
  int rec_format = 0, rec_speed = 0, rec_channels = 0;
  uint32_t rec_frag_size = 0;
  int pcm_volume = -1;        // "/dev/mixer" PCM, -1 never set
  int rec_pcm_volume = -1;    // "/dev/mixer1" PCM
  int mic_volume = -1;        // "/dev/mixer1" MIC
  uint64_t written = 0;       // bytes written to the loudspeaker since the program started
  uint64_t played = 0;        // of those, bytes played
  uint64_t recorded = 0;      // bytes the microphone handed out
  uint64_t overruns = 0;      // microphone bytes lost because nobody read them
};
SimAudioState board_sim_audio_state();

// Monotonic time (ns, the sound clock's base in real-time mode) at which the loudspeaker
// starts playing byte `index` of those written (SimAudioState::written counts them); -1 when
// that byte was not written yet or is too old to be remembered. A
// benchmark measures the path from the wire to the speaker with it.
int64_t board_sim_speaker_play_time_ns(uint64_t index);
