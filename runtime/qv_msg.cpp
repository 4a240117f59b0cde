// Message objects and System V message queues.
#include "runtime/qv_msg.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "runtime/live_count.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

std::atomic<int> g_msg_live{0};

// The payload changes threads through the kernel queue, which the C++ memory model (and the
// thread sanitizer) cannot see. Every send publishes with a release operation on this word
// and every receive acquires it, so what the sender wrote into the payload happens before
// the receiver reads it. A word wide, so that it stays lock-free on the board.
std::atomic<uint32_t> g_handover{0};

// What travels through the kernel queue: the type in a `long`, whatever its width on the
// platform (msgsnd and msgrcv take the body from just after it), then a body of 16 bytes on
// every platform. The board packed the address into 32 bits; here the payload's address
// keeps a 64-bit field:
//   offset 0  u32  length   payload bytes
//   offset 4  u32  ticket   the number this process gave the send (never 0)
//   offset 8  u64  buf      payload address in this process
// The body is bytes, not a struct: a 64-bit member would be aligned after a 32-bit `long`.
constexpr size_t kBodyLength = 0;
constexpr size_t kBodyTicket = 4;
constexpr size_t kBodyBuf = 8;

// The messages this process has put on its queues and nobody has taken off yet. A receiver
// acts on a body only when it names one of them exactly (queue, ticket, type, length and
// payload address) and takes it out of the book in the same step: a body written by anyone
// else, or a copy of one already taken, would make the receiver read and free memory it does
// not own. Each message can thus be received once, and only as it was sent.
struct Posted {
  int queue;
  uint32_t type;
  uint32_t length;
  void* buf;
};
std::mutex g_posted_mutex;
std::unordered_map<uint32_t, Posted> g_posted;
uint32_t g_next_ticket = 0;

uint32_t posted_add(int queue, const qv_msg* msg) {
  std::lock_guard lk(g_posted_mutex);
  uint32_t ticket;
  do {
    ticket = ++g_next_ticket;
  } while (ticket == 0 || g_posted.count(ticket) != 0);
  g_posted.emplace(ticket, Posted{queue, msg->type, msg->length, msg->buf});
  return ticket;
}

// True when the ticket was still in the book (it is removed).
bool posted_take(uint32_t ticket) {
  std::lock_guard lk(g_posted_mutex);
  return g_posted.erase(ticket) != 0;
}

// True when the body received from QUEUE is one this process posted there; it is then taken.
bool posted_claim(int queue, uint32_t ticket, uint32_t type, uint32_t length, void* buf) {
  std::lock_guard lk(g_posted_mutex);
  auto it = g_posted.find(ticket);
  if (it == g_posted.end()) return false;
  const Posted& p = it->second;
  if (p.queue != queue || p.type != type || p.length != length || p.buf != buf) return false;
  g_posted.erase(it);
  return true;
}

// A queue that goes away takes what waited on it along: those tickets can never come back.
void posted_forget_queue(int queue) {
  std::lock_guard lk(g_posted_mutex);
  std::erase_if(g_posted, [queue](const auto& e) { return e.second.queue == queue; });
}

struct QvMsgKernel {
  long mtype;
  unsigned char body[kQvMsgBodySize];
};
static_assert(offsetof(QvMsgKernel, body) == sizeof(long));
static_assert(kBodyBuf + sizeof(uint64_t) == kQvMsgBodySize);

void put_body(unsigned char* body, uint32_t length, uint32_t ticket, const void* buf) {
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buf));
  std::memcpy(body + kBodyLength, &length, sizeof length);
  std::memcpy(body + kBodyTicket, &ticket, sizeof ticket);
  std::memcpy(body + kBodyBuf, &address, sizeof address);
}

void get_body(const unsigned char* body, uint32_t* length, uint32_t* ticket, void** buf) {
  uint64_t address = 0;
  std::memcpy(length, body + kBodyLength, sizeof *length);
  std::memcpy(ticket, body + kBodyTicket, sizeof *ticket);
  std::memcpy(&address, body + kBodyBuf, sizeof address);
  *buf = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

constexpr int kCreatePasses = 11;

// Checks that the key still names the queue we attached; the codes differ between send
// and receive. 0 when it does.
int check_key(qv_msg_q* q, int gone_code, int other_code) {
  int found = msgget(q->key.load(), 0);
  if (found < 0) {
    int e = errno;
    debug_printf("msq not existed! errno=%d [%s]\n", e, strerror(e));
    return gone_code;
  }
  if (found != q->id.load()) {
    debug_printf("msg queue id not match!\r\n");
    return other_code;
  }
  return 0;
}

// Room for the largest message the kernel lets anyone put on a queue (its default msgmax);
// MSG_NOERROR cuts anything longer.
constexpr size_t kForeignMax = 8192;

struct QvMsgAny {
  long mtype;
  unsigned char raw[kForeignMax];
};
static_assert(offsetof(QvMsgAny, raw) == offsetof(QvMsgKernel, body));

int recv_with(qv_msg_q* q, qv_msg* msg, int flags) {
  if (q == nullptr || msg == nullptr) return -1;
  int id = q->id.load();
  if (id < 0) return -1;
  int rc = check_key(q, -ENOENT, -ESRCH);
  if (rc != 0) return rc;
  // Only this program's user may use the queues (mode 0600), yet anything it runs could
  // still write to them. A message of another size is none of ours: it is taken off the
  // queue and dropped, never left at its head, where it would make every later receive fail
  // with E2BIG. One of our size is ours only when this process posted it (see g_posted).
  static thread_local QvMsgAny k;
  ssize_t got;
  uint32_t length = 0;
  uint32_t ticket = 0;
  void* buf = nullptr;
  for (;;) {
    // A signal delivered to this thread must not end the queue thread's loop: wait again.
    do {
      got = msgrcv(id, &k, sizeof k.raw, 0, flags | MSG_NOERROR);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno == ENOMSG ? -ENOMSG : -1;
    if (got != static_cast<ssize_t>(kQvMsgBodySize)) {
      syslog_printf("msg queue %d: dropped a foreign message, type %ld, %ld bytes\r\n", id,
                    k.mtype, static_cast<long>(got));
      continue;
    }
    get_body(k.raw, &length, &ticket, &buf);
    if (posted_claim(id, ticket, static_cast<uint32_t>(k.mtype), length, buf)) break;
    syslog_printf("msg queue %d: dropped a message this program did not post, type %ld\r\n", id,
                  k.mtype);
  }
  g_handover.load(std::memory_order_acquire);
  msg->type = static_cast<uint32_t>(k.mtype);
  msg->length = length;
  msg->buf = buf;
  return static_cast<int>(got);
}

}  // namespace

void* qv_msg_alloc_buf(qv_msg* msg, uint32_t len) {
  if (msg == nullptr) return nullptr;
  if (len > kQvMsgMaxLen) {
    syslog_printf("warnning length(%d) too long!\r\n", static_cast<int>(len));
    return nullptr;
  }
  if (msg->buf != nullptr) {
    syslog_printf("warning: buf is not NULL, may cause memory leak!\r\n");
    return nullptr;
  }
  msg->buf = malloc(len);
  msg->length = msg->buf ? len : 0;
  return msg->buf;
}

void qv_msg_free_buf(qv_msg* msg) {
  if (msg == nullptr) return;
  free(msg->buf);
  msg->buf = nullptr;
  msg->type = 0;
  msg->length = 0;
}

qv_msg* qv_msg_init(uint32_t type, const void* data, uint32_t len) {
  void* raw = mem_new("msg obj", sizeof(qv_msg));
  if (raw == nullptr) return nullptr;
  auto* me = new (raw) qv_msg{0, 0, nullptr, qv_msg_alloc_buf, qv_msg_free_buf};
  g_msg_live.fetch_add(1, std::memory_order_relaxed);
  if (len == 0) return me;
  if (me->alloc_buf(me, len) == nullptr) {
    syslog_printf("qv_msg_init failed!\r\n");
    qv_msg_delete(me);
    return nullptr;
  }
  if (data)
    memcpy(me->buf, data, len);
  else
    memset(me->buf, 0, len);
  me->type = type;
  // Payloads are binary and may carry a resident's password: describe, never print them.
  debug_printf("qv_msg_init type=%u len=%u\r\n", type, len);
  return me;
}

void qv_msg_free(qv_msg* msg) {
  if (msg == nullptr) return;
  msg->free_buf(msg);
}

int qv_msg_delete(qv_msg* msg) {
  live_count_down(g_msg_live, "qv_msg_delete", 284);
  if (msg != nullptr) {
    qv_msg_free_buf(msg);
    msg->~qv_msg();
    mem_free(msg);
  }
  return 0;
}

int qv_msg_live_count() { return g_msg_live.load(std::memory_order_relaxed); }

qv_msg_q* qv_msg_q_new(key_t key) {
  void* raw = mem_new("msg queue", sizeof(qv_msg_q));
  if (raw == nullptr) return nullptr;
  auto* q = new (raw) qv_msg_q;
  q->create = qv_msg_q_create;
  q->destroy = qv_msg_q_destroy;
  q->send = qv_msg_q_send;
  q->recv = qv_msg_q_recv;
  q->key.store(key);
  q->id.store(-1);
  return q;
}

void qv_msg_q_delete(qv_msg_q* q) {
  if (q == nullptr) return;
  q->id.store(-1);
  q->key.store(0);
  q->~qv_msg_q();
  mem_free(q);
}

// A queue left under the key by an earlier run is removed, messages and all, before a
// fresh one is made: its payload addresses belonged to a process that no longer exists.
int qv_msg_q_create(qv_msg_q* q) {
  if (q == nullptr) return -1;
  for (int pass = 0; pass < kCreatePasses; ++pass) {
    key_t key = q->key.load();
    debug_printf("me->key=%d\r\n", static_cast<int>(key));
    int old = msgget(key, 0);
    if (old >= 0) {
      q->id.store(old);
      debug_printf(">>>>>>>>>>>>>>>>>>>queue already exits! id = %d\r\n", old);
      msgctl(old, IPC_RMID, nullptr);
      posted_forget_queue(old);
      continue;
    }
    // The payloads live in this process: no other user has anything to put on its queues.
    int id = msgget(key, IPC_CREAT | 0600);
    if (id < 0) {
      int e = errno;
      debug_printf("failed to create msq | errno=%d [%s]\n", e, strerror(e));
      return -1;
    }
    q->id.store(id);
    debug_printf("qv_msg_q_create ok, id = %d\r\n", id);
    return 0;
  }
  return -1;
}

int qv_msg_q_destroy(qv_msg_q* q) {
  if (q == nullptr) return 0;
  int id = q->id.load();
  if (id >= 0) {
    msgctl(id, IPC_RMID, nullptr);
    posted_forget_queue(id);
    q->id.store(-1);
  }
  return 0;
}

int qv_msg_q_send(qv_msg_q* q, qv_msg* msg) {
  if (q == nullptr || msg == nullptr) return -1;
  int id = q->id.load();
  if (id < 0) return -1;
  int rc = check_key(q, -ESRCH, -EINTR);
  if (rc != 0) return rc;
  QvMsgKernel k{};
  k.mtype = static_cast<long>(msg->type);
  // In the book before it is on the queue: the receiver may take it at once.
  const uint32_t ticket = posted_add(id, msg);
  put_body(k.body, msg->length, ticket, msg->buf);
  g_handover.fetch_add(1, std::memory_order_release);
  int r;
  do {
    r = msgsnd(id, &k, kQvMsgBodySize, IPC_NOWAIT);
  } while (r < 0 && errno == EINTR);
  const int e = errno;
  // A failed send leaves the message with the sender, unless a copy of its body written by
  // someone else was taken meanwhile: then the receiver owns the payload already.
  if (r < 0 && posted_take(ticket)) {
    debug_printf("msgsnd() write msg failed,errno=%d[%s]\n", e, strerror(e));
    return -EIO;
  }
  // The buffer now belongs to the receiver.
  msg->type = 0;
  msg->length = 0;
  msg->buf = nullptr;
  return 0;
}

int qv_msg_q_recv(qv_msg_q* q, qv_msg* msg) { return recv_with(q, msg, 0); }

int qv_msg_q_recv_nowait(qv_msg_q* q, qv_msg* msg) { return recv_with(q, msg, IPC_NOWAIT); }

int qv_msg_q_serve(qv_msg_q* q, qv_msg* in, bool (*deal)(qv_msg* msg)) {
  if (q == nullptr || in == nullptr) return -1;
  for (;;) {
    int rc = q->recv(q, in);
    if (rc <= 0) {
      in->free_buf(in);
      if (rc == -ENOENT || rc == -ESRCH || q->id.load() < 0) return -1;
      continue;
    }
    bool go_on = deal(in);
    in->free_buf(in);
    if (!go_on) return 0;
  }
}

int qv_msg_q_drain(qv_msg_q* q, void (*handle)(qv_msg* msg)) {
  if (q == nullptr) return 0;
  qv_msg* msg = qv_msg_init(0, nullptr, 0);
  if (msg == nullptr) return 0;
  int handled = 0;
  while (qv_msg_q_recv_nowait(q, msg) > 0) {
    handle(msg);
    msg->free_buf(msg);
    ++handled;
  }
  qv_msg_delete(msg);
  return handled;
}
