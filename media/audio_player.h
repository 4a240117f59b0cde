// The audio player: everything the station says goes through one player object and one
// player thread (ring and key tones, prompts, the door-alarm beep, the received call audio).
//
// Sounds are headerless 8-bit A-law files, 8000 samples a second, mono, loaded whole into
// the player's ring (at most 262144 bytes, 32.768 s) and written to "/dev/dsp" in 512-byte
// blocks matched to the device's two 512-byte fragments. The player decides which sound wins
// when a new one is asked for while another plays, opens the device around each sound and
// mutes the speaker amplifier 200 ms after closing it.
//
// Locks: the ring mutex guards the positions and the data; the player lock guards the mode
// and the device writes. The playback step takes the ring mutex, then the player lock; no
// path holds the player lock while it waits for the ring mutex.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Player modes.
enum : uint32_t {
  APM_IDLE = 0,     // nothing plays
  APM_ONESHOT = 1,  // a file plays once
  APM_LOOP = 2,     // a file plays again and again
  APM_STREAM = 3,   // the received call audio plays
};

constexpr uint32_t kAudioRingSize = 262144;
constexpr uint32_t kAudioBlock = 512;

// Sound files of the station.
constexpr const char* kRingToneFile = "./Resources/audio/ringtone.pcm";
constexpr const char* kDenyFile = "./Resources/audio/deny.pcm";
constexpr const char* kAcceptFile = "./Resources/audio/accept.pcm";

struct audio_ring {
  std::mutex mutex;
  uint32_t write = 0;  // where the next byte is appended, 0 .. 262143
  uint32_t read = 0;   // the next byte to play
  std::unique_ptr<std::array<uint8_t, kAudioRingSize>> data;
  void (*reset)(audio_ring* ring);
};

// Unread bytes of the ring (caller holds its mutex).
uint32_t audio_ring_level(const audio_ring* ring);

struct AUDIO_PLAYER_T {
  // Held through a whole start or stop: the start rules read the mode and act on it as one,
  // so two callers (a key tone and the call audio at pick-up) never both find the player
  // idle and start over each other. Taken before the player lock and the ring mutex; the
  // playback step never takes it.
  std::mutex start_lock;
  std::mutex lock;                // the player lock
  std::condition_variable cond;   // wakes the player thread
  uint64_t wake_gen = 0;          // counts the signals (under the lock)
  audio_ring ring;
  std::atomic<uint32_t> mode{APM_IDLE};
  int (*audio_player_start)(AUDIO_PLAYER_T* player, const char* file, uint32_t mode);
  int (*audio_player_stop)(AUDIO_PLAYER_T* player);
  int (*audio_player_run)(AUDIO_PLAYER_T* player);
  int (*audio_player_write)(AUDIO_PLAYER_T* player, int flags, const uint8_t* bytes, int n);
};

// The one player (created by thread_audio_player; nullptr before).
extern std::atomic<AUDIO_PLAYER_T*> g_audio_player;

// Constructor and destructor (the thread makes the one player; tests make their own).
AUDIO_PLAYER_T* audio_player_new();
void audio_player_delete(AUDIO_PLAYER_T* player);

// The operations behind the slots.
// 0 when the player was idle and the sound starts, -1 otherwise (refused, or a running file
// was stopped and the new sound started).
int audio_player_start(AUDIO_PLAYER_T* player, const char* file, uint32_t mode);
int audio_player_stop(AUDIO_PLAYER_T* player);
// One playback step: 0 to be called again at once, -1 when there is nothing more to do.
int audio_player_run(AUDIO_PLAYER_T* player);
// Appends n bytes to the ring (flags ignored; n <= 0 appends nothing).
int audio_player_write(AUDIO_PLAYER_T* player, int flags, const uint8_t* bytes, int n);
// The received call audio: appended only while the player is in the stream mode (the call
// audio plays), so that after a hang-up or a hold, or under a key tone, the peer's voice never
// follows the prompt. 0, or -1 when not streaming (nothing appended).
int audio_player_write_stream(AUDIO_PLAYER_T* player, const uint8_t* bytes, int n);

// Public operations.
int Start_PlayAudioFile(const char* file, int mode, int channels, int rate);  // 0 once, 1 loop
int Stop_PlayAudioFile();
int Start_PlayAudioStream();
int Stop_PlayAudioStream();
int Start_PlayAudio();
int Stop_PlayAudio();
int Open_AudioPlay_Device();
int Close_AudioPlay_Device();
int audio_play_free_space();
int Set_SpkVol(uint16_t volume);

// 1 while the playback device is open for the player; 1 while the call audio streams.
extern std::atomic<int> Audio_PlayFlag;
extern std::atomic<int> Audio_StreamFlag;

// Start-up: capture device, voice processor, flags, player thread.
void Audio_Init();
// The player thread and the call-audio feeding thread ("audio_play").
void* thread_audio_player(void*);
void* AudioPlayThread_Fun(void*);

// ---- tests -------------------------------------------------------------------------------
// The short pauses of the playback step (100 µs to 1 ms); nullptr restores usleep.
void audio_player_set_sleep(void (*sleep_us)(unsigned us));
// Orderly end of the audio threads (program end, tests): they return after their step.
// The player thread leaves its player in g_audio_player; whoever joined the threads frees it.
void audio_threads_stop();
bool audio_threads_stopping();
// Lets audio threads run again after audio_threads_stop (a test that starts new ones).
void audio_threads_reset();
// The descriptors of "/dev/dsp" and "/dev/mixer" (-1 while closed).
int audio_play_dsp_fd();
int audio_play_mixer_fd();
