// The upload sender: the task list, the three repeat timers and the stream packets.
//
// Three threads meet here: the command receive thread (start and end answers, tasks added by
// call control and the card family), the file-stream receive thread (acknowledgements) and
// the timer thread (repeats). One mutex covers the state, the head task, the repeat timer and
// the file buffer, so an answer and a repeat never act on half a step; the sends only copy
// into a ring and never wait for the network, so they may go out under it. A repeat whose
// timer was replaced or destroyed meanwhile finds its expiry stale and does nothing.
#include "net/file_transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "net/talkback.h"
#include "net/udp_ring.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/timer.h"

std::mutex file_stream_mutex;

namespace {

struct FT_NODE {
  FT_NODE* prev;
  FT_NODE* next;
  FILE_TRANSFER_TASK_T task;
  // The file's bytes as they were when the upload was asked for (task.size of them, plain
  // heap), or nullptr: the file is read when the start notice is answered.
  uint8_t* data;
};

// Bytes all queued uploads may hold between them: four full transfer buffers.
constexpr size_t kFileTransferHeldMax = 4 * kFileTransferBufSize;

std::mutex g_ft_mutex;  // everything below
qv_list* file_transfer_list = nullptr;
uint32_t file_transfer_state = FT_IDLE;
CALL_TIMER_T file_transfer_timer;
uint8_t file_transfer_buf[kFileTransferBufSize];
std::atomic<uint32_t> file_id_seed{0};
size_t g_held_bytes = 0;  // data of all queued nodes

FILE_STREAM_DATA g_stream_buf;  // under file_stream_mutex

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The task's path is already resolved through the board layer: read as it stands.
long read_host_file(const char* path, uint8_t* buf, size_t size) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  size_t got = std::fread(buf, 1, size, f);
  std::fclose(f);
  return static_cast<long>(got);
}

FT_NODE* head_locked() {
  return file_transfer_list ? reinterpret_cast<FT_NODE*>(file_transfer_list->head) : nullptr;
}

// The head task (the task inside the first node), or null. Caller holds g_ft_mutex.
FILE_TRANSFER_TASK_T* file_transfer_current_task() {
  FT_NODE* n = head_locked();
  return n ? &n->task : nullptr;
}

// Unlinks the node from the list and frees it. Caller holds g_ft_mutex.
void file_transfer_list_remove(FT_NODE* node) {
  if (node == nullptr) return;
  file_transfer_list->remove(file_transfer_list, node);
  if (node->data != nullptr) {
    g_held_bytes -= node->task.size;
    std::free(node->data);
  }
  mem_free(node);
}

void remove_head_locked() { file_transfer_list_remove(head_locked()); }

void start_head_locked();

// Gives the head task up and starts the next one.
void drop_head_locked() {
  call_timer_destroy(file_transfer_timer);
  remove_head_locked();
  start_head_locked();
}

void send_start_locked(const FILE_TRANSFER_TASK_T& t) {
  Send_FILE_STREAM_START(t.addr, t.ip, kUdpCmdPort, t.res_type, t.file_id, t.size);
}

void send_packet_locked(const FILE_TRANSFER_TASK_T& t) {
  const uint8_t* data = file_transfer_buf + (t.packet_no - 1) * kFilePacketLen;
  Send_File_Stream(t.addr, t.ip, kFileStreamPort, t.file_id, t.size, t.packets, t.packet_no,
                   data);
}

void send_end_locked(const FILE_TRANSFER_TASK_T& t) {
  const uint8_t reserved[4] = {};
  Send_File_Stream_End(t.addr, t.ip, kUdpCmdPort, t.res_type, t.file_id, t.size, reserved);
}

// Starts the repeat timer of the step just sent. Without a timer the step would wait for
// ever for an answer that may never come, and every later upload behind it: the head task
// is given up instead (false; the caller starts the next one).
bool repeat_start_locked(void (*callback)()) {
  if (call_timer_start(file_transfer_timer, kFileRepeatTicks, callback, kFileRepeatRuns) == 0)
    return true;
  FT_NODE* n = head_locked();
  syslog_printf("file_transfer: no free timer, %s given up\r\n", n ? n->task.path : "task");
  file_transfer_timer = CALL_TIMER_T{};
  remove_head_locked();
  return false;
}

void start_head_locked() {
  for (;;) {
    FILE_TRANSFER_TASK_T* task = file_transfer_current_task();
    if (task == nullptr) {
      debug_printf(" file_transfer busy or no task....\n");
      file_transfer_state = FT_IDLE;
      return;
    }
    debug_printf(" file_transfer: deal next task....\n");
    file_transfer_state = FT_START_SENT;
    task->packet_no = 0;
    send_start_locked(*task);
    if (repeat_start_locked(T_Send_File_Stream_Start)) return;
  }
}

// One run of a step's repeat timer: the same message again, or the task given up.
void repeat(uint32_t state, void (*send)(const FILE_TRANSFER_TASK_T&), const char* give_up) {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  int left = call_timer_fired(file_transfer_timer);
  if (left < 0) return;
  FT_NODE* n = head_locked();
  if (n == nullptr) return;
  if (left > 0) {
    file_transfer_state = state;
    send(n->task);
    return;
  }
  debug_printf("%s", give_up);
  file_transfer_timer = CALL_TIMER_T{};
  remove_head_locked();
  start_head_locked();
}

}  // namespace

void file_transfer_list_init() {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  if (file_transfer_list == nullptr) file_transfer_list = qv_list_new_tracked();
  if (file_transfer_list == nullptr)
    syslog_printf("new file_transfer_list erro...\r\n");
  else
    debug_printf("new file_transfer_list success...\r\n");
  std::minstd_rand gen(static_cast<uint32_t>(timer_tick_count()) + 1);
  file_id_seed = static_cast<uint32_t>(gen() % 200);
  file_transfer_state = FT_IDLE;
}

uint32_t file_id_next() { return file_id_seed.fetch_add(1); }

int file_transfer_list_add(const FILE_TRANSFER_TASK_T* task, const uint8_t* data) {
  if (task == nullptr) return -1;
  // The whole file has to fit the one transfer buffer: 256 packets of 1024 bytes.
  if (task->size == 0 || task->size > kFileTransferBufSize) {
    syslog_printf("file_transfer: %s is %u bytes, 1 to %u can be sent, task refused\r\n",
                  task->path, task->size, static_cast<unsigned>(kFileTransferBufSize));
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  if (file_transfer_list == nullptr) {
    syslog_printf("file_transfer: no task list, %s not sent\r\n", task->path);
    return -1;
  }
  if (data != nullptr && g_held_bytes + task->size > kFileTransferHeldMax) {
    syslog_printf("file_transfer: %zu bytes already wait to be sent, %s refused\r\n",
                  g_held_bytes, task->path);
    return -1;
  }
  auto* n = static_cast<FT_NODE*>(mem_new("file transfer task", sizeof(FT_NODE)));
  if (n == nullptr) return -1;
  std::memset(n, 0, sizeof *n);
  if (data != nullptr) {
    n->data = static_cast<uint8_t*>(std::malloc(task->size));
    if (n->data == nullptr) {
      mem_free(n);
      syslog_printf("file_transfer: no memory for %s\r\n", task->path);
      return -1;
    }
    std::memcpy(n->data, data, task->size);
    g_held_bytes += task->size;
  }
  n->task = *task;
  n->task.path[sizeof n->task.path - 1] = '\0';
  n->task.packets = static_cast<uint16_t>((task->size + kFilePacketLen - 1) / kFilePacketLen);
  n->task.packet_no = 0;
  file_transfer_list->append(file_transfer_list, n);
  debug_printf("file_transfer_list add...%d\n",
               static_cast<int>(file_transfer_list->count(file_transfer_list)));
  if (file_transfer_state == FT_IDLE)
    start_head_locked();
  else
    debug_printf(" file_transfer busy or no task....\n");
  return 0;
}

void file_transfer_list_add_call(const CALL_FILE_TASK_T* t) {
  if (t == nullptr) return;
  FILE_TRANSFER_TASK_T task{};
  task.res_type = static_cast<uint8_t>(t->resource_type);
  std::memcpy(task.ip, t->dest_ip, 4);
  std::memcpy(task.addr, t->dest_addr, 6);
  std::snprintf(task.path, sizeof task.path, "%s", t->file);
  task.file_id = t->file_id;
  // The record's one-byte packet count reads 0 for 256 packets: the count follows the size.
  task.size = t->size;
  file_transfer_list_add(&task, t->data);
}

void file_transfer_next_task() {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  start_head_locked();
}

FILE_TRANSFER_VIEW file_transfer_view() {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  FILE_TRANSFER_VIEW v{file_transfer_state, 0, 0, 0};
  if (file_transfer_list) v.tasks = file_transfer_list->count(file_transfer_list);
  if (FT_NODE* n = head_locked()) {
    v.head_file_id = n->task.file_id;
    v.head_packet_no = n->task.packet_no;
  }
  return v;
}

// ---- answers and acknowledgements ------------------------------------------------------------

namespace ft_detail {

// COM_FILE_STREAM_START_REPLY from src_ip (command receive thread).
void start_answer(const uint8_t src_ip[4]) {
  FILE_TRANSFER_TASK_T task;
  bool carried = false;
  {
    std::lock_guard<std::mutex> lock(g_ft_mutex);
    FT_NODE* n = head_locked();
    if (file_transfer_state != FT_START_SENT || n == nullptr) return;
    if (std::memcmp(src_ip, n->task.ip, 4) != 0) {
      debug_printf("file transfer: start answer from another device ignored\n");
      return;
    }
    task = n->task;
    carried = n->data != nullptr;
  }
  // The file is read outside the lock; the task is taken only if it is still the head one
  // and still waits for this answer. An upload that carries its bytes sends those.
  std::vector<uint8_t> file(task.size);
  long got = carried ? 0 : read_host_file(task.path, file.data(), task.size);
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  FT_NODE* n = head_locked();
  if (file_transfer_state != FT_START_SENT || n == nullptr || n->task.file_id != task.file_id ||
      std::strcmp(n->task.path, task.path) != 0 || (n->data != nullptr) != carried)
    return;
  if (carried) {
    std::memcpy(file.data(), n->data, task.size);
    got = static_cast<long>(task.size);
  }
  debug_printf("file transfer start reply....\n");
  if (got != static_cast<long>(task.size)) {
    syslog_printf("file_transfer: %s unreadable (%ld of %u bytes), task dropped\r\n", task.path,
                  got, task.size);
    drop_head_locked();
    return;
  }
  call_timer_destroy(file_transfer_timer);
  std::memcpy(file_transfer_buf, file.data(), task.size);
  // The last packet is 1024 bytes too: what follows the file in it is zeros.
  size_t end = static_cast<size_t>(n->task.packets) * kFilePacketLen;
  std::memset(file_transfer_buf + task.size, 0, end - task.size);
  n->task.packet_no = 1;
  file_transfer_state = FT_STREAMING;
  send_packet_locked(n->task);
  if (!repeat_start_locked(T_Send_File_Stream)) start_head_locked();
}

// COM_FILE_STREAM_END_REPLY.
void end_answer(const uint8_t src_ip[4], const uint8_t* data) {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  FT_NODE* n = head_locked();
  if (file_transfer_state != FT_END_SENT || n == nullptr) return;
  uint32_t id = get_u32(data + 1);
  debug_printf("file_id = %x\n", id);
  if (id != n->task.file_id || std::memcmp(src_ip, n->task.ip, 4) != 0) return;
  debug_printf("file transfer end reply....\n");
  drop_head_locked();
}

}  // namespace ft_detail

void File_Stream_Ack_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*,
                          uint16_t, int len) {
  if (len < static_cast<int>(kFileAckMinLen)) {
    debug_printf("file stream ack of %d bytes dropped\n", len);
    return;
  }
  FILE_STREAM_ACK ack;
  std::memcpy(&ack, pack, sizeof ack);
  if (ack.type != kFileAckType) return;
  uint32_t id = get_u32(ack.file_id);
  uint16_t number = static_cast<uint16_t>(ack.packet_no[0] | ack.packet_no[1] << 8);
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  FT_NODE* n = head_locked();
  if (file_transfer_state != FT_STREAMING || n == nullptr) return;
  if (id != n->task.file_id || number != n->task.packet_no) return;
  // Only the device the file goes to acknowledges its packets.
  if (std::memcmp(src_ip, n->task.ip, 4) != 0) {
    char ip[16];
    ip_to_str(src_ip, ip);
    syslog_printf("file stream ack from %s: not the receiver, ignored\r\n", ip);
    return;
  }
  call_timer_destroy(file_transfer_timer);
  n->task.packet_no = static_cast<uint16_t>(n->task.packet_no + 1);
  if (n->task.packet_no <= n->task.packets) {
    send_packet_locked(n->task);
    if (!repeat_start_locked(T_Send_File_Stream)) start_head_locked();
    return;
  }
  file_transfer_state = FT_END_SENT;
  send_end_locked(n->task);
  if (!repeat_start_locked(T_Send_File_Stream_End)) start_head_locked();
}

void T_Send_File_Stream_Start() {
  repeat(FT_START_SENT, send_start_locked, "Send_File_Stream_Start.......no reply\n");
}
void T_Send_File_Stream() {
  repeat(FT_STREAMING, send_packet_locked, "Send_File_Stream.......no reply\n");
}
void T_Send_File_Stream_End() {
  repeat(FT_END_SENT, send_end_locked, "Send_File_Stream_End.......no reply\n");
}

// ---- senders ---------------------------------------------------------------------------------

void file_stream_encode(FILE_STREAM_DATA* out, const uint8_t addr[6], uint32_t file_id,
                        uint32_t size, uint16_t packets, uint16_t packet_no,
                        const uint8_t* data) {
  std::memcpy(out->head, PublicHead, kPublicHeadLen);
  std::memcpy(out->dst, addr, 6);
  {
    auto cfg = localcfg_lock();
    std::memcpy(out->src, LocalCfg.Self_Addr.data(), 6);
  }
  out->type = kFileStreamType;
  put_u32(out->file_id, file_id);
  put_u32(out->size, size);
  put_u16(out->packets, packets);
  put_u16(out->packet_no, packet_no);
  std::memcpy(out->data, data, kFilePacketLen);
}

int Send_File_Stream(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint32_t file_id,
                     uint32_t size, uint16_t packets, uint16_t packet_no, const uint8_t* data) {
  debug_printf("Send_File_Stream...\r\n");
  std::lock_guard<std::mutex> lock(file_stream_mutex);
  file_stream_encode(&g_stream_buf, addr, file_id, size, packets, packet_no, data);
  return FileStreamSend_Push(ip, port, &g_stream_buf, static_cast<uint16_t>(kFileStreamLen));
}

int Send_FILE_STREAM_START(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                           uint8_t res_type, uint32_t file_id, uint32_t size) {
  debug_printf("Send_FILE_STREAM_START...\r\n");
  uint8_t d[9] = {res_type};
  put_u32(d + 1, file_id);
  put_u32(d + 5, size);
  return udp_send_cmd(addr, ip, port, COM_FILE_STREAM_START, d, sizeof d);
}

int Send_File_Stream_Start_Answer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                  uint8_t res_type, const uint8_t file_id[4]) {
  debug_printf("Send_File_Stream_Start_Answer...\r\n");
  uint8_t d[5] = {res_type};
  std::memcpy(d + 1, file_id, 4);
  return udp_send_cmd(addr, ip, port, COM_FILE_STREAM_START_REPLY, d, sizeof d);
}

int Send_File_Stream_End(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                         uint8_t res_type, uint32_t file_id, uint32_t size,
                         const uint8_t reserved[4]) {
  debug_printf("Send_File_Stream_End...\r\n");
  uint8_t d[13] = {res_type};
  put_u32(d + 1, file_id);
  put_u32(d + 5, size);
  std::memcpy(d + 9, reserved, 4);
  return udp_send_cmd(addr, ip, port, COM_FILE_STREAM_END, d, sizeof d);
}

int Send_File_Stream_End_Answer(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                uint8_t res_type, const uint8_t file_id[4], uint8_t result) {
  debug_printf("Send_File_Stream_End_Answer...\r\n");
  uint8_t d[6] = {res_type};
  std::memcpy(d + 1, file_id, 4);
  d[5] = result;
  return udp_send_cmd(addr, ip, port, COM_FILE_STREAM_END_REPLY, d, sizeof d);
}

int Send_Resource_Version_Ask(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                              uint8_t value) {
  debug_printf("Send_Resource_Version_Ask...\r\n");
  return udp_send_cmd(addr, ip, port, COM_RESOURCE_VERSION_ASK, &value, 1);
}

int Send_Resource_Version_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                                const uint8_t field10[10], const uint8_t field6[6]) {
  debug_printf("Send_Resource_Version_Reply...\r\n");
  uint8_t d[16];
  std::memcpy(d, field10, 10);
  std::memcpy(d + 10, field6, 6);
  return udp_send_cmd(addr, ip, port, COM_RESOURCE_VERSION_REPLY, d, sizeof d);
}

namespace ft_detail {
void reset_sender() {
  std::lock_guard<std::mutex> lock(g_ft_mutex);
  call_timer_destroy(file_transfer_timer);
  if (file_transfer_list) {
    while (head_locked() != nullptr) remove_head_locked();
  }
  file_transfer_state = FT_IDLE;
  file_id_seed = 0;
}
}  // namespace ft_detail
