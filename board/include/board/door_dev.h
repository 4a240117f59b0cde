// The door hardware as the station's drivers present it: the housekeeping MCU behind
// "/dev/card_reader" and the GPIO lines behind "/dev/gpio_ctrl".
//
// The MCU link carries length-prefixed command frames towards the MCU ({n, command, args};
// n counts the command byte and its arguments) and fixed 6-byte event records back. The GPIO
// driver switches each output with a request of its own (argument 0) and answers a 4-byte
// read with the input word.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kCardReaderDev = "/dev/card_reader";
constexpr const char* kGpioCtrlDev = "/dev/gpio_ctrl";

// One event record from the MCU: code, then five data bytes.
constexpr size_t kMcuEventSize = 6;
// Longest command frame: {7, 11, six MAC bytes}.
constexpr size_t kMcuFrameMax = 8;

// GPIO driver requests (each with argument 0).
constexpr unsigned long kGpioKeypadLightOn = 0x40046700;
constexpr unsigned long kGpioKeypadLightOff = 0x40046701;
constexpr unsigned long kGpioCameraLightOn = 0x40046702;
constexpr unsigned long kGpioCameraLightOff = 0x40046703;
constexpr unsigned long kGpioRelayOn = 0x40046705;
constexpr unsigned long kGpioRelayOff = 0x40046706;

// The input word: bit 0 set = door open; bit 1 = exit-button level (0 pressed, 1 released).
constexpr uint32_t kGpioInDoorOpen = 1u << 0;
constexpr uint32_t kGpioInExitReleased = 1u << 1;
