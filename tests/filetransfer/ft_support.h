// The station of the call tests with the file-transfer family installed: the stream packets
// captured from the 8304 ring beside the commands, acknowledgements and answers of a scripted
// receiver written from the byte tables, recorded message boxes, window messages taken from
// a real window queue, and a reboot that only counts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "call/call_test_support.h"
#include "net/file_transfer.h"
#include "runtime/file_helper.h"
#include "runtime/qv_msg.h"
#include "runtime/startup.h"
#include "runtime/win_msg.h"

namespace fttest {

using namespace calltest;

// Counts calls to fake_reboot since SetUp set it to 0.
inline std::atomic<int> g_reboots{0};
// Records whether the update_ing marker under the board root existed at the moment of the latest
// reboot, so a test can check the marker against the reboot.
inline std::atomic<bool> g_marker_at_reboot{false};
// Installed as the reboot hook in SetUp: instead of restarting it counts the call and samples the
// marker file.
inline void fake_reboot() {
  ++g_reboots;
  g_marker_at_reboot = std::filesystem::exists(board_path("/mnt/nand1-2/update/update_ing"));
}
// Installed as the message-box popup hook: records its four arguments as one line, e.g. box(1, 2,
// 3, 4) records "box 1 2 3 4", so tests compare recorded text.
inline void box(int title, int text, int ticks, int style) {
  rec().add("box " + std::to_string(title) + " " + std::to_string(text) + " " +
            std::to_string(ticks) + " " + std::to_string(style));
}

// What the short-code worker and the JPEG converter were asked.
inline std::vector<Bytes>& shortcode_posts() {
  // A function-local static, so every test shares one list; SetUp clears it before each test.
  static std::vector<Bytes> v;
  return v;
}
// Copies exactly 28 bytes from req, so req must point at 28 readable bytes; the copy outlives the
// caller's buffer for later inspection. It always returns 0.
inline int post_shortcode(uint32_t type, const void* req) {
  const auto* p = static_cast<const uint8_t*>(req);
  shortcode_posts().push_back(Bytes(p, p + 28));
  rec().add("shortcode type " + std::to_string(type));
  return 0;
}
inline void restore_db() { rec().add("shortcode_db_restore"); }
// The value jpeg returns; SetUp puts it back to 0, so a test that changes it affects only itself.
inline int g_jpeg_rc = 0;
inline int jpeg(const char* jpg, const char* bin, int w, int h) {
  rec().add(std::string("jpeg ") + jpg + " " + bin + " " + std::to_string(w) + "x" +
            std::to_string(h));
  return g_jpeg_rc;
}
// Bound positionally, so the three functions must follow the field order of FILE_TRANSFER_HOOKS_T.
inline const FILE_TRANSFER_HOOKS_T kHooks = {post_shortcode, restore_db, jpeg};

// A stream packet as the receiver sees it.
struct Packet {
  // The station tick at which drain_files took this packet off the ring.
  int64_t tick;
  Bytes ip;
  uint16_t port;
  Bytes data;
  // Packet number, little-endian from bytes 33-34, e.g. data[33]=0x02 and data[34]=0x01 give
  // 0x0102; data must hold at least 35 bytes.
  uint16_t number() const { return static_cast<uint16_t>(data[33] | data[34] << 8); }
};

// Little-endian, e.g. 0x0A0B0C0D gives 0D 0C 0B 0A.
inline Bytes le32(uint32_t v) {
  return B({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}
// Takes a by value, so the caller's vector is left as it was.
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An acknowledgement as the receiver sends it: prefix bytes 0-5, zeros, 0x81 at 22, the file
// id at 23-26, the packet number at 33-34.
inline Bytes ack_dgram(uint32_t file_id, uint16_t number) {
  Bytes d(42, 0);
  std::memcpy(d.data(), kPrefix, 6);
  d[22] = 0x81;
  Bytes id = le32(file_id);
  std::copy(id.begin(), id.end(), d.begin() + 23);
  // Low byte first, matching Packet::number.
  d[33] = static_cast<uint8_t>(number & 0xFF);
  d[34] = static_cast<uint8_t>(number >> 8);
  return d;
}

class FtStation : public CallStation {
 public:
  void SetUp() override {
    // Globals, hooks and the ring are reset before registering, so counts, packets and tasks from
    // an earlier test cannot leak in; ASSERT stops the test if registration fails.
    CallStation::SetUp();
    g_reboots = 0;
    g_marker_at_reboot = false;
    g_jpeg_rc = 0;
    shortcode_posts().clear();
    sys_reboot_set_hook(fake_reboot);
    StartupHooks h{};
    h.messagebox_popup = box;
    startup_set_hooks(h);
    file_transfer_set_hooks(&kHooks);
    file_transfer_reset();
    file_transfer_list_init();
    ASSERT_EQ(file_transfer_register(), 0);
    udp_ring_reset(file_send_ring);
    // A real message queue, published through win_msg_q so that posted window messages land where
    // window_messages reads them.
    win_q_ = qv_msg_q_new(kWinMsgKey);
    ASSERT_NE(win_q_, nullptr);
    ASSERT_EQ(win_q_->create(win_q_), 0);
    win_msg_q = win_q_;
    std::filesystem::create_directories(root_.working() + "/Resources/Customization");
    std::filesystem::create_directories(root_.working() + "/Resources/database");
    std::ofstream(root_.working() + "/Vorn").put('\x7f');
    packets_.clear();
  }
  void TearDown() override {
    // Reverses SetUp; win_msg_q is cleared before the queue is destroyed, so nothing posts into a
    // freed queue.
    file_transfer_unregister();
    file_transfer_reset();
    file_transfer_set_hooks(nullptr);
    win_msg_q = nullptr;
    win_q_->destroy(win_q_);
    qv_msg_q_delete(win_q_);
    sys_reboot_set_hook(nullptr);
    startup_set_hooks(StartupHooks{});
    udp_ring_reset(file_send_ring);
    CallStation::TearDown();
  }

  void drain_files() {
    // Under the ring mutex, copies each entry from read_idx up to write_idx into packets_, stamped
    // with the current tick; read_idx wraps modulo SEND_RING_SIZE.
    std::lock_guard<std::mutex> l(file_send_ring.mutex);
    while (file_send_ring.read_idx != file_send_ring.write_idx) {
      const SEND_RING_ENTRY_T& e = file_send_ring.entry[file_send_ring.read_idx];
      packets_.push_back({tick_, Bytes(e.ip, e.ip + 4), e.port, Bytes(e.data, e.data + e.len)});
      file_send_ring.read_idx = (file_send_ring.read_idx + 1) % SEND_RING_SIZE;
    }
  }
  void tick(int n = 1) {
    // One step at a time with a drain after each, so every packet carries the tick of the step
    // that queued it.
    for (int i = 0; i < n; ++i) {
      step(1);
      drain_files();
    }
  }
  // An acknowledgement through the 8304 filter and handler.
  void ack(uint32_t file_id, uint16_t number, const Bytes& ip = B4(kManageIp)) {
    Bytes d = ack_dgram(file_id, number);
    // The filter must accept the datagram first, so a malformed acknowledgement fails the test
    // instead of quietly reaching the handler.
    ASSERT_TRUE(udp_file_ack_filter(d));
    File_Stream_Ack_Deal(d.data(), ip.data(), kOwnIp, 8304, static_cast<int>(d.size()));
    settle();
    drain_files();
  }
  void from_peer(const Bytes& addr, const Bytes& ip, uint16_t cmd, const Bytes& data) {
    inject(peer_dgram(addr, cmd, data), ip);
    drain_files();
  }
  void from_centre(uint16_t cmd, const Bytes& data) {
    from_peer(B6(kManageAddr), B4(kManageIp), cmd, data);
  }

  std::string make_file(const std::string& name, size_t size, uint8_t seed = 1) {
    std::string path = root_.working() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    // Byte i is (i*7 + seed) & 0xFF, e.g. seed 1 gives 1, 8, 15, …; different seeds give files
    // with different contents.
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>((i * 7 + seed) & 0xFF));
    return path;
  }
  static Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A snapshot upload to the management centre.
  int add(const std::string& path, uint32_t file_id, uint32_t size, uint8_t type = 6) {
    FILE_TRANSFER_TASK_T t{};
    t.res_type = type;
    std::memcpy(t.ip, kManageIp, 4);
    std::memcpy(t.addr, kManageAddr, 6);
    std::snprintf(t.path, sizeof t.path, "%s", path.c_str());
    t.file_id = file_id;
    t.size = size;
    // The return code of file_transfer_list_add is passed back; drain and drain_files then record
    // the start notice and any packets before the test looks.
    int rc = file_transfer_list_add(&t);
    drain();
    drain_files();
    return rc;
  }

  // Window messages posted since the last call.
  std::vector<Bytes> window_messages() {
    std::vector<Bytes> out;
    qv_msg* m = qv_msg_init(0, nullptr, 0);
    // Reuses one message and reads without waiting until nothing is left; only MSG_BG2UI messages
    // with a buffer are kept, and each buffer is freed after copying.
    while (qv_msg_q_recv_nowait(win_q_, m) > 0) {
      if (m->type == MSG_BG2UI && m->buf)
        out.emplace_back(static_cast<uint8_t*>(m->buf),
                         static_cast<uint8_t*>(m->buf) + m->length);
      m->free_buf(m);
    }
    qv_msg_delete(m);
    return out;
  }

  qv_msg_q* win_q_ = nullptr;
  std::vector<Packet> packets_;
};

}  // namespace fttest
