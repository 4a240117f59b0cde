// Fills call control's media table (net/call_ops.h) with the audio player, call audio and the video sender.
#pragma once

// Called once at start-up, before the call-control threads run.
void call_media_install();
