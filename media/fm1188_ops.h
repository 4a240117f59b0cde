// What the audio path asks of the FM1188 voice processor: start-up, the speaker amplifier,
// the gain and record presets, and who sets the loudness.
//
// The processor's driver fills this table when it is brought up. Until a table is installed
// (a board without the processor, or tests) every switch is skipped and the OSS mixer sets
// the loudness, so the station still plays and records.
#pragma once

struct FM1188_OPS_T {
  int (*fm1188_init)();                       // 0 when the processor came up
  void (*fm1188_speaker_mute)(int on);        // 1 amplifier off, 0 on
  void (*fm1188_set_gain_preset)(int n);      // 0..6
  void (*fm1188_set_record_preset)(int on);   // 1 while recording
  int (*fm1188_volume_ctrl)();                // 1 the processor sets the loudness, 0 the mixer
};

// Installs the table (static storage; nullptr removes it).
void fm1188_ops_set(const FM1188_OPS_T* ops);

// The switches as the audio path uses them; each skips a missing table or slot.
int vp_init();                 // -1 without a processor
void vp_speaker_mute(int on);
void vp_set_gain_preset(int n);
void vp_set_record_preset(int on);
int vp_volume_ctrl();          // 0 without a processor
