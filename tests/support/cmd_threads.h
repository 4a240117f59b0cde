// The command families' thread tests: the station they run as (door station 2 of building 01,
// unit 2, at 10.3.0.8), datagrams to it, call control's side made ready with the test's hooks,
// and the threads that run behind every such test (the send pump's place and a running tick;
// the timer and talkback threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "board/tick.h"
#include "net/call_ops.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/timer.h"

namespace cmdthreads {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kOwn[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const uint8_t kOwnIp[4] = {10, 3, 0, 8};
inline const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};

// A command datagram from src to dest: prefix, destination, source, zero challenge and
// response, family, code, one length byte, data.
inline Bytes dgram(const uint8_t src[6], uint16_t cmd, const Bytes& data,
                   const uint8_t* dest = kOwn) {
  Bytes d(42, 0);
  std::memcpy(&d[0], kPrefix, 10);
  std::memcpy(&d[10], dest, 6);
  std::memcpy(&d[16], src, 6);
  d[38] = static_cast<uint8_t>(cmd >> 8);
  d[39] = static_cast<uint8_t>(cmd & 0xFF);
  d[40] = static_cast<uint8_t>(data.size());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// Through the receive filter as the command receive thread hands it over, from src_ip.
inline void deal(const Bytes& d, const uint8_t src_ip[4]) {
  Bytes b = d;
  udp_cmd_deal(b.data(), b.size(), src_ip, kOwnIp, kUdpCmdPort, udp_own_view());
}

// The station's own address code and IPv4.
inline void own_station() {
  LocalCfg.device_tpye = 0x32;
  std::memcpy(LocalCfg.Self_Addr.data(), kOwn, 6);
  std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
}

inline void no_wait(unsigned) {}

// Call control's side with the test's hooks, at rest: the system prefix, not busy, no wait
// before a transfer, nothing queued to send or to resend.
inline void call_side_set_up(const CALL_MEDIA_OPS_T* media, const CALL_UI_OPS_T* ui,
                             const CALL_EXT_OPS_T* ext) {
  std::memcpy(PublicHead, kPrefix, 10);
  Local.Busy = 0;
  call_media_ops_set(media);
  call_ui_ops_set(ui);
  call_ext_ops_set(ext);
  talkback_set_transfer_wait(no_wait);
  talkback_reset();
  udp_ring_reset(cmd_send_ring);
  Resend_Udp_Clear();
}

// The hooks taken back, call control at rest.
inline void call_side_tear_down() {
  call_media_ops_set(nullptr);
  call_ui_ops_set(nullptr);
  call_ext_ops_set(nullptr);
  talkback_set_transfer_wait(nullptr);
  talkback_reset();
}

// Screens and media that do nothing.
namespace quiet {
inline void nop() {}
inline void nop2(int, int) {}
inline void ui_msg(uint32_t, const void*, uint32_t) {}
inline void ui_box(int, int, int, CALL_WINDOW) {}
inline void ui_goto(CALL_WINDOW) {}
inline bool ui_home() { return true; }
}  // namespace quiet
inline const CALL_MEDIA_OPS_T kQuietMedia = {quiet::nop, quiet::nop,  quiet::nop2,
                                             quiet::nop, quiet::nop2, quiet::nop,
                                             quiet::nop, quiet::nop,  quiet::nop,
                                             quiet::nop};
inline const CALL_UI_OPS_T kQuietUi = {quiet::ui_msg, quiet::ui_box, quiet::ui_goto,
                                       quiet::ui_home};

// The send pump's place and a running tick, until stop(): the ring is emptied as fast as it
// fills (each datagram's command handed to on_sent first, where there is one) and the tick
// steps on.
class PumpAndTick {
 public:
  explicit PumpAndTick(std::function<void(uint16_t cmd)> on_sent = {})
      : on_sent_(std::move(on_sent)) {
    drain_ = std::thread([this] {
      while (!stop_.load()) {
        {
          std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
          if (on_sent_) {
            while (cmd_send_ring.read_idx != cmd_send_ring.write_idx) {
              const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[cmd_send_ring.read_idx];
              on_sent_(static_cast<uint16_t>(e.data[38] << 8 | e.data[39]));
              cmd_send_ring.read_idx = (cmd_send_ring.read_idx + 1) % SEND_RING_SIZE;
            }
          } else {
            cmd_send_ring.read_idx = cmd_send_ring.write_idx;
          }
        }
        std::this_thread::yield();
      }
    });
    ticker_ = std::thread([this] {
      while (!stop_.load()) tick_step(1);
    });
  }
  ~PumpAndTick() { stop(); }
  PumpAndTick(const PumpAndTick&) = delete;
  PumpAndTick& operator=(const PumpAndTick&) = delete;

  bool stopping() const { return stop_.load(); }
  void stop() {
    stop_ = true;
    if (ticker_.joinable()) ticker_.join();
    if (drain_.joinable()) drain_.join();
  }

 private:
  std::function<void(uint16_t)> on_sent_;
  std::atomic<bool> stop_{false};
  std::thread drain_;
  std::thread ticker_;
};

// The timer thread and the talkback thread, until stop(): the talkback thread first (its
// queue removed), then the timers.
class CallThreads {
 public:
  CallThreads() : timer_(Timer_Msg_Loop), talkback_(TalkbackMsg_Thread_Fun, nullptr) {}
  ~CallThreads() { stop(); }
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  void stop() {
    if (talkback_.joinable()) {
      talkback_msg_stop();
      talkback_.join();
      talkback_msg_queue_shutdown();
    }
    if (timer_.joinable()) {
      Timer_Shutdown();
      timer_.join();
    }
  }

 private:
  std::thread timer_;
  std::thread talkback_;
};

}  // namespace cmdthreads
