// An upload on a real link: the station's sockets and threads (command and file-stream
// send and receive, timer thread) on "eth0" at 10.3.0.8; a scripted receiver at 10.0.0.1 on
// the building side that answers the notices, acknowledges the stream packets and lets one
// acknowledgement go missing, so the packet comes again. The file arrives byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "net/file_transfer.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_recv.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kPrefix = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
const Bytes kStation = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const Bytes kCentre = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr const char* kStationIp = "10.3.0.8";
constexpr const char* kCentreIp = "10.0.0.1";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One datagram, or nothing after the guard time (a hung station, not a timing requirement).
Bytes receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return {};
  uint8_t buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? Bytes(buf, buf + n) : Bytes{};
}
uint16_t cmd_of(const Bytes& d) { return d.size() >= 42 ? static_cast<uint16_t>(d[38] << 8 | d[39]) : 0; }

class UploadOnTheLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"));
    ASSERT_EQ(mem_list_init(), 0);
    LocalCfg.device_tpye = 0x32;
    std::memcpy(LocalCfg.Self_Addr.data(), kStation.data(), 6);
    LocalCfg.IP_Addr = {10, 3, 0, 8};
    LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
    LocalCfg.Manage_IP = {10, 0, 0, 1};
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    ASSERT_EQ(UDP_Init(), 0);
    file_transfer_reset();
    file_transfer_list_init();
    ASSERT_EQ(file_transfer_register(), 0);
    threads_.emplace_back(Timer_Msg_Loop);
    threads_.emplace_back(ComSendThread_Fun, nullptr);
    threads_.emplace_back(ComRecThread_Fun, nullptr);
    threads_.emplace_back(File_Stream_SendThread_Fun, nullptr);
    threads_.emplace_back(File_Stream_RecThread_Fun, nullptr);
    cmd_rx_ = bound(nullptr, 8300);
    stream_rx_ = bound(nullptr, 8304);
    tx_ = bound(kCentreIp, 0);
  }
  void TearDown() override {
    UDP_Stop();
    Timer_Shutdown();
    for (auto& t : threads_) t.join();
    udp_close_sockets();
    file_transfer_unregister();
    file_transfer_reset();
    for (int fd : {cmd_rx_, stream_rx_, tx_})
      if (fd >= 0) close(fd);
  }

  int bound(const char* ip, uint16_t port) {
    int fd = net_.peer_socket(AF_INET, SOCK_DGRAM);
    EXPECT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (ip) inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    return fd;
  }
  void send_to(uint16_t port, const Bytes& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, kStationIp, &to.sin_addr);
    ASSERT_EQ(sendto(tx_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  // A notice answer of the receiver: head with its own codes, then data.
  void answer(uint8_t code, const Bytes& data) {
    send_to(8300, cat({kPrefix, kStation, kCentre, Bytes(16, 0x33),
                       {0x20, code, static_cast<uint8_t>(data.size()), 0}, data}));
  }
  void ack(uint16_t number) {
    Bytes a(35, 0);
    std::memcpy(a.data(), kPrefix.data(), 6);
    a[22] = 0x81;
    a[23] = 0x44;  // file id 0x44
    a[33] = static_cast<uint8_t>(number);
    a[34] = static_cast<uint8_t>(number >> 8);
    send_to(8304, a);
  }

  TestRoot root_;
  BuildingNet net_{{"10.0.0.100", kCentreIp}};
  std::vector<std::thread> threads_;
  int cmd_rx_ = -1, stream_rx_ = -1, tx_ = -1;
};

TEST_F(UploadOnTheLink, OneLostAcknowledgementAndTheFileArrivesWhole) {
  const std::string path = root_.working() + "/snap.jpg";
  Bytes file(3000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13 + 5);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  FILE_TRANSFER_TASK_T t{};
  t.res_type = 6;
  std::memcpy(t.ip, LocalCfg.Manage_IP.data(), 4);
  std::memcpy(t.addr, kCentre.data(), 6);
  std::snprintf(t.path, sizeof t.path, "%s", path.c_str());
  t.file_id = 0x44;
  t.size = 3000;
  ASSERT_EQ(file_transfer_list_add(&t), 0);

  Bytes start = receive(cmd_rx_);
  ASSERT_EQ(cmd_of(start), 0x2002);
  EXPECT_EQ(Bytes(start.begin() + 42, start.end()), (Bytes{6, 0x44, 0, 0, 0, 0xB8, 0x0B, 0, 0}));
  answer(0x82, {6, 0x44, 0, 0, 0});

  Bytes got;
  bool dropped = false;
  for (uint16_t n = 1; n <= 3;) {
    Bytes p = receive(stream_rx_);
    ASSERT_EQ(p.size(), 1059u) << "packet " << n;
    ASSERT_EQ(p[33] | p[34] << 8, n);
    if (n == 2 && !dropped) {
      dropped = true;  // this acknowledgement is lost: 5 ticks later the packet comes again
      // The sender's lock is held from the send until its repeat timer runs: once the view
      // can be read, the timer counts.
      (void)file_transfer_view();
      tick_step(5);
      continue;
    }
    got.insert(got.end(), p.begin() + 35, p.end());
    ack(n);
    ++n;
  }
  Bytes end = receive(cmd_rx_);
  ASSERT_EQ(cmd_of(end), 0x2003);
  answer(0x83, {6, 0x44, 0, 0, 0, 1});
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3000), file);
  EXPECT_EQ(Bytes(got.begin() + 3000, got.end()), Bytes(72, 0));
  for (int i = 0; i < 5000000 && file_transfer_view().state != FT_IDLE; ++i)
    std::this_thread::yield();
  EXPECT_EQ(file_transfer_view().state, FT_IDLE);
  EXPECT_EQ(file_transfer_view().tasks, 0u);
}

}  // namespace
