// The sync protocol on a real link: the station's receiver, sender and timer threads against
// a scripted management tool in the building network, written from the frame table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "rs_support.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

namespace rstest {
namespace {

constexpr const char* kStationIp = "10.0.0.50";
constexpr const char* kCentreIp = "10.0.0.1";
constexpr const char* kStrangerIp = "10.0.0.9";

std::condition_variable g_box_cv;
void signal_box(int title, int text, int ticks, int style) {
  record_box(title, text, ticks, style);
  g_box_cv.notify_all();
}

class ResidentLink : public RsStation {
 protected:
  void SetUp() override {
    RsStation::SetUp();
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"));
    StartupHooks h{};
    h.messagebox_popup = signal_box;
    startup_set_hooks(h);
    thread_list_init();
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    ASSERT_EQ(resident_udp_init(), 0);
    threads_.emplace_back(Timer_Msg_Loop);
    threads_.emplace_back(ResidentRecThread_Fun, nullptr);
    threads_.emplace_back(ResidentSendThread_Fun, nullptr);
    centre_ = bound(kCentreIp);
    stranger_ = bound(kStrangerIp);
  }
  void TearDown() override {
    resident_udp_stop();
    Timer_Shutdown();
    for (auto& t : threads_) t.join();
    resident_udp_shutdown();
    thread_list_reset();
    for (int fd : {centre_, stranger_})
      if (fd >= 0) close(fd);
    RsStation::TearDown();
  }

  // A peer socket on port 8600 of ip; receives give up after 10 s so a lost reply fails
  // the test instead of hanging it.
  int bound(const char* ip) {
    int fd = net_.peer_socket(AF_INET, SOCK_DGRAM);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8600);
    inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }
  void send_from(int fd, const Bytes& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8600);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    ASSERT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  Bytes recv_reply() {
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(centre_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return {};
    EXPECT_EQ(ntohs(from.sin_port), 8600);
    return Bytes(buf, buf + n);
  }
  // Waits until n message boxes were posted (the batch writer runs on the timer thread).
  bool wait_boxes(size_t n) {
    std::unique_lock lk(g_box_mutex);
    return g_box_cv.wait_for(lk, std::chrono::seconds(10), [n] { return g_boxes.size() >= n; });
  }

  BuildingNet net_{{"10.0.0.100", kCentreIp, kStrangerIp}};
  std::vector<std::thread> threads_;
  int centre_ = -1, stranger_ = -1;
};

TEST_F(ResidentLink, ListDeleteQueryAndCountFromTheCentreAStrangerIgnored) {
  make_db({});
  for (int i = 1; i <= 31; ++i) {
    send_from(centre_, add(static_cast<uint16_t>(i), 0x02, static_cast<uint8_t>(i),
                           "Name" + std::to_string(i)));
    EXPECT_EQ(recv_reply(), answer(0, 0x10, {0x00, static_cast<uint8_t>(i), 0x00})) << i;
  }
  send_from(centre_, add(0xFFFF, 0, 0, ""));
  EXPECT_EQ(recv_reply(), answer(0, 0x10, {0xFF, 0xFF, 0x00}));
  ASSERT_EQ(rows().size(), 31u);

  send_from(stranger_, request(2, 0x10, {}));  // would clear the directory
  send_from(centre_, request(3, 0x12, {}));
  EXPECT_EQ(recv_reply(), answer(3, 0x12, {0x00, 31}));

  send_from(centre_, request(3, 0x10, {0x00, 31}));
  EXPECT_EQ(recv_reply(), answer(3, 0x10, {0x00, 31, 0x02, 31, 'N', 'a', 'm', 'e', '3', '1'}));
  send_from(centre_, request(2, 0x01, {0x02, 0x05, 'N', 'a', 'm', 'e', '5'}));
  EXPECT_EQ(recv_reply(), answer(2, 0x01, {0x00}));
  send_from(centre_, request(3, 0x12, {}));
  EXPECT_EQ(recv_reply(), answer(3, 0x12, {0x00, 30}));

  // Two more records wait for the batch timer, which runs on the timer thread.
  const size_t before = boxes().size();
  send_from(centre_, add(40, 0x03, 0x01, "Late'1"));
  EXPECT_EQ(recv_reply(), answer(0, 0x10, {0x00, 40, 0x00}));
  send_from(centre_, add(41, 0x03, 0x02, "Late2"));
  EXPECT_EQ(recv_reply(), answer(0, 0x10, {0x00, 41, 0x00}));
  tick_step(kResidentBatchTicks);
  ASSERT_TRUE(wait_boxes(before + 2));  // 186 for the new batch, 187 once written
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r[30], "Late'1|0301");
  EXPECT_EQ(r[31], "Late2|0302");
}

}  // namespace
}  // namespace rstest
