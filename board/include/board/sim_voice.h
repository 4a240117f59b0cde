// The simulated voice processor: how tools and tests look at what the station did with it
// and make it stop answering.
//
// The chip keeps its record in <root>/sim/fm1188, one line per step in order: "write RRRR
// VVVV" for each register written, "amp on|off", "power off|on mcu|soc", "reset N". It answers
// nothing while the marker <root>/sim/fm1188_silent exists.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kSimVoiceRecordFile = "fm1188";
constexpr const char* kSimVoiceSilentFile = "fm1188_silent";

// Any process (stationctl, tests): stop or resume the chip's answers.
int board_sim_voice_set_silent(bool silent);
bool board_sim_voice_silent();
// The chip's record (empty: the station never opened it).
std::string board_sim_voice_record();

// ---- the chip inside this process (sim back end only) ---------------------------------------
// What register 0x1E3A reads after the reset sequence (0x8000: ready).
void board_sim_voice_set_ready_value(uint16_t value);
// Bytes on the line take their 9600-baud time (on by default); tests switch it off.
void board_sim_voice_set_pacing(bool on);
// While held, the chip takes nothing from the line: what the station writes waits there.
void board_sim_voice_hold_line(bool hold);
// A register as the chip holds it (0 outside 0x1E00-0x1FFF).
uint16_t board_sim_voice_reg(uint16_t reg);
// 1 while the chip is powered.
int board_sim_voice_powered();
// One byte from the chip to the station, out of turn (a late answer). 0, or -1 when the line
// is not open.
int board_sim_voice_inject(uint8_t byte);
// Frames the chip has taken since the line was opened.
unsigned long board_sim_voice_frames();
// The simulated MCU's commands 15 (power off) and 16 (power on).
void board_sim_voice_mcu_power(bool on);
