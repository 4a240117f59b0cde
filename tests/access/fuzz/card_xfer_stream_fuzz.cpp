// The byte stream of one card-copy connection, as any peer may send it, through the
// receiver's connection handler: head, file, check and merge.
//
// Input: every byte the peer sends before it closes its side.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "access/card_table.h"
#include "access/card_xfer.h"
#include "fuzz_root.h"

namespace {

// The socket buffer takes the whole input, so the peer's side is written before the
// handler runs on this thread.
constexpr size_t kMaxInput = 64 * 1024;

bool set_up() {
  fuzz_root_make();
  card_xfer_set_timeouts(20, 2000);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  if (!ready || size > kMaxInput) return 0;
  fuzz_card_db_reset(
      "INSERT INTO card VALUES(7,1,'resident','0',9999,'0000000000000000000','2016-01-05',"
      "'1970-01-01','not set');");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  int buf = static_cast<int>(2 * kMaxInput);
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fds[0], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  shutdown(fds[0], SHUT_WR);
  if (!tcp_conn_slot_take()) std::abort();
  auto* c = static_cast<TCP_CONN_T*>(std::calloc(1, sizeof(TCP_CONN_T)));
  c->fd = fds[1];
  thread_conn(c);  // closes fds[1] and frees the slot
  close(fds[0]);
  if (tcp_conn_free_slots() != 1) std::abort();
  if (card_count_by_type(4) < 1) std::abort();  // the stored card is never lost
  return 0;
}
