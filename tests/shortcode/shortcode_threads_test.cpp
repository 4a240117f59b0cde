// The short-code worker on its own thread while the window thread asks for rooms and reads
// the unit code, and the command receive thread posts device queries and unit reloads.
#include <thread>

#include "shortcode/sc_support.h"

namespace sctest {
namespace {

class ShortcodeThreads : public ScStation {};

constexpr int kRounds = 25;

TEST_F(ShortcodeThreads, WorkerAgainstTheWindowAndReceiveThreads) {
  make_db({{1, 2, 100, 1, 1020000}, {1, 2, 305, 1, 1020015}, {1, 2, 503, 1, 1020503}});
  shortcode_db_check();  // queued before every request: the unit code is loaded first
  std::thread worker(shortcode_msg_thread_fun, nullptr);
  std::vector<Bytes> answers;
  std::thread window([&] {
    for (int i = 0; i < kRounds; ++i) {
      (void)shortcode_get_by_unit();
      uint8_t req[28] = {GET_ROOM_BY_SHORTCODE, 28};
      int32_t code = 15;
      std::memcpy(req + 4, &code, 4);
      ASSERT_EQ(shortcode_send_msg(1, req), 0);
      // Wait for this answer (progress-bounded, not timed).
      qv_msg* m = qv_msg_init(0, nullptr, 0);
      for (long spin = 0; spin < 100000000L; ++spin) {
        if (qv_msg_q_recv_nowait(win_q_, m) > 0) {
          if (m->buf) answers.emplace_back(static_cast<uint8_t*>(m->buf),
                                           static_cast<uint8_t*>(m->buf) + m->length);
          m->free_buf(m);
          break;
        }
        std::this_thread::yield();
      }
      qv_msg_delete(m);
    }
  });
  std::thread receiver([&] {
    for (int i = 0; i < kRounds; ++i) {
      Bytes d = peer_dgram(unit_addr(3), 0x368, B({i, 'a', 0x01, 0x02, 0x05, 0x03, 0x01}));
      shortcode_udp_deal(d.data(), unit_ip(3).data(), kOwnIp, 8300, static_cast<int>(d.size()));
      if (i % 5 == 0) shortcode_db_check();
      std::this_thread::yield();
    }
  });
  receiver.join();
  window.join();
  shortcode_msg_stop();
  worker.join();
  drain();
  Bytes room = B({16, 12});
  for (char ch : std::string("1020015305")) room.push_back(static_cast<uint8_t>(ch));
  ASSERT_EQ(answers.size(), static_cast<size_t>(kRounds));
  for (const Bytes& a : answers) EXPECT_EQ(a, room);
  auto replies = sent_cmd(0x369);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i)
    EXPECT_EQ(replies[i].payload(), B({i, 'a', 0x01, 0x02, 0x05, 0x03, 0xFF})) << i;
  EXPECT_EQ(shortcode_get_by_unit(), 1020000);
}

}  // namespace
}  // namespace sctest
