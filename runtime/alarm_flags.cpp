/*
 * Defines the shared alarm sequence numbers and acknowledgement flags, each starting at zero.
 */
#include "runtime/alarm_flags.h"

std::atomic<uint16_t> ALARM_DOOR_OPEN{0};
std::atomic<uint16_t> ALARM_COUNT_DESTROY{0};
std::atomic<uint8_t> DoorAlarm_Acked{0};
std::atomic<uint8_t> TamperAlarm_Acked{0};
std::atomic<uint8_t> TamperAck_Pending{0};
