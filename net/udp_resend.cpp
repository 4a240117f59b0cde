// Resend table.
#include "net/udp_resend.h"

#include <array>
#include <cstring>
#include <mutex>

#include "runtime/log.h"

namespace {

// Creators run on any thread and the timer thread ages and sends the slots; one mutex keeps
// each slot whole. Sending happens after it is released, so the table lock never nests with
// the send-buffer mutex.
std::mutex g_resend_mutex;
std::array<RESEND_UDP_T, kResendSlots> resend_table{};

}  // namespace

int Creat_Resend_Udp_Pack(const uint8_t dest_addr[kAddrLen], const uint8_t ipv4[4],
                          uint16_t port, uint16_t code, uint8_t max_tries, uint16_t interval,
                          const void* data, uint8_t data_len) {
  if (data == nullptr) data_len = 0;
  if (data_len > kResendDataMax) {
    debug_printf("Creat_Resend_Udp_Pack: arg is too many\n");
    return -1;
  }
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(g_resend_mutex);
    for (int i = 0; i < kResendSlots; ++i) {
      if (resend_table[i].in_use == 0) {
        slot = i;
        break;
      }
    }
    if (slot >= 0) {
      RESEND_UDP_T& s = resend_table[slot];
      s = RESEND_UDP_T{};
      std::memcpy(s.dest_addr, dest_addr, kAddrLen);
      std::memcpy(s.ip, ipv4, 4);
      s.port = port;
      s.code = code;
      s.max_tries = max_tries;
      s.interval = interval;
      if (data_len > 0) std::memcpy(s.data, data, data_len);
      s.data_len = data_len;
      s.tries = 0;
      s.age = interval;  // due at once: the first send goes out on the next tick
      s.in_use = 1;
    }
  }
  if (slot < 0) {
    debug_printf("Resend udp buff is full\n");
    return -1;
  }
  debug_printf("Creat_Resend_Udp_Pack....%d\n", slot);
  return slot;
}

void Resend_Udp_Clear() {
  std::lock_guard<std::mutex> lock(g_resend_mutex);
  for (RESEND_UDP_T& s : resend_table) s = RESEND_UDP_T{};
}

void Resend_Udp_Ack(const uint8_t ipv4[4], uint16_t code) {
  std::lock_guard<std::mutex> lock(g_resend_mutex);
  for (RESEND_UDP_T& s : resend_table) {
    if (s.in_use != 0 && s.code == code && std::memcmp(s.ip, ipv4, 4) == 0) {
      s.in_use = 0;
      return;
    }
  }
}

void Send_Resend_Udp() {
  // The due slots are copied under the table lock and sent after it is released.
  std::array<RESEND_UDP_T, kResendSlots> due;
  int n_due = 0;
  {
    std::lock_guard<std::mutex> lock(g_resend_mutex);
    for (RESEND_UDP_T& s : resend_table) {
      if (s.in_use == 0 || s.age < s.interval) continue;
      due[n_due++] = s;
      ++s.tries;
      if (s.tries < s.max_tries)
        s.age = 0;
      else
        s.in_use = 0;
    }
  }
  for (int i = 0; i < n_due; ++i) {
    const RESEND_UDP_T& s = due[i];
    debug_printf("send Resend udp...\n");
    udp_send_cmd(s.dest_addr, s.ip, s.port, s.code, s.data, s.data_len);
  }
}

void T_Resend_Udp() {
  {
    std::lock_guard<std::mutex> lock(g_resend_mutex);
    for (RESEND_UDP_T& s : resend_table)
      if (s.in_use != 0 && s.age < UINT16_MAX) ++s.age;
  }
  Send_Resend_Udp();
}

RESEND_UDP_T udp_resend_slot(int i) {
  std::lock_guard<std::mutex> lock(g_resend_mutex);
  return (i >= 0 && i < kResendSlots) ? resend_table[i] : RESEND_UDP_T{};
}

int udp_resend_used() {
  std::lock_guard<std::mutex> lock(g_resend_mutex);
  int n = 0;
  for (const RESEND_UDP_T& s : resend_table) n += s.in_use != 0;
  return n;
}
