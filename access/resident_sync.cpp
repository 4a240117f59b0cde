// The resident directory's sync protocol on UDP 8600: the socket, the receiver, the batch
// writer and the send ring with its sender.
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "access/resident.h"
#include "board/board.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/startup.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

namespace {

// A received record waiting for the batch writer (tracked block "resident record").
struct RESIDENT_REC_T {
  // Must stay the first member, because list nodes are cast straight back to records in
  // write_records and resident_batch_write.
  qv_node node;
  uint8_t room[2];
  char name[kResidentNameMax + 1];
  // At most kResidentNameMax (50), so one byte holds it.
  uint8_t name_len;
  // A record is 0 while waiting, and becomes 1 only once its batch has committed.
  uint8_t inserted;  // 1 stored, 2 its insert failed: left out of the batch
};

constexpr uint8_t kPrefix[2] = {0x55, 0xAA};
// A record number that ends a list import: instead of adding a record, it writes the waiting
// batch.
constexpr uint16_t kEndOfList = 0xFFFF;

// -1 until UdpInit binds. The fd is atomic because both threads read it and resident_udp_shutdown
// swaps it.
std::atomic<int> g_fd{-1};
std::atomic<bool> g_stop{false};
qv_list* g_records = nullptr;  // set at start-up, before any thread

std::mutex g_db_mutex;  // resident.db and the batch state below
// True from the first record after a batch write until resident_batch_write takes the batch. It
// decides when the loading box appears.
bool g_batch_open = false;

std::mutex g_timer_mutex;
// -1 when no batch timer is live. The mutex is needed because the timer's callback also clears the
// id.
int g_timer_id = -1;

std::mutex g_ring_mutex;
std::condition_variable g_ring_cv;
// g_head is the next slot to fill and g_tail the oldest entry. Because both are equal when the
// ring is full and when it is empty, g_queued tells the two apart.
RESIDENT_SEND_T g_ring[kResidentRingSize];
int g_head = 0;
int g_tail = 0;
int g_queued = 0;

// Example: bytes 0x01,0x02 give 258.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Shows nothing when no messagebox hook is installed.
void popup(int text, int ticks) {
  StartupHooks h = startup_hooks();
  if (h.messagebox_popup) h.messagebox_popup(kResidentBoxTitle, text, ticks, kResidentBoxStyle);
}

// len must fit kResidentFrameMax; reply passes at most 267 bytes. A full ring drops the new reply
// and keeps the older ones. The sender is woken after the lock is released so it does not block on
// the mutex straight away.
void ring_push(const uint8_t ip[4], const uint8_t* data, size_t len) {
  {
    std::lock_guard lk(g_ring_mutex);
    if (g_queued == kResidentRingSize) {
      syslog_printf("resident: send ring full, reply dropped\r\n");
      return;
    }
    RESIDENT_SEND_T& e = g_ring[g_head];
    std::memcpy(e.ip, ip, 4);
    e.port = kResidentPort;
    std::memcpy(e.data, data, len);
    e.len = static_cast<uint16_t>(len);
    g_head = (g_head + 1) % kResidentRingSize;
    ++g_queued;
  }
  g_ring_cv.notify_one();
}

// A reply to the request req: the codes swapped, the data and the closing byte 1.
void reply(const uint8_t* req, const uint8_t ip[4], uint8_t func, uint8_t op,
           const uint8_t* data, size_t n) {
  // Byte 2 counts the function, operation, length, data and closing bytes in one byte.
  constexpr size_t kDataMax = 255 - 4;
  // 15 header bytes + 251 data bytes + the closing 1 = 267.
  uint8_t out[kResidentHead + kDataMax + 1];
  n = std::min(n, kDataMax);
  out[0] = kPrefix[0];
  out[1] = kPrefix[1];
  // Example: a 3-byte add answer gives 3 + 3 + 1 = 7. Capping n at 251 keeps this at 255 or less.
  out[2] = static_cast<uint8_t>(3 + n + 1);
  out[3] = 0xD0;
  // The request's codes are swapped, so the reply is addressed back to its sender.
  std::memcpy(out + 4, req + 7, 3);
  std::memcpy(out + 7, req + 4, 3);
  out[10] = 0xAA;
  out[11] = 1;
  out[12] = func;
  out[13] = op;
  out[14] = static_cast<uint8_t>(n);
  if (n) std::memcpy(out + kResidentHead, data, n);
  out[kResidentHead + n] = 1;
  ring_push(ip, out, kResidentHead + n + 1);
}

void destroy_timer() {
  std::lock_guard lk(g_timer_mutex);
  if (g_timer_id >= 0) Destroy_Timer(g_timer_id);
  g_timer_id = -1;
}

// false when no batch timer could be had: nothing would write the waiting records then.
bool restart_timer() {
  std::lock_guard lk(g_timer_mutex);
  // Each record rearms a live timer, so the batch is written kResidentBatchTicks after the last
  // record of a burst. Only when the timer cannot be rearmed is a new one made.
  if (g_timer_id >= 0 && Reset_Timer(g_timer_id) == 0) return true;
  g_timer_id = Create_Timer(kResidentBatchTicks, resident_batch_timer, 1);
  if (g_timer_id >= 0 && StartTimer(g_timer_id) == 0) return true;
  if (g_timer_id >= 0) Destroy_Timer(g_timer_id);
  g_timer_id = -1;
  return false;
}

// Takes every waiting record off the list into dest.
void take_records(qv_list* dest) {
  // Reads the head under the list's mutex and then moves that node. The loop runs until the list
  // is empty, so records appended in the meantime join this batch too.
  for (;;) {
    qv_node* node;
    {
      std::lock_guard lk(g_records->mutex);
      node = g_records->head;
    }
    if (node == nullptr) return;
    qv_list_remove(g_records, node);
    qv_list_append(dest, node);
  }
}

int write_records(DB_T* db, qv_list* batch) {
  // Each pass either commits or leaves one more failing record out, so it ends.
  for (;;) {
    // Each pass is one transaction. Example with A, B and C where B fails: pass 1 inserts A, fails
    // on B and rolls back. Pass 2 skips B, inserts A and C, and commits.
    int rc = db_exec(db, "BEGIN", nullptr);
    if (rc != SQLITE_OK) return rc;
    bool failed = false;
    for (qv_node* n = batch->head; n; n = n->next) {
      auto* r = reinterpret_cast<RESIDENT_REC_T*>(n);
      if (r->inserted == 2) continue;
      char room[5];
      resident_room_text(r->room, room);
      rc = db_exec_bound(db, "insert into resident values(?,?)",
                         {std::string_view(r->name, r->name_len), room}, nullptr);
      if (rc != SQLITE_OK) {
        syslog_printf("insert failed ..\r");
        r->inserted = 2;
        failed = true;
        break;
      }
    }
    if (failed) {
      db_exec(db, "ROLLBACK", nullptr);
      continue;
    }
    rc = db_exec(db, "COMMIT", nullptr);
    if (rc != SQLITE_OK) {
      db_exec(db, "ROLLBACK", nullptr);
      return rc;
    }
    // Records are marked 1 only after COMMIT succeeds. A record that failed stays 2.
    for (qv_node* n = batch->head; n; n = n->next) {
      auto* r = reinterpret_cast<RESIDENT_REC_T*>(n);
      if (r->inserted == 0) r->inserted = 1;
    }
    return SQLITE_OK;
  }
}

// Bytes of the data that arrived, never more than the length field says.
size_t data_len(const uint8_t* buf, size_t len) {
  // Callers have checked len >= kResidentHead, so the subtraction cannot wrap. Example: a length
  // field of 20 in a 30-byte frame gives 15.
  return std::min<size_t>(buf[14], len - kResidentHead);
}

void add_record(const uint8_t* req, const uint8_t* d, size_t n, const uint8_t ip[4]) {
  // Two bytes of record number and two room bytes are needed. A short record gets no reply.
  if (n < 4) {
    syslog_printf("resident: record of %zu bytes dropped\r\n", n);
    return;
  }
  const uint16_t number = be16(d);
  int result = 0;
  // The end marker stops the pending timer first, so the batch is not written a second time. The
  // reply carries the write's result.
  if (number == kEndOfList) {
    debug_printf("config end.\r");
    destroy_timer();
    result = resident_batch_write();
  } else {
    auto* r = static_cast<RESIDENT_REC_T*>(mem_new("resident record", sizeof(RESIDENT_REC_T)));
    if (r == nullptr) {
      syslog_printf("resident: no memory, record %u dropped\r\n", number);
      return;
    }
    r->room[0] = d[2];
    r->room[1] = d[3];
    r->name_len = static_cast<uint8_t>(resident_sql_escape(d + 4, n - 4, r->name));
    r->inserted = 0;
    bool first;
    {
      std::lock_guard lk(g_db_mutex);
      // Only the first record since the last batch write opens the loading box.
      first = !g_batch_open;
      g_batch_open = true;
    }
    if (first) popup(kResidentBoxLoading, kResidentBoxLoadingTicks);
    qv_list_append(g_records, r);
    // The 30th waiting record (more than kResidentBatchMax, 29) writes the batch at once instead
    // of rearming the timer.
    if (qv_list_count(g_records) > kResidentBatchMax) {
      destroy_timer();
      result = resident_batch_write();
    } else if (!restart_timer()) {
      // Without the batch timer the records would wait for a list end that may never
      // come: they are written at once.
      syslog_printf("resident: no batch timer, records written at once\r\n");
      result = resident_batch_write();
    }
  }
  // Echoes the record number. The result is cut to one byte, so -1 goes out as 0xFF.
  const uint8_t answer[3] = {d[0], d[1], static_cast<uint8_t>(result)};
  reply(req, ip, RESIDENT_FUNC_ADD, RESIDENT_OP_ALL, answer, sizeof answer);
}

// Callers guarantee n >= 2. Returns 1 when no row matches name and room, 0 once the row is
// deleted, and -1 when allocation, open, select or remove fails. g_db_mutex keeps a batch
// transaction from running alongside.
int delete_one(const uint8_t* d, size_t n) {
  char name[kResidentNameMax + 1];
  resident_sql_escape(d + 2, n - 2, name);
  char room[5];
  resident_room_text(d, room);
  RESIDENT_T* me = resident_new(name, room);
  if (me == nullptr) return -1;
  std::lock_guard lk(g_db_mutex);
  int rc = -1;
  if (resident_db_open(me->db, kResidentDb) == 0) {
    if (resident_select_open(me) == 0 && !me->found) {
      debug_printf("this resident dose not exist.\r");
      rc = 1;
    } else if (me->found && resident_remove_open(me) == 0) {
      debug_printf("delete finish\r");
      rc = 0;
    }
    db_close(me->db);
  }
  resident_delete(me);
  return rc;
}

// 247 is the reply's data maximum of 251 less 2 index bytes and 2 room bytes.
struct QueryRow {
  bool found = false;
  uint8_t room[2] = {0, 0};
  uint8_t name[247];  // what fits a reply beside the index and room
  size_t name_len = 0;
};

// Returning 1 asks the exec to stop after this row. query_one ignores the exec's result. A room
// text that does not parse is sent as 00 00.
int query_row(void* argument, int columns, char** values, char**) {
  auto* q = static_cast<QueryRow*>(argument);
  q->found = true;
  if (columns >= 1 && values[0]) {
    q->name_len = std::min(std::strlen(values[0]), sizeof q->name);
    std::memcpy(q->name, values[0], q->name_len);
  }
  if (columns >= 2 && values[1] && !resident_room_bytes(values[1], q->room))
    q->room[0] = q->room[1] = 0;
  return 1;  // one row is all
}

void query_one(const uint8_t* req, const uint8_t* d, size_t n, const uint8_t ip[4]) {
  // The index is 1-based, and 0 is rejected because the offset is index - 1.
  if (n < 2 || be16(d) == 0) {
    syslog_printf("resident: query without an index dropped\r\n");
    return;
  }
  const uint16_t index = be16(d);
  QueryRow row;
  {
    std::lock_guard lk(g_db_mutex);
    DB_T* db = db_new();
    if (db && resident_db_open(db, kResidentDb) == 0) {
      db_set_callback(db, query_row);
      // Skips index - 1 rows: index 3 returns the third row in the table's scan order.
      db_exec_bound(db, "select * from resident limit ?,1", {index - 1}, &row);
      db_close_nosync(db);
    }
    db_delete(db);
  }
  // An index past the end gets no reply at all.
  if (!row.found) {
    syslog_printf("resident: no resident %u\r\n", index);
    return;
  }
  uint8_t out[4 + sizeof row.name];
  out[0] = d[0];
  out[1] = d[1];
  out[2] = row.room[0];
  out[3] = row.room[1];
  std::memcpy(out + 4, row.name, row.name_len);
  reply(req, ip, RESIDENT_FUNC_QUERY, RESIDENT_OP_ALL, out, 4 + row.name_len);
}

}  // namespace

int UdpInit() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("%s:%d\r\n", "UdpInit", __LINE__);
    std::printf("fd_socked err.\r");
    syslog_printf("UdpInit error socket:%d\r\n", -1);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(kResidentPort);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::printf("%s:%d\r\n", "UdpInit", __LINE__);
    std::printf("fd_socket erro.\r");
    syslog_printf("UdpInit error bind:%d\r\n", -ENOENT);
    close(fd);
    return -ENOENT;
  }
  {
    std::lock_guard lk(g_ring_mutex);
    // Replies queued for an earlier socket are thrown away before the new fd is published.
    g_head = g_tail = g_queued = 0;
  }
  g_stop.store(false);
  g_fd.store(fd);
  return 0;
}

int resident_udp_init() {
  int ret = UdpInit();
  // The list is made even when the socket failed, and only once across repeated starts.
  if (g_records == nullptr) g_records = qv_list_new_tracked();
  return ret;
}

int resident_udp_socket() { return g_fd.load(); }

uint32_t resident_pending_count() { return g_records ? qv_list_count(g_records) : 0; }

// Takes the whole waiting list under g_db_mutex and clears g_batch_open, so the next record opens
// the loading box again. A missing directory file drops the batch with a log line.
int resident_batch_write() {
  if (g_records == nullptr) return -1;
  std::unique_lock lk(g_db_mutex);
  g_batch_open = false;
  qv_list* batch = qv_list_new_tracked();
  if (batch == nullptr) return -1;
  take_records(batch);
  if (batch->head == nullptr) {
    qv_list_delete(batch);
    return 0;
  }
  DB_T* db = db_new();
  int rc = db ? resident_db_open(db, kResidentDb) : -1;
  if (rc != 0) {
    syslog_printf("resident: %u records dropped, no directory to write\r\n",
                  qv_list_count(batch));
  } else {
    rc = write_records(db, batch);
    db_close_nosync(db);
    // The lock covers the transaction; the flush of the file systems can take seconds on
    // the flash, and queries and deletions of the directory need not wait for it.
    lk.unlock();
    debug_printf("sync db start.\n");
    board_sync();
    debug_printf("sync db end. \n");
    // "Done" only for a batch that stored its records: a failed one is not announced as
    // written.
    bool stored = false;
    // Any record marked 1 means the commit went through.
    for (qv_node* n = batch->head; n; n = n->next)
      stored = stored || reinterpret_cast<RESIDENT_REC_T*>(n)->inserted == 1;
    if (rc == SQLITE_OK && stored)
      popup(kResidentBoxDone, kResidentBoxDoneTicks);
    else
      syslog_printf("resident: batch of %u records not stored\r\n", qv_list_count(batch));
  }
  db_delete(db);
  qv_list_delete(batch);  // stored and failed records alike: none is tried for ever
  return rc;
}

// Clears the id before writing, so the next record creates a fresh timer instead of rearming the
// expired one.
void resident_batch_timer() {
  {
    std::lock_guard lk(g_timer_mutex);
    g_timer_id = -1;  // a one-shot frees its slot when it expires
  }
  resident_batch_write();
}

void resident_frame_deal(const uint8_t* buf, size_t len, const uint8_t src_ip[4]) {
  if (len < kResidentHead) {
    syslog_printf("resident: frame of %zu bytes dropped\r\n", len);
    return;
  }
  // Only the management centre keeps the directory.
  if (std::memcmp(src_ip, localcfg_get(&LocalCfg_T::Manage_IP).data(), 4) != 0) {
    syslog_printf("resident: frame from %u.%u.%u.%u dropped\r\n", src_ip[0], src_ip[1],
                  src_ip[2], src_ip[3]);
    return;
  }
  const uint8_t func = buf[12];
  const uint8_t op = buf[13];
  const uint8_t* d = buf + kResidentHead;
  // n may be less than the length field when the datagram is short, so every handler must check n.
  const size_t n = data_len(buf, len);
  switch (func) {
    case RESIDENT_FUNC_ADD:
      // An add with OP_ONE is accepted and does nothing. Any other operation is only logged.
      if (op == RESIDENT_OP_ALL) add_record(buf, d, n, src_ip);
      else if (op != RESIDENT_OP_ONE) debug_printf("invalid operation code.\r");
      return;
    case RESIDENT_FUNC_NONE:
      return;
    case RESIDENT_FUNC_DELETE: {
      int rc;
      if (op == RESIDENT_OP_ONE) {
        if (n < 2) {
          syslog_printf("resident: delete of %zu bytes dropped\r\n", n);
          return;
        }
        rc = delete_one(d, n);
      } else if (op == RESIDENT_OP_ALL) {
        {
          // delete_all_resident opens its own handle, and the lock keeps it from running in the
          // middle of a batch transaction.
          std::lock_guard lk(g_db_mutex);
          rc = delete_all_resident();
        }
        if (rc == 0) debug_printf("clear finish\r");
        else debug_printf("clear failed. ret = %d\r\n", rc);
      } else {
        debug_printf("invalid operation code.\r");
        return;
      }
      // rc is cut to one byte: 1 means not found, -1 goes out as 0xFF, and -ENOENT as 0xFE.
      const uint8_t result = static_cast<uint8_t>(rc);
      reply(buf, src_ip, RESIDENT_FUNC_DELETE, op, &result, 1);
      return;
    }
    case RESIDENT_FUNC_QUERY:
      if (op == RESIDENT_OP_ALL) {
        query_one(buf, d, n, src_ip);
      } else if (op == RESIDENT_OP_COUNT) {
        int sum;
        {
          std::lock_guard lk(g_db_mutex);
          sum = resident_count();
        }
        debug_printf("Sum = %d\r\n", sum);
        // Big-endian count. The error values 65535 and 65534 go out as 0xFFFF and 0xFFFE.
        const uint8_t out[2] = {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
        reply(buf, src_ip, RESIDENT_FUNC_QUERY, RESIDENT_OP_COUNT, out, 2);
      } else if (op != RESIDENT_OP_ONE) {
        debug_printf("invalid operation code.\r");
      }
      return;
    default:
      debug_printf("invalid function code\r");
  }
}

int ReadResident(int fd) {
  uint8_t buf[kResidentFrameMax];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // A datagram larger than 2048 bytes is cut to the buffer.
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n <= 0) {
    if (!g_stop.load()) std::printf("recvfrom.\n");
    return -1;
  }
  uint8_t ip[4];
  // sin_addr is in network order, so ip[0] is the first dotted octet, the form resident_frame_deal
  // compares.
  std::memcpy(ip, &from.sin_addr.s_addr, 4);
  resident_frame_deal(buf, static_cast<size_t>(n), ip);
  return 0;
}

// Copies each entry out under the lock and sends with the lock released, so the receiver can go on
// queueing during a slow send. A send counts only when all e.len bytes went. After three failures
// the reply is dropped.
void ResidentSend_Deal() {
  for (;;) {
    RESIDENT_SEND_T e;
    {
      std::lock_guard lk(g_ring_mutex);
      if (g_queued == 0) return;
      e = g_ring[g_tail];
      g_tail = (g_tail + 1) % kResidentRingSize;
      --g_queued;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, e.ip, 4);
    to.sin_port = htons(e.port);
    for (int i = 0; i < kResidentSendTries; ++i) {
      if (sendto(g_fd.load(), e.data, e.len, 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == e.len)
        break;
      std::printf("resident udp sendto.\n");
    }
  }
}

bool resident_ring_take(RESIDENT_SEND_T* out) {
  std::lock_guard lk(g_ring_mutex);
  if (g_queued == 0) return false;
  *out = g_ring[g_tail];
  g_tail = (g_tail + 1) % kResidentRingSize;
  --g_queued;
  return true;
}

void* ResidentRecThread_Fun(void*) {
  thread_info_add_self("resident_rec");
  while (!g_stop.load()) {
    int fd = g_fd.load();
    if (fd < 0) break;
    // resident_udp_stop sets g_stop before shutting the socket down, so the failed receive that
    // follows ends the loop at its check.
    if (ReadResident(fd) < 0 && (errno == EBADF || errno == ENOTSOCK)) break;
  }
  return nullptr;
}

void* ResidentSendThread_Fun(void*) {
  thread_info_add_self("resident_send");
  for (;;) {
    {
      std::unique_lock lk(g_ring_mutex);
      // Stop is checked before the ring, so replies still queued at stop are never sent.
      g_ring_cv.wait(lk, [] { return g_queued > 0 || g_stop.load(); });
      if (g_stop.load()) return nullptr;
    }
    ResidentSend_Deal();
  }
}

void resident_udp_stop() {
  {
    std::lock_guard lk(g_ring_mutex);
    // Set under the ring mutex so the sender cannot check its predicate, miss the flag and then
    // sleep through the notify.
    g_stop.store(true);
  }
  g_ring_cv.notify_all();
  int fd = g_fd.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Call only after both threads have returned, since it closes their fd and frees the list they
// use.
void resident_udp_shutdown() {
  g_stop.store(true);
  destroy_timer();
  int fd = g_fd.exchange(-1);
  if (fd >= 0) close(fd);
  {
    std::lock_guard lk(g_ring_mutex);
    g_head = g_tail = g_queued = 0;
  }
  // Holding g_db_mutex keeps the list from being freed while a batch write is still in progress.
  std::lock_guard lk(g_db_mutex);
  g_batch_open = false;
  if (g_records) qv_list_delete(g_records);
  g_records = nullptr;
}
