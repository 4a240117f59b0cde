// The sound simulation's hooks on the real board: the codec is real, so there is no sound
// clock to drive and nothing recorded but what a tool left in the sandbox files.
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "board/board.h"
#include "board/sim_audio.h"

void board_sim_audio_manual(bool) {}
void board_sim_audio_advance_ms(int64_t) {}
void board_sim_audio_interrupt() {}
SimAudioState board_sim_audio_state() { return SimAudioState{}; }
int64_t board_sim_speaker_play_time_ns(uint64_t) { return -1; }

std::string board_sim_speaker_read() {
  std::ifstream in(board_sim_path(kSimSpeakerFile), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void board_sim_speaker_clear() { ::truncate(board_sim_path(kSimSpeakerFile).c_str(), 0); }
