// The upload sender where its three threads meet: a timer thread running the repeats, a
// receiver answering notices and acknowledging packets as the command and file-stream
// receive threads would (dropping some acknowledgements and repeating others), and a thread
// adding uploads meanwhile. Every file must arrive whole, in order, once.
#include <map>
#include <thread>

#include "filetransfer/ft_support.h"

namespace fttest {
namespace {

class UploadThreads : public FtStation {};

constexpr int kFiles = 6;

TEST_F(UploadThreads, AcksAnswersAndRepeatsAtOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(make_file("f" + std::to_string(i), 1500 + 1024 * i, static_cast<uint8_t>(i)));

  std::atomic<bool> stop{false};
  std::map<uint32_t, Bytes> got;  // receiver thread only until joined
  std::map<uint32_t, int> ended;
  std::atomic<int> done{0};
  // The receiver counts the rounds in which it found nothing to do; the timer thread lets a
  // tick go only after such a round, so a tick never outruns an answer on its way.
  std::atomic<long> idle_rounds{0};

  std::thread timer([&] {
    long seen = 0;
    while (!stop) {
      long now = idle_rounds.load();
      if (now != seen) {
        seen = now;
        tick_step(1);
        timer_run_pending();
      }
      std::this_thread::yield();
    }
  });
  std::thread receiver([&] {
    int acks = 0;
    auto centre_cmd = [](uint16_t cmd, const Bytes& data) {
      Bytes d = peer_dgram(B6(kManageAddr), cmd, data);
      udp_cmd_deal(d.data(), d.size(), kManageIp, kOwnIp, kUdpCmdPort, udp_own_view());
    };
    while (!stop) {
      Bytes cmd;
      {
        std::lock_guard<std::mutex> l(cmd_send_ring.mutex);
        if (cmd_send_ring.read_idx != cmd_send_ring.write_idx) {
          const SEND_RING_ENTRY_T& e = cmd_send_ring.entry[cmd_send_ring.read_idx];
          cmd.assign(e.data, e.data + e.len);
          cmd_send_ring.read_idx = (cmd_send_ring.read_idx + 1) % SEND_RING_SIZE;
        }
      }
      if (!cmd.empty()) {
        uint16_t c = static_cast<uint16_t>(cmd[38] << 8 | cmd[39]);
        Bytes id(cmd.begin() + 43, cmd.begin() + 47);
        if (c == 0x2002) centre_cmd(0x2082, cat(B({6}), id));
        if (c == 0x2003) {
          uint32_t fid = id[0] | id[1] << 8;
          if (ended[fid]++ == 0) ++done;
          centre_cmd(0x2083, cat(cat(B({6}), id), B({1})));
        }
      }
      Bytes pkt;
      {
        std::lock_guard<std::mutex> l(file_send_ring.mutex);
        if (file_send_ring.read_idx != file_send_ring.write_idx) {
          const SEND_RING_ENTRY_T& e = file_send_ring.entry[file_send_ring.read_idx];
          pkt.assign(e.data, e.data + e.len);
          file_send_ring.read_idx = (file_send_ring.read_idx + 1) % SEND_RING_SIZE;
        }
      }
      if (!pkt.empty()) {
        uint32_t fid = pkt[23] | pkt[24] << 8;
        uint16_t n = static_cast<uint16_t>(pkt[33] | pkt[34] << 8);
        Bytes& file = got[fid];
        if (file.size() == static_cast<size_t>(n - 1) * 1024)
          file.insert(file.end(), pkt.begin() + 35, pkt.end());
        ++acks;
        if (acks % 5 == 0) continue;  // lost: the repeat brings the packet again
        Bytes a = ack_dgram(fid, n);
        File_Stream_Ack_Deal(a.data(), kManageIp, kOwnIp, 8304, static_cast<int>(a.size()));
        if (acks % 3 == 0)  // a late duplicate
          File_Stream_Ack_Deal(a.data(), kManageIp, kOwnIp, 8304, static_cast<int>(a.size()));
      }
      if (cmd.empty() && pkt.empty()) {
        ++idle_rounds;
        std::this_thread::yield();
      }
    }
  });
  std::thread adder([&] {
    for (int i = 0; i < kFiles; ++i) {
      FILE_TRANSFER_TASK_T t{};
      t.res_type = 6;
      std::memcpy(t.ip, kManageIp, 4);
      std::memcpy(t.addr, kManageAddr, 6);
      std::snprintf(t.path, sizeof t.path, "%s", paths[i].c_str());
      t.file_id = 100 + i;
      t.size = static_cast<uint32_t>(1500 + 1024 * i);
      EXPECT_EQ(file_transfer_list_add(&t), 0);
      (void)file_transfer_view();
      std::this_thread::yield();
    }
  });
  adder.join();
  // Bounded by progress, not by time: every upload ends, answered or given up.
  for (long spins = 0; spins < 50000000L; ++spins) {
    FILE_TRANSFER_VIEW v = file_transfer_view();
    if (v.state == FT_IDLE && v.tasks == 0) break;
    std::this_thread::yield();
  }
  stop = true;
  timer.join();
  receiver.join();
  EXPECT_EQ(file_transfer_view().tasks, 0u);
  EXPECT_EQ(done.load(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    Bytes want = file_bytes(paths[i]);
    Bytes& have = got[100 + i];
    ASSERT_GE(have.size(), want.size()) << i;
    EXPECT_EQ(Bytes(have.begin(), have.begin() + want.size()), want) << i;
  }
}

}  // namespace
}  // namespace fttest
