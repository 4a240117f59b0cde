// File transfer (command family 0x20) and the software update it delivers.
//
// Uploads: the station sends whole files (a call's snapshot, the card file) to the device
// that asked for them. One upload is a start notice on 8300, the file in 1059-byte stream
// packets on 8304, each acknowledged before the next goes, and an end notice on 8300; every
// step is sent at most three times, 5 ticks apart, and a step left unanswered gives its task
// up. Uploads wait in `file_transfer_list` and go out one at a time, head first.
//
// Received notices: the station answers the start and end notices other parties send it and,
// at an end notice, installs a software update, tells the screens about a new logo or
// background, or has the short-code list imported.
//
// Stream packet FILE_STREAM_DATA (port 8304, always 1059 bytes, numbers little-endian):
//   offset size field
//   0      10   `PublicHead`
//   10     6    receiver's address code
//   16     6    own address code
//   22     1    type 1
//   23     4    file_id
//   27     4    file size
//   31     2    packet count
//   33     2    packet number, 1..count
//   35     1024 file bytes (number - 1) * 1024 on; the last packet is zero-padded
//
// Stream acknowledgement FILE_STREAM_ACK (8304, read: [0-5] prefix, [22] 0x81, [23-26]
// file_id, [33-34] packet number).
//
// Family-0x20 data (8300, 42-byte head; bytes from the first data byte):
//   0x2002 COM_FILE_STREAM_START       9   [0] res_type [1-4] file_id [5-8] size
//   0x2082 COM_FILE_STREAM_START_REPLY 5   [0] res_type [1-4] file_id
//   0x2003 COM_FILE_STREAM_END         13  [0] res_type [1-4] file_id [5-8] size [9-12] 0
//   0x2083 COM_FILE_STREAM_END_REPLY   6   [0] res_type [1-4] file_id [5] result 1 done, 0 not
//   0x2001 COM_RESOURCE_VERSION_ASK    1   a byte of the caller
//   0x2081 COM_RESOURCE_VERSION_REPLY  16  a 10-byte and a 6-byte field of the caller
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/call_ops.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"

enum : uint16_t {
  COM_RESOURCE_VERSION_ASK = 0x2001,
  COM_FILE_STREAM_START = 0x2002,
  COM_FILE_STREAM_END = 0x2003,
  COM_RESOURCE_VERSION_REPLY = 0x2081,
  COM_FILE_STREAM_START_REPLY = 0x2082,
  COM_FILE_STREAM_END_REPLY = 0x2083,
};

// Resource types.
enum : uint8_t {
  RES_UPDATE = 0,
  RES_LOGO = 3,
  RES_BACKGROUND = 5,
  RES_SNAPSHOT = 6,
  RES_CARD_FILE = 7,
  RES_BACKGROUND2 = 8,
  SHORT_CODE_LIST = 16,
};

// Sender states.
enum : uint32_t { FT_IDLE = 0, FT_START_SENT = 1, FT_END_SENT = 2, FT_STREAMING = 3 };

constexpr size_t kFileStreamLen = 1059;
constexpr size_t kFileStreamDataOff = 35;
constexpr size_t kFilePacketLen = 1024;
constexpr size_t kFileTransferBufSize = 262144;  // 256 packets
constexpr size_t kFileAckMinLen = 35;            // through the packet number
constexpr uint8_t kFileStreamType = 1;
constexpr uint8_t kFileAckType = 0x81;
constexpr uint16_t kFileStreamPort = 8304;
static_assert(kFileStreamDataOff + kFilePacketLen == kFileStreamLen);

// The two records of port 8304 as the table above lays them out: bytes only, numbers
// little-endian, so the layout is the wire's.
struct FILE_STREAM_DATA {
  uint8_t head[kPublicHeadLen];
  uint8_t dst[6];
  uint8_t src[6];
  uint8_t type;  // kFileStreamType
  uint8_t file_id[4];
  uint8_t size[4];
  uint8_t packets[2];
  uint8_t packet_no[2];
  uint8_t data[kFilePacketLen];
};
static_assert(sizeof(FILE_STREAM_DATA) == kFileStreamLen);
static_assert(offsetof(FILE_STREAM_DATA, type) == 22 &&
              offsetof(FILE_STREAM_DATA, packet_no) == 33 &&
              offsetof(FILE_STREAM_DATA, data) == kFileStreamDataOff);

// An acknowledgement up to the last byte the station reads.
struct FILE_STREAM_ACK {
  uint8_t head[6];  // the first six bytes of PublicHead
  uint8_t unused1[16];
  uint8_t type;  // kFileAckType
  uint8_t file_id[4];
  uint8_t unused2[6];
  uint8_t packet_no[2];
};
static_assert(sizeof(FILE_STREAM_ACK) == kFileAckMinLen);
static_assert(offsetof(FILE_STREAM_ACK, type) == 22 && offsetof(FILE_STREAM_ACK, file_id) == 23 &&
              offsetof(FILE_STREAM_ACK, packet_no) == 33);

// Repeat timer of every step: 3 sends, 5 ticks apart.
constexpr uint32_t kFileRepeatTicks = 5;
constexpr uint32_t kFileRepeatRuns = 3;

// One upload. In-process only: the path is the one the board layer resolved, which in a
// sandbox is longer than the 100 bytes the board itself needs.
struct FILE_TRANSFER_TASK_T {
  uint8_t reserved;
  uint8_t res_type;
  uint8_t ip[4];
  uint8_t addr[6];
  char path[256];      // already resolved through the board layer
  uint32_t file_id;
  uint32_t size;
  uint16_t packets;    // size / 1024 rounded up
  uint16_t packet_no;  // packet in flight, 0 before the first
};

// What the file transfer asks of the subsystems above it and beside it (the short-code
// worker, the JPEG converter). Installed once at start-up; an empty slot is skipped.
struct FILE_TRANSFER_HOOKS_T {
  // Posts a SHORTCODE_MSG_T (28 bytes) to the short-code worker. 0 when posted.
  int (*shortcode_send_msg)(uint32_t type, const void* request);
  // Restores "short_addr.db" from its backup when it is missing.
  void (*shortcode_db_restore)();
  // Converts a JPEG file into the screen's raw format; 0 when converted.
  int (*Jpeg_Decompress_File)(const char* jpg, const char* bin, int width, int height);
};
void file_transfer_set_hooks(const FILE_TRANSFER_HOOKS_T* hooks);
const FILE_TRANSFER_HOOKS_T* file_transfer_hooks();

// ---- the sender ------------------------------------------------------------------------------
// Start-up: the list, the first file id (0..199 from the tick), state FT_IDLE.
void file_transfer_list_init();
// Queues a copy of the task and starts it when nothing is sent. The packet count is taken
// from the size; a file above 262144 bytes (or empty) is refused. With data (task->size
// bytes, copied), the upload sends those bytes, the file as it was when the upload was asked
// for; without, the file is read when the receiver answers the start notice. 0, or -1.
int file_transfer_list_add(const FILE_TRANSFER_TASK_T* task, const uint8_t* data = nullptr);
// The slot of call control's table: the snapshot task of a call record.
void file_transfer_list_add_call(const CALL_FILE_TASK_T* task);
uint32_t file_id_next();
// Starts the head task, or goes idle when the list is empty.
void file_transfer_next_task();

// Snapshot of the sender for tests and tools.
struct FILE_TRANSFER_VIEW {
  uint32_t state;
  uint32_t tasks;
  uint32_t head_file_id;
  uint16_t head_packet_no;
};
FILE_TRANSFER_VIEW file_transfer_view();

// Stream packets are built here, under file_stream_mutex, never in `UDP_SendBuff`.
extern std::mutex file_stream_mutex;

// 1 at program start; 0 after a short-code list start notice; 1 once its import is posted.
extern std::atomic<uint32_t> shortcode_import_posted;

// ---- handlers --------------------------------------------------------------------------------
void File_Transfer_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                        uint16_t port, int len);
// The 8304 handler: every datagram with type 0x81.
void File_Stream_Ack_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t own_ip[4],
                          uint16_t port, int len);
int file_transfer_policy(const _ComonDataHead* head, const uint8_t src_ip[4]);
// Family 0x20 and the 8304 acknowledgements in the receive dispatch. 0, or -1.
int file_transfer_register();
void file_transfer_unregister();

// Repeat timers (timer thread).
void T_Send_File_Stream_Start();
void T_Send_File_Stream();
void T_Send_File_Stream_End();

// ---- senders -----------------------------------------------------------------------------------
int Send_FILE_STREAM_START(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                           uint8_t res_type, uint32_t file_id, uint32_t size);
int Send_File_Stream_Start_Answer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                  uint8_t res_type, const uint8_t file_id[4]);
int Send_File_Stream_End(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                         uint8_t res_type, uint32_t file_id, uint32_t size,
                         const uint8_t reserved[4]);
int Send_File_Stream_End_Answer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                uint8_t res_type, const uint8_t file_id[4], uint8_t result);
int Send_Resource_Version_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                              uint8_t value);
int Send_Resource_Version_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                const uint8_t field10[10], const uint8_t field6[6]);
// Builds the 1059-byte packet (1024 bytes copied from data) and pushes it on the 8304 ring.
int Send_File_Stream(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint32_t file_id,
                     uint32_t size, uint16_t packets, uint16_t packet_no, const uint8_t* data);
// The packet itself (tests and the sender).
void file_stream_encode(FILE_STREAM_DATA* out, const uint8_t addr[6], uint32_t file_id,
                        uint32_t size, uint16_t packets, uint16_t packet_no,
                        const uint8_t* data);

// ---- software update ---------------------------------------------------------------------------
// The update folders in install order, as board paths below the flash mounts ("/mnt/" +
// source, "/mnt/" + target).
struct UPDATE_DIR_T {
  const char* source;
  const char* target;
};
extern const UPDATE_DIR_T kUpdateDirs[9];
// "/mnt/" + rel through the board layer.
std::string update_mnt_path(const char* rel);

// The package in the update folder ("nand1-2/update/") holds only the update folders (and the update
// markers), and every entry below them is a regular file or a folder with a plain name: no
// symlink, device, pipe or socket. 0, or -1 (logged with the entry).
int update_package_check();
// A name of an entry that can be placed inside its folder: not empty, ".", ".." and no "/".
bool update_name_ok(const char* name);
// Installs every folder in table order; then removes "conprog.cfg" when the kernel folder
// was there.
void update_install();
// source and target are board paths. Copies every entry of source into target (folders recursively; each file to a temporary
// name in its target folder, synced, renamed) and removes each source entry once its copy
// succeeded. 0, or 1 when the source folder cannot be opened.
int dir_copy_remove(const char* target, const char* source);
// Start-up: an update whose install was cut short (power lost, or entries that could not be
// copied and were kept) has left its "update_ing" marker and entries in the update folders.
// Each such folder is logged with the number of entries still waiting. Returns that number
// in all (0: nothing to report).
int update_partial_report();

// Tests: the sender, the receiving side's state and the timers back to the start.
void file_transfer_reset();
