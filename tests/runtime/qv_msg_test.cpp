// Message objects and System V queues (each test process has its own IPC namespace).
#include "runtime/qv_msg.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "support/test_root.h"

namespace {

constexpr key_t kKey = 3300;  // the talkback queue's key

class QvMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    blocks_ = mem_live_blocks();
    live_ = qv_msg_live_count();
  }
  void TearDown() override {
    log_set_dbg_switch(0);
    EXPECT_EQ(mem_live_blocks(), blocks_) << "tracked blocks left behind";
    EXPECT_EQ(qv_msg_live_count(), live_);
  }
  uint32_t blocks_ = 0;
  int live_ = 0;
};

int LogCount(const std::string& out, const std::string& text) {
  int n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// Another process of the board, as gtest's death tests make it: a copy of this one forked
// where the statement runs (not a fresh run of the whole test, which would make the queue
// anew).
struct ForkedChildren {
  ForkedChildren() : old_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  ~ForkedChildren() { GTEST_FLAG_SET(death_test_style, old_); }
  std::string old_;
};

// True when the user namespace maps an id 1 besides the test's own user.
bool second_user_mapped() {
  std::ifstream in("/proc/self/uid_map");
  for (unsigned long inside, outside, count; in >> inside >> outside >> count;)
    if (inside <= 1 && 1 < inside + count) return true;
  return false;
}

struct Queue {
  qv_msg_q* q;
  explicit Queue(key_t key) : q(qv_msg_q_new(key)) {}
  ~Queue() {
    q->destroy(q);
    qv_msg_q_delete(q);
  }
};

}  // namespace

TEST_F(QvMsgTest, EmptyAndFilledObjects) {
  qv_msg* empty = qv_msg_init(5, "abc", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, 0u);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(empty->buf, nullptr);
  EXPECT_EQ(qv_msg_live_count(), live_ + 1);

  qv_msg* full = qv_msg_init(7, "abcd", 4);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->type, 7u);
  EXPECT_EQ(full->length, 4u);
  EXPECT_EQ(memcmp(full->buf, "abcd", 4), 0);

  // Too long for a message: no object at all.
  static char big[1025];
  EXPECT_EQ(qv_msg_init(7, big, 1025), nullptr);
  EXPECT_EQ(qv_msg_live_count(), live_ + 2);

  qv_msg_free(full);
  EXPECT_EQ(full->buf, nullptr);
  EXPECT_EQ(full->type, 0u);
  qv_msg_free(nullptr);
  EXPECT_EQ(qv_msg_delete(full), 0);
  EXPECT_EQ(qv_msg_delete(empty), 0);
}

TEST_F(QvMsgTest, AllocBufLimitsAndKeepsAnExistingBuffer) {
  TestRoot root;  // the log file's folder
  log_set_log_switch(kLogSwitchOn);  // both refusals are logged, not only printed
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(m->alloc_buf(m, 1025), nullptr);
  EXPECT_EQ(m->buf, nullptr);
  EXPECT_EQ(m->length, 0u);
  void* buf = m->alloc_buf(m, 1024);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(m->length, 1024u);
  EXPECT_EQ(m->alloc_buf(m, 10), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m->buf, buf);
  EXPECT_EQ(m->length, 1024u);
  EXPECT_NE(out.find("warnning length(1025) too long!\r\n"), std::string::npos);
  EXPECT_NE(out.find("warning: buf is not NULL, may cause memory leak!\r\n"), std::string::npos);
  log_set_log_switch(0);
  qv_msg_delete(m);  // frees the buffer too
}

TEST_F(QvMsgTest, ForeignMessagesOfAnotherSizeAreDropped) {
  TestRoot root;
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  // Another process of the board writes to the queue: one message longer than ours, one
  // shorter, then one of ours.
  struct {
    long mtype;
    char body[100];
  } big{7, {}}, small{8, {}};
  ASSERT_EQ(msgsnd(q->id.load(), &big, sizeof big.body, IPC_NOWAIT), 0);
  ASSERT_EQ(msgsnd(q->id.load(), &small, 3, IPC_NOWAIT), 0);
  qv_msg* snd = qv_msg_init(5, "ours", 4);
  ASSERT_EQ(q->send(q, snd), 0);

  log_set_log_switch(kLogSwitchOn);
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->recv(q, rcv), static_cast<int>(kQvMsgBodySize));
  std::string out = testing::internal::GetCapturedStdout();
  log_set_log_switch(0);
  EXPECT_EQ(rcv->type, 5u);
  ASSERT_EQ(rcv->length, 4u);
  EXPECT_EQ(std::string(static_cast<char*>(rcv->buf), 4), "ours");
  const std::string id = std::to_string(q->id.load());
  EXPECT_NE(out.find("msg queue " + id + ": dropped a foreign message, type 7, 100 bytes\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("msg queue " + id + ": dropped a foreign message, type 8, 3 bytes\r\n"),
            std::string::npos)
      << out;
  // Nothing is left behind: the queue is empty again.
  EXPECT_EQ(qv_msg_q_recv_nowait(q, rcv), -ENOMSG);
  qv_msg_delete(rcv);
  qv_msg_delete(snd);
}

TEST_F(QvMsgTest, PayloadIsNeverPrinted) {
  log_set_dbg_switch(kDbgSwitchOn);
  testing::internal::CaptureStdout();
  qv_msg* m = qv_msg_init(3, "pwd=123456", 10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("123456"), std::string::npos) << out;
  EXPECT_NE(out.find("type=3 len=10"), std::string::npos) << out;
  qv_msg_delete(m);
}

TEST_F(QvMsgTest, DeleteWithTheLiveCountAtZeroWarnsAndStillFrees) {
  log_set_dbg_switch(kDbgSwitchOn);
  qv_msg* m = qv_msg_init(1, "x", 1);
  while (qv_msg_live_count() > 0) qv_msg_delete(nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qv_msg_delete(m), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING!!!!!!!!!!!!!!!!function:qv_msg_delete,    line:284\r\n");
  live_ = 0;
}

TEST_F(QvMsgTest, SendHandsTheBufferToTheReceiver) {
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  EXPECT_EQ(q->id.load(), -1);
  qv_msg* snd = qv_msg_init(0, nullptr, 0);
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  EXPECT_EQ(q->send(q, snd), -1);  // no queue attached yet
  EXPECT_EQ(q->recv(q, rcv), -1);
  ASSERT_EQ(q->create(q), 0);
  ASSERT_GE(q->id.load(), 0);

  for (uint32_t type : {1u, 0x51u, 0x7fffffffu}) {
    void* buf = snd->alloc_buf(snd, 3);
    memcpy(buf, "\x00\xff\x10", 3);
    snd->type = type;
    ASSERT_EQ(q->send(q, snd), 0);
    EXPECT_EQ(snd->type, 0u);
    EXPECT_EQ(snd->length, 0u);
    EXPECT_EQ(snd->buf, nullptr);
    ASSERT_EQ(q->recv(q, rcv), kQvMsgBodySize);
    EXPECT_EQ(rcv->type, type);
    EXPECT_EQ(rcv->length, 3u);
    EXPECT_EQ(rcv->buf, buf);  // the same heap block, not a copy
    EXPECT_EQ(memcmp(rcv->buf, "\x00\xff\x10", 3), 0);
    rcv->free_buf(rcv);
  }
  qv_msg_delete(snd);
  qv_msg_delete(rcv);
}

// The kernel message: the type in the platform's `long`, then 16 bytes whatever its width:
// length (u32), the send's ticket (u32, never 0), the payload's address (u64), in the CPU's
// byte order.
struct RawMsg {
  long mtype;
  unsigned char body[64];
};

std::vector<unsigned char> golden_body(uint32_t length, uint32_t ticket, const void* buf) {
  const uint64_t address = reinterpret_cast<uintptr_t>(buf);
  std::vector<unsigned char> b;
  b.reserve(kQvMsgBodySize);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(length >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(ticket >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(address >> (8 * i)));
  return b;
}

uint32_t ticket_of(const RawMsg& raw) {
  uint32_t t = 0;
  std::memcpy(&t, raw.body + 4, sizeof t);
  return t;
}

TEST_F(QvMsgTest, KernelMessageLayout) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the table is little-endian");
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  const int id = q->id.load();

  // What a send puts on the queue.
  qv_msg* snd = qv_msg_init(0x51, "abcde", 5);
  void* buf = snd->buf;
  ASSERT_EQ(q->send(q, snd), 0);
  RawMsg raw{};
  ASSERT_EQ(msgrcv(id, &raw, sizeof raw.body, 0, IPC_NOWAIT), kQvMsgBodySize);
  EXPECT_EQ(raw.mtype, 0x51);
  const uint32_t ticket = ticket_of(raw);
  EXPECT_NE(ticket, 0u);
  EXPECT_EQ(std::vector<unsigned char>(raw.body, raw.body + kQvMsgBodySize),
            golden_body(5, ticket, buf));
  // Each send has a ticket of its own.
  qv_msg* other = qv_msg_init(0x51, "abcde", 5);
  ASSERT_EQ(q->send(q, other), 0);
  RawMsg raw2{};
  ASSERT_EQ(msgrcv(id, &raw2, sizeof raw2.body, 0, IPC_NOWAIT), kQvMsgBodySize);
  EXPECT_NE(ticket_of(raw2), ticket);

  // What a receive takes from a message laid out by hand: the body the send made.
  const std::vector<unsigned char> body = golden_body(5, ticket, buf);
  RawMsg in{0x51, {}};
  std::copy(body.begin(), body.end(), in.body);
  ASSERT_EQ(msgsnd(id, &in, kQvMsgBodySize, IPC_NOWAIT), 0);
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  ASSERT_EQ(q->recv(q, rcv), kQvMsgBodySize);
  EXPECT_EQ(rcv->type, 0x51u);
  EXPECT_EQ(rcv->length, 5u);
  EXPECT_EQ(rcv->buf, buf);
  // The second body, back on the queue, is received the same way.
  ASSERT_EQ(msgsnd(id, &raw2, kQvMsgBodySize, IPC_NOWAIT), 0);
  qv_msg* rcv2 = qv_msg_init(0, nullptr, 0);
  ASSERT_EQ(q->recv(q, rcv2), kQvMsgBodySize);
  EXPECT_NE(rcv2->buf, nullptr);
  qv_msg_delete(snd);
  qv_msg_delete(other);
  qv_msg_delete(rcv);  // frees the payload, now the receiver's
  qv_msg_delete(rcv2);
}

// The payloads live in this process: the queues are their owner's alone.
TEST_F(QvMsgTest, QueuesAreForTheirOwnerOnly) {
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  msqid_ds ds{};
  ASSERT_EQ(msgctl(q->id.load(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);

  // Another user of the board (id 1 of the test's user namespace) cannot post on it, from a
  // process of its own.
  if (!second_user_mapped()) {
    // The isolation launcher maps a second user only when it runs as root; the mode above
    // is then all that can be seen.
    std::printf("no second user in this namespace: only the mode was checked\n");
  } else {
    RawMsg m{};
    m.mtype = 1;
    ForkedChildren fast;
    EXPECT_EXIT(
        {
          if (setresgid(1, 1, 1) != 0 || setresuid(1, 1, 1) != 0) _exit(3);
          if (msgsnd(msgget(kKey, 0), &m, kQvMsgBodySize, IPC_NOWAIT) == 0) _exit(1);
          _exit(errno == EACCES ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "")
        << "1: the other user's message was queued";
  }
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  EXPECT_EQ(qv_msg_q_recv_nowait(q, rcv), -ENOMSG);
  qv_msg_delete(rcv);
}

// Another process writes bodies of our size onto the queue: one naming memory it made up, a
// copy of a message in flight with its type changed, one with the message's own ticket,
// type and length that names other memory, and the message itself twice. The receiver acts
// only on the message as this process posted it, once; the others are logged and dropped.
TEST_F(QvMsgTest, OnlyMessagesThisProcessPostedAreReceived) {
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  const int id = q->id.load();
  qv_msg* snd = qv_msg_init(5, "ours", 4);
  void* buf = snd->buf;
  ASSERT_EQ(q->send(q, snd), 0);
  RawMsg genuine{};
  ASSERT_EQ(msgrcv(id, &genuine, sizeof genuine.body, 0, IPC_NOWAIT), kQvMsgBodySize);

  RawMsg made_up{1, {}};
  const std::vector<unsigned char> b = golden_body(60, 0, reinterpret_cast<void*>(0x1000));
  std::copy(b.begin(), b.end(), made_up.body);
  RawMsg retyped = genuine;
  retyped.mtype = 6;
  // Memory of this process that was never posted: taken for the message, it would be read
  // as the payload and freed by the receiver.
  static char elsewhere[4] = {'t', 'h', 'e', 'm'};
  RawMsg moved{genuine.mtype, {}};
  const std::vector<unsigned char> m = golden_body(4, ticket_of(genuine), elsewhere);
  std::copy(m.begin(), m.end(), moved.body);

  const RawMsg* const posts[] = {&made_up, &retyped, &moved, &genuine, &genuine};
  {
    ForkedChildren fast;
    EXPECT_EXIT(
        {
          for (const RawMsg* p : posts)
            if (msgsnd(id, p, kQvMsgBodySize, IPC_NOWAIT) != 0) _exit(1);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  log_set_log_switch(kLogSwitchOn);
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  testing::internal::CaptureStdout();
  const int got = q->recv(q, rcv);
  const int more = qv_msg_q_recv_nowait(q, rcv);
  std::string out = testing::internal::GetCapturedStdout();
  log_set_log_switch(0);
  EXPECT_EQ(got, static_cast<int>(kQvMsgBodySize));
  EXPECT_EQ(rcv->type, 5u);
  if (rcv->buf != buf) {
    ADD_FAILURE() << "received a payload at " << rcv->buf << ", not the one posted at " << buf;
    rcv->buf = nullptr;  // not the receiver's to free
    std::free(buf);
  }
  ASSERT_EQ(rcv->length, 4u);
  if (rcv->buf != nullptr) {
    EXPECT_EQ(std::memcmp(rcv->buf, "ours", 4), 0);
  }
  EXPECT_EQ(more, -ENOMSG);  // the second copy is dropped: the message was received once
  const std::string head =
      "msg queue " + std::to_string(id) + ": dropped a message this program did not post, type ";
  EXPECT_NE(out.find(head + "1\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find(head + "6\r\n"), std::string::npos) << out;
  EXPECT_EQ(LogCount(out, head + "5\r\n"), 2) << "the moved one and the second copy\n" << out;
  EXPECT_EQ(LogCount(out, head), 4) << out;
  rcv->free_buf(rcv);
  qv_msg_delete(rcv);
  qv_msg_delete(snd);
}

TEST_F(QvMsgTest, FailedSendsLeaveTheMessageWithTheSender) {
  log_set_dbg_switch(kDbgSwitchOn);
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  void* buf = m->alloc_buf(m, 8);

  // Type 0 cannot be sent.
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->send(q, m), -EIO);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("msgsnd() write msg failed,errno=22["),
            std::string::npos);
  EXPECT_EQ(m->buf, buf);
  EXPECT_EQ(m->length, 8u);

  // A full kernel queue fails at once.
  msqid_ds ds{};
  ASSERT_EQ(msgctl(q->id.load(), IPC_STAT, &ds), 0);
  ds.msg_qbytes = kQvMsgBodySize;  // room for one message
  ASSERT_EQ(msgctl(q->id.load(), IPC_SET, &ds), 0);
  qv_msg* first = qv_msg_init(2, "a", 1);
  ASSERT_EQ(q->send(q, first), 0);
  m->type = 9;
  EXPECT_EQ(q->send(q, m), -EIO);
  EXPECT_EQ(m->type, 9u);
  EXPECT_EQ(m->buf, buf);
  EXPECT_EQ(m->length, 8u);

  // Drain what made it so nothing stays owned by the queue.
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  ASSERT_EQ(q->recv(q, rcv), kQvMsgBodySize);
  rcv->free_buf(rcv);
  qv_msg_delete(rcv);
  qv_msg_delete(first);
  qv_msg_delete(m);
}

TEST_F(QvMsgTest, KeyLookupDetectsARemovedOrReplacedQueue) {
  log_set_dbg_switch(kDbgSwitchOn);
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  int old_id = q->id.load();

  // Removed by someone else: nothing under the key.
  ASSERT_EQ(msgctl(old_id, IPC_RMID, nullptr), 0);
  m->type = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->send(q, m), -ESRCH);
  EXPECT_EQ(q->recv(q, m), -ENOENT);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("msq not existed! errno=2 ["), std::string::npos) << out;

  // Replaced: the key names another queue now.
  int other = msgget(kKey, IPC_CREAT | 0666);
  ASSERT_GE(other, 0);
  // The kernel numbers each new queue afresh; should it give the old number back, the next
  // queue under the key has another.
  for (int tries = 0; other == old_id && tries < 8; ++tries) {
    ASSERT_EQ(msgctl(other, IPC_RMID, nullptr), 0);
    other = msgget(kKey, IPC_CREAT | 0666);
    ASSERT_GE(other, 0);
  }
  ASSERT_NE(other, old_id);
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->send(q, m), -EINTR);
  EXPECT_EQ(q->recv(q, m), -ESRCH);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("msg queue id not match!\r\n"),
            std::string::npos);
  msgctl(other, IPC_RMID, nullptr);
  qv_msg_delete(m);
}

TEST_F(QvMsgTest, CreateRemovesAQueueLeftUnderTheKey) {
  log_set_dbg_switch(kDbgSwitchOn);
  int stale = msgget(kKey, IPC_CREAT | 0666);
  ASSERT_GE(stale, 0);
  struct {
    long mtype;
    char body[kQvMsgBodySize];
  } left{1, {}};
  ASSERT_EQ(msgsnd(stale, &left, kQvMsgBodySize, IPC_NOWAIT), 0);

  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  testing::internal::CaptureStdout();
  ASSERT_EQ(q->create(q), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("me->key=3300\r\n"), std::string::npos);
  EXPECT_NE(out.find(">>>>>>>>>>>>>>>>>>>queue already exits! id = " + std::to_string(stale)),
            std::string::npos);
  EXPECT_NE(out.find("qv_msg_q_create ok, id = "), std::string::npos);
  // The old queue and its message are gone; the new queue starts empty.
  msqid_ds ds{};
  EXPECT_EQ(msgctl(stale, IPC_STAT, &ds) == 0 && stale != q->id.load(), false);
  ASSERT_EQ(msgctl(q->id.load(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_qnum, 0u);
}

TEST_F(QvMsgTest, DestroyAndDeleteDetach) {
  qv_msg_q* q = qv_msg_q_new(kKey);
  ASSERT_EQ(q->create(q), 0);
  int id = q->id.load();
  EXPECT_EQ(q->destroy(q), 0);
  EXPECT_EQ(q->id.load(), -1);
  msqid_ds ds{};
  EXPECT_EQ(msgctl(id, IPC_STAT, &ds), -1);
  EXPECT_EQ(q->destroy(q), 0);
  qv_msg_q_delete(q);
  qv_msg_q_delete(nullptr);
}

namespace {
std::atomic<int> g_signals{0};
void on_signal(int) { g_signals.fetch_add(1); }

char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = s.rfind(')');
  return p == std::string::npos || p + 2 >= s.size() ? '?' : s[p + 2];
}
}  // namespace

TEST_F(QvMsgTest, ReceiveInterruptedBySignalWaitsOn) {
  Queue qq(kKey);
  qv_msg_q* q = qq.q;
  ASSERT_EQ(q->create(q), 0);
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: msgrcv returns EINTR
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);

  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{0};
  std::thread t([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    result = q->recv(q, rcv);
  });
  while (tid.load() == 0) std::this_thread::yield();
  pthread_t handle = t.native_handle();
  // Interrupt the blocked receive several times, each time once it sleeps in the kernel.
  for (int i = 0; i < 5; ++i) {
    while (thread_state(tid) != 'S') std::this_thread::yield();
    int before = g_signals.load();
    pthread_kill(handle, SIGUSR2);
    while (g_signals.load() == before) std::this_thread::yield();
  }
  EXPECT_EQ(result.load(), 0);  // still waiting
  qv_msg* snd = qv_msg_init(4, "ok", 2);
  ASSERT_EQ(q->send(q, snd), 0);
  t.join();
  EXPECT_EQ(result.load(), kQvMsgBodySize);
  EXPECT_EQ(rcv->type, 4u);
  EXPECT_EQ(memcmp(rcv->buf, "ok", 2), 0);
  rcv->free_buf(rcv);
  qv_msg_delete(rcv);
  qv_msg_delete(snd);
  sigaction(SIGUSR2, &old, nullptr);
}
