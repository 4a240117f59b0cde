// Message objects and System V message queues: how the threads of Vorn hand work to each
// other.
//
// A qv_msg is type, length and a pointer to a plain-heap payload. Only a small body (length,
// a ticket and the payload's address) travels through the kernel queue; the payload stays in
// this process and passes from sender to receiver by pointer. After a successful send the
// buffer belongs to the receiver, which releases it with free_buf once handled.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

constexpr uint32_t kQvMsgMaxLen = 1024;

// Keys of the station's queues.
constexpr key_t kTimerMsgKey = 3210;
constexpr key_t kWinMsgKey = 3211;
constexpr key_t kTalkbackMsgKey = 3300;
constexpr key_t kCardMsgKey = 3500;
constexpr key_t kShortcodeMsgKey = 3603;

struct qv_msg {
  uint32_t type;    // > 0 to be sent
  uint32_t length;  // payload bytes
  void* buf;        // plain heap, or NULL
  void* (*alloc_buf)(qv_msg* msg, uint32_t len);
  void (*free_buf)(qv_msg* msg);
};

qv_msg* qv_msg_init(uint32_t type, const void* data, uint32_t len);
void* qv_msg_alloc_buf(qv_msg* msg, uint32_t len);
void qv_msg_free_buf(qv_msg* msg);
void qv_msg_free(qv_msg* msg);
int qv_msg_delete(qv_msg* msg);
// Number of live message objects.
int qv_msg_live_count();

struct qv_msg_q {
  int (*create)(qv_msg_q* q);
  int (*destroy)(qv_msg_q* q);
  int (*send)(qv_msg_q* q, qv_msg* msg);
  int (*recv)(qv_msg_q* q, qv_msg* msg);
  std::atomic<int32_t> key;
  std::atomic<int32_t> id;  // -1 while no queue is attached
};

qv_msg_q* qv_msg_q_new(key_t key);
void qv_msg_q_delete(qv_msg_q* q);

int qv_msg_q_create(qv_msg_q* q);
int qv_msg_q_destroy(qv_msg_q* q);
// 0, -1 (no queue attached), -ESRCH (queue gone), -EINTR (key now names another queue),
// -EIO (kernel refused: full queue or type 0). Never blocks.
int qv_msg_q_send(qv_msg_q* q, qv_msg* msg);
// Blocks for the next message of any type; the body size (> 0), -1, -ENOENT (queue gone)
// or -ESRCH (key now names another queue).
int qv_msg_q_recv(qv_msg_q* q, qv_msg* msg);
// Like recv, but returns -ENOMSG at once when the queue holds nothing (draining a queue).
int qv_msg_q_recv_nowait(qv_msg_q* q, qv_msg* msg);
// A worker's loop: receives into in and hands each message to deal, freeing its body after;
// ends when deal returns false (0) or the queue is gone (-1); a failed receive otherwise
// retries.
int qv_msg_q_serve(qv_msg_q* q, qv_msg* in, bool (*deal)(qv_msg* msg));
// Hands every message already waiting on q to handle, without blocking, freeing each body
// after; returns how many were handled (0 without a queue).
int qv_msg_q_drain(qv_msg_q* q, void (*handle)(qv_msg* msg));

// Size of the body that travels through the kernel after the type (a `long`): length, the
// ticket of the send and the payload's address in 64 bits, on every platform. A receive takes
// only bodies that this process posted on that queue, each once; any other is logged and
// dropped.
constexpr int kQvMsgBodySize = 16;
