// The simulated door hardware: how tools and tests swipe cards, trip the tamper switch,
// open the door contact, press the exit button, and read what the station did with the
// relay, the lights and the MCU.
//
// The MCU's event records reach the station through the FIFO <root>/sim/card_reader (the
// station's "/dev/card_reader" descriptor is its read end). The simulated MCU keeps what the
// station told it in <root>/sim/mcu and its stored MAC in <root>/sim/mcu_mac. The GPIO
// inputs are the word in <root>/sim/gpio_inputs (absent: door closed, button released); the
// outputs and a count of the station's input reads are in <root>/sim/gpio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* kSimCardReaderFifo = "card_reader";
constexpr const char* kSimMcuStateFile = "mcu";
constexpr const char* kSimMcuMacFile = "mcu_mac";
constexpr const char* kSimGpioStateFile = "gpio";
constexpr const char* kSimGpioInputsFile = "gpio_inputs";

// What the simulated MCU answers to a version query.
constexpr uint8_t kSimMcuVersion = 11;
constexpr uint8_t kSimMcuReaderKind = 13;  // ID card reader
constexpr uint8_t kSimMcuDate[3] = {26, 12, 1};

// Writes whole 6-byte records to the station in one piece (at most 64 records). 0, or -1
// with errno: ENOENT (the station never opened its card reader), EAGAIN (the station is not
// reading and the FIFO is full), EINVAL (n is 0, too large, or not whole records).
int board_sim_mcu_events(const uint8_t* records, size_t n_bytes);
// A card at the reader: event 0, the number most significant byte first.
int board_sim_card(uint32_t number);
// The tamper switch: event 13, byte 1 = 0 triggered, 1 restored.
int board_sim_tamper(bool triggered);

// The GPIO inputs. door_open / exit_pressed: 1 or 0, -1 keeps the present level.
int board_sim_gpio_set_inputs(int door_open, int exit_pressed);
uint32_t board_sim_gpio_inputs();

struct SimGpioState {
  int keypad_light = 0;
  int camera_light = 0;
  int relay = 0;
  uint64_t reads = 0;  // input reads by the station
  bool opened = false;  // the station has opened the device
};
SimGpioState board_sim_gpio_state();

// What the simulated MCU was told, as "key value" lines (empty: never opened).
std::string board_sim_mcu_state();
