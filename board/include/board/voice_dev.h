// The voice processor as the station's drivers present it: its serial line "/dev/ttyS1"
// (9600 baud, 8N1, raw) carrying register frames, and the control device "/dev/fm1188",
// whose requests (argument 0) reset the processor, switch the speaker amplifier and power
// the processor from the SoC.
//
// Frames towards the processor (registers and values big-endian):
//   FC F3 3B rh rl vh vl   write register
//   FC F3 37 rh rl         select a register for reading
//   FC F3 60 25            the processor answers one byte: low byte of the selected register
//   FC F3 60 26            the processor answers one byte: its high byte
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kFm1188SerialDev = "/dev/ttyS1";
constexpr const char* kFm1188CtrlDev = "/dev/fm1188";

constexpr uint8_t kFm1188Sync0 = 0xFC;
constexpr uint8_t kFm1188Sync1 = 0xF3;
constexpr uint8_t kFm1188OpWrite = 0x3B;
constexpr uint8_t kFm1188OpSelect = 0x37;
constexpr uint8_t kFm1188OpRead = 0x60;
constexpr uint8_t kFm1188ReadLow = 0x25;
constexpr uint8_t kFm1188ReadHigh = 0x26;
constexpr size_t kFm1188WriteFrame = 7;
constexpr size_t kFm1188SelectFrame = 5;
constexpr size_t kFm1188ReadFrame = 4;

// Control requests: base + n.
constexpr unsigned long kFm1188IoctlBase = 0x40046600;
constexpr unsigned long fm1188_request(unsigned n) { return kFm1188IoctlBase + n; }
constexpr unsigned kFm1188Reset0 = 0;      // the reset sequence: 0, 1, 2 (reset down), 3 (up)
constexpr unsigned kFm1188ResetDown = 2;
constexpr unsigned kFm1188ResetUp = 3;
constexpr unsigned kFm1188AmpOff = 5;
constexpr unsigned kFm1188AmpOn = 6;
constexpr unsigned kFm1188SocPower0 = 7;   // powering by the SoC: 7, then 8
constexpr unsigned kFm1188SocPower1 = 8;
