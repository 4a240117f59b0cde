// Shared set-up of the call-control tests: a station on the manual tick with its timer pool,
// the family-3 dispatch and the talkback queue, recording media, screens and neighbouring
// families, datagrams of the peers written straight from the byte tables, and the station's
// datagrams captured from the command send ring.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/tick.h"
#include "net/call_ops.h"
#include "net/talk_supervise.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp_head.h"
#include "net/udp_recv.h"
#include "net/udp_resend.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "support/test_root.h"

namespace calltest {

using Bytes = std::vector<uint8_t>;

// The station: unit door station 2 of building 01, unit 2, at 10.3.0.8.
inline const uint8_t kOwnAddr[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
inline const uint8_t kOwnIp[4] = {10, 3, 0, 8};
inline const uint8_t kChallenge[8] = {12, 199, 0, 57, 100, 3, 150, 88};
inline const uint8_t kResponse[8] = {0xA1, 0x02, 0xB3, 0x04, 0xC5, 0x06, 0xD7, 0x08};
inline const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};

// Flat 503 of building 01 unit 2 as the visitor dials it, its group 238.0.113.35 (group
// number 12 × 2528 − 1536 + 5 × 32 + 3) and its units 1-8 at 10.3.5.(32 × (n − 1) + 2):
// units 1-6 have kind 'a' and device number n, units 7 and 8 kind 'b' and n − 6.
inline const uint8_t kFlat[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x00};
inline const uint8_t kFlatGroup[4] = {238, 0, 113, 35};
inline Bytes unit_addr(int n) {
  return {static_cast<uint8_t>(n <= 6 ? 'a' : 'b'), 0x01, 0x02, 0x05, 0x03,
          static_cast<uint8_t>(n <= 6 ? n : n - 6)};
}
inline Bytes unit_ip(int n) { return {10, 3, 5, static_cast<uint8_t>(32 * (n - 1) + 2)}; }
// A unit of another flat (504) at 10.3.5.3.
inline const uint8_t kOtherUnit[6] = {'a', 0x01, 0x02, 0x05, 0x04, 0x01};
inline const uint8_t kOtherUnitIp[4] = {10, 3, 5, 3};

// Guard devices: configured group endpoints, and the devices that answer from their own
// addresses (guard unit 1 at 10.0.1.1, guard station 2 at 10.0.1.2).
inline const uint8_t kGuardUnitCfg[6] = {'1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const uint8_t kGuardUnitCfgIp[4] = {238, 0, 0, 2};
inline const uint8_t kGuardCfg[6] = {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const uint8_t kGuardCfgIp[4] = {238, 0, 0, 1};
inline const uint8_t kGuardUnit[6] = {'1', 0x00, 0x01, 0x00, 0x00, 0x00};
inline const uint8_t kGuardUnitIp[4] = {10, 0, 1, 1};
inline const uint8_t kGuard[6] = {0x12, 0x00, 0x02, 0x00, 0x00, 0x00};
inline const uint8_t kGuardIp[4] = {10, 0, 1, 2};
inline const uint8_t kManageAddr[6] = {0x11, 0, 0, 0, 0, 0};
inline const uint8_t kManageIp[4] = {10, 0, 0, 1};
inline const uint8_t kCloud[4] = {10, 0, 0, 3};

inline Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
inline Bytes B6(const uint8_t* p) { return Bytes(p, p + 6); }
inline Bytes B4(const uint8_t* p) { return Bytes(p, p + 4); }

// A datagram as a peer sends it: prefix, destination, source, the peer's own challenge and
// response, family, code, length (low byte first), data.
inline Bytes peer_dgram(const Bytes& src_addr, uint16_t cmd, const Bytes& data,
                        const uint8_t* dest = kOwnAddr) {
  Bytes d(42, 0);
  std::memcpy(&d[0], kPrefix, 10);
  std::memcpy(&d[10], dest, 6);
  std::memcpy(&d[16], src_addr.data(), 6);
  for (int i = 0; i < 16; ++i) d[22 + i] = static_cast<uint8_t>(0x60 + i);
  d[38] = static_cast<uint8_t>(cmd >> 8);
  d[39] = static_cast<uint8_t>(cmd & 0xFF);
  d[40] = static_cast<uint8_t>(data.size() & 0xFF);
  d[41] = static_cast<uint8_t>(data.size() >> 8);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// The datagram the station must send, from the head table: prefix, destination, own
// address, own challenge and response, family, code, length field, data.
inline Bytes station_dgram(const Bytes& dest, uint16_t cmd, const Bytes& data, int len_field = -1) {
  Bytes d;
  d.insert(d.end(), kPrefix, kPrefix + 10);
  d.insert(d.end(), dest.begin(), dest.end());
  d.insert(d.end(), kOwnAddr, kOwnAddr + 6);
  d.insert(d.end(), kChallenge, kChallenge + 8);
  d.insert(d.end(), kResponse, kResponse + 8);
  d.push_back(static_cast<uint8_t>(cmd >> 8));
  d.push_back(static_cast<uint8_t>(cmd & 0xFF));
  uint16_t n = static_cast<uint16_t>(len_field < 0 ? data.size() : len_field);
  d.push_back(static_cast<uint8_t>(n & 0xFF));
  d.push_back(static_cast<uint8_t>(n >> 8));
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

// COM_CALLASK data as the table gives it.
inline Bytes call_ask_data(int sendtime, int call_type, int callee_kind, const Bytes& origin) {
  Bytes d = B({0, 0x20, 0x6F, sendtime, call_type, 0, 30, callee_kind, 1});
  d.insert(d.end(), origin.begin(), origin.end());
  return d;
}

struct Sent {
  int64_t tick;
  Bytes ip;
  uint16_t port;
  Bytes data;
  uint16_t cmd() const { return static_cast<uint16_t>(data[38] << 8 | data[39]); }
  Bytes dest() const { return Bytes(data.begin() + 10, data.begin() + 16); }
  Bytes payload() const { return Bytes(data.begin() + 42, data.end()); }
};

struct Event {
  int64_t tick;
  std::string what;  // "Start_Ring", "box 297 -> 1", "goto 2", "bg2ui 3 3 18", ...
};

// What the recording media, screens and neighbouring families saw, with the tick.
struct Recorder {
  std::mutex mu;
  int64_t tick = 0;
  std::vector<Event> events;
  std::vector<Bytes> bg2ui;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back({tick, s});
  }
};
inline Recorder& rec() {
  static Recorder r;
  return r;
}

inline void m_start_ring() { rec().add("Start_Ring"); }
inline void m_stop_ring() { rec().add("Stop_Ring"); }
inline void m_start_rec(int c, int r) { rec().add("Start_RecAudio " + std::to_string(c) + " " + std::to_string(r)); }
inline void m_stop_rec() { rec().add("Stop_RecAudio"); }
inline void m_start_play(int c, int r) { rec().add("Start_PlayAudioStream " + std::to_string(c) + " " + std::to_string(r)); }
inline void m_stop_play() { rec().add("Stop_PlayAudioStream"); }
inline void m_start_video() { rec().add("Start_VideoEncode"); }
inline void m_stop_video() { rec().add("Stop_VideoEncode"); }
inline void m_snapshot() { rec().add("video_request_snapshot"); }
inline void m_cancel_snapshot() { rec().add("video_cancel_snapshot"); }
inline const CALL_MEDIA_OPS_T kMediaOps = {m_start_ring, m_stop_ring, m_start_rec, m_stop_rec,
                                           m_start_play, m_stop_play, m_start_video,
                                           m_stop_video, m_snapshot,  m_cancel_snapshot};

inline void u_send(uint32_t type, const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  Bytes b(p, p + len);
  std::string s = "msg " + std::to_string(type) + ":";
  for (uint8_t x : b) s += " " + std::to_string(x);
  {
    std::lock_guard<std::mutex> l(rec().mu);
    rec().bg2ui.push_back(b);
  }
  rec().add(s);
}
inline void u_box(int title, int text, int ticks, CALL_WINDOW next) {
  rec().add("box " + std::to_string(title) + " " + std::to_string(text) + " " +
            std::to_string(ticks) + " -> " + std::to_string(static_cast<int>(next)));
}
inline void u_goto(CALL_WINDOW w) { rec().add("goto " + std::to_string(static_cast<int>(w))); }
inline const CALL_UI_OPS_T kUiOps = {u_send, u_box, u_goto};

inline std::string hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

inline void x_unlock(const uint8_t a[6], const uint8_t ip[4], int port, uint8_t reason,
                     const uint8_t extra[4]) {
  rec().add("UnlockUpLoad " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(port) + " " +
            std::to_string(reason) + " " + hex(extra, 4));
}
inline void x_reg(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type, uint8_t lift,
                  uint8_t count, const uint8_t* rec_, int len) {
  rec().add("RegistraCard " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) + " " +
            std::to_string(lift) + " " + std::to_string(count) + " " + hex(rec_, len));
}
inline void x_del(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type, uint8_t count,
                  const uint8_t* nums) {
  rec().add("DeleteCard " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) + " " +
            std::to_string(count) + " " + hex(nums, 4 * count));
}
inline void x_reg_reply(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type,
                        uint8_t count, const uint8_t* res) {
  rec().add("RegistraCardReply " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) +
            " " + std::to_string(count) + " " + hex(res, count));
}
inline void x_del_reply(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type,
                        uint8_t count, const uint8_t* res) {
  rec().add("DeleteCardReply " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) +
            " " + std::to_string(count) + " " + hex(res, count));
}
inline void x_del_all(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type, uint8_t r) {
  rec().add("DeleteAllCardReply " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) +
            " " + std::to_string(r));
}
inline void x_check(const uint8_t a[6], const uint8_t ip[4], int, const uint8_t r[14]) {
  rec().add("CheckCard_Info " + hex(a, 6) + " " + hex(ip, 4) + " " + hex(r, 14));
}
inline void x_count(const uint8_t a[6], const uint8_t ip[4], int, uint8_t type,
                    const uint8_t c[2]) {
  rec().add("CheckCard_Count " + hex(a, 6) + " " + hex(ip, 4) + " " + std::to_string(type) +
            " " + hex(c, 2));
}
inline void x_pass(const uint8_t a[6], const uint8_t ip[4], int, const uint8_t flat[4],
                   const uint8_t block[8]) {
  rec().add("UserPassUnlockAsk " + hex(a, 6) + " " + hex(ip, 4) + " " + hex(flat, 4) + " " +
            hex(block, 8));
}
// A stand-in cipher that visibly changes the block (the real one is the door family's).
inline void x_tea(uint8_t b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(b[i] ^ 0x5A);
}
inline void x_ping(const uint8_t a[6], const uint8_t ip[4], int) {
  rec().add("Ping_Ask " + hex(a, 6) + " " + hex(ip, 4));
}
inline void x_file(const CALL_FILE_TASK_T* t) {
  std::string f = t->file;
  f = f.substr(f.rfind('/') + 1);
  rec().add("file_transfer " + std::to_string(t->resource_type) + " " + hex(t->dest_ip, 4) +
            " " + hex(t->dest_addr, 6) + " " + f + " " + std::to_string(t->file_id) + " " +
            std::to_string(t->size) + " " + std::to_string(t->packets));
}
inline uint32_t x_file_id() { return 0x01020304; }
inline void x_shortcode_check() { rec().add("shortcode_db_check"); }
inline const CALL_EXT_OPS_T kExtOps = {x_unlock,  x_reg,   x_del,  x_reg_reply, x_del_reply,
                                       x_del_all, x_check, x_count, x_pass,     x_tea,
                                       x_ping,    x_file,  x_file_id, x_shortcode_check,
                                       nullptr,   nullptr};

inline void no_wait(unsigned ms) { rec().add("wait " + std::to_string(ms)); }

// Takes every free slot of the timer pool while it lives (timers that never run), so the
// code under test meets "timer is full"; the slots are given back at the end of the scope.
inline void pool_filler() {}
class FullTimerPool {
 public:
  FullTimerPool() {
    for (int id; (id = Create_Timer(1000000, pool_filler, 0)) >= 0;) ids_.push_back(id);
  }
  ~FullTimerPool() { release(); }
  void release() {
    for (int id : ids_) Destroy_Timer(id);
    ids_.clear();
  }
  size_t taken() const { return ids_.size(); }

 private:
  std::vector<int> ids_;
};

// Station on the manual tick; the test thread runs the timer callbacks and the talkback
// requests after every tick, so every scenario is deterministic.
class CallStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mem_list_init(), 0);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    LocalCfg.device_tpye = 0x32;
    std::memcpy(LocalCfg.Self_Addr.data(), kOwnAddr, 6);
    std::memcpy(LocalCfg.IP_Addr.data(), kOwnIp, 4);
    std::memcpy(LocalCfg.GuardUnit_Addr.data(), kGuardUnitCfg, 6);
    std::memcpy(LocalCfg.GuardUnit_IP.data(), kGuardUnitCfgIp, 4);
    std::memcpy(LocalCfg.Guard_Addr.data(), kGuardCfg, 6);
    std::memcpy(LocalCfg.Guard_IP.data(), kGuardCfgIp, 4);
    std::memcpy(LocalCfg.Manage_Addr.data(), kManageAddr, 6);
    std::memcpy(LocalCfg.Manage_IP.data(), kManageIp, 4);
    LocalCfg.Broadcast_IP = {255, 255, 255, 255};
    std::memcpy(Local.Boot_Challenge.data(), kChallenge, 8);
    std::memcpy(Local.Boot_Response.data(), kResponse, 8);
    std::memcpy(PublicHead, kPrefix, 10);
    Local.Busy = 0;
    {
      std::lock_guard<std::mutex> l(rec().mu);
      rec().tick = 0;
      rec().events.clear();
      rec().bg2ui.clear();
    }
    call_media_ops_set(&kMediaOps);
    call_ui_ops_set(&kUiOps);
    call_ext_ops_set(&kExtOps);
    talkback_set_transfer_wait(no_wait);
    talkback_reset();
    udp_ring_reset(cmd_send_ring);
    Resend_Udp_Clear();
    TimerTab_Init();
    ASSERT_EQ(talkback_msg_queue_init(), 0);
    sent_.clear();
  }

  void TearDown() override {
    talkback_msg_queue_shutdown();
    talkback_reset();
    udp_family_unregister(3);
    Timer_Shutdown();
    call_media_ops_set(nullptr);
    call_ui_ops_set(nullptr);
    call_ext_ops_set(nullptr);
    talkback_set_transfer_wait(nullptr);
    setting_flag = 0;
  }

  // Datagrams the station queued since the last call, stamped with the current tick.
  void drain() {
    std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
    while (cmd_send_ring.read_idx != cmd_send_ring.write_idx) {
      const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[cmd_send_ring.read_idx];
      sent_.push_back({tick_, Bytes(e.ip, e.ip + 4), e.port, Bytes(e.data, e.data + e.len)});
      cmd_send_ring.read_idx = (cmd_send_ring.read_idx + 1) % SEND_RING_SIZE;
    }
  }

  // Whatever the talkback thread and the timer thread have to do now, then the ring.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      int n = timer_run_pending() + talkback_msg_run_pending();
      if (n == 0) break;
    }
    drain();
  }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      tick_step(1);
      ++tick_;
      {
        std::lock_guard<std::mutex> l(rec().mu);
        rec().tick = tick_;
      }
      settle();
    }
  }

  // A datagram from a peer through the receive filter and the family dispatch.
  void inject(const Bytes& d, const Bytes& src_ip) {
    Bytes buf = d;
    udp_cmd_deal(buf.data(), buf.size(), src_ip.data(), kOwnIp, kUdpCmdPort, udp_own_view());
    settle();
  }
  void from(int unit, uint16_t cmd, const Bytes& data) {
    inject(peer_dgram(unit_addr(unit), cmd, data), unit_ip(unit));
  }

  void request(uint32_t type, const Bytes& req) {
    ASSERT_EQ(talkback_snd_msg(type, req.data()), 0);
    settle();
  }
  void callout(const uint8_t* addr) {
    Bytes r = B({MSG_CALLOUT, 8});
    r.insert(r.end(), addr, addr + 6);
    request(TALKBACK_NOW, r);
  }
  void handup() { request(TALKBACK_NOW, B({MSG_HANDUP, 2})); }

  // The datagrams of one command, in order.
  std::vector<Sent> sent_cmd(uint16_t cmd) const {
    std::vector<Sent> out;
    for (const Sent& s : sent_)
      if (s.cmd() == cmd) out.push_back(s);
    return out;
  }
  std::vector<Sent> take() {
    std::vector<Sent> out;
    out.swap(sent_);
    return out;
  }
  std::vector<Event> events(const std::string& prefix) const {
    std::vector<Event> out;
    std::lock_guard<std::mutex> l(rec().mu);
    for (const Event& e : rec().events)
      if (e.what.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard<std::mutex> l(rec().mu);
    rec().events.clear();
    rec().bg2ui.clear();
  }
  uint16_t state() const { return Local.Status.load(); }

  // Places a flat call and lets the intercept query run out unanswered (15 ticks): the
  // first call ask has gone out when this returns.
  void dial_flat() {
    callout(kFlat);
    step(15);
  }
  // Ticks during which the given units answer every heartbeat ask (as live peers do).
  void step_live(int n, std::initializer_list<int> units) {
    for (int i = 0; i < n; ++i) {
      step(1);
      bool asked = false;
      for (const Sent& s : sent_)
        if (s.tick == tick_ && s.cmd() == COM_HANDASK) asked = true;
      if (asked)
        for (int u : units) from(u, COM_HANDREPLY, {});
    }
  }

  TestRoot root_;
  int64_t tick_ = 0;
  std::vector<Sent> sent_;
};

}  // namespace calltest
