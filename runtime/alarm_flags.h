// The alarm reports' shared state: the sequence numbers the door-open and tamper reports
// carry, and the management centre's acknowledgements that stop their repeats.
//
// The lock tick (timer thread), the MCU reader thread and the alarm family's handler
// (command receive thread) all read and write these, so each is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

// Sequence numbers of the door-open and tamper reports, 0 at program start. The raiser adds
// 1 before each new round of reports; the senders only copy them.
extern std::atomic<uint16_t> ALARM_DOOR_OPEN;
extern std::atomic<uint16_t> ALARM_COUNT_DESTROY;

// 1 stops the repeats of the door-open alarm: set by a re-lock and by the centre's
// acknowledgement, cleared when a new door-open cycle is armed.
extern std::atomic<uint8_t> DoorAlarm_Acked;
// 1 while a tamper acknowledgement holds: no tamper report is sent.
extern std::atomic<uint8_t> TamperAlarm_Acked;
// 1 while the timer that ends the tamper acknowledgement runs.
extern std::atomic<uint8_t> TamperAck_Pending;
