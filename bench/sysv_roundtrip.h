// A bare System V round trip between two threads (msgsnd, msgrcv, and back), the floor
// that the station's queue and timer figures are read against.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <thread>

inline void BM_BareMsgRoundTrip(benchmark::State& state) {
  struct Msg {
    long mtype;
    char body[16];
  };
  int ping = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  int pong = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  if (ping < 0 || pong < 0) {
    state.SkipWithError("msgget failed");
    return;
  }
  std::thread echo([&] {
    Msg m{};
    for (;;) {
      if (msgrcv(ping, &m, sizeof m.body, 0, 0) < 0) return;
      if (m.mtype == 2) return;
      msgsnd(pong, &m, sizeof m.body, 0);
    }
  });
  Msg m{1, {}};
  for (auto _ : state) {
    msgsnd(ping, &m, sizeof m.body, 0);
    msgrcv(pong, &m, sizeof m.body, 0, 0);
  }
  m.mtype = 2;
  msgsnd(ping, &m, sizeof m.body, 0);
  echo.join();
  msgctl(ping, IPC_RMID, nullptr);
  msgctl(pong, IPC_RMID, nullptr);
}
