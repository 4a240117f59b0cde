// The sender of a card-database copy.
#include <arpa/inet.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "access/card.h"
#include "access/card_xfer.h"
#include "access/db.h"
#include "board/board.h"
#include "runtime/log.h"
#include "runtime/win_msg.h"

std::atomic<int> tcp_client_busy{0};
std::atomic<int> tcp_client_result{kTcpClientNoResult};

namespace {

constexpr const char* kStepText[] = {
    nullptr,
    "socket created",
    "bind done",
    "connection established",
    "file size indication",
    "file size confirm",
    "server is ready to receive file",
    "file has been sent",
    "server has confirmed",
    "transmission is successful",
};

std::atomic<int> g_io_ms{0};
std::atomic<int> g_deadline_ms{0};

// The target text of the running sender: written by tcp_client_start while it holds the
// busy flag, read by that sender's thread only.
std::array<char, 64> g_address{};

std::mutex g_idle_mu;
std::condition_variable g_idle_cv;

// A failure line on the console's error channel and in the log.
void fail_line(const char* text) {
  const int e = errno;
  std::fprintf(stderr, "%s%s\n", text, std::strerror(e));
  syslog_printf("%s%s\r\n", text, std::strerror(e));
}

void set_timeouts(int fd) {
  const int ms = card_xfer_io_ms();
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends every byte: the count sent (short on an error or time-out).
size_t send_all(int fd, const uint8_t* data, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::send(fd, data + done, len - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

ssize_t recv_some(int fd, uint8_t* buf, size_t len) {
  ssize_t n;
  do {
    n = ::recv(fd, buf, len, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A consistent image of the database at path, so that the size announced is the size sent.
// nullptr when the file cannot be read as a database.
struct Snapshot {
  unsigned char* data = nullptr;
  sqlite3_int64 size = 0;
  ~Snapshot() { sqlite3_free(data); }
};

// Every page through the backup interface into a database in memory, then out of it: the
// way for a database that keeps committed pages outside its file (WAL).
bool snapshot_by_backup(sqlite3* src, Snapshot* snap) {
  sqlite3* mem = nullptr;
  bool ok = sqlite3_open_v2("file:card_copy_snapshot?vfs=memdb", &mem,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                            nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* b = sqlite3_backup_init(mem, "main", src, "main");
    ok = b != nullptr && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    if (b != nullptr && sqlite3_backup_finish(b) != SQLITE_OK) ok = false;
  }
  if (ok) {
    snap->data = sqlite3_serialize(mem, "main", &snap->size, 0);
    ok = snap->data != nullptr;
  }
  sqlite3_close_v2(mem);
  return ok;
}

// The file's bytes as they stand inside a read transaction: no writer can change a database
// in rollback-journal mode until it ends. Read through SQLite's own handle of the file, since
// closing a descriptor of our own would drop the locks SQLite holds on it.
bool snapshot_by_read(sqlite3* src, Snapshot* snap) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(src, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr)
    return false;
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size <= 0 || size >= 0xFFFFFFFFLL)
    return false;
  auto* data = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
  if (data == nullptr) return false;
  if (file->pMethods->xRead(file, data, static_cast<int>(size), 0) != SQLITE_OK) {
    sqlite3_free(data);
    return false;
  }
  snap->data = data;
  snap->size = size;
  return true;
}

// First column of the first row as text, or "" (also when the statement fails).
std::string query_text(sqlite3* conn, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(conn, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) out = t;
  }
  sqlite3_finalize(st);
  return out;
}

// Read in one read transaction: a card registered meanwhile is in it whole or not at all.
bool take_snapshot(const char* path, Snapshot* snap) {
  sqlite3* src = nullptr;
  bool ok = sqlite3_open_v2(path, &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(src, db_busy_timeout());
    // The first read takes the shared lock (a journal left by a writer that died is
    // honoured first) and keeps it until the COMMIT.
    ok = sqlite3_exec(src, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
         !query_text(src, "SELECT count(*) FROM main.sqlite_master").empty();
    if (ok) {
      ok = query_text(src, "PRAGMA main.journal_mode") == "wal" ? snapshot_by_backup(src, snap)
                                                                  : snapshot_by_read(src, snap);
    }
    sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr);
  }
  ok = ok && snap->data != nullptr && snap->size > 0 && snap->size < 0xFFFFFFFFLL;
  if (!ok) debug_printf("-tcp_client:no snapshot of %s\r\n", path);
  sqlite3_close_v2(src);
  return ok;
}

int run_client(const char* address, const char* path, int fd) {
  tcp_client_progress(TCP_STEP_SOCKET, kStepText[TCP_STEP_SOCKET]);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    fail_line("-tcp_client:Client Bind Failed:");
    return TCP_CLIENT_BIND;
  }
  tcp_client_progress(TCP_STEP_BIND, kStepText[TCP_STEP_BIND]);

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(kCardXferPort);
  if (address == nullptr || inet_pton(AF_INET, address, &server.sin_addr) != 1) {
    errno = EINVAL;
    fail_line("-tcp_client:Server IP Address Error:");
    return TCP_CLIENT_BAD_ADDR;
  }
  set_timeouts(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    fail_line("-tcp_client:Can Not Connect To Server IP:");
    return TCP_CLIENT_CONNECT;
  }
  tcp_client_progress(TCP_STEP_CONNECTED, kStepText[TCP_STEP_CONNECTED]);

  // A file that cannot be read is announced as 0xFFFFFFFF bytes; it fails below.
  Snapshot snap;
  const bool have = take_snapshot(path, &snap);
  const uint32_t size = have ? static_cast<uint32_t>(snap.size) : 0xFFFFFFFFu;
  //   0  2  command 1
  //   2  4  file size
  const uint8_t head[kCardXferHeadSize] = {
      0, kCardXferCmdDatabase, static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
      static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  if (send_all(fd, head, sizeof head) != sizeof head) {
    fail_line("-tcp_client:Send File Size Failed:");
    return TCP_CLIENT_SEND_HEAD;
  }
  tcp_client_progress(TCP_STEP_SIZE_SENT, kStepText[TCP_STEP_SIZE_SENT]);

  uint8_t answer[1024];
  ssize_t n = recv_some(fd, answer, sizeof answer);
  if (n <= 0) {
    debug_printf("-tcp_client:no answer to the file size\r\n");
    return TCP_CLIENT_NO_HEAD_ANSWER;
  }
  tcp_client_progress(TCP_STEP_SIZE_ANSWER, kStepText[TCP_STEP_SIZE_ANSWER]);
  if (n != 1 || answer[0] != kCardXferReady) {
    debug_printf("-tcp_client:server not ready (%d bytes, first %d)\r\n", static_cast<int>(n),
                 answer[0]);
    return TCP_CLIENT_NOT_READY;
  }
  tcp_client_progress(TCP_STEP_READY, kStepText[TCP_STEP_READY]);

  if (!have) {
    syslog_printf("-tcp_client:cannot read %s\r\n", path);
    return TCP_CLIENT_NO_FILE;
  }
  const size_t sent = send_all(fd, snap.data, static_cast<size_t>(snap.size));
  debug_printf("%d characters have been send to server.\n", static_cast<int>(sent));
  if (sent != static_cast<size_t>(snap.size)) {
    debug_printf("send incomplete!\r\n");
    return TCP_CLIENT_NOT_MERGED;
  }
  tcp_client_progress(TCP_STEP_FILE_SENT, kStepText[TCP_STEP_FILE_SENT]);

  n = recv_some(fd, answer, sizeof answer);
  if (n <= 0) {
    debug_printf("-tcp_client:no final answer\r\n");
    return TCP_CLIENT_NO_ANSWER;
  }
  tcp_client_progress(TCP_STEP_CONFIRMED, kStepText[TCP_STEP_CONFIRMED]);
  if (answer[0] == kCardXferFull) return TCP_CLIENT_FULL;
  if (n != 1 || answer[0] != kCardXferMerged) return TCP_CLIENT_NOT_MERGED;
  tcp_client_progress(TCP_STEP_DONE, kStepText[TCP_STEP_DONE]);
  return TCP_CLIENT_OK;
}

}  // namespace

void card_xfer_set_timeouts(int io_ms, int deadline_ms) {
  g_io_ms.store(io_ms);
  g_deadline_ms.store(deadline_ms);
}
int card_xfer_io_ms() {
  const int ms = g_io_ms.load();
  return ms > 0 ? ms : kCardXferIoMs;
}
int card_xfer_deadline_ms() {
  const int ms = g_deadline_ms.load();
  return ms > 0 ? ms : kCardXferDeadlineMs;
}

const char* tcp_client_step_text(int step) {
  return step >= TCP_STEP_SOCKET && step <= TCP_STEP_DONE ? kStepText[step] : nullptr;
}

void tcp_client_progress(int step, const char* text) {
  //   0   4  step (host order)
  //   4  52  text, zero-terminated, zero-filled
  uint8_t payload[kTcpClientMsgSize] = {};
  const uint32_t s = static_cast<uint32_t>(step);
  std::memcpy(payload, &s, sizeof s);
  if (text != nullptr) {
    size_t n = std::strlen(text);
    if (n > kTcpClientMsgSize - 5) n = kTcpClientMsgSize - 5;
    std::memcpy(payload + 4, text, n);
  }
  win_send_msg(MSG_TCP_CLIENT, payload, sizeof payload);
}

int tcp_client(const char* address, const char* path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail_line("-tcp_client:Create Socket Failed:");
    return TCP_CLIENT_NO_SOCKET;
  }
  const int result = run_client(address, path, fd);
  ::close(fd);
  if (result == TCP_CLIENT_OK) board_sync();
  return result;
}

void* tcp_client_thread(void* address) {
  const int result = tcp_client(static_cast<const char*>(address), CARD_DB_PATH);
  syslog_printf("tcp_client result %d\r\n", result);
  // Notified under the lock: a waiter cannot go on (and the program end) before this
  // detached thread is done with the condition variable.
  std::lock_guard<std::mutex> lk(g_idle_mu);
  tcp_client_result.store(result);
  tcp_client_busy.store(0);
  g_idle_cv.notify_all();
  return nullptr;
}

int tcp_client_start(const char* address) {
  int idle = 0;
  if (!tcp_client_busy.compare_exchange_strong(idle, 1)) {
    syslog_printf("tcp_client is busy, please wait...\r\n");
    return -1;
  }
  // A text too long for any dotted address is kept empty, so the sender reports it as such.
  g_address.fill(0);
  if (address != nullptr && std::strlen(address) < g_address.size())
    std::memcpy(g_address.data(), address, std::strlen(address));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, tcp_client_thread, g_address.data());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    syslog_printf("tcp_server creation failed!\r\n");
    std::lock_guard<std::mutex> lk(g_idle_mu);
    tcp_client_busy.store(0);
    g_idle_cv.notify_all();
    return -1;
  }
  return 0;
}

bool tcp_client_wait_idle(int ms) {
  std::unique_lock<std::mutex> lk(g_idle_mu);
  return g_idle_cv.wait_for(lk, std::chrono::milliseconds(ms),
                            [] { return tcp_client_busy.load() == 0; });
}
