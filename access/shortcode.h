// Short codes: a number of up to eight digits for a flat, dialled instead of building, unit
// and room, and asked for by other devices.
//
// The table is `main` (building, unit, room, no, shortcode; all integers) in
// "short_addr.db", filled by importing "cornet.txt" (one "building#unit#room#shortcode"
// line per flat) that the management centre sends. All work on it runs on the short-code
// worker, which takes requests from `shortcode_msg_q` (key 3603): the dialing and talk
// screens' look-ups (answered as MSG_BG2UI window messages), the family-3 queries of other
// devices (answered as datagrams), the list import and the unit-code load.
//
// SHORTCODE_MSG_T (28 bytes, message type 1, host byte order):
//   offset size field
//   0      1    command
//   1      1    length, 28
//   2      2    not used
//   4      4    short code, signed
//   8      6    requester's address code (queries) or the address to look up (command 7)
//   14     4    requester's IPv4
//   18     2    requester's port
//   20     6    address to look up (command 9)
//   26     1    echo byte (command 9)
//   27     1    not used
//
// Family-3 short-code datagrams (port 8300; bytes from the first data byte):
//   0x364 in   6  [1-4] BCD short code: b1 * 1000000 + b2 * 10000 + b3 * 100 + b4
//   0x365 out  6  {'a', BCD building, unit, room / 100, room % 100, no} or FF x6
//   0x366 in   6  as 0x364                     0x367 out  as 0x365
//   0x368 in   7  [0] echo, [1-6] address code (bytes 2-5: building, unit, room hi, lo)
//   0x369 out  7  [0] echo, {'a', BCD code / 1000000, .. / 10000, .. / 100, % 100, FF}
//                 or FF x6
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "access/db.h"

enum : uint8_t {
  IS_GET_ADDR_BY_SHORTCODE = 1,
  GET_ROOM_BY_SHORTCODE = 3,
  GET_ADDR_BY_SHORTCODE = 4,
  SHORTCODE_LIST_IMPORT = 5,
  IS_SHORTCODE_CALLTRANSFER = 6,
  GET_SHORTCODE_BY_ADDR = 7,
  IS_SEARCH_ADDR_BY_SHORTCODE = 8,
  IS_GET_SHORTCODE_BY_ADDR = 9,
  SHORTCODE_UNIT_LOAD = 16,
};

// MSG_BG2UI answers: [0] subtype, [1] message length.
enum : uint8_t {
  SHORTCODE_ROOM_RESULT = 16,
  SHORTCODE_ADDR_RESULT = 17,
  SHORTCODE_NOT_FOUND = 18,
  SEARCH_BY_ADDR_RESULT_RETURN = 19,
};

enum : uint16_t {
  COM_SHORTCODE_TO_ADDR = 0x364,
  COM_SHORTCODE_TO_ADDR_REPLY = 0x365,
  COM_SHORTCODE_TO_ADDR2 = 0x366,
  COM_SHORTCODE_TO_ADDR2_REPLY = 0x367,
  COM_ADDR_TO_SHORTCODE = 0x368,
  COM_ADDR_TO_SHORTCODE_REPLY = 0x369,
};

// One request of the table above; it never leaves the station, so numbers are native.
struct SHORTCODE_MSG_T {
  uint8_t cmd;
  uint8_t len;  // 28
  uint8_t unused1[2];
  int32_t code;
  uint8_t addr[6];
  uint8_t ip[4];
  uint16_t port;
  uint8_t lookup[6];
  uint8_t echo;
  uint8_t unused2;
};
constexpr size_t kShortcodeMsgLen = 28;
static_assert(sizeof(SHORTCODE_MSG_T) == kShortcodeMsgLen);
static_assert(offsetof(SHORTCODE_MSG_T, code) == 4 && offsetof(SHORTCODE_MSG_T, addr) == 8 &&
              offsetof(SHORTCODE_MSG_T, ip) == 14 && offsetof(SHORTCODE_MSG_T, port) == 18 &&
              offsetof(SHORTCODE_MSG_T, lookup) == 20 && offsetof(SHORTCODE_MSG_T, echo) == 26);

// A request of this command, every other field zero.
SHORTCODE_MSG_T shortcode_msg_make(uint8_t cmd);

constexpr const char* kShortAddrDb = "./Resources/database/short_addr.db";
constexpr const char* kShortAddrBak = "./Resources/database/short_addr_bak.db";
constexpr const char* kCornetFile = "./Resources/database/cornet.txt";
constexpr int kCornetLineMax = 49;

// Boxes of the import.
constexpr int kShortcodeBoxTitle = 12;
constexpr int kShortcodeBoxDone = 187;
constexpr int kShortcodeBoxFailed = 90;
constexpr int kShortcodeBoxTicks = 30;
constexpr int kShortcodeBoxStyle = 6;

// ---- the short-code object -------------------------------------------------------------------
struct SHORTCODE_ROW_T {
  int32_t building;
  int32_t unit;
  int32_t room;
  int32_t no;
  int32_t shortcode;
};

struct SHORTCODE_T {
  DB_T* db;
  uint8_t found;  // a row callback saw a row
  SHORTCODE_ROW_T table;
  // Look-up of a short code's address in the database at path; the other three return 0.
  int (*addr_by_shortcode)(SHORTCODE_T* me, const char* path);
  int (*op2)(SHORTCODE_T* me);
  int (*op3)(SHORTCODE_T* me);
  int (*op4)(SHORTCODE_T* me);
};

// Tracked block "shortcode" with its database object; NULL when none can be had.
SHORTCODE_T* shortcode_new(int building, int unit, int room, int no, int shortcode);
// 0, or -1 for none.
int shortcode_delete(SHORTCODE_T* me);
// Opens an existing short-code database (never creates one). 0, or -1.
int shortcode_open(SHORTCODE_T* me, const char* path);

// Table operations on an open object (each clears found first); 0, or -1 on an SQL error
// (the database is then closed).
int select_addr_by_shortcode(SHORTCODE_T* me);
int select_shortode_by_addr(SHORTCODE_T* me);
int select_shortcode_by_unit(SHORTCODE_T* me);
int shortcode_insert(SHORTCODE_T* me);

// ---- last results (written by the worker) ------------------------------------------------
int shortcode_get_by_unit();
int shortcode_get_by_addr();
void shortcode_room_string(char* out, size_t size);
void shortcode_addr_string(char* out, size_t size);
void shortcode_addr_bcd(uint8_t out[6]);

// ---- the list import -----------------------------------------------------------------------
// One line of cornet.txt (CR LF or LF ended): 1 a row, 0 the end of the list (a field
// missing), -1 a bad line (too long, a field that is no plain decimal number in range).
int shortcode_parse_line(const char* line, SHORTCODE_ROW_T* row);
// Replaces `main` with the rows of the list file in one transaction. 1 when at least one row
// was stored and nothing failed; 0 otherwise, with the old table kept.
int shortcode_import(const char* db_path, const char* list_path);

// ---- the worker ------------------------------------------------------------------------------
// Posts a request (a SHORTCODE_MSG_T) without waiting. 0, or -1 (logged: request lost).
int shortcode_send_msg(uint32_t type, const void* request);
// Executes one request on the calling thread. 0, -1 (no object), -2 (no database).
int shortcode_message_deal(const SHORTCODE_MSG_T* request);
int shortcode_msg_init();
void* shortcode_msg_thread_fun(void*);
// Tests: runs every request queued now on the calling thread; the number handled.
int shortcode_msg_run_pending();
// Asks the worker thread to return after the requests queued before (program end, tests);
// a stop message nobody asked for is dropped like any message of another type.
void shortcode_msg_stop();
// Tests and program end, once the thread has returned: the queue and its objects removed.
void shortcode_msg_shutdown();

// Family-3 stage after the call handlers: posts 0x364, 0x366 and 0x368 to the worker.
void shortcode_udp_deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                        uint16_t port, int len);
// short_addr.db there: the unit code is loaded; else it is restored from its backup.
void shortcode_db_check();
// Restores a missing short_addr.db from short_addr_bak.db (a temporary copy, synced, then
// put in place only while no short_addr.db exists) and has the unit code loaded.
void shortcode_db_restore();

int Send_ShortCodeToAddr_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                               const uint8_t field[6]);
int Send_ShortCodeToAddr_Reply2(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                const uint8_t field[6]);
int Send_AddrToShortCode_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                               uint8_t echo, const uint8_t field[6]);

// Tests: last results back to 0.
void shortcode_reset();
