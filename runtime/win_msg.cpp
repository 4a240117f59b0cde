// Posting window messages and the window manager's tick.
#include "runtime/win_msg.h"

#include <sys/time.h>

#include <cstring>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

std::atomic<qv_msg_q*> win_msg_q{nullptr};
std::atomic<uint32_t> win_tick_count{0};
std::atomic<qv_msg*> tick_msg{nullptr};

void win_send_msg(uint32_t type, const void* data, uint32_t length) {
  qv_msg* msg = qv_msg_init(0, nullptr, 0);
  if (msg == nullptr) {
    syslog_printf("win_msg NULL,msg_type=%d\r\n", static_cast<int>(type));
    return;
  }
  if (length != 0) {
    if (void* buf = msg->alloc_buf(msg, length)) {
      if (data != nullptr)
        std::memcpy(buf, data, length);
      else
        std::memset(buf, 0, length);
    }
  }
  msg->type = type;
  if (qv_msg_q* q = win_msg_q.load()) q->send(q, msg);
  // Sent: the buffer is the receiver's now and the object holds none. Not sent: this frees it.
  qv_msg_delete(msg);
}

void win_tick() {
  uint32_t count = win_tick_count.fetch_add(1) + 1;
  qv_msg_q* q = win_msg_q.load();
  qv_msg* msg = tick_msg.load();
  if (q == nullptr || msg == nullptr) return;
  void* buf = msg->alloc_buf(msg, kWinTickBufSize);
  if (buf == nullptr) return;
  struct timeval now;
  board_clock_get(&now);
  WIN_TICK_MSG_T tick{count, static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec)};
  std::memset(buf, 0, kWinTickBufSize);
  std::memcpy(buf, &tick, sizeof tick);
  msg->type = MSG_TICK;
  if (q->send(q, msg) != 0) msg->free_buf(msg);  // a full queue loses this tick, not memory
}
