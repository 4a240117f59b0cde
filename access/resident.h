// The resident directory: names and room numbers in "resident.db", filled by the management
// tool over UDP port 8600 and read by the directory screens.
//
// Table `resident` (Name TEXT, RoomNumber TEXT); the file comes ready-made and the station
// never creates the table. RoomNumber holds the two room bytes as "%02x%02x", which for BCD
// room codes reads as the decimal room number ("1204").
//
// Sync frames on 8600 (requests and replies; numbers big-endian):
//   offset size field
//   0      2    prefix 0x55 0xAA
//   2      1    replies: bytes from offset 12 to the end
//   3      1    replies: 0xD0
//   4      3    code A (a reply carries the request's code B here)
//   7      3    code B (a reply carries the request's code A here)
//   10     1    replies: 0xAA
//   11     1    replies: 1
//   12     1    function
//   13     1    operation
//   14     1    data length n
//   15     n    data; a reply ends with one byte 1
//
// Requests (function/operation: data):
//   0/0x10 add      record number (2), room (2), name (n - 4)   0xFFFF ends the list
//   2/0x01 delete   room (2), name (n - 2)
//   2/0x10 clear
//   3/0x10 query    index (2, 1-based)
//   3/0x12 count
// Replies: 0/0x10 {record number (2), result}; 2/op {result}; 3/0x10 {index (2), room (2),
// name bytes}; 3/0x12 {count (2)}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/db.h"

constexpr const char* kResidentDb = "./Resources/database/resident.db";
constexpr uint16_t kResidentPort = 8600;
constexpr size_t kResidentNameMax = 50;      // bytes of a received name
constexpr size_t kResidentFrameMax = 2048;   // one datagram, either way
constexpr size_t kResidentHead = 15;         // bytes before the data
constexpr int kResidentRingSize = 30;
constexpr uint32_t kResidentBatchTicks = 100;
constexpr uint32_t kResidentBatchMax = 29;   // more waiting records are written at once
constexpr int kResidentSendTries = 3;

// Message boxes of a list import.
constexpr int kResidentBoxTitle = 12;
constexpr int kResidentBoxLoading = 186;
constexpr int kResidentBoxLoadingTicks = 6000;
constexpr int kResidentBoxDone = 187;
constexpr int kResidentBoxDoneTicks = 10;
constexpr int kResidentBoxStyle = 6;

enum : uint8_t {
  RESIDENT_FUNC_ADD = 0,
  RESIDENT_FUNC_NONE = 1,
  RESIDENT_FUNC_DELETE = 2,
  RESIDENT_FUNC_QUERY = 3,
  RESIDENT_OP_ONE = 0x01,
  RESIDENT_OP_ALL = 0x10,
  RESIDENT_OP_COUNT = 0x12,
};

// ---- the resident object ----------------------------------------------------------------------
struct RESIDENT_T {
  DB_T* db;
  uint8_t found;  // the select saw a row
  char name[100];
  char room[10];
  // Each opens the database file at path, runs one statement and closes it: 0, or -1.
  int (*select)(RESIDENT_T* me, const char* path);
  int (*insert)(RESIDENT_T* me, const char* path);
  int (*nop)(RESIDENT_T* me, const char* path);
  int (*remove)(RESIDENT_T* me, const char* path);
};

// Tracked block "resident" with its database object; NULL when none can be had. Texts longer
// than their fields are cut.
RESIDENT_T* resident_new(const char* name, const char* room);
// Deletes the database object and frees the object. 0, or -1 for none.
int resident_delete(RESIDENT_T* me);

// The same statements on an already open database object (me->db): 0, or -1.
int resident_select_open(RESIDENT_T* me);
int resident_insert_open(RESIDENT_T* me);
int resident_remove_open(RESIDENT_T* me);

// Opens resident.db only when it exists (the station never creates it). 0, -ENOENT when the
// file is missing or cannot be opened, -1 when the file system stays read-only.
int resident_db_open(DB_T* db, const char* path);

// Removes every resident in one statement. 0; -1 when the file system stays read-only
// (system_quit(1) then reboots the station); -ENOENT when resident.db is missing or cannot be
// opened; the SQLite error code when the delete fails.
int delete_all_resident();
// Number of residents: 65535 when the file system stays read-only, 65534 when resident.db is
// missing or cannot be opened, else the count.
int resident_count();

// A received name as stored: at most kResidentNameMax bytes, cut before a NUL. Values are
// bound to their statements, so a single quote is kept as it is. The stored length.
size_t resident_sql_escape(const uint8_t* in, size_t len, char out[kResidentNameMax + 1]);

// Room text of two room bytes ("%02x%02x") and back (false when not four hex digits).
void resident_room_text(const uint8_t room[2], char out[5]);
bool resident_room_bytes(const char* text, uint8_t room[2]);

// ---- the sync protocol -------------------------------------------------------------------------
// Start-up: UdpInit, then the record list. Returns UdpInit's result.
int resident_udp_init();
// The 8600 socket on all addresses; the prefix set, the send ring emptied. 0, -1 (no socket),
// -ENOENT (bind failed: the socket is closed again).
int UdpInit();
// The bound socket, or -1.
int resident_udp_socket();

// Handles one datagram from src_ip (network byte order). Frames from anyone but the
// management centre's address are dropped. Replies are queued into the send ring.
void resident_frame_deal(const uint8_t* buf, size_t len, const uint8_t src_ip[4]);
// Receives one datagram from the socket and handles it. 0, or -1 when the receive failed.
int ReadResident(int fd);
// Sends every queued reply; an entry whose send fails is tried kResidentSendTries times.
void ResidentSend_Deal();

// Writes every waiting record in one transaction (the batch timer's work). 0, or the first
// failing step's SQLite code; a record whose insert fails is dropped from the batch.
int resident_batch_write();
// The batch timer's callback.
void resident_batch_timer();

void* ResidentRecThread_Fun(void*);
void* ResidentSendThread_Fun(void*);

// Records waiting for the batch writer.
uint32_t resident_pending_count();

// One queued reply.
struct RESIDENT_SEND_T {
  uint8_t ip[4];
  uint16_t port;
  uint8_t data[kResidentFrameMax];
  uint16_t len;
};
// Tests: takes the oldest queued reply off the ring. false when empty.
bool resident_ring_take(RESIDENT_SEND_T* out);
// Tests and program end: asks both threads to return (the socket is shut down for reading,
// the sender woken).
void resident_udp_stop();
// Once the threads have returned: the socket closed, the ring emptied, waiting records and
// the list freed, the batch timer destroyed.
void resident_udp_shutdown();
