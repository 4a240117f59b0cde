// Video to the call peers: each frame taken from the video block goes out as 1238-byte
// datagrams on UDP port 8303 to every remote that wants that picture, the JPEG quality
// follows the frame sizes and the number of viewers, and the call's snapshot is stored.
//
// Video datagram, always 1238 bytes:
//   0..37    `MEDIA_HEAD_T` (media/media_head.h): kind 3, stream type 2 (main picture) or 4
//            (reduced picture), frame sequence, frame length, chunk count ceil(length/1200),
//            chunk number 1.., chunk length (1200 or the rest), chunk size 1200
//   38..1237 the chunk's bytes; after a short last chunk, zeros
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint16_t kVideoPort = 8303;
constexpr uint32_t kVideoChunk = 1200;
constexpr size_t kVideoDatagram = 38 + kVideoChunk;  // 1238
constexpr uint32_t kVideoSendMax = 0xF800;           // 63488: larger frames are not sent
constexpr int64_t kVideoPauseUs = 30000;             // after each sent frame
constexpr uint8_t kVideoStreamMain = 2;
constexpr uint8_t kVideoStreamReduced = 4;

// 1 while sending runs; 1 once a frame was taken (VideoUdp_Send refuses until then).
extern std::atomic<int> Video_EncodeFlag;
extern std::atomic<int> Video_DataReady;

// Call control's switches. A snapshot request belongs to the call, not to one stretch of
// sending: it waits through the stops inside the call (pick-up, hold, a peer dropping video)
// for the next frame sent, and only the end of the call drops it (video_cancel_snapshot).
void Start_VideoEncode();
void Stop_VideoEncode();
void video_request_snapshot();
void video_cancel_snapshot();

// Sends one picture in chunks to the remotes whose video type is stream_type.
void VideoUdp_Send(const uint8_t* frame, uint32_t length, uint8_t stream_type);
// Builds chunk `number` (1..) of a picture into out (1238 bytes).
void video_datagram_build(uint8_t out[kVideoDatagram], const uint8_t dest[6], uint16_t seq,
                          uint8_t stream_type, const uint8_t* frame, uint32_t length,
                          uint16_t number);

// Quality adaptation of the main and the reduced picture by the frame length.
void Adjust_VideoDQT(uint32_t length);
void Adjust_VideoDQT2(uint32_t length);
// The level the rule gives for a level, a length, the number of viewers and the call state.
int video_dqt_next(int level, uint32_t length, int viewers, uint16_t call_state);

// The sending thread ("video_send").
void* VideoSendThread_Fun(void*);
// One round of it: waits while sending is off, then takes, adapts, sends and pauses. false
// once video_send_stop was called.
bool video_send_round();

// Tests and orderly end: the thread returns after its round; reset lets it run again.
void video_send_stop();
void video_send_reset();
uint16_t video_send_sequence();
// The call snapshot's path for a call id.
void video_snapshot_path(int call_id, char* out, size_t n);
