// The video path's cost.
//
// Encode: frames per second through the engine path (the simulated engine encoding the
// captured 640x480 frame by its physical address, as the service asks it) beside a bare
// libjpeg-turbo encode of the same planes in the same run; the closing line gives the ratio
// (goal >= 0.8).
// Send: from a frame's capture to its last datagram arriving at an indoor unit on the
// building network (service loop, block, sender), beside a bare burst of as many 1238-byte
// datagrams over the same veth.
//
// Uses the station's System V keys, port 8303 and a veth pair: run it in a namespace of its
// own, build/<dir>/tests/isolation/isolate build/<dir>/bench/video_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench_iterations.h"
#include "board/board.h"
#include "board/sim_camera.h"
#include "isolation/building_net.h"
#include "launcher/launcher.h"
#include "lumivex/jpeg_enc.h"
#include "lumivex/lumivex.h"
#include "lumivex/v4l_capture.h"
#include "media/video_client.h"
#include "media/video_send.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "runtime/local_config.h"
#include "support/test_root.h"

namespace {

void no_sleep(int64_t) {}

// A captured frame and the engine, opened as the service opens them.
struct EncodeRig {
  EncodeRig() {
    sim_camera_clock_manual(true);
    lumivex_set_sleep(no_sleep);
    InitV4LDevice(2);
    InitJpegDevice(2);
    SetV4LQueue(0, 640, 480, 15);
    sim_camera_next_frame();
    uint8_t* addr = nullptr;
    int64_t t = 0;
    wait_v4l_frame(&addr, &t, &phys);
    planes.assign(addr, addr + 640 * 480 * 3 / 2);
    CAM_CROPCAP_T cc{};
    QueryV4LZoomInfo(&cc, &crop);
  }
  ~EncodeRig() {
    FinializeV4LDevice();
    CloseJpegDevice();
  }
  TestRoot root;
  uint32_t phys = 0;
  CAM_CROP_T crop{};
  std::vector<uint8_t> planes;
};

void BM_EngineEncode(benchmark::State& state) {
  EncodeRig rig;
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint8_t* jpeg = nullptr;
    uint32_t len = 0;
    int thumb = 0;
    if (JpegEncFromVIN(2, rig.phys, &jpeg, &len, &thumb, &rig.crop) != 0) state.SkipWithError("encode");
    bytes += len;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}

void BM_BareLibjpegEncode(benchmark::State& state) {
  EncodeRig rig;
  uint8_t luma[64], chroma[64];
  quant_tables_row_major(8, luma, chroma);
  const uint8_t* y = rig.planes.data();
  const uint8_t* u = y + 640 * 480;
  const uint8_t* v = u + 320 * 240;
  for (auto _ : state) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &mem, &len);
    c.image_width = 640;
    c.image_height = 480;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_ISLOW;
    unsigned int l[64], ch[64];
    for (int i = 0; i < 64; ++i) l[i] = luma[i], ch[i] = chroma[i];
    jpeg_add_quant_table(&c, 0, l, 100, TRUE);
    jpeg_add_quant_table(&c, 1, ch, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    JSAMPROW yr[16], ur[8], vr[8];
    JSAMPARRAY p[3] = {yr, ur, vr};
    while (c.next_scanline < 480) {
      const uint32_t r = c.next_scanline;
      for (int i = 0; i < 16; ++i) yr[i] = const_cast<uint8_t*>(y + size_t(r + i) * 640);
      for (int i = 0; i < 8; ++i) {
        ur[i] = const_cast<uint8_t*>(u + size_t(r / 2 + i) * 320);
        vr[i] = const_cast<uint8_t*>(v + size_t(r / 2 + i) * 320);
      }
      jpeg_write_raw_data(&c, p, 16);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(mem);
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

int bind_udp(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Capture to the last datagram of the main picture at the unit.
void BM_CaptureToLastDatagram(benchmark::State& state) {
  TestRoot root;
  BuildingNet net({"10.0.0.100", "10.3.5.2"});
  if (!net.ok()) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100");
  create_shared_memory();
  video_init();
  video_set_sleep(no_sleep);
  sim_camera_clock_manual(true);
  lumivex_set_sleep(no_sleep);
  lumivex_start();
  Local.Video_Support.store(1);
  Local.Videonum.store(1);
  const uint8_t unit[6] = {'a', 1, 2, 5, 3, 1}, unit_ip[4] = {10, 3, 5, 2};
  Remote_Add(unit, unit_ip, 1, 1);
  Remote_SetVideoType(unit_ip, 2);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bind_udp(s, "0.0.0.0", 8303);
  udp_socket[UDP_SOCK_VIDEO] = s;
  const int peer = net.peer_socket(AF_INET, SOCK_DGRAM);
  int big = 4 << 20;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  bind_udp(peer, "10.3.5.2", 8303);
  Start_VideoEncode();
  video_get_light_level();
  video_client_block()->capture_enable = 1;
  uint64_t chunks = 0;
  for (auto _ : state) {
    sim_camera_next_frame();
    lumivex_frame();
    video_send_round();
    // Until the last chunk of the picture is in.
    uint8_t buf[2048];
    for (;;) {
      const ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n < 38) break;
      ++chunks;
      const uint16_t count = uint16_t(buf[30] | buf[31] << 8), number = uint16_t(buf[32] | buf[33] << 8);
      if (buf[23] == 2 && number == count) break;
    }
  }
  state.counters["datagrams"] = double(chunks) / double(state.iterations());
  lumivex_shutdown();
  close(peer);
  close(s);
}

void BM_BareBurst(benchmark::State& state) {
  BuildingNet net({"10.0.0.100", "10.3.5.2"});
  if (!net.ok()) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100");
  const int n = state.range(0);
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int peer = net.peer_socket(AF_INET, SOCK_DGRAM);
  int big = 4 << 20;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  bind_udp(peer, "10.3.5.2", 8304);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8304);
  inet_pton(AF_INET, "10.3.5.2", &to.sin_addr);
  uint8_t d[1238] = {};
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) sendto(s, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < n; ++i) recv(peer, d, sizeof d, 0);
  }
  close(peer);
  close(s);
}

}  // namespace

BENCHMARK(BM_EngineEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToLastDatagram)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_iterations(50));
// As many datagrams as a main picture of the test card at level 8 (6 chunks of 1200 bytes).
BENCHMARK(BM_BareBurst)->Arg(6)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
