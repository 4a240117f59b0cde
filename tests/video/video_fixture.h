// The video sender's test rig: the video block as the launcher makes it (in the test's own
// IPC namespace), attached by the real video_init, with the test standing in for the video
// service; the station's 8303 socket and scripted indoor units on the building network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "board/board.h"
#include "isolation/building_net.h"
#include "launcher/launcher.h"
#include "media/video_client.h"
#include "media/video_send.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "runtime/local_config.h"
#include "support/test_root.h"

using Bytes = std::vector<uint8_t>;

// The station: unit door station 2 of building 01, unit 2, at 10.3.0.8.
inline const uint8_t kOwnAddr[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
// Units 1 and 2 of flat 503 and a third unit that takes no video.
inline const uint8_t kUnit1[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
inline const uint8_t kUnit2[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x02};
inline const uint8_t kUnit3[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x03};
inline const uint8_t kUnit1Ip[4] = {10, 3, 5, 2};
inline const uint8_t kUnit2Ip[4] = {10, 3, 5, 34};
inline const uint8_t kUnit3Ip[4] = {10, 3, 5, 66};

inline int bind_udp(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Every datagram waiting on a socket (the first waits up to 2 s for the link).
inline std::vector<Bytes> recv_all(int fd, int first_wait_ms = 2000) {
  std::vector<Bytes> out;
  pollfd p{fd, POLLIN, 0};
  int wait = first_wait_ms;
  while (poll(&p, 1, wait) == 1) {
    Bytes b(2048);
    const ssize_t n = recv(fd, b.data(), b.size(), 0);
    if (n < 0) break;
    b.resize(size_t(n));
    out.push_back(std::move(b));
    wait = 50;
  }
  return out;
}

inline int g_video_sleeps = 0;
inline void count_video_sleep(int64_t) { ++g_video_sleeps; }

// The block with the test as the video service.
class VideoBlockRig {
 public:
  VideoBlockRig() {
    create_shared_memory();
    video_init();
    block = video_client_block();
    video_set_sleep(count_video_sleep);
    g_video_sleeps = 0;
    video_send_reset();
    Local.Video_Support.store(1);
    std::memcpy(LocalCfg.Self_Addr.data(), kOwnAddr, 6);
    std::memcpy(PublicHead, kPrefix, 10);
  }
  ~VideoBlockRig() {
    video_set_sleep(nullptr);
    video_set_lcd_format_hook(nullptr);
    video_send_reset();
    video_client_attach(nullptr);
  }
  // The service stores a frame (and its reduced copy).
  void serve(const Bytes& main, const Bytes& reduced) {
    block->src_len = static_cast<uint32_t>(main.size());
    std::memcpy(block->src_jpg, main.data(), main.size());
    block->dst_len = static_cast<uint32_t>(reduced.size());
    std::memcpy(block->dst_jpg, reduced.data(), reduced.size());
    block->frame_ready = 1;
  }
  // The service acts on a posted command.
  void service_takes_command() { block->cmd = 0; }

  VIDEO_BLOCK_T* block = nullptr;
};

inline Bytes pattern(size_t n, uint8_t mul, uint8_t add) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * mul + add);
  return b;
}
