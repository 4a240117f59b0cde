// The media switches call control uses: ring tone, microphone, received audio and video.
#include "media/call_media.h"

#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/video_send.h"
#include "net/call_ops.h"

namespace {

void ring_start() { Start_PlayAudioFile(kRingToneFile, 1, 2, 8000); }
void ring_stop() { Stop_PlayAudioFile(); }
// Call control passes the sample format (2, A-law) and the rate.
void rec_start(int format, int rate) { Start_RecAudio(format, rate); }
void rec_stop() { Stop_RecAudio(); }
// The player plays mono 8000 Hz A-law whatever the caller names.
void stream_start(int, int) { Start_PlayAudioStream(); }
void stream_stop() { Stop_PlayAudioStream(); }

const CALL_MEDIA_OPS_T kMediaOps = {ring_start,        ring_stop,        rec_start,
                                    rec_stop,          stream_start,     stream_stop,
                                    Start_VideoEncode, Stop_VideoEncode, video_request_snapshot,
                                    video_cancel_snapshot};

}  // namespace

void call_media_install() { call_media_ops_set(&kMediaOps); }
