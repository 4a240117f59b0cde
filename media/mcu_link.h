// The link to the housekeeping MCU beside the SoC ("/dev/card_reader"): it reads access
// cards, watches the tamper switch, keeps the MAC address, drives the LCD backlight and the
// speaker volume, powers the voice processor, runs a watchdog of its own and can reboot the
// board.
//
// Towards the MCU go short command frames, each in one write:
//   byte 0  number of bytes that follow (command and arguments)
//   byte 1  command (MCU_CMD_*)
//   byte 2+ arguments
// From the MCU come fixed 6-byte event records (MCU_EVENT_T), read by thread_card_reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/door_dev.h"

// ---- command frames --------------------------------------------------------------------------
constexpr uint8_t MCU_CMD_WATCHDOG = 3;         // {2, 3, x}: x = 2 start, 0 feed
constexpr uint8_t MCU_CMD_SPK_VOLUME_4 = 4;     // {1, n}: speaker volume step n (4, 5, 6)
constexpr uint8_t MCU_CMD_SPK_VOLUME_6 = 6;
constexpr uint8_t MCU_CMD_BACKLIGHT_DIM = 7;    // {1, 7}
constexpr uint8_t MCU_CMD_BACKLIGHT_FULL = 8;   // {1, 8}
constexpr uint8_t MCU_CMD_READ_MAC_LO = 9;      // {1, 9}: MAC bytes 3-5 come back as event 9
constexpr uint8_t MCU_CMD_READ_MAC_HI = 10;     // {1, 10}: MAC bytes 0-2 come back as event 10
constexpr uint8_t MCU_CMD_WRITE_MAC = 11;       // {7, 11, m0 .. m5}
constexpr uint8_t MCU_CMD_QUERY_VERSION = 12;   // {1, 12}: answered by event 12
constexpr uint8_t MCU_CMD_EDITION = 13;         // {2, 13, 2}: the main program's edition
constexpr uint8_t MCU_CMD_DSP_POWER_OFF = 15;   // {1, 15}: first step of powering the DSP up
constexpr uint8_t MCU_CMD_DSP_POWER_ON = 16;    // {1, 16}: second step, 1 s later
constexpr uint8_t MCU_CMD_HANDSHAKE = 17;       // {2, 17, x}: x = 5 once, 16 periodically
constexpr uint8_t MCU_CMD_REBOOT = 18;          // {1, 18}: reboot SoC and MCU

constexpr uint8_t kMcuEdition = 2;
constexpr uint8_t kMcuHandshakeFirst = 5;
constexpr uint8_t kMcuHandshakePeriodic = 16;

// ---- event records -------------------------------------------------------------------------
//   offset  size  field
//   0       1     code (MCU_EV_*)
//   1       5     data
struct MCU_EVENT_T {
  uint8_t code;
  uint8_t data[5];
};
static_assert(sizeof(MCU_EVENT_T) == kMcuEventSize);

constexpr uint8_t MCU_EV_CARD = 0;        // data 0-3: card number as the MCU sent it
constexpr uint8_t MCU_EV_CARD_DEBUG = 1;  // the same, printed first
constexpr uint8_t MCU_EV_MAC_LO = 9;      // data 0-2: MAC bytes 3-5
constexpr uint8_t MCU_EV_MAC_HI = 10;     // data 0-2: MAC bytes 0-2
constexpr uint8_t MCU_EV_VERSION = 12;    // data 0 version, 1 reader kind, 2-4 date (version > 10)
constexpr uint8_t MCU_EV_TAMPER = 13;     // data 0: 0 triggered, other restored
constexpr uint8_t MCU_EV_HANDSHAKE = 17;  // ignored

constexpr const char* kTamperToneFile = "./Resources/audio/1-4.pcm.alaw";

// ---- the reader ------------------------------------------------------------------------------
// Thread entry (started with the other input threads): opens the device, then reads and
// handles event records for ever. Without the device it logs and ends.
void* thread_card_reader(void*);

// Opens the device once (the reader thread, or the MAC read-out when it comes first) and
// returns its descriptor; -1 when there is none (logged).
int mcu_link_open();

// Posts MSG_CARD {event code, data 0-3} to the window manager, only while the user
// interface is marked ready; nothing when no buffer can be had.
void card_reader_post_msg(const uint8_t record[kMcuEventSize]);

// Assembles records from what the device returns: a read may end inside a record, and every
// later record must stay aligned. Feed the bytes of each read; each whole record is handed
// to the callback in order. The partial record is kept for the next read.
struct mcu_rx_T {
  uint8_t buf[kMcuEventSize];
  size_t have;
};
void mcu_rx_reset(mcu_rx_T* rx);
void mcu_rx_feed(mcu_rx_T* rx, const uint8_t* bytes, size_t n,
                 void (*on_record)(const uint8_t record[kMcuEventSize]));

// Acts on one record by its event code (the reader thread's dispatch).
void mcu_event_dispatch(const uint8_t record[kMcuEventSize]);

// ---- senders ---------------------------------------------------------------------------------
// Each writes one frame and does nothing while the device is not open.
int mcu_query_version();                 // the frame four times in a row; -1
void mcu_write_mac(const uint8_t mac[6]);
void mcu_send_cmd(uint8_t code);         // {1, code}
void mcu_handshake(uint8_t x);
void mcu_set_spk_volume(int step);
void screen_bri_setting_proc(int level); // only when level differs from the last sent
void mcu_watchdog_start();               // also marks the MCU watchdog running
void mcu_watchdog_feed();
void mcu_set_edition();
// Timer callback: mcu_set_spk_volume(Mcu_SpkVolume).
void mcu_spk_volume_timer_cb();

// 1 once mcu_watchdog_start has run.
int mcu_watchdog_running();

// The MAC the MCU keeps: 0 with mac filled, -2 when it holds FF:FF:FF:FF:FF:FF, -1 when it
// did not answer both halves in three rounds (about 6 s) or there is no device.
int mcu_read_mac(uint8_t mac[6]);

// Thread entry: the handshake {2, 17, 5} once, then every 5 s {2, 17, 16} while the MCU's
// firmware version is 1.
void* clasp_heads_mcu(void*);

// Asks the MCU to reboot the SoC and itself.
void Reboot_926andMcu();
// The reboot path of the program: Reboot_926andMcu, 100 ms, two syncs, the board's reboot
// (which does not return on the board; a test's replacement may).
void System_Reboot();

// ---- what the MCU link needs from above -------------------------------------------------------
// Filled at start-up; an empty slot is skipped.
struct MCU_HOOKS_T {
  // The tamper report to one destination (alarm family, port 8300).
  void (*Send_Destroy_ALARM)(const uint8_t addr[6], const uint8_t ip[4], int port);
  // The alarm family's timer callback that ends a tamper acknowledgement; the restore of the
  // switch destroys its timer and calls it at once.
  void (*Reset_Destroy_alarm)();
};
void mcu_set_hooks(const MCU_HOOKS_T& hooks);
MCU_HOOKS_T mcu_hooks();

// ---- tests -----------------------------------------------------------------------------------
// The 1 s and 5 s waits (MAC read-out, handshake) and the 100 ms before a reboot; nullptr
// restores the real sleep.
void mcu_set_sleep(void (*sleep_ms)(unsigned ms));
// The board reboot at the end of System_Reboot (tests end a thread instead).
void mcu_set_board_reboot(void (*reboot)(const char* why));
// Ends thread_card_reader (and clasp_heads_mcu's loop), closes the device and forgets every
// state (MAC halves, version, last backlight, watchdog mark) so the next run starts afresh.
void mcu_link_shutdown();
void mcu_link_reset();
// The device descriptor, -1 while closed.
int mcu_fd();
// MAC halves-received mask (0xFF: both).
uint8_t mcu_mac_mask();
// Records handled by mcu_event_dispatch since the last reset.
unsigned long mcu_records_handled();

// ---- IC-card modes, the one-argument command and the tamper report to the unit -------------
// Kept for readers and firmware that use them; nothing of the station's own paths sends them.
constexpr uint8_t MCU_CMD_IC_READ = 19;      // {1, 19}: IC card read mode
constexpr uint8_t MCU_CMD_IC_WRITE = 20;     // {1, 20}: IC card write mode
constexpr uint8_t MCU_CMD_IC_RECOVERY = 21;  // {1, 21}: IC card recovery mode
constexpr uint8_t MCU_CMD_ARG22 = 22;        // {2, 22, x}: a command with one argument
// These three write their frame even before the device is open (the write then fails
// harmlessly on the closed descriptor).
void ic_card_read_mode();
void ic_card_write_mode();
void ic_card_recovery_mode();
// {2, 22, x}; nothing while the device is not open.
void mcu_send_cmd22(uint8_t x);
// The tamper report to the indoor units of the station's own unit: Send_Destroy_ALARM to
// {'a', building, unit, FF, FF, FF} (a perimeter gate: {'a', 0, 0, FF, FF, FF}) at
// 255.255.255.255, port 8300; nothing on other station kinds.
void tamper_alarm_to_unit();
