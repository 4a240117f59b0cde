// The lift family (8): the lift call to the unit's lift controller, the floor ask to the
// indoor unit that opened the door, and the controller's and the unit's answers.
#include <cstring>
#include <mutex>

#include "net/door_cmd.h"
#include "net/floor_bitmap.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// The floor ask in progress; the mutex covers these fields and the timer's start, expiry
// check and destruction. Nothing else is taken while it is held except the send buffer.
std::mutex g_ask_mutex;
uint8_t floor_ask_ip[4] = {};
uint8_t floor_ask_addr[6] = {};
uint32_t floor_ask_count = 0;
CALL_TIMER_T floor_ask_timer;

}  // namespace

void floor_ask_reset() {
  std::lock_guard<std::mutex> l(g_ask_mutex);
  call_timer_destroy(floor_ask_timer);
  floor_ask_count = 0;
  std::memset(floor_ask_ip, 0, sizeof floor_ask_ip);
  std::memset(floor_ask_addr, 0, sizeof floor_ask_addr);
}

int Send_Elevator_Call_ToLift(const uint8_t addr[6], const uint8_t ip[4], int port,
                              uint8_t control, const uint8_t bitmap[9]) {
  debug_printf("Send_Elevator_Call_ToLift......\r\n");
  return Send_Elevator_Call(addr, ip, port, control, bitmap, addr);
}

int qv_elevator_init() {
  debug_printf("qv_elevator_init...\r\n");
  return 0;
}

int Send_Elevator_Call(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t control,
                       const uint8_t bitmap[9], const uint8_t dest_dev[6]) {
  int8_t floor;
  uint8_t self[6];
  {
    auto cfg = localcfg_lock();
    floor = LocalCfg.Floor;
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
  }
  // "Floor of the station" in GB2312.
  debug_printf("\xb5\xa5\xd4\xaa\xbb\xfa\xc2\xa5\xb2\xe3 = %d\r\n", floor);
  uint8_t d[kElevatorCallLen];
  d[0] = control;
  // A basement floor -n travels as 0x80 + n.
  d[1] = floor < 0 ? static_cast<uint8_t>(0x80 + -floor) : static_cast<uint8_t>(floor);
  std::memcpy(d + 2, self, 6);
  std::memcpy(d + 8, bitmap, kFloorBitmapSize);
  std::memcpy(d + 17, dest_dev, 6);
  dump_hex("control:", d, 0, 1);
  dump_hex("start floor:", d + 1, 0, 1);
  dump_hex("start device:", d + 2, 0, 6);
  dump_hex("floors:", d + 8, 0, kFloorBitmapSize);
  dump_hex("dest device:", d + 17, 0, 6);
  return udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_ELEVATOR_CALL, d, sizeof d);
}

int qv_elevator_ctrl(int floor, int all_floors, int control, const uint8_t dev[6],
                     const uint8_t* bitmap) {
  uint8_t own_kind, lift_off;
  uint8_t lift[6] = {DEV_LIFT, 0, 0, 0, 1, 0};
  {
    auto cfg = localcfg_lock();
    own_kind = LocalCfg.device_tpye;
    lift_off = LocalCfg.LiftCtrl_Off;
    lift[1] = LocalCfg.Self_Addr[1];
    lift[2] = LocalCfg.Self_Addr[2];
  }
  uint8_t ip[4];
  AddrToIP(lift, ip);
  dump_hex("IP_ADDR= ", ip, 1, 4);
  uint8_t floors[kFloorBitmapSize] = {};
  if (all_floors) {
    std::memset(floors, 0xFF, sizeof floors);
  } else {
    debug_printf("Floor====%d\r\n", floor);
    // Only a floor is narrowed to a byte: 9999 (a patrol card) and other values out of a
    // byte's range would otherwise wrap onto a real floor.
    if (floor >= -128 && floor <= 127) NumToFloor(static_cast<int8_t>(floor), floors);
  }
  if (bitmap != nullptr) {
    dump_hex("auth--->", bitmap, 0, kFloorBitmapSize);
    std::memcpy(floors, bitmap, sizeof floors);
  }
  dump_hex("ToFloor--------->", floors, 0, kFloorBitmapSize);
  if (lift_off == 0 && own_kind == DEV_DOORSTATION) {
    static const uint8_t kZero[6] = {};
    Send_Elevator_Call(lift, ip, kUdpCmdPort, static_cast<uint8_t>(control), floors,
                       dev ? dev : kZero);
    debug_printf("qv_elevator_ctrl: OPEN\r\n");
  } else {
    debug_printf("qv_elevator_ctrl: CLOSE\r\n");
  }
  dump_hex("lift:", lift, 0, 6);
  return 0;
}

int send_indoor_floor_ask(const uint8_t addr[6], const uint8_t ip[4], int port) {
  debug_printf("send_indoor_floor_ask......\r\n");
  return udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_FLOOR_ASK, nullptr, 0);
}

void floor_ask_start(const uint8_t addr[6], const uint8_t ip[4]) {
  {
    std::lock_guard<std::mutex> l(g_ask_mutex);
    std::memcpy(floor_ask_ip, ip, 4);
    std::memcpy(floor_ask_addr, addr, 6);
    floor_ask_count = 1;
    send_indoor_floor_ask(addr, ip, kUdpCmdPort);
    // call_timer_start destroys the ask still running: one lift call per unlock.
    if (call_timer_start(floor_ask_timer, kFloorAskInterval, T_Send_Floor_Ask, kFloorAskRuns) ==
        0)
      return;
  }
  // No timer to wait for the answer with: the lift goes at once where an unanswered ask
  // sends it, the floor of the unit's address.
  syslog_printf("floor ask: no free timer, lift called to the unit's floor\r\n");
  qv_elevator_ctrl(BCDToInt(addr[3]), 0, 0, addr, nullptr);
}

void T_Send_Floor_Ask() {
  uint8_t addr[6];
  {
    std::lock_guard<std::mutex> l(g_ask_mutex);
    int left = call_timer_fired(floor_ask_timer);
    if (left < 0) return;
    if (floor_ask_count <= 2) {
      send_indoor_floor_ask(floor_ask_addr, floor_ask_ip, kUdpCmdPort);
      ++floor_ask_count;
      if (left > 0) return;
    }
    // Unanswered: the lift goes to the floor of the unit's address (BCD).
    std::memcpy(addr, floor_ask_addr, 6);
  }
  qv_elevator_ctrl(BCDToInt(addr[3]), 0, 0, addr, nullptr);
}

bool floor_ask_source(uint8_t ip[4], uint8_t addr[6]) {
  std::lock_guard<std::mutex> l(g_ask_mutex);
  if (floor_ask_timer.id < 0) return false;
  std::memcpy(ip, floor_ask_ip, 4);
  std::memcpy(addr, floor_ask_addr, 6);
  return true;
}

namespace {

void floor_answer(const uint8_t* pack, const uint8_t src_ip[4], int data_len) {
  if (data_len < 1) {
    syslog_printf("floor answer without its floor, dropped\r\n");
    return;
  }
  int8_t floor = static_cast<int8_t>(pack[HEAD_LEN]);
  debug_printf("floor = %d\r\n", floor);
  {
    std::lock_guard<std::mutex> l(g_ask_mutex);
    // A late answer, after the lift was called to the unit's floor, changes nothing.
    if (floor_ask_timer.id < 0 || std::memcmp(src_ip, floor_ask_ip, 4) != 0) return;
    call_timer_destroy(floor_ask_timer);
  }
  qv_elevator_ctrl(floor, 0, 0, pack + HEAD_OFF_SRC, nullptr);
}

}  // namespace

void Elevator_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                          int) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  int data_len = pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8;
  debug_printf("Elevator Common = %x...\r\n", cmd);
  dump_hex("from:", pack + HEAD_OFF_SRC, 0, 6);
  switch (cmd) {
    case COM_ELEVATOR_COME:
      console_color(4, 1);
      debug_printf("0x881:Elevator  COME....\r\n");
      // "The lift has come" in GB2312.
      debug_printf("\xb5\xe7\xcc\xdd\xd2\xd1\xb5\xbd\r\n");
      console_color(0, 0);
      break;
    case COM_FLOOR_REPLY: floor_answer(pack, src_ip, data_len); break;
    default: debug_printf("unknow common\n"); break;
  }
}

int elevator_policy(const _ComonDataHead* h, const uint8_t ip[4]) {
  bool ok;
  if (udp_cmd(h->family, h->code) == COM_FLOOR_REPLY) {
    // Only the unit that was asked tells its floor.
    uint8_t ask_ip[4], ask_addr[6];
    ok = floor_ask_source(ask_ip, ask_addr) && std::memcmp(ask_ip, ip, 4) == 0 &&
         std::memcmp(ask_addr, h->src_addr, 6) == 0;
  } else {
    ok = ip_matches_addr(h->src_addr, ip);
  }
  if (ok) return 0;
  char text[16];
  ip_to_str(ip, text);
  syslog_printf("command %x from %s (kind %02x) refused: not a sender of it\r\n",
                udp_cmd(h->family, h->code), text, h->src_addr[0]);
  return -1;
}
