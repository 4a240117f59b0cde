// Queue hand-over latency between two threads: a message object with a payload goes to a
// receiving thread, which hands it straight back on a second queue (one round trip = two
// hand-overs), beside the bare System V round trip measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "sysv_roundtrip.h"

namespace {

void BM_QvMsgHandoverRoundTrip(benchmark::State& state) {
  mem_list_init();
  qv_msg_q* ping = qv_msg_q_new(kWinMsgKey);
  qv_msg_q* pong = qv_msg_q_new(kTalkbackMsgKey);
  if (ping->create(ping) != 0 || pong->create(pong) != 0) {
    state.SkipWithError("queue create failed (run under tests/isolation/isolate)");
    return;
  }
  const uint32_t len = static_cast<uint32_t>(state.range(0));
  std::thread echo([&] {
    qv_msg* rcv = qv_msg_init(0, nullptr, 0);
    qv_msg* snd = qv_msg_init(0, nullptr, 0);
    for (;;) {
      if (ping->recv(ping, rcv) <= 0) break;
      if (rcv->type == 2) break;
      // Pass the very buffer back: ownership moves on, nothing is copied.
      snd->type = rcv->type;
      snd->length = rcv->length;
      snd->buf = rcv->buf;
      rcv->buf = nullptr;
      rcv->free_buf(rcv);
      while (pong->send(pong, snd) == -EIO) std::this_thread::yield();
    }
    rcv->free_buf(rcv);
    qv_msg_delete(rcv);
    qv_msg_delete(snd);
  });
  qv_msg* snd = qv_msg_init(0, nullptr, 0);
  qv_msg* rcv = qv_msg_init(0, nullptr, 0);
  for (auto _ : state) {
    memset(snd->alloc_buf(snd, len), 0x5a, len);
    snd->type = 1;
    ping->send(ping, snd);
    pong->recv(pong, rcv);
    rcv->free_buf(rcv);
  }
  snd->type = 2;
  ping->send(ping, snd);
  echo.join();
  qv_msg_delete(snd);
  qv_msg_delete(rcv);
  ping->destroy(ping);
  pong->destroy(pong);
  qv_msg_q_delete(ping);
  qv_msg_q_delete(pong);
}

}  // namespace

BENCHMARK(BM_BareMsgRoundTrip)->UseRealTime();
BENCHMARK(BM_QvMsgHandoverRoundTrip)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK_MAIN();
