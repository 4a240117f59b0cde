// Call audio on a real link of the building network: the media head from its byte table,
// capture to the audio peers of the remote list, the receive step and who it accepts, and
// the heartbeat that accepted audio keeps alive. The capture device runs on the manual sound
// clock; peers are sockets in the building network's namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_audio.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "media/audio_player.h"
#include "media/audio_stream.h"
#include "media/media_head.h"
#include "net/talk_supervise.h"
#include "net/talkback.h"
#include "net/udp.h"
#include "net/udp_head.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "sim/sim_device.h"
#include "support/test_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The station: unit door station 2 of building 01, unit 2, at 10.3.0.8.
const uint8_t kOwnAddr[6] = {0x32, 0x01, 0x02, 0x00, 0x02, 0x00};
const uint8_t kPrefix[10] = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
// Units 1 and 2 of flat 503 (10.3.5.2 and 10.3.5.34), a stranger, and the cloud relay.
const uint8_t kUnit1[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x01};
const uint8_t kUnit2[6] = {'a', 0x01, 0x02, 0x05, 0x03, 0x02};
const uint8_t kUnit1Ip[4] = {10, 3, 5, 2};
const uint8_t kUnit2Ip[4] = {10, 3, 5, 34};

TEST(MediaHead, GoldenBytesFromTheTable) {
  MEDIA_HEAD_T h{};
  std::memcpy(h.public_head, kPrefix, 10);
  std::memcpy(h.dest_addr, kUnit1, 6);
  std::memcpy(h.src_addr, kOwnAddr, 6);
  h.kind = 3;
  h.stream_type = 2;
  h.sequence = 0x1234;
  h.length = 0x0A0B0C0D;
  h.chunk_count = 0x0102;
  h.chunk_number = 0x0304;
  h.chunk_length = 0x04B0;
  h.chunk_size = 1200;
  const Bytes golden = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5,  // 0 prefix
                        'a', 0x01, 0x02, 0x05, 0x03, 0x01,                     // 10 dest
                        0x32, 0x01, 0x02, 0x00, 0x02, 0x00,                    // 16 source
                        0x03, 0x02,                                            // 22 kind, type
                        0x34, 0x12,                                            // 24 sequence
                        0x0D, 0x0C, 0x0B, 0x0A,                                // 26 length
                        0x02, 0x01, 0x04, 0x03,                                // 30 count, number
                        0xB0, 0x04, 0xB0, 0x04};                               // 34 chunk len, size
  uint8_t out[kMediaHeadLen];
  media_head_encode(h, out);
  EXPECT_EQ(Bytes(out, out + kMediaHeadLen), golden);
  MEDIA_HEAD_T back{};
  ASSERT_EQ(media_head_decode(golden, &back), 0);
  EXPECT_EQ(back.sequence, 0x1234);
  EXPECT_EQ(back.length, 0x0A0B0C0Du);
  EXPECT_EQ(back.chunk_length, 1200);
  EXPECT_EQ(media_head_decode(std::span<const uint8_t>(golden.data(), 37), &back), -1);
}

int bind_udp(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

Bytes recv_one(int fd, int timeout_ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return {};
  Bytes buf(4096);
  ssize_t n = recv(fd, buf.data(), buf.size(), 0);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool nothing_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// An audio datagram as a peer builds it, from the table.
Bytes peer_audio(const uint8_t src[6], uint16_t seq, const Bytes& samples, int chunk_len = -1) {
  Bytes d(42, 0);
  std::memcpy(&d[0], kPrefix, 10);
  std::memcpy(&d[10], kOwnAddr, 6);
  std::memcpy(&d[16], src, 6);
  uint32_t n = static_cast<uint32_t>(samples.size());
  uint16_t cl = static_cast<uint16_t>(chunk_len < 0 ? n : chunk_len);
  d[24] = seq & 0xFF, d[25] = seq >> 8;
  d[26] = n & 0xFF, d[27] = (n >> 8) & 0xFF;
  d[30] = 1, d[32] = 1;
  d[34] = cl & 0xFF, d[35] = cl >> 8;
  d[36] = n & 0xFF, d[37] = (n >> 8) & 0xFF;
  d.insert(d.end(), samples.begin(), samples.end());
  return d;
}

Bytes samples(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 3 + seed);
  return b;
}

int g_hand_asks = 0;
void count_hand_ask() { ++g_hand_asks; }
int g_dead = 0;
void count_dead() { ++g_dead; }

class CallAudioTest : public ::testing::Test {
 protected:
  static std::vector<std::string> peers() {
    return {"10.0.0.100", "10.0.0.3", "10.3.5.2", "10.3.5.34", "10.9.9.9"};
  }
  CallAudioTest() : net_(peers()) {}

  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(board_net_configure("eth0", "10.3.0.8", "255.0.0.0", "10.0.0.100"), 0);
    ASSERT_EQ(mem_list_init(), 0);
    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    board_sim_audio_manual(true);
    std::memcpy(LocalCfg.Self_Addr.data(), kOwnAddr, 6);
    std::memcpy(PublicHead, kPrefix, 10);
    talkback_reset();

    // The station's audio socket as the transport opens it.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(bind_udp(s, "0.0.0.0", 8302), 0);
    int len = 1024;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &len, sizeof len);
    udp_socket[UDP_SOCK_AUDIO] = s;

    for (int i = 0; i < 3; ++i) {
      peer_[i] = net_.peer_socket(AF_INET, SOCK_DGRAM);
      ASSERT_GE(peer_[i], 0);
    }
    ASSERT_EQ(bind_udp(peer_[0], "10.3.5.2", 8302), 0);
    ASSERT_EQ(bind_udp(peer_[1], "10.3.5.34", 8302), 0);
    ASSERT_EQ(bind_udp(peer_[2], "10.9.9.9", 8302), 0);
    cloud_ = net_.peer_socket(AF_INET, SOCK_DGRAM);
    ASSERT_EQ(bind_udp(cloud_, "10.0.0.3", 8302), 0);

    player_ = audio_player_new();
    // A talk: the player streams the call audio (Start_PlayAudioStream at pick-up).
    player_->mode.store(APM_STREAM);
    g_audio_player.store(player_);
    audio_stream_set_dead_device_fn(count_dead);
    g_dead = 0;
  }

  void TearDown() override {
    Stop_RecAudio();
    Close_AudioRec_Device();
    audio_stream_set_dead_device_fn(nullptr);
    g_audio_player.store(nullptr);
    audio_player_delete(player_);
    for (int fd : peer_) close(fd);
    close(cloud_);
    close(udp_socket[UDP_SOCK_AUDIO]);
    udp_socket[UDP_SOCK_AUDIO] = -1;
    talkback_reset();
    Timer_Shutdown();
    board_sim_audio_manual(false);
  }

  // A capture step with 8 ms of sound recorded.
  void capture_step() {
    board_sim_audio_advance_ms(8);
    CheckAudioSendBuf();
  }

  // Sends from a peer socket to the station's audio port, then runs the receive step until
  // the socket is empty.
  void deliver(int from_fd, const Bytes& d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8302);
    inet_pton(AF_INET, "10.3.0.8", &to.sin_addr);
    ASSERT_EQ(sendto(from_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
    drain_station();
  }
  void drain_station() {
    int s = udp_socket[UDP_SOCK_AUDIO];
    pollfd p{s, POLLIN, 0};
    // Wait for the datagram to cross the link, then take everything there is.
    if (poll(&p, 1, 2000) != 1) return;
    while (poll(&p, 1, 0) == 1) AudioUdp_Deal();
  }
  Bytes ring_bytes() {
    std::lock_guard lk(player_->ring.mutex);
    Bytes out;
    for (uint32_t i = player_->ring.read; i != player_->ring.write; i = (i + 1) % kAudioRingSize)
      out.push_back((*player_->ring.data)[i]);
    return out;
  }

  TestRoot root_;
  BuildingNet net_;
  int peer_[3] = {-1, -1, -1};
  int cloud_ = -1;
  AUDIO_PLAYER_T* player_ = nullptr;
};

TEST_F(CallAudioTest, CaptureGoesToEveryAudioPeerWithOneSequence) {
  ASSERT_EQ(board_sim_mic_tone(500, 0.25), 0);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  SimAudioState st = board_sim_audio_state();
  EXPECT_EQ(st.rec_frag_size, 256u);
  EXPECT_EQ(st.rec_format, 2);
  EXPECT_EQ(st.rec_speed, 8000);
  EXPECT_EQ(st.rec_pcm_volume, 0x3C3C);
  EXPECT_EQ(LocalCfg.Rec_Volume, 0x3C3C);

  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ASSERT_GE(Remote_Add(kUnit2, kUnit2Ip, 1, 1), 0);
  const uint8_t stranger_ip[4] = {10, 9, 9, 9};
  const uint8_t stranger[6] = {'a', 0x09, 0x09, 0x09, 0x09, 0x09};
  ASSERT_GE(Remote_Add(stranger, stranger_ip, 0, 1), 0);  // video only: no audio

  ASSERT_EQ(Start_RecAudio(2, 8000), 0);
  std::vector<int16_t> heard;
  for (uint16_t seq = 0; seq < 3; ++seq) {
    capture_step();
    const Bytes a = recv_one(peer_[0]), b = recv_one(peer_[1]);
    ASSERT_EQ(a.size(), 106u);
    ASSERT_EQ(b.size(), 106u);
    // The head from the table: prefix, the peer's address, own address, kind 0, type 0,
    // sequence, length 64, one chunk of 64, then four zero bytes.
    Bytes head = {'K', 'A', 'V', 'K', 'A', 'V', 0xA5, 0xA5, 0xA5, 0xA5};
    head.insert(head.end(), kUnit1, kUnit1 + 6);
    head.insert(head.end(), kOwnAddr, kOwnAddr + 6);
    const Bytes rest = {0, 0, static_cast<uint8_t>(seq), 0, 64, 0, 0, 0, 1, 0, 1, 0,
                        64, 0, 64, 0, 0, 0, 0, 0};
    head.insert(head.end(), rest.begin(), rest.end());
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 42), head) << "sequence " << seq;
    std::memcpy(head.data() + 10, kUnit2, 6);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 42), head) << "sequence " << seq;
    EXPECT_EQ(Bytes(a.begin() + 42, a.end()), Bytes(b.begin() + 42, b.end()));
    for (size_t i = 42; i < a.size(); ++i) heard.push_back(board_alaw_decode(a[i]));
  }
  EXPECT_TRUE(nothing_waiting(peer_[2]));
  // What the peers heard is the microphone's tone, sample by sample.
  ASSERT_EQ(heard.size(), 192u);
  for (size_t i = 0; i < heard.size(); ++i) {
    double want = 0.25 * 32767 * std::sin(2 * M_PI * 500.0 * double(i) / 8000.0);
    EXPECT_NEAR(heard[i], want, 16 + std::fabs(want) / 32) << i;
  }
}

TEST_F(CallAudioTest, StartingCaptureTwiceKeepsTheSequence) {
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ASSERT_EQ(Start_RecAudio(2, 8000), 0);
  capture_step();
  capture_step();
  EXPECT_EQ(audio_send_sequence(), 2);
  EXPECT_EQ(Start_RecAudio(2, 8000), -1);
  EXPECT_EQ(audio_send_sequence(), 2);
  capture_step();
  recv_one(peer_[0]);
  recv_one(peer_[0]);
  Bytes third = recv_one(peer_[0]);
  ASSERT_EQ(third.size(), 106u);
  EXPECT_EQ(third[24], 2);
  // Stopped and started again: the sequence begins at 0.
  Stop_RecAudio();
  ASSERT_EQ(Start_RecAudio(2, 8000), 0);
  EXPECT_EQ(audio_send_sequence(), 0);
}

TEST_F(CallAudioTest, CaptureWithoutTheDeviceRefusesToStart) {
  EXPECT_EQ(Start_RecAudio(2, 8000), -1);
  EXPECT_EQ(Audio_RecFlag.load(), 0);
}

// Who may speak to the station's loudspeaker, and how much of what they send is taken.
struct RecvCase {
  const char* name;
  int from;           // 0 unit 1 (the talk peer), 1 unit 2 (listed, not the peer),
                      // 2 a stranger, 3 the cloud relay
  const uint8_t* src_addr;
  size_t bytes;       // samples carried
  int chunk_len;      // -1: the number carried
  size_t take;        // bytes appended to the player's ring
};

class CallAudioRecvTest : public CallAudioTest,
                          public ::testing::WithParamInterface<RecvCase> {};

const uint8_t kStrangerAddr[6] = {'a', 0x09, 0x09, 0x09, 0x09, 0x09};

TEST_P(CallAudioRecvTest, Deliver) {
  const RecvCase& c = GetParam();
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ASSERT_GE(Remote_Add(kUnit2, kUnit2Ip, 1, 0), 0);
  ConnectStat.Peer_IP.set(kUnit1Ip);
  const uint64_t dropped = audio_recv_dropped();
  const Bytes s = samples(c.bytes, 5);
  Bytes d = peer_audio(c.src_addr, 7, s, c.chunk_len);
  if (c.bytes == 0) d.resize(30);  // shorter than the head
  deliver(c.from == 3 ? cloud_ : peer_[c.from], d);
  EXPECT_EQ(ring_bytes(), Bytes(s.begin(), s.begin() + static_cast<long>(c.take)));
  EXPECT_EQ(audio_recv_dropped() - dropped, c.take == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, CallAudioRecvTest,
    ::testing::Values(RecvCase{"TalkPeer", 0, kUnit1, 64, -1, 64},
                      RecvCase{"CloudRelay", 3, kStrangerAddr, 64, -1, 64},
                      RecvCase{"ListedUnitThatIsNotTheTalkPeer", 1, kUnit2, 64, -1, 0},
                      RecvCase{"Stranger", 2, kStrangerAddr, 64, -1, 0},
                      RecvCase{"PeerAddressFromAStranger", 2, kUnit1, 64, -1, 0},
                      RecvCase{"PeerSocketClaimingAnotherAddress", 0, kUnit2, 64, -1, 0},
                      RecvCase{"ShorterThanTheHead", 0, kUnit1, 0, -1, 0},
                      RecvCase{"ChunkLengthClaimsMoreThanCarried", 0, kUnit1, 64, 512, 64},
                      RecvCase{"ChunkLengthClaimsLess", 0, kUnit1, 128, 64, 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallAudioTest, AFloodFromAStrangerChangesNothingAndThePeerGoesOn) {
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ConnectStat.Peer_IP.set(kUnit1Ip);
  Bytes want;
  for (uint16_t k = 0; k < 8; ++k) {
    const Bytes junk = samples(1200, 100 + k);
    for (int i = 0; i < 200; ++i) {
      Bytes d = peer_audio(kStrangerAddr, static_cast<uint16_t>(i), junk);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(8302);
      inet_pton(AF_INET, "10.3.0.8", &to.sin_addr);
      sendto(peer_[2], d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    drain_station();
    const Bytes s = samples(64, k);
    want.insert(want.end(), s.begin(), s.end());
    deliver(peer_[0], peer_audio(kUnit1, k, s));
  }
  EXPECT_EQ(ring_bytes(), want);
  EXPECT_GT(audio_recv_dropped(), 0u);
}

TEST_F(CallAudioTest, AcceptedAudioKeepsTheHeartbeatQuiet) {
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ConnectStat.Peer_IP.set(kUnit1Ip);
  g_hand_asks = 0;
  Hand_SendTimer = Create_Timer(30, count_hand_ask, 0);
  ASSERT_GE(Hand_SendTimer, 0);
  StartTimer(Hand_SendTimer);
  auto tick = [](int n) {
    for (int i = 0; i < n; ++i) {
      tick_step(1);
      timer_run_pending();
    }
  };
  tick(20);
  deliver(peer_[0], peer_audio(kUnit1, 0, samples(64, 1)));
  tick(20);
  EXPECT_EQ(g_hand_asks, 0);  // 40 ticks, but audio came after 20
  // Audio from a stranger proves nothing.
  deliver(peer_[2], peer_audio(kStrangerAddr, 0, samples(64, 1)));
  tick(10);
  EXPECT_EQ(g_hand_asks, 1);
  Destroy_Timer(Hand_SendTimer);
  Hand_SendTimer = -1;
}

// Outside the stream mode (no talk, a prompt after a hang-up or a hold, a key tone) the peer's
// audio is not played: the prompt in the ring stays as it is, and no voice follows it. The
// datagram still proves the peer alive.
TEST_F(CallAudioTest, AudioOutsideTheStreamModeIsNotPlayedButKeepsTheHeartbeatQuiet) {
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  ConnectStat.Peer_IP.set(kUnit1Ip);
  struct {
    const char* what;
    uint32_t mode;
    size_t prompt;  // bytes of the sound already in the ring
  } cases[] = {{"idle player", APM_IDLE, 0},
               {"refusal tone after a hang-up", APM_ONESHOT, 960},
               {"ring tone", APM_LOOP, 512}};
  auto tick = [](int n) {
    for (int i = 0; i < n; ++i) {
      tick_step(1);
      timer_run_pending();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    player_->ring.reset(&player_->ring);
    const Bytes prompt = samples(c.prompt, 40);
    player_->audio_player_write(player_, 0, prompt.data(), static_cast<int>(prompt.size()));
    player_->mode.store(c.mode);
    g_hand_asks = 0;
    Hand_SendTimer = Create_Timer(30, count_hand_ask, 0);
    ASSERT_GE(Hand_SendTimer, 0);
    StartTimer(Hand_SendTimer);
    tick(20);
    deliver(peer_[0], peer_audio(kUnit1, 0, samples(64, 1)));
    tick(20);
    EXPECT_EQ(ring_bytes(), prompt) << "the peer's voice was added to the sound";
    EXPECT_EQ(g_hand_asks, 0) << "the audio did not restart the heartbeat";
    Destroy_Timer(Hand_SendTimer);
    Hand_SendTimer = -1;
  }
}

// A capture device whose reads return nothing: the microphone died.
class DeadMic : public SimDevice {
 public:
  int open(int) override { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  ssize_t read(int, void*, size_t) override { return 0; }
  int ioctl(int, unsigned long, void*) override { return 0; }
};

TEST_F(CallAudioTest, ADeadMicrophoneEndsTheProgramOnce) {
  DeadMic dead;
  sim_device_override("/dev/dsp1", &dead);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  ASSERT_EQ(Start_RecAudio(2, 8000), 0);
  CheckAudioSendBuf();
  CheckAudioSendBuf();
  EXPECT_EQ(g_dead, 1);
  Stop_RecAudio();
  Close_AudioRec_Device();
  sim_device_override("/dev/dsp1", nullptr);
}

// A microphone whose reads wait until the test lets one through: the capture thread can be
// caught inside its blocking read. Each read let through returns 64 bytes of one value.
class GatedMic : public SimDevice {
 public:
  int open(int) override { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int ioctl(int, unsigned long, void*) override { return 0; }
  ssize_t read(int, void* buf, size_t len) override {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return passes_ > 0 || open_; });
    --waiting_;
    if (passes_ > 0) --passes_;
    const size_t n = std::min<size_t>(len, 64);
    std::memset(buf, value_, n);
    return static_cast<ssize_t>(n);
  }
  // Lets one read through with samples of the given value.
  void pass(uint8_t value) {
    std::lock_guard lk(mu_);
    value_ = value;
    ++passes_;
    cv_.notify_all();
  }
  // Waits until a reader waits in read (false after a guard time: the thread never read).
  bool wait_reader() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return waiting_ > 0 && passes_ == 0; });
  }
  // Every read returns at once from now on.
  void open_wide() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int passes_ = 0;
  bool open_ = false;
  uint8_t value_ = 0;
};

// The capture thread sits in its blocking read most of the time. A stop (hang-up, hold) must
// not wait for that read, and the samples the read brings back after the stop go nowhere.
TEST_F(CallAudioTest, StopIsNotHeldUpByTheBlockedMicrophoneReadAndNothingIsSentAfterIt) {
  GatedMic mic;
  sim_device_override("/dev/dsp1", &mic);
  ASSERT_EQ(Open_AudioRec_Device(), 0);
  ASSERT_GE(Remote_Add(kUnit1, kUnit1Ip, 1, 0), 0);
  audio_threads_reset();
  std::thread capture([] { AudioSendThread_Fun(nullptr); });
  ASSERT_EQ(Start_RecAudio(2, 8000), 0);

  ASSERT_TRUE(mic.wait_reader());
  mic.pass(0x11);
  Bytes first = recv_one(peer_[0]);
  ASSERT_EQ(first.size(), 106u);
  EXPECT_EQ(first[42], 0x11);

  // The thread is back in its read; the stop comes now.
  ASSERT_TRUE(mic.wait_reader());
  auto stop = std::async(std::launch::async, [] { return Stop_RecAudio(); });
  const bool stopped = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  mic.pass(0x22);  // the read ends after the stop
  // A held-up stop is let through (every read returns at once) so that the test ends.
  if (!stopped) mic.open_wide();
  EXPECT_TRUE(stopped) << "Stop_RecAudio waited for the microphone";
  EXPECT_EQ(stop.get(), 0);

  if (stopped) {
    // Capture again: the first datagram the unit gets is the new run's, sequence 0; the
    // samples read across the stop were never sent.
    ASSERT_EQ(Start_RecAudio(2, 8000), 0);
    ASSERT_TRUE(mic.wait_reader());
    mic.pass(0x33);
    Bytes next = recv_one(peer_[0]);
    ASSERT_EQ(next.size(), 106u);
    EXPECT_EQ(next[42], 0x33) << "samples of the stopped capture were sent";
    EXPECT_EQ(next[24], 0);
    EXPECT_EQ(next[25], 0);
  }

  mic.open_wide();
  audio_threads_stop();
  capture.join();
  Stop_RecAudio();
  Close_AudioRec_Device();
  sim_device_override("/dev/dsp1", nullptr);
}

class NoMic : public SimDevice {
 public:
  int open(int) override {
    errno = ENODEV;
    return -1;
  }
};

TEST_F(CallAudioTest, AMissingMicrophoneEndsStartUpWithStatusOne) {
  NoMic none;
  sim_device_override("/dev/dsp1", &none);
  EXPECT_EXIT(Open_AudioRec_Device(), ::testing::ExitedWithCode(1), "");
  sim_device_override("/dev/dsp1", nullptr);
}

}  // namespace
