// The video service: keeps the camera running, encodes every frame to JPEG and serves the
// newest picture, a reduced copy, the brightness and a motion measure to the main program
// through the shared video block (lumivex/video_block.h), and carries out the requests the
// main program leaves there (quality, preview, sensor registers, snapshot).
#pragma once

#include "lumivex/video_block.h"

constexpr int kLumivexContinue = -1;

// Start-up: attaches the block, opens the camera and the engine, sets the sensor up and
// makes the snapshot directory. kLumivexContinue, or the exit status of a failed start.
int lumivex_start();
// One round of the per-frame loop: kLumivexContinue, or the exit status (0 after SIGTERM,
// 1 when no frame can be waited for).
int lumivex_frame();
// The program: start, then frames until an exit status comes.
int lumivex_main();

// The SIGTERM handler: asks the loop to end after the current frame.
void on_sigterm(int signal);

// Tests: the attached block, the frame counter and the main picture's level; and an orderly
// end that detaches the block and closes both devices.
VIDEO_BLOCK_T* lumivex_block();
int lumivex_frame_counter();
int lumivex_main_level();
void lumivex_shutdown();
