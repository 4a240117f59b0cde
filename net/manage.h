// The management (7), alarm (5), information (6) and test-and-config (1) command families:
// the address probe, versions, time synchronisation, the MAC query and the dialing mode;
// the door-open and tamper alarm reports and their acknowledgement; the management
// centre's text messages; the test model, the MAC set and the restart.
//
// Data layouts (port 8300, 42-byte head; bytes numbered from the first data byte; u16
// little-endian):
//   0x701 COM_PING_ASK            6    MAC of the asker; destination = the probed address
//   0x781 COM_PING_REPLY          6    MAC of the answering device
//   0x782 COM_VERSION_REPLY       100  [0-49] application text, [50-99] MCU text, zero-padded
//   0x703 COM_TIMESYNC_ASK        2    u16 value (the station sends 1)
//   0x704 COM_TIMESYNC_REPLY      7    BCD year-2000, month, day, weekday (0 Sunday), hour,
//                                      minute, second
//   0x786 COM_PC_PING_REPLY       0
//   0x787 COM_READ_MAC_REPLY      8    [0-1] the ask's bytes 0-1, [2-7] own MAC
//   0x70B COM_SHORTCODE_CONFIG_ASK     [1] 1 dial by short code, 0 by room number
//   0x78B COM_SHORTCODE_CONFIG_REPLY 1 1 saved, 0 not saved
//   0x501 COM_ALARM               7    [0-1] sequence, 1, 1, 0, type (12 door open,
//                                      16 tamper), 0
//   0x581 COM_ALARM_REPLY              [0-1] the sequence acknowledged
//   0x601 COM_INFO                     [1-4] message id; [127..] UCS-2BE text ended by 0x0000
//   0x681 COM_INFO_REPLY          5    [0-3] message id as received, [4] result
//   0x101 COM_TEST_MODEL_ASK      7    [0] 0 enter, else leave; [1-6] model tag
//   0x181 COM_TEST_MODEL_REPLY    0
//   0x105 COM_MAC_SET             6    the new MAC
//   0x185 COM_MAC_SET_REPLY       6    the MAC being set
//   0x106 COM_RESTART             0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/udp_head.h"
#include "net/udp_recv.h"
#include "runtime/systime.h"

enum : uint16_t {
  COM_TEST_MODEL_ASK = 0x101,
  COM_TEST_MODEL_REPLY = 0x181,
  COM_MAC_SET = 0x105,
  COM_MAC_SET_REPLY = 0x185,
  COM_RESTART = 0x106,
  COM_ALARM = 0x501,
  COM_ALARM_REPLY = 0x581,
  COM_INFO = 0x601,
  COM_INFO_REPLY = 0x681,
  COM_PING_ASK = 0x701,
  COM_PING_REPLY = 0x781,
  COM_VERSION_ASK = 0x702,
  COM_VERSION_REPLY = 0x782,
  COM_TIMESYNC_ASK = 0x703,
  COM_TIMESYNC_REPLY = 0x704,
  COM_PC_PING_ASK = 0x706,
  COM_PC_PING_REPLY = 0x786,
  COM_READ_MAC_ASK = 0x707,
  COM_READ_MAC_REPLY = 0x787,
  COM_SHORTCODE_CONFIG_ASK = 0x70B,
  COM_SHORTCODE_CONFIG_REPLY = 0x78B,
};

// Alarm types of COM_ALARM.
enum : uint8_t { ALARM_TYPE_DOOR_OPEN = 12, ALARM_TYPE_TAMPER = 16 };

constexpr int kVersionTextLen = 50;    // each half of the version answer
constexpr int kTimeBlockLen = 7;
constexpr int kAlarmLen = 7;
constexpr int kInfoIdOff = 1;          // message id in COM_INFO
constexpr int kInfoTextOff = 127;      // first text byte in COM_INFO
constexpr int kInfoTextMax = 100;      // GB2312 buffer: at most 99 bytes of text
constexpr int kInfoReplyLen = 5;
constexpr int kTestModelAskLen = 7;
constexpr uint32_t kTestModelTicks = 300;      // 30 s without a further enter command
constexpr uint32_t kTamperAckTicks = 1200;     // 2 minutes
constexpr const char* kInfoFile = "./Resources/Customization/message.txt";

// Message box of an address conflict seen in a ping answer.
constexpr int kIpConflictTitle = 11;
constexpr int kIpConflictText = 160;
constexpr int kIpConflictTicks = 50;

// ---- alarm state (shared with the lock and the tamper switch) ------------------------------
// Sequence numbers of the two reports, 0 at program start; the callers of Send_ALARM and
// Send_Destroy_ALARM add 1 before each new round of reports.
extern std::atomic<uint16_t> ALARM_DOOR_OPEN;
extern std::atomic<uint16_t> ALARM_COUNT_DESTROY;
// 1 stops the repeats of the door-open report (set here and by the lock).
extern std::atomic<uint8_t> DoorAlarm_Acked;
// 1 while a tamper acknowledgement holds; no tamper report is sent meanwhile.
extern std::atomic<uint8_t> TamperAlarm_Acked;
// The timer that clears the tamper acknowledgement is running.
extern std::atomic<uint8_t> TamperAck_Pending;
extern std::atomic<int> Reset_Destroy_alarm_timer_id;

// ---- family handlers (command receive thread) ----------------------------------------------
void Manage_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                        uint16_t port, int len);
void Alarm_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                       uint16_t port, int len);
void InfosysDeal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                 uint16_t port, int len);
// Also the call-state handler of STA_TESTMODEL. Caller holds the call-state mutex.
void Test_And_Config_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
// The family-1 entry: the test-model commands under the call-state mutex; the MAC set's
// device writes and the restart after it is released.
void test_config_family_deal(const uint8_t* pack, const uint8_t src_ip[4],
                             const uint8_t own_ip[4], uint16_t port, int len);

// Sender policies: 0 lets the command through.
int manage_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
int alarm_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
int info_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
int test_config_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);

// Installs the four families in the receive dispatch. 0, or -1.
int manage_family_register();
void manage_family_unregister();

// ---- senders ---------------------------------------------------------------------------------
// The slot type of the address probe in call control's table.
void Send_Ping_Ask(const uint8_t addr[6], const uint8_t ip[4], int port);
int Send_Ping_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_VERSION_REPLY(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_TimeSync_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint16_t value);
int Send_TimeSyncReply_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_ReadMac_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                       const uint8_t mac[6], uint16_t echo);
int send_shortcode_config_reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                uint8_t result);
int Send_ALARM(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_Destroy_ALARM(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_Info_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                    uint32_t message_id, uint8_t result);
int Send_Test_Model_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port);
int Send_Mac_Set_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                       const uint8_t mac[6]);

// The date-time block of a local time (year byte: low eight bits of year + 48, in BCD).
void manage_time_block(const SYSTIME_T& t, uint8_t out[kTimeBlockLen]);
// Decodes a received block: 0 with the fields set (weekday not read), -1 for a nibble that
// is no decimal digit, a field out of range or a date that does not exist.
int manage_time_block_decode(const uint8_t in[kTimeBlockLen], SYSTIME_T* out);

// Start-up: one COM_TIMESYNC_ASK {1} to the management centre, no repeats.
void time_sync_request();

// The station's own time broadcast, for a unit door station or a perimeter gate that is the
// lowest-numbered of its kind on the link (Check_Time_Master): COM_TIMESYNC_REPLY with the
// station's clock to {'a', building, unit, FF, FF, FF} (a gate: {'a', 0, 0, FF, FF, FF}) at
// 255.255.255.255, port 8300. 1 when sent, 0 when another station is the time master or the
// station is of another kind. Nothing of the station calls it.
int Time_Master_Broadcast();
// Probes the station's own address code as the address probe does a new one: COM_PING_ASK
// with Mac_Addr to Self_Addr at Broadcast_IP. Nothing of the station calls it.
void Send_Ping_Self();
// Starts a one-shot timer of 100 ticks whose run clears DoorAlarm_Acked
// (Reset_DoorAlarm_Acked). Its id, or -1 when no timer is free (then nothing changes).
constexpr uint32_t kDoorAckClearTicks = 100;
int door_alarm_ack_clear_start();
void Reset_DoorAlarm_Acked();

// Clears the tamper acknowledgement (1200-tick timer, or the tamper switch restored).
void Reset_Destroy_alarm();
// Leaves the test model 300 ticks after the last enter command (timer thread).
void T_Exit_Test_Model();

// Length in bytes of a UCS-2 text up to (not counting) its first 0x0000 unit, in steps of
// two bytes, looking at no more than max bytes.
size_t ucs2_strlen_bytes(const uint8_t* text, size_t max);

// Tests: test model timer gone, alarm flags and sequences at 0.
void manage_reset();
