// A visitor's call on a real link: the station's sockets and threads (command receive and
// send, timer thread, talkback thread) on "eth0" at 10.3.0.8 in the test's namespace; a
// scripted indoor unit on the building side (10.3.5.2, tests/support/indoor_unit.h) that
// joins its flat's group 238.0.113.35, answers the call ask, picks up and hangs up. Every
// datagram the unit builds and every datagram it expects is written byte by byte from the
// protocol tables, not with the station's encoder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/tick.h"
#include "isolation/building_net.h"
#include "net/call_ops.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp.h"
#include "net/udp_recv.h"
#include "net/udp_ring.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"
#include "runtime/timer.h"
#include "support/indoor_unit.h"
#include "support/test_root.h"

namespace {

using namespace indoor;

// ---- what the station sends, from the tables -----------------------------------------------

const Bytes kManage = {0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kChallenge = {3, 14, 15, 92, 65, 35, 89, 79};
const Bytes kResponse = {0x27, 0x18, 0x28, 0x18, 0x28, 0x45, 0x90, 0x45};

// Head bytes 0-41 of a station datagram, then data.
Bytes from_station(const Bytes& dest, uint8_t family, uint8_t code, uint16_t len,
                   const Bytes& data) {
  return cat({kPrefix, dest, kStation, kChallenge, kResponse,
              {family, code, static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)},
              data});
}

std::atomic<int> g_rings{0};
void count_ring() { g_rings.fetch_add(1); }
const CALL_MEDIA_OPS_T kMedia = {count_ring, nullptr, nullptr, nullptr, nullptr,
                                 nullptr,    nullptr, nullptr, nullptr};

class CallOnTheLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok()) << net_.error();
    ASSERT_EQ(0, board_net_configure("eth0", kStationIp, "255.0.0.0", "10.0.0.100"));
    ASSERT_EQ(mem_list_init(), 0);
    LocalCfg.device_tpye = 0x32;
    std::memcpy(LocalCfg.Self_Addr.data(), kStation.data(), 6);
    LocalCfg.IP_Addr = {10, 3, 0, 8};
    LocalCfg.GuardUnit_Addr = {'1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    LocalCfg.GuardUnit_IP = {238, 0, 0, 2};
    LocalCfg.Guard_Addr = {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    LocalCfg.Guard_IP = {238, 0, 0, 1};
    LocalCfg.Manage_Addr = {0x11, 0, 0, 0, 0, 0};
    LocalCfg.Manage_IP = {10, 0, 0, 1};
    Local.Busy = 0;
    talkback_reset();
    call_media_ops_set(&kMedia);

    tick_use_manual();
    ASSERT_EQ(Timer_Init(), 0);
    ASSERT_EQ(UDP_Init(), 0);
    std::memcpy(Local.Boot_Challenge.data(), kChallenge.data(), 8);
    std::memcpy(Local.Boot_Response.data(), kResponse.data(), 8);
    TimerTab_Init();
    threads_.emplace_back(Timer_Msg_Loop);
    threads_.emplace_back(ComSendThread_Fun, nullptr);
    threads_.emplace_back(ComRecThread_Fun, nullptr);
    talkback_thread_ = std::thread(TalkbackMsg_Thread_Fun, nullptr);

    ASSERT_TRUE(unit_.ok());
  }

  void TearDown() override {
    talkback_msg_stop();
    if (talkback_thread_.joinable()) talkback_thread_.join();
    talkback_msg_queue_shutdown();
    UDP_Stop();
    Timer_Shutdown();
    for (auto& t : threads_) t.join();
    udp_close_sockets();
    udp_family_unregister(3);
    call_media_ops_set(nullptr);
    talkback_reset();
  }

  // The talkback thread creates its queue when it starts; a request waits for that.
  void post(const Bytes& req) {
    for (int i = 0; i < 1000000; ++i) {
      if (talkback_snd_msg(TALKBACK_NOW, req.data()) == 0) return;
      std::this_thread::yield();
    }
    FAIL() << "the talkback queue never came up";
  }

  template <typename Pred>
  static bool wait_until(Pred p) {
    for (int i = 0; i < 5000000; ++i) {
      if (p()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  TestRoot root_;
  BuildingNet net_{building_peers()};
  IndoorUnit unit_{net_};
  std::vector<std::thread> threads_;
  std::thread talkback_thread_;
};

TEST_F(CallOnTheLink, IndoorUnitAnswersPicksUpAndHangsUp) {
  post(cat({{0x01, 0x08}, kFlat}));  // MSG_CALLOUT
  ASSERT_TRUE(wait_until([] { return Local.Status.load() == STA_CHECK_INTERCEPT; }));
  // Nobody answers the intercept query: after 15 ticks the flat is called.
  tick_step(15);

  // COM_CALLASK 0x0301 to the flat's group and a copy to the cloud address, 15 data bytes:
  // 0, 20 6F, first send 0, new call 0, 0, 30 s, callee kind flat 0, 1, no origin.
  const Bytes ask = from_station(kFlat, 0x03, 0x01, 15,
                                 {0x00, 0x20, 0x6F, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x01,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  Rx a = unit_.wait_command(0x0301);
  Rx b = unit_.wait_command(0x0301);
  ASSERT_FALSE(a.data.empty());
  ASSERT_FALSE(b.data.empty());
  if (a.dest != kFlatGroup) std::swap(a, b);
  EXPECT_EQ(a.dest, kFlatGroup);
  EXPECT_EQ(a.src, kStationIp);
  EXPECT_EQ(a.data, ask);
  EXPECT_EQ(b.dest, "10.0.0.3");
  EXPECT_EQ(b.data, ask);

  // COM_CALLREPLY 0x0381: no video, the unit's own marks.
  unit_.send_command(0x0381, {0x00, 0x00, 0x02, 0x20, 0x6F, 0x1E, 0x01});
  ASSERT_TRUE(wait_until([] { return g_rings.load() == 1; }));
  EXPECT_EQ(Local.Remotenum.load(), 1);

  // COM_PICK 0x0303; the station answers COM_PICKREPLY 0x0383 to the unit's own address.
  unit_.send_command(0x0303, {});
  Rx pick = unit_.wait_command(0x0383);
  EXPECT_EQ(pick.dest, kUnitIp);
  EXPECT_EQ(pick.data, from_station(kUnit, 0x03, 0x83, 7, {0x00, 0x20, 0x6F, 0x00, 0x20, 0x6E, 0x1E}));
  EXPECT_EQ(Local.Status.load(), STA_CALLING);

  // COM_HANDUPASK 0x0302 {0}: the station answers COM_HANDUPREPLY 0x0382 and reports the
  // call to the management centre: COM_CALLRECORD_UPLOAD 0x0310, length field 29, 16 bytes:
  // call 1, own address, the unit, picked up (0x10), 0 s, no snapshot.
  unit_.send_command(0x0302, {0x00});
  Rx reply = unit_.wait_command(0x0382);
  Rx record = unit_.wait_command(0x0310);
  EXPECT_EQ(reply.dest, kUnitIp);
  EXPECT_EQ(reply.data, from_station(kUnit, 0x03, 0x82, 0, {}));
  EXPECT_EQ(record.dest, "10.0.0.1");
  EXPECT_EQ(record.data, from_station(kManage, 0x03, 0x10, 29,
                                      cat({{0x01}, kStation, kUnit, {0x10, 0x00, 0x00}})));
  ASSERT_TRUE(wait_until([] { return Local.Status.load() == STA_NORMALSTANDBY; }));
  EXPECT_EQ(Local.Remotenum.load(), 0);
}

}  // namespace
