// Start-up of the intercom transport and its threads.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <random>

#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"

const uint16_t udp_port_table[UDP_SOCK_NUM] = {8300, 8303, 8302, 8304, 10000};
int udp_socket[UDP_SOCK_NUM] = {-1, -1, -1, -1, -1};

namespace {

std::atomic<bool> g_stopping{false};
// Receive threads whose socket never opened wait here for the end instead of spinning.
std::mutex g_stop_mutex;
std::condition_variable g_stop_cond;

constexpr int kAudioRcvBuf = 1024;   // small, so that call audio never queues up latency
constexpr int kVideoSndBuf = 32768;  // room for a burst of video datagrams

void open_sockets() {
  for (int i = 0; i < UDP_SOCK_NUM; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      std::fprintf(stderr, "socket[%d]: socket: %s\n", i, std::strerror(errno));
      continue;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(udp_port_table[i]);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
      std::fprintf(stderr, "socket[%d]: bind: %s\n", i, std::strerror(errno));
    udp_socket[i] = fd;
  }
}

void set_options() {
  int on = 1;
  for (int i : {UDP_SOCK_CMD, UDP_SOCK_FILE, UDP_SOCK_PRODCFG}) {
    if (udp_socket[i] >= 0 &&
        setsockopt(udp_socket[i], SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      std::fprintf(stderr, "socket[%d]: setsockopt: %s\n", i, std::strerror(errno));
  }

  int len = kAudioRcvBuf;
  socklen_t optlen = sizeof len;
  int ret = setsockopt(udp_socket[UDP_SOCK_AUDIO], SOL_SOCKET, SO_RCVBUF, &len, sizeof len);
  if (ret != 0) {
    std::printf("set audio socket buffer 512 error! ret = %d,socket_buff_len = %d\n", ret, len);
    syslog_printf("set audio socket buffer 512 error! ret = %d,socket_buff_len = %d\n", ret,
                  len);
  }
  len = 0;
  getsockopt(udp_socket[UDP_SOCK_AUDIO], SOL_SOCKET, SO_RCVBUF, &len, &optlen);
  debug_printf("audio recv socket_buff_len = %d\n", len);

  len = kVideoSndBuf;
  setsockopt(udp_socket[UDP_SOCK_VIDEO], SOL_SOCKET, SO_SNDBUF, &len, sizeof len);
  len = 0;
  optlen = sizeof len;
  getsockopt(udp_socket[UDP_SOCK_VIDEO], SOL_SOCKET, SO_SNDBUF, &len, &optlen);
  debug_printf("video send socket_buff_len = %d\n", len);
}

// Seed of the boot challenge: the nanoseconds left of the running 100 ms tick, which differ
// from one start to the next.
uint32_t challenge_seed() {
  itimerspec its{};
  if (Timer_GetTime(&its) == 0) return static_cast<uint32_t>(its.it_value.tv_nsec);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_nsec);
}

// The response constant is one of the station's secrets: 16 hexadecimal digits in the
// settings table, never printed. 0, or -1 when the setting is not 16 hexadecimal digits.
int response_constant(uint8_t constant[8]) {
  char text[64];
  station_secret_get("udp_response", text, sizeof text);
  if (std::strlen(text) != 16) return -1;
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return -1;
      v = v << 4 | static_cast<unsigned>(d);
    }
    constant[i] = static_cast<uint8_t>(v);
  }
  return 0;
}


}  // namespace

void udp_boot_challenge(uint32_t seed, uint8_t challenge[8]) {
  std::minstd_rand gen(seed);
  for (int i = 0; i < 8; ++i) challenge[i] = static_cast<uint8_t>(gen() % 200);
}

void udp_boot_response(const uint8_t challenge[8], const uint8_t constant[8],
                       uint8_t response[8]) {
  for (int i = 0; i < 8; ++i)
    response[i] = static_cast<uint8_t>(static_cast<uint8_t>(challenge[i] * 2) ^ constant[7 - i]);
}

int UDP_Init() {
  syslog_printf("UDP_Init...\r\n");
  {
    std::lock_guard lk(g_stop_mutex);
    g_stopping = false;
  }
  udp_public_head_load(kCustomisationFile);
  // No call is going on at start-up: no media peer either.
  Remote_RemoveAll();

  open_sockets();
  set_options();

  udp_boot_challenge(challenge_seed(), Local.Boot_Challenge.data());
  for (uint8_t b : Local.Boot_Challenge) debug_printf("%d ", b);
  debug_printf("\n");
  uint8_t constant[8] = {};
  if (response_constant(constant) != 0)
    syslog_printf("udp_response setting is not 16 hexadecimal digits\r\n");
  udp_boot_response(Local.Boot_Challenge.data(), constant, Local.Boot_Response.data());

  udp_ring_reset(cmd_send_ring);
  udp_ring_reset(file_send_ring);
  udp_ring_reset(prodcfg_send_ring);
  Resend_Udp_Clear();
  syslog_printf("UDP init OK!!!! \n");
  return 0;
}

bool udp_stopping() { return g_stopping; }

bool udp_recv_dead(int err, const char* who) {
  if (err != EBADF && err != ENOTSOCK) return false;
  // The socket did not open at start-up: receiving on it fails at once, every time. Say so
  // once and wait for the end rather than loop.
  syslog_printf("%s: socket not open, nothing is received on it\r\n", who);
  std::unique_lock lk(g_stop_mutex);
  g_stop_cond.wait(lk, [] { return g_stopping.load(); });
  return true;
}

void UDP_Stop() {
  {
    std::lock_guard lk(g_stop_mutex);
    g_stopping = true;
  }
  g_stop_cond.notify_all();
  udp_ring_stop(cmd_send_ring);
  udp_ring_stop(file_send_ring);
  udp_ring_stop(prodcfg_send_ring);
  // Shutting the read side down wakes a thread blocked in recvfrom (it returns 0).
  for (int i : {UDP_SOCK_CMD, UDP_SOCK_VIDEO, UDP_SOCK_FILE, UDP_SOCK_PRODCFG})
    if (udp_socket[i] >= 0) shutdown(udp_socket[i], SHUT_RD);
}

void udp_close_sockets() {
  for (int& fd : udp_socket) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void* ComSendThread_Fun(void*) {
  thread_info_add_self("com_send");
  while (!udp_ring_stopped(cmd_send_ring)) ComSend_Deal();
  return nullptr;
}

void* ComRecThread_Fun(void*) {
  thread_info_add_self("com_recv");
  while (!g_stopping) MultiUdp_Deal();
  return nullptr;
}

void* File_Stream_SendThread_Fun(void*) {
  thread_info_add_self("file_send");
  while (!udp_ring_stopped(file_send_ring)) FileStreamSend_Deal();
  return nullptr;
}

void* File_Stream_RecThread_Fun(void*) {
  thread_info_add_self("file_recv");
  while (!g_stopping) FileUdp_Recv();
  return nullptr;
}

void* VideoRecThread_Fun(void*) {
  thread_info_add_self("video_recv");
  while (!g_stopping) VideoUdp_Recv();
  return nullptr;
}

void* ProductConfigRecThread_Fun(void*) {
  thread_info_add_self("ProductConfig_recv");
  debug_printf("ProductConfigRecThread_Fun  Thread run ...\n");
  while (!g_stopping) ProductConfigUdpDeal();
  return nullptr;
}

void* ProductConfigSendThread_Fun(void*) {
  thread_info_add_self("ProductConfig_send");
  debug_printf("ProductConfigSendThread_Fun  Thread run ...\n");
  while (!udp_ring_stopped(prodcfg_send_ring)) ProductConfigSend_Deal();
  return nullptr;
}
