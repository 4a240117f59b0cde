// File transfer and short codes, each beside its bare floor, in one run.
//
// Upload: a 262144-byte upload (start notice, 256 stream packets each acknowledged, end
// notice) from the station's transport threads on "eth0" to a receiver on the other end of
// the veth that answers at once, beside 256 bare UDP round trips over the same veth.
// Short code: a look-up request (GET_ADDR_BY_SHORTCODE) posted to the worker thread until its
// MSG_BG2UI answer is in the window queue, beside a bare prepared SELECT of the same row on
// an open connection to the same short_addr.db. The closing lines give the ratios.
//
// Binds the station's ports and keys and makes a veth: run it through the isolation launcher,
//   build/<dir>/tests/isolation/isolate build/<dir>/bench/file_transfer_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "access/shortcode.h"
#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "net/file_transfer.h"
#include "net/udp.h"
#include "net/udp_recv.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"
#include "support/test_root.h"

namespace {

constexpr const char* kStationIp = "10.3.0.8";
constexpr const char* kCentreIp = "10.0.0.1";
const uint8_t kCentre[6] = {0x11, 0, 0, 0, 0, 0};
const uint8_t kStation[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
constexpr uint32_t kFileSize = 262144;

std::map<std::string, double> g_means;  // benchmark name -> mean ns per iteration

// Binds fd to ip and port, or to any local address when ip is null, and port 0 lets the kernel
// pick one. A negative fd, such as a failed peer_socket, or a failed bind ends the whole process,
// so no benchmark runs on a half-built rig.
int bound(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (ip) inet_pton(AF_INET, ip, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("bench socket");
    std::exit(1);
  }
  return fd;
}
// The result of inet_pton is not checked here, so callers pass only the literal addresses above.
sockaddr_in addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// The station's side, the receiver on the building side, and the worker.
struct Rig {
  TestRoot root;
  BuildingNet net{{"10.0.0.100", kCentreIp}};
  std::vector<std::thread> threads;
  std::thread receiver, worker;
  std::atomic<bool> stop{false};
  int cmd_rx = -1, stream_rx = -1, tx = -1;
  qv_msg_q* win_q = nullptr;
  std::string file;

  Rig() {
    if (!net.ok()) {
      std::fprintf(stderr, "no building network: %s\n", net.error().c_str());
      std::exit(1);
    }
    board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100");
    mem_list_init();
    LocalCfg.device_tpye = 0x32;
    std::memcpy(LocalCfg.Self_Addr.data(), kStation, 6);
    LocalCfg.IP_Addr = {10, 3, 0, 8};
    LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
    LocalCfg.Manage_IP = {10, 0, 0, 1};
    tick_use_manual();
    Timer_Init();
    UDP_Init();
    file_transfer_list_init();
    file_transfer_register();
    threads.emplace_back(Timer_Msg_Loop);
    threads.emplace_back(ComSendThread_Fun, nullptr);
    threads.emplace_back(ComRecThread_Fun, nullptr);
    threads.emplace_back(File_Stream_SendThread_Fun, nullptr);
    threads.emplace_back(File_Stream_RecThread_Fun, nullptr);
    // Both receiving sockets are made in the peers' namespace on any address, ports 8300 and 8304.
    // The sending socket is bound to kCentreIp on a kernel-chosen port, so replies reach the
    // station from the centre's address.
    cmd_rx = bound(net.peer_socket(AF_INET, SOCK_DGRAM), nullptr, 8300);
    stream_rx = bound(net.peer_socket(AF_INET, SOCK_DGRAM), nullptr, 8304);
    tx = bound(net.peer_socket(AF_INET, SOCK_DGRAM), kCentreIp, 0);
    file = root.working() + "/big.jpg";
    // 262144 bytes, which the 256 stream packets split into 1024 bytes each.
    std::ofstream(file, std::ios::binary) << std::string(kFileSize, 'x');
    receiver = std::thread([this] { receive_loop(); });

    std::filesystem::create_directories(root.working() + "/Resources/database");
    std::ofstream(root.working() + "/Vorn").put('\x7f');
    sqlite3* db = nullptr;
    sqlite3_open((root.working() + "/Resources/database/short_addr.db").c_str(), &db);
    sqlite3_exec(db,
                 "create table main(building integer, unit integer, room integer, "
                 "no integer, shortcode integer)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    // Row i gets building i%99, unit i%9, room i, no 1 and shortcode 1000000+i. The code 1001500
    // used below is row 1500: building 15, unit 6, room 1500. No index is made on shortcode.
    for (int i = 0; i < 2000; ++i) {
      std::string sql = "insert into main values(" + std::to_string(i % 99) + "," +
                        std::to_string(i % 9) + "," + std::to_string(i) + ",1," +
                        std::to_string(1000000 + i) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The window queue is created and published through win_msg_q before the worker starts,
    // because the worker's answers are read from this queue.
    win_q = qv_msg_q_new(kWinMsgKey);
    win_q->create(win_q);
    win_msg_q = win_q;
    shortcode_msg_init();
    worker = std::thread(shortcode_msg_thread_fun, nullptr);
  }
  // Tears down in reverse: the worker is joined before the queue it answers into is destroyed. The
  // receiver is joined before UDP_Stop, and the sockets are closed only after every thread using
  // them has ended.
  ~Rig() {
    shortcode_msg_stop();
    worker.join();
    shortcode_msg_shutdown();
    win_msg_q = nullptr;
    win_q->destroy(win_q);
    qv_msg_q_delete(win_q);
    stop = true;
    receiver.join();
    UDP_Stop();
    Timer_Shutdown();
    for (auto& t : threads) t.join();
    udp_close_sockets();
    for (int fd : {cmd_rx, stream_rx, tx}) close(fd);
  }

  // The receiver: answers both notices and acknowledges every packet at once.
  void receive_loop() {
    uint8_t buf[2048];
    // The 50 ms poll timeout bounds how long the loop takes to see stop. Each wake reads at most
    // one datagram from each ready socket.
    pollfd p[2] = {{cmd_rx, POLLIN, 0}, {stream_rx, POLLIN, 0}};
    while (!stop) {
      if (poll(p, 2, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        ssize_t n = recv(cmd_rx, buf, sizeof buf, 0);
        // At least 47 bytes are needed because the reply copies bytes 42 to 46. Only datagrams
        // with 0x20 at byte 38 and 0x02 or 0x03 at byte 39 are answered.
        if (n >= 47 && buf[38] == 0x20 && (buf[39] == 0x02 || buf[39] == 0x03)) {
          uint8_t d[48] = {};
          std::memcpy(d, buf, 10);
          std::memcpy(d + 10, kStation, 6);
          std::memcpy(d + 16, kCentre, 6);
          d[38] = 0x20;
          d[39] = static_cast<uint8_t>(buf[39] | 0x80);
          // The reply's length is 42 plus this byte. A 0x02 request gets 47 bytes; a 0x03 request
          // gets 48, the only case where byte 47 is sent.
          d[40] = buf[39] == 0x02 ? 5 : 6;
          std::memcpy(d + 42, buf + 42, 5);
          d[47] = 1;
          sockaddr_in to = addr(kStationIp, 8300);
          sendto(tx, d, 42 + d[40], 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = recv(stream_rx, buf, sizeof buf, 0);
        // Only datagrams of exactly 1059 bytes are acknowledged, and any other length is dropped.
        // The 35-byte answer keeps the request's first 6 bytes, bytes 23 to 26 and 33 to 34, with
        // 0x81 at byte 22.
        if (n == 1059) {
          uint8_t a[35] = {};
          std::memcpy(a, buf, 6);
          a[22] = 0x81;
          std::memcpy(a + 23, buf + 23, 4);
          std::memcpy(a + 33, buf + 33, 2);
          sockaddr_in to = addr(kStationIp, 8304);
          sendto(tx, a, sizeof a, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
    }
  }
};

// Set by main before any benchmark runs and cleared after; every benchmark dereferences it without
// a check.
Rig* g_rig = nullptr;
// Incremented before each upload, so the first task gets 1001 and no two tasks share an ID.
uint32_t g_file_id = 1000;

// Each iteration queues one task addressed to the management IP and spins until the transfer view
// shows the idle state with no tasks left. The time therefore covers the start notice, all packets
// and the end notice.
void BM_Upload256KiB(benchmark::State& state) {
  for (auto _ : state) {
    FILE_TRANSFER_TASK_T t{};
    t.res_type = 6;
    std::memcpy(t.ip, LocalCfg.Manage_IP.data(), 4);
    std::memcpy(t.addr, kCentre, 6);
    std::snprintf(t.path, sizeof t.path, "%s", g_rig->file.c_str());
    t.file_id = ++g_file_id;
    t.size = kFileSize;
    file_transfer_list_add(&t);
    for (;;) {
      FILE_TRANSFER_VIEW v = file_transfer_view();
      if (v.state == FT_IDLE && v.tasks == 0) break;
      std::this_thread::yield();
    }
  }
}

// The floor: 256 round trips between the two ends of the same veth.
void BM_Bare256RoundTrips(benchmark::State& state) {
  // The station end is made in the benchmark's own namespace on the station's address. The peer
  // end is made in the peers' namespace, so each datagram crosses the veth.
  int station = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bound(station, kStationIp, 9100);
  int peer = bound(g_rig->net.peer_socket(AF_INET, SOCK_DGRAM), kCentreIp, 9101);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    uint8_t buf[2048];
    pollfd p{peer, POLLIN, 0};
    sockaddr_in to = addr(kStationIp, 9100);
    while (!stop) {
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(peer, buf, sizeof buf, 0);
      // The echo answers 35 bytes whatever arrived, the same size as the upload's
      // acknowledgements, while the loop below sends 1059, the size of a stream packet.
      if (n > 0) sendto(peer, buf, 35, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  });
  uint8_t pkt[1059] = {};
  sockaddr_in to = addr(kCentreIp, 9101);
  for (auto _ : state) {
    // 256 blocking send/receive pairs per iteration match the upload's 256 packets. The recv has
    // no timeout, so a lost datagram stalls the iteration.
    for (int i = 0; i < 256; ++i) {
      sendto(station, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      uint8_t back[64];
      recv(station, back, sizeof back, 0);
    }
  }
  stop = true;
  echo.join();
  close(station);
  close(peer);
}

void BM_ShortcodeLookup(benchmark::State& state) {
  qv_msg* m = qv_msg_init(0, nullptr, 0);
  for (auto _ : state) {
    // Byte 0 holds the request type and byte 1 the length 28. The code sits at offset 4 in host
    // byte order and names row 1500.
    uint8_t req[28] = {GET_ADDR_BY_SHORTCODE, 28};
    int32_t code = 1001500;
    std::memcpy(req + 4, &code, 4);
    shortcode_send_msg(1, req);
    // Spins until an answer arrives, then frees its buffer so the reused message does not hold it
    // into the next iteration.
    while (qv_msg_q_recv(g_rig->win_q, m) <= 0) {
    }
    m->free_buf(m);
  }
  qv_msg_delete(m);
}

void BM_BarePreparedSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open((g_rig->root.working() + "/Resources/database/short_addr.db").c_str(), &db);
  // Prepares and finalizes the statement on every iteration, so the floor includes compiling the
  // query, not just the step.
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select building,unit,room,no from main where shortcode=? limit 1",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, 1001500);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
}

BENCHMARK(BM_Upload256KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bare256RoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShortcodeLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BarePreparedSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class Ratios : public benchmark::ConsoleReporter {
 public:
  // Stores the mean real time per iteration, which cancels out of the ratios whatever its unit.
  // Entries are keyed by the full benchmark name, which ends in /real_time because of UseRealTime;
  // main looks up these keys. A later run of the same name overwrites an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0)
        g_means[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// The rig is built once, after the flags are parsed, and is shared by all four benchmarks. It is
// torn down when main returns, after the ratios are printed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Rig rig;
  g_rig = &rig;
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints nothing for a pair when either side did not run, for example because of a filter, or
  // when the floor's mean is not positive.
  auto ratio = [](const char* a, const char* b) {
    auto x = g_means.find(a), y = g_means.find(b);
    if (x == g_means.end() || y == g_means.end() || y->second <= 0) return;
    std::printf("%s / %s = %.2f\n", a, b, x->second / y->second);
  };
  ratio("BM_Upload256KiB/real_time", "BM_Bare256RoundTrips/real_time");
  ratio("BM_ShortcodeLookup/real_time", "BM_BarePreparedSelect/real_time");
  g_rig = nullptr;
  return 0;
}
