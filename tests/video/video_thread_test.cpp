// The video path with its threads running together: the real video service loop on the
// simulated camera and engine fills the block, the sending thread takes its frames and sends
// them to a scripted indoor unit, and call control switches sending on and off and asks for
// snapshots meanwhile. Every picture the unit puts together is a whole frame of the test
// card, in rising order.
#include "video_fixture.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_camera.h"
#include "lumivex/lumivex.h"
#include "lumivex/v4l_capture.h"
#include "../lumivex/lumivex_fixture.h"

namespace {

void yield_sleep(int64_t) { std::this_thread::yield(); }

// The indoor unit: puts the main picture's chunks together by sequence, from the byte table
// of the media head. Each start of sending numbers its pictures from sequence 0 again: the
// first chunk of a sequence 0 (or a sequence below the last one, should that chunk be lost)
// begins a new run, and what was left half-built is dropped, so no picture is made of
// chunks of two runs.
struct Unit {
  struct Picture {
    int run;
    uint16_t seq;
    Bytes bytes;
  };
  std::vector<Picture> pictures;  // complete pictures, in the order they completed
  int run = 0;
  uint16_t last_seq = 0;
  std::map<uint16_t, Bytes> partial;
  std::map<uint16_t, int> chunks;
  void take(const Bytes& d) {
    if (d.size() != 1238 || d[22] != 3 || d[23] != 2) return;
    const uint16_t seq = uint16_t(d[24] | d[25] << 8);
    const uint32_t len = d[26] | d[27] << 8 | d[28] << 16 | uint32_t(d[29]) << 24;
    const uint16_t count = uint16_t(d[30] | d[31] << 8), number = uint16_t(d[32] | d[33] << 8);
    const uint16_t clen = uint16_t(d[34] | d[35] << 8);
    if (len > 65536 || number < 1 || number > count || clen > 1200) return;
    const bool restart = (seq == 0 && number == 1) || seq < last_seq;
    last_seq = seq;
    if (restart) {
      ++run;
      partial.clear();
      chunks.clear();
    }
    Bytes& f = partial[seq];
    f.resize(len);
    const size_t off = size_t(number - 1) * 1200;
    if (off + clen > len) return;
    std::memcpy(f.data() + off, d.data() + 38, clen);
    if (++chunks[seq] == count) {
      pictures.push_back({run, seq, f});
      partial.erase(seq);
      chunks.erase(seq);
    }
  }
};

TEST(VideoThreads, ServiceSenderAndCallControlTogether) {
  TestRoot root;
  BuildingNet net({"10.0.0.100", "10.3.5.2"});
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_EQ(board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100"), 0);
  talkback_reset();
  VideoBlockRig rig;  // launcher's block, attached by video_init
  video_set_sleep(yield_sleep);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(bind_udp(s, "0.0.0.0", 8303), 0);
  udp_socket[UDP_SOCK_VIDEO] = s;
  const int unit_fd = net.peer_socket(AF_INET, SOCK_DGRAM);
  ASSERT_EQ(bind_udp(unit_fd, "10.3.5.2", 8303), 0);
  Local.Status.store(STA_CALLING);
  Local.Videonum.store(1);
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 1), 0);
  Remote_SetVideoType(kUnit1Ip, 2);
  ConnectStat.Call_Id.store(5);

  sim_camera_clock_manual(true);
  lumivex_set_sleep(yield_sleep);
  ASSERT_EQ(lumivex_start(), kLumivexContinue);

  // The service copies frames only while somebody sends; the sending thread switches it on
  // when it wakes, and here sending may be on before the thread first waits.
  set_video_capture(1);
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  Unit unit;
  std::thread reader([&] {
    pollfd p{unit_fd, POLLIN, 0};
    while (!done.load() || poll(&p, 1, 0) == 1) {
      if (poll(&p, 1, 20) != 1) continue;
      Bytes b(2048);
      const ssize_t n = recv(unit_fd, b.data(), b.size(), 0);
      if (n > 0) {
        b.resize(size_t(n));
        unit.take(b);
      }
    }
  });
  std::thread sender(VideoSendThread_Fun, nullptr);
  std::thread service([&] {
    for (int i = 0; i < 60; ++i) {
      sim_camera_next_frame();
      if (lumivex_frame() != kLumivexContinue) break;
      served.store(i + 1);
    }
  });
  std::thread control([&] {
    // Switches while the service runs: on, snapshot, now and then off (a hold) and on again,
    // and now and then the end of a call (off, and its snapshot request ends).
    for (int i = 0; i < 20; ++i) {
      while (served.load() < i * 2) std::this_thread::yield();
      Start_VideoEncode();
      video_request_snapshot();
      if (i % 3 == 2) Stop_VideoEncode();
      if (i % 6 == 5) video_cancel_snapshot();
    }
    Start_VideoEncode();
  });
  control.join();
  service.join();
  video_send_stop();
  sender.join();
  done.store(true);
  reader.join();
  lumivex_shutdown();
  lumivex_set_sleep(nullptr);
  sim_camera_clock_manual(false);

  ASSERT_FALSE(unit.pictures.empty());
  int run = 0, last = 0;
  for (const auto& pic : unit.pictures) {
    SCOPED_TRACE("run " + std::to_string(pic.run) + " sequence " + std::to_string(pic.seq));
    const DecodedPicture p = decode_luma(pic.bytes.data(), pic.bytes.size());
    EXPECT_EQ(p.width, 640);
    EXPECT_GT(p.number(), 0);
    // Frame numbers within a run never go back.
    if (pic.run == run) {
      EXPECT_GE(p.number(), last);
    }
    run = pic.run;
    last = p.number();
  }
  EXPECT_EQ(ConnectStat.Snap_Flag.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(root.working() + "/snapshot/5.jpg"));
  close(unit_fd);
  close(s);
  udp_socket[UDP_SOCK_VIDEO] = -1;
  talkback_reset();
}

}  // namespace
