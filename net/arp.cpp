// ARP probing and address-conflict checks over the board's packet socket.
#include "net/arp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/board.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/thread_info.h"

std::atomic<int> ip_conflict_flag{0};

namespace {

constexpr uint8_t kEtherTypeArp[2] = {0x08, 0x06};
constexpr uint8_t kArpOpRequest = 1;
constexpr uint8_t kArpOpReply = 2;
constexpr uint8_t kZeroIp[4] = {0, 0, 0, 0};

int64_t real_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int real_wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms);
}

void real_pause_s(unsigned seconds) { ::sleep(seconds); }

constexpr ARP_CLOCK_T kRealClock{real_now_us, real_wait_readable, real_pause_s};
std::atomic<const ARP_CLOCK_T*> g_clock{&kRealClock};

void report(const char* what) { std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno)); }

// Opens the socket of one operation with SO_BROADCAST set. fd, -1 (no socket: reported) or
// -2 (SO_BROADCAST refused: reported, socket closed).
int open_arp_socket(const char* ifname) {
  int s = board_arp_socket_open(ifname);
  if (s < 0) {
    report("bb_msg_can_not_create_raw_socket");
    return -1;
  }
  int on = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    report("cannot enable bcast on raw socket");
    ::close(s);
    return -2;
  }
  return s;
}

}  // namespace

void arp_set_clock(const ARP_CLOCK_T* clock) { g_clock.store(clock ? clock : &kRealClock); }

const ARP_CLOCK_T& arp_clock() { return *g_clock.load(); }

void arp_build_request(uint8_t frame[kArpFrameLen], const uint8_t target[4],
                       const uint8_t sender[4], const uint8_t mac[6]) {
  std::memset(frame, 0, kArpFrameLen);
  std::memset(frame + 0, 0xFF, 6);
  std::memcpy(frame + 6, mac, 6);
  std::memcpy(frame + 12, kEtherTypeArp, 2);
  frame[14] = 0x00;  // hardware type 1, Ethernet
  frame[15] = 0x01;
  frame[16] = 0x08;  // protocol type 0x0800, IPv4
  frame[17] = 0x00;
  frame[18] = 6;
  frame[19] = 4;
  frame[20] = 0x00;
  frame[21] = kArpOpRequest;
  std::memcpy(frame + 22, mac, 6);
  std::memcpy(frame + 28, sender, 4);
  // 32..37 target hardware address: zero, 42..59 padding: zero
  std::memcpy(frame + 38, target, 4);
}

int arp_frame_is_answer(const uint8_t* frame, size_t len, const uint8_t target[4],
                        uint8_t sender_mac[6]) {
  // A packet socket sees every ARP frame of the link, our own requests included: only a
  // reply from the asked address is an answer.
  if (frame == nullptr || len < kArpMinAnswerLen) return 0;
  if (frame[20] != 0x00 || frame[21] != kArpOpReply) return 0;
  if (std::memcmp(frame + 28, target, 4) != 0) return 0;
  if (sender_mac) std::memcpy(sender_mac, frame + 22, 6);
  return 1;
}

int Arp_Send_Probe(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
                   const char* ifname) {
  int s = open_arp_socket(ifname);
  if (s == -1) return -1;
  if (s == -2) return 0;  // reported; nothing is sent
  uint8_t frame[kArpFrameLen];
  arp_build_request(frame, target, sender, mac);
  // An announcement: nobody is waited for, so a failed send changes nothing.
  (void)::send(s, frame, sizeof frame, 0);
  ::close(s);
  return 0;
}

int Arp_Conflict_Check(const uint8_t target[4], const uint8_t* own_mac, const uint8_t sender[4],
                       const uint8_t mac[6], const char* ifname) {
  int s = open_arp_socket(ifname);
  if (s == -1) return -1;
  if (s == -2) return 1;
  uint8_t frame[kArpFrameLen];
  arp_build_request(frame, target, sender, mac);
  if (::send(s, frame, sizeof frame, 0) != static_cast<ssize_t>(sizeof frame)) {
    ::close(s);
    return 1;
  }
  const ARP_CLOCK_T* clk = g_clock.load();
  // The window ends at a fixed moment: counting each wait's whole milliseconds would never
  // end it while the link brings ARP frames faster than one a millisecond.
  const int64_t deadline = clk->now_us() + int64_t(kArpWindowMs) * 1000;
  uint8_t answer_mac[6] = {};
  bool answered = false;
  while (!answered) {
    const int64_t left_us = deadline - clk->now_us();
    if (left_us <= 0) {
      ::close(s);
      return 1;
    }
    int timeout = static_cast<int>((left_us + 999) / 1000);
    int r;
    // An interrupted wait, or one refused for lack of memory, starts again a little shorter.
    while ((r = clk->wait_readable(s, timeout)) < 0 && (errno == EINTR || errno == ENOMEM) &&
           timeout > 0)
      --timeout;
    if (r < 0) {
      report("poll");
      ::close(s);
      return 1;
    }
    if (r > 0) {
      uint8_t in[kArpFrameLen] = {};
      ssize_t n = ::recv(s, in, sizeof in, 0);
      if (n < 0) {
        ::close(s);
        return 1;
      }
      answered = arp_frame_is_answer(in, static_cast<size_t>(n), target, answer_mac) == 1;
    }
  }
  if (own_mac && std::memcmp(own_mac, answer_mac, 6) == 0) {
    uint32_t addr;
    std::memcpy(&addr, target, 4);
    debug_printf("not conflict, sInaddr=%x\r\n", addr);
    ::close(s);
    return 1;
  }
  uint32_t addr;
  std::memcpy(&addr, target, 4);
  console_color(2, 1);
  debug_printf(">>Conflict!!!Inaddr=%x, ", addr);
  debug_printf("MAC:");
  for (int i = 0; i < 5; ++i) debug_printf("%02X:", answer_mac[i]);
  debug_printf("%02X", answer_mac[5]);
  debug_printf("\r\n");
  console_color(0, 0);
  ::close(s);
  return 0;
}

namespace {

// The station's address and MAC, copied together under the record lock: the installer, the
// management centre or the production tool may change them meanwhile, and the probe runs
// its 2000 ms window on the copy, without the lock.
void own_address(uint8_t ip[4], uint8_t mac[6]) {
  auto lk = localcfg_lock();
  std::memcpy(ip, LocalCfg.IP_Addr.data(), 4);
  std::memcpy(mac, LocalCfg.Mac_Addr.data(), 6);
}

}  // namespace

int arp_ip_conflict_flag() { return ip_conflict_flag.load(std::memory_order_relaxed); }

void arpping_check_once() {
  uint8_t ip[4];
  uint8_t mac[6];
  own_address(ip, mac);
  if (Arp_Conflict_Check(ip, nullptr, kZeroIp, mac, "eth0") == 0) {
    ip_conflict_flag.store(1, std::memory_order_relaxed);
    debug_printf("thread_arpping: IP conflict detected\r\n");
  } else {
    ip_conflict_flag.store(0, std::memory_order_relaxed);
  }
}

void* thread_arpping(void*) {
  ip_conflict_flag.store(0, std::memory_order_relaxed);
  thread_info_add_self("arpping");
  for (;;) {
    arpping_check_once();
    g_clock.load()->pause_s(kArppingPauseS);
  }
}

int Check_Time_Master(int kind) {
  int step, count;
  const char* found;
  const char* none;
  if (kind == '2') {
    step = 8;
    count = 9;
    found = "Has DEV_DOORSTATION %d,no need to send time\r\n";
    none = "Has a small number DEV_DOORSTATION,need to send time!\r\n";
  } else if (kind == 0x13) {
    step = 1;
    count = 31;
    found = "Has DEV_PERIMETERGATE %d,no need to send time\r\n";
    none = "Has a small number DEV_PERIMETERGATE,need to send time!\r\n";
  } else {
    return kind;
  }
  uint8_t ip[4];
  uint8_t mac[6];
  own_address(ip, mac);
  for (int i = 1; i <= count; ++i) {
    const int last = ip[3] - step * i;
    if (last < 0) continue;
    uint8_t target[4] = {ip[0], ip[1], ip[2], static_cast<uint8_t>(last)};
    if (Arp_Conflict_Check(target, nullptr, kZeroIp, mac, "eth0") == 0) {
      debug_printf(found, count + 1 - i);
      return 0;
    }
  }
  debug_printf("%s", none);
  return 1;
}

int set_mac_addr(const char* ifname, const uint8_t* mac) {
  if (ifname == nullptr || mac == nullptr) return -1;
  if (board_net_set_mac(ifname, mac) != 0) {
    report("SIOCSIFHWADDR");
    return -1;
  }
  return 0;
}

int Arp_Conflict_Check(const uint8_t target[4], const uint8_t sender[4], const uint8_t mac[6],
                       const char* ifname) {
  uint32_t addr;
  std::memcpy(&addr, target, 4);
  debug_printf("Arp_Conflict_Check: target=%x, if=%s\r\n", addr, ifname ? ifname : "");
  const int rc = Arp_Conflict_Check(target, nullptr, sender, mac, ifname);
  debug_printf("Arp_Conflict_Check: target=%x, %s\r\n", addr,
               rc == 0 ? "answered" : rc == 1 ? "no answer" : "no socket");
  return rc;
}
