// The door and card command family (4) and the lift family (8): remote unlock by an indoor
// unit or a guard device, the station's unlock reports, the card commands of the management
// centre, the station's card notices, the resident-password unlock the indoor unit checks,
// the lift call with its floor bitmap and the floor ask to an indoor unit.
//
// Family 4 data (port 8300; bytes numbered from the first data byte; seq = door_cmd_seq,
// two bytes, low byte first):
//   0x401 out  7   seq, reason (result x 16 + method), four extra bytes      answer 0x481
//   0x481 in       [3] high nibble 1 fee reminder, 2 fee overdue; low nibble a text notice
//   0x402 in/out   seq, [2] card type, [3] lift flag, [4] count, records (13 bytes each
//                  with the lift flag 1, else 4-byte numbers)                answer 0x482
//   0x482 out      seq, [2] card type, [3] count, one result byte per card
//   0x403 in/out   seq, [2] card type, [3] count, 4-byte card numbers        answer 0x483
//   0x483 out      seq, [2] card type, [3] count, one result byte per card
//   0x404 in/out 3 seq, [2] card type
//   0x484 out    4 seq, [2] card type, [3] result
//   0x405 in     3 seq, [2] card type (4 all); its answer goes out as 0x405 too:
//   0x405 out    5 seq, [2] card type, [3-4] count, low byte first
//   0x406 out    3 seq, [2] card type (read the cards of a type; no path sends it)
//   0x486 out      seq, [2] card type, [3] lift flag, [4] count, 13-byte records (no path
//                  sends it)
//   0x407 in     4 card number, most significant byte first                  answer 0x487
//   0x487 out   14 the card worker's record
//   0x408 out   12 [0-3] building, unit, floor, room of the flat; [4-11] password block
//   0x488 in     1 1 right, 0 wrong, other not supported
//   0x409 in     8 the remote-unlock code                                    answer 0x489
//   0x489 out    1 1 opened, 0 refused
//   0x410 in     1 card type                                  answer 0x490, then the upload
//   0x490 out    1 card type
//
// Family 8 (lift controller and indoor units):
//   0x801 out   23 lift call (below)
//   0x881 in       the lift has arrived (not read)
//   0x80A out    0 floor ask to an indoor unit
//   0x88A in     1 the unit's floor, signed 8-bit
//
// Lift call data (0x801):
//   offset size field
//   0      1    control type: 2 for a card, 0 otherwise
//   1      1    start floor: the station's floor; floor -n is sent as 0x80 + n
//   2      6    start device: the station's own address code
//   8      9    destination floors (floor bitmap)
//   17     6    destination device: the indoor unit concerned, or zeros
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/talkback.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"

enum : uint16_t {
  COM_UNLOCK_UPLOAD = 0x401,
  COM_UNLOCK_UPLOAD_REPLY = 0x481,
  COM_CARD_REGISTER = 0x402,
  COM_CARD_REGISTER_REPLY = 0x482,
  COM_CARD_DELETE = 0x403,
  COM_CARD_DELETE_REPLY = 0x483,
  COM_CARD_DELETE_ALL = 0x404,
  COM_CARD_DELETE_ALL_REPLY = 0x484,
  COM_CARD_COUNT = 0x405,
  COM_CARD_READ = 0x406,
  COM_CARD_READ_REPLY = 0x486,
  COM_CARD_CHECK = 0x407,
  COM_CARD_CHECK_REPLY = 0x487,
  COM_USERPASSUNLOCKASK = 0x408,
  COM_USERPASSUNLOCKREPLY = 0x488,
  COM_REMOTE_UNLOCK = 0x409,
  COM_REMOTE_UNLOCK_REPLY = 0x489,
  COM_CARD_FILE_ASK = 0x410,
  COM_CARD_FILE_REPLY = 0x490,
  COM_ELEVATOR_CALL = 0x801,
  COM_ELEVATOR_COME = 0x881,
  COM_FLOOR_ASK = 0x80A,
  COM_FLOOR_REPLY = 0x88A,
};

// Unlock report methods (low nibble of the reason byte); the result is the high nibble.
enum : uint8_t {
  UNLOCK_BY_RESIDENT_PASSWD = 10,
  UNLOCK_BY_GUARD = 12,   // reason 28 when opened
  UNLOCK_BY_INDOOR = 13,  // reason 29 when opened
};

constexpr int kRemoteUnlockCodeLen = 8;
constexpr int kElevatorCallLen = 23;
constexpr int kCardCheckRecordLen = 14;
constexpr int kUnlockBoxText = 7;        // "door opened"
constexpr int kUnsupportedBoxText = 80;  // the indoor unit cannot check passwords
constexpr int kDoorBoxTitle = 12;
constexpr int kDoorBoxTicks = 20;
constexpr uint32_t kUnlockDelayTicks = 10;
constexpr uint32_t kBroadcastUnlockTicks = 50;
constexpr int kBroadcastHoldTicks = 36000;  // the lock stays released one hour
constexpr uint32_t kFloorAskInterval = 5;
constexpr uint32_t kFloorAskRuns = 3;
constexpr uint32_t kFeeNoticeTicks = 20;
constexpr uint32_t kCallCutRuns = 5;       // the call ends 5 s after a remote unlock
// The card worker writes the card file of a type for the upload to
// "./Resources/database/card_id_auth.bin" in the working folder.
constexpr int kCardFileResType = 7;
constexpr uint32_t kCardFileId = 1;

// ---- what the family needs from access/ and media/ ---------------------------------------
// A card command for the card worker; data points at the command's data bytes (the worker's
// copy is made by the slot).
struct DOOR_CARD_REQ_T {
  uint8_t cmd;             // 3 register, 5 delete, 7 delete all, 9 count, 13 check
  const uint8_t* data;     // 3 and 5: the data area
  uint32_t data_len;
  uint8_t type;            // 7 and 9
  uint8_t card_number[4];  // 13, most significant byte first
  uint8_t sender_addr[6];
  uint8_t sender_ip[4];
};

// Filled once at start-up with one table of static storage; an empty slot is skipped with a
// debug line (the door then stays shut, or the worker never sees the command).
struct DOOR_OPS_T {
  void (*Door_Open)();
  // The lock's held-open flag (no door-open alarm while the broadcast unlock holds it) and
  // the relay's release time in ticks.
  void (*locker_set_held_open)();
  void (*locker_set_unlock_time)(int ticks);
  // Posts a copy of the request to the card worker: 0, -1 not posted, -2 no memory.
  int (*card_snd_msg)(const DOOR_CARD_REQ_T* req);
  // Writes the card file of a type ("card_id_auth.bin" in the working folder). 0 or -1.
  int (*export_card_id_auth)(int type);
  // The fee notices; run as timer callbacks.
  void (*fee_indicate_audio_notify)();
  void (*fee_overdue_audio_notify)();
};
void door_ops_set(const DOOR_OPS_T* ops);
const DOOR_OPS_T* door_ops();

// ---- state ---------------------------------------------------------------------------------
// The family's sequence number: the data bytes 0-1 of the last register, delete, delete-all
// or count command; carried by every answer and notice; an unlock report and a password ask
// add 1 after they are sent. Written by the receive thread and the senders on any thread.
extern std::atomic<uint16_t> door_cmd_seq;
// 1 for 10 ticks after an accepted addressed remote unlock.
extern std::atomic<uint32_t> unlock_delay_flag;
// 1 for 50 ticks after an accepted broadcast remote unlock.
extern std::atomic<uint8_t> broadcast_unlock_flag;

// ---- handlers, policies, registration ----------------------------------------------------
void DoorCommonDeal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                    uint16_t port, int len);
void Elevator_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
int door_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
int elevator_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
// Installs families 4 and 8 in the receive dispatch. 0 or -1.
int door_family_register();
void door_family_unregister();

// ---- lift ------------------------------------------------------------------------------------
// Lift call to the unit's lift controller: floor (9999 none; narrowed to a signed byte only
// when it is a floor), every floor, control type, destination device, a bitmap replacing the
// computed one, or NULL. 0.
int qv_elevator_ctrl(int floor, int all_floors, int control, const uint8_t dev[6],
                     const uint8_t* bitmap);
int Send_Elevator_Call(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t control,
                       const uint8_t bitmap[9], const uint8_t dest_dev[6]);
int send_indoor_floor_ask(const uint8_t addr[6], const uint8_t ip[4], int port);
// The lift call with the lift controller's own address (addr) as destination device. No path
// of the station sends it.
int Send_Elevator_Call_ToLift(const uint8_t addr[6], const uint8_t ip[4], int port,
                              uint8_t control, const uint8_t bitmap[9]);
// Logs "qv_elevator_init...". No path of the station calls it. 0.
int qv_elevator_init();
// Asks the indoor unit that opened the door for its floor (at 0, 5 and 10 ticks); the lift
// goes to the floor of its address at 15 ticks unless it answers first. A new ask replaces
// the one still running.
void floor_ask_start(const uint8_t addr[6], const uint8_t ip[4]);
void T_Send_Floor_Ask();
// The source IPv4 of the running floor ask; false when none runs.
bool floor_ask_source(uint8_t ip[4], uint8_t addr[6]);
void floor_ask_reset();

// ---- senders ---------------------------------------------------------------------------------
void Send_UnlockUpLoad(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t reason,
                       const uint8_t extra[4]);
void Send_RegistraCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                       uint8_t lift_flag, uint8_t count, const uint8_t* records, int records_len);
void Send_DeleteCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                     uint8_t count, const uint8_t* numbers);
void Send_DeleteAllCard(const uint8_t addr[6], const uint8_t ip[4], int port,
                        uint8_t card_type);
void Send_RegistraCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t card_type, uint8_t count, const uint8_t* results);
void Send_DeleteCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                          uint8_t card_type, uint8_t count, const uint8_t* results);
void Send_DeleteAllCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                             uint8_t card_type, uint8_t result);
void Send_CheckCard_Count(const uint8_t addr[6], const uint8_t ip[4], int port,
                          uint8_t card_type, const uint8_t count[2]);
void Send_CheckCard_Info(const uint8_t addr[6], const uint8_t ip[4], int port,
                         const uint8_t record[kCardCheckRecordLen]);
void Send__UserPassUnlockAsk(const uint8_t addr[6], const uint8_t ip[4], int port,
                             const uint8_t flat[4], const uint8_t block[8]);
// Senders no path of the station uses: the count ask 0x405 with three data bytes (seq, card
// type), the read ask 0x406 (seq, card type) and its result 0x486 (seq, card type, lift flag,
// count, 13-byte records; at most 150 records).
void Send_CardCount_Ask(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type);
void Send_ReadCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type);
void Send_ReadCardReply(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                        uint8_t lift_flag, uint8_t count, const uint8_t* records);
int Send_UnlockReply(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t result);
int Send_CardAuthFile_Reply(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t card_type);
// LocalCfgHooks.send_delete_all_card.
int send_delete_all_card(const uint8_t addr[6], const uint8_t ip[4], int port, int type);

// ---- cipher and secrets ----------------------------------------------------------------------
// TEA in place: the block as two big-endian words, the key as four big-endian words, 32
// rounds. tea_decrypt is the inverse.
void tea_encrypt(uint8_t block[8], const uint8_t key[16]);
void tea_decrypt(uint8_t block[8], const uint8_t key[16]);
// The password block encrypted with the password key setting.
void tea_encrypt_block(uint8_t block[8]);
// A secret of hexadecimal digits into bytes: 0, or -1 when it is not exactly 2 x n digits.
int door_secret_bytes(const char* name, uint8_t* out, size_t n);

// Tests: timers gone, flags and sequence at 0, no floor ask.
void door_reset();
