// Posting window messages and the window manager's tick.
#include "runtime/win_msg.h"

#include <sys/time.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

std::atomic<qv_msg_q*> win_msg_q{nullptr};
std::atomic<uint32_t> win_tick_count{0};
std::atomic<qv_msg*> tick_msg{nullptr};

namespace {

// The sends under way: the queue and the tick's message object are freed only once the last
// send that took them has ended. The lock guards the count only; nobody holds it while sending.
std::mutex g_sending_mu;
std::condition_variable g_sending_cv;
uint32_t g_sending = 0;

// A send that took the queue (and, for the tick, its message object): both stay alive until
// it ends.
class Sending {
 public:
  explicit Sending(bool tick) {
    std::lock_guard lk(g_sending_mu);
    q_ = win_msg_q.load();
    msg_ = tick ? tick_msg.load() : nullptr;
    if (q_ != nullptr) ++g_sending;
  }
  ~Sending() {
    if (q_ == nullptr) return;
    std::lock_guard lk(g_sending_mu);
    if (--g_sending == 0) g_sending_cv.notify_all();
  }
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;
  qv_msg_q* queue() const { return q_; }
  qv_msg* tick() const { return msg_; }

 private:
  qv_msg_q* q_ = nullptr;
  qv_msg* msg_ = nullptr;
};

}  // namespace

int win_msg_post(qv_msg* msg) {
  const Sending s(false);
  qv_msg_q* q = s.queue();
  if (q == nullptr || msg == nullptr) return -1;
  return q->send(q, msg) == 0 ? 0 : -1;
}

qv_msg* win_msg_q_close() {
  std::unique_lock lk(g_sending_mu);
  win_msg_q.store(nullptr);
  qv_msg* tick = tick_msg.exchange(nullptr);
  g_sending_cv.wait(lk, [] { return g_sending == 0; });
  return tick;
}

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
  win_msg_post(msg);
  // Sent: the buffer is the receiver's now and the object holds none. Not sent: this frees it.
  qv_msg_delete(msg);
}

void win_tick() {
  uint32_t count = win_tick_count.fetch_add(1) + 1;
  const Sending s(true);
  qv_msg_q* q = s.queue();
  qv_msg* msg = s.tick();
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
