// Call audio: the microphone captured in 64-byte A-law datagrams to the call's audio peers on
// UDP port 8302, and the received stream handed to the audio player.
//
// Capture ("/dev/dsp1" + "/dev/mixer1") is opened once at start-up and never closed; call
// control switches it on and off with Start_RecAudio / Stop_RecAudio and keeps the peers in
// the remote list. AudioSendThread_Fun alone reads the device and owns the capture ring.
//
// Audio datagram (42 + n bytes, n a non-zero multiple of 64, in practice 64 = 8 ms):
//   0..37   `MEDIA_HEAD_T` (media/media_head.h): kind 0, stream type 0, sequence, length n,
//           chunk count 1, chunk number 1, chunk length n, chunk size n
//   38..41  zero
//   42..    n A-law samples
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint16_t kAudioPort = 8302;
constexpr uint32_t kAudioChunk = 64;         // bytes captured per datagram (8 ms)
constexpr uint32_t kCaptureRingSize = 262144;
constexpr size_t kAudioRecvBuf = 2048;
constexpr uint16_t kRecVolume = 0x3C3C;

// 1 while capture runs.
extern std::atomic<int> Audio_RecFlag;

// Opens the capture device; a failure ends the program with status 1 (after a watchdog
// kick), as a station without its microphone cannot talk.
int Open_AudioRec_Device();
int Close_AudioRec_Device();
// Starts capture (call control passes 2 = A-law and 8000). 0, or -1 when capture already
// runs or the device is not open.
int Start_RecAudio(int format, int speed);
int Stop_RecAudio();
// Reads up to n bytes of the open capture device for a local user (the audio loop test,
// which runs only while no call captures): bytes read, or -1 with errno (-1 and EBADF when
// the device is not open).
int audio_rec_read(void* buffer, size_t n);
// Ends the audio_rec_read waiting for samples (or, with none waiting, the next one) with -1
// and EINTR: a local user that stops its reader does not depend on the codec delivering.
void audio_rec_interrupt();
// One capture-and-send step.
void CheckAudioSendBuf();
// One receive step on the audio socket: a datagram of the talk peer (or the cloud relay)
// restarts the heartbeat, and is played while the call audio streams.
void AudioUdp_Deal();
int Set_RecMixerVol(uint16_t volume);
int Set_MicVol(uint16_t volume);

// The capture thread ("audio_send").
void* AudioSendThread_Fun(void*);

// Builds one audio datagram (42 + n bytes into out) to dest from the station's address.
size_t audio_datagram_build(uint8_t* out, const uint8_t dest[6], uint16_t seq,
                            const uint8_t* samples, uint32_t n);

// The samples of a received audio datagram of n bytes: 0 with *len set (the chunk-length
// field, but never more than arrived after offset 42; the samples start at offset 42), or
// -1 when the datagram is shorter than its head and pad.
int audio_datagram_payload(const uint8_t* dgram, size_t n, uint32_t* len);

// ---- tests and orderly end -----------------------------------------------------------------
// Wakes the capture thread waiting for Start_RecAudio (audio_threads_stop calls it).
void audio_stream_wake();
// The sequence number of the next datagram.
uint16_t audio_send_sequence();
// What happens when the capture device dies during a call (default: system_quit(2)).
void audio_stream_set_dead_device_fn(void (*fn)());
// Datagrams received on the audio socket and dropped for their sender.
uint64_t audio_recv_dropped();
