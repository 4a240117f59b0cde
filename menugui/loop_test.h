// The audio loop test: record from the microphone and play the recording back, drawing the
// spectrum and waveform view of every 512-byte block (64 ms of 8000 Hz A-law) as it goes.
//
// One implementation serves the three screens that use it, each with a record of its own:
//   service screen   48000-byte buffer, records until stopped into the buffer's start (a live
//                    microphone view), never plays
//   talk-tone test   48000 bytes, records 40000 (5 s), plays them back on the screen's "#"
//   test mode        81024 bytes, records 80000 (10 s) and plays them back at once
// The recorder and the player each run on a thread of their own; the screens only start and
// stop them. A thread shows its end text before it publishes idle, and the record keeps the
// thread, so a screen that leaves sets the stop flag and joins before it frees the record
// (ttt_delete): no text is ever drawn over a freed form.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

enum TTT_VARIANT : int {
  TTT_SERVICE = 0,
  TTT_TALKTONE = 1,
  TTT_TEST_MODE = 2,
};

// The record's states.
enum : int {
  TTT_IDLE = 0,
  TTT_RECORDING = 1,
  TTT_PLAYING = 2,
};

// Moments at which the using screen shows its texts: the start texts on the calling (window)
// thread, the end texts on the test thread.
enum TTT_PHASE : int {
  TTT_RECORD_START = 0,
  TTT_RECORD_END = 1,
  TTT_PLAY_START = 2,
  TTT_PLAY_END = 3,  // also after a stop
};

constexpr uint32_t kTttBlock = 512;

struct TTT_T {
  std::mutex lock;   // guards state and the thread handle
  uint8_t* buf;      // the audio buffer (tracked block "ttt buf")
  int state;         // TTT_IDLE, TTT_RECORDING, TTT_PLAYING
  int (*record)(TTT_T* me);
  int (*play)(TTT_T* me);
  // ---- beside the record ----
  int variant;
  uint32_t buf_size;
  std::atomic<int> stop{0};  // 1 asks the running thread to end; the thread clears it
  int last_action = 0;       // talk-tone test: 0 after a recording started, 1 after a playback
  uint16_t spk_volume = 0;   // taken by the play operation for its player thread
  // The screen's texts; user is the screen's.
  void (*on_phase)(TTT_T* me, int phase) = nullptr;
  void* user = nullptr;
  std::thread thread;        // the last thread started; joined before the next and at the end
  // Under lock: a thread just started waits here until the start text is shown.
  std::condition_variable gate;
  bool gate_open = true;
};

// A record of the variant with its buffer; nullptr ("no mem!!!!!ttt_init", or the service
// screen's "no mem!!!!!sys_ttt_init", on the debug console) when no memory can be had.
TTT_T* ttt_new(int variant);
// Stops a running thread at its next block (a recorder waiting for the microphone at once),
// waits for its end and frees the record.
void ttt_delete(TTT_T* me);

// Record and play operations (the record's slots): 0 when the thread started, -1 when the
// record was not idle or no thread could be made. The service screen's record operation
// also asks a running recording to stop.
int ttt_record(TTT_T* me);
int ttt_play(TTT_T* me);
// The service screen's names of the same operations and threads.
int sys_ttt_record(TTT_T* me);
int sys_ttt_play(TTT_T* me);

// Thread bodies.
void audio_recorder(TTT_T* me);
void audio_player(TTT_T* me);
void sys_audio_recorder(TTT_T* me);
void sys_audio_player(TTT_T* me);

// The record's state under its lock.
int ttt_state(TTT_T* me);

// Bytes each phase moves in the variant (0: until stopped / never).
uint32_t ttt_record_length(int variant);
uint32_t ttt_play_length(int variant);

// ---- tests -------------------------------------------------------------------------------
// What a failed microphone read does (default system_quit); nullptr restores it.
void ttt_set_fatal_fn(void (*fn)(int kind));
// Thread creation fails while set (the "audio creation failed!" path).
void ttt_set_thread_fail(bool fail);
