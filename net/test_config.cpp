// The test-and-config family (1): the test model (a call state in which the station takes no
// calls for 30 seconds at a time), the MAC set inside it, and the restart.
#include <cstdio>
#include <cstring>

#include "net/manage.h"
#include "net/talkback.h"
#include "net/talkback_priv.h"
#include "runtime/convert.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/startup.h"
#include "runtime/timer.h"

namespace {

// The timer that ends the test model (call-state mutex).
CALL_TIMER_T test_model_timer;
// The address whose enter command put the station into the test model: the MAC set is its
// alone (call-state mutex).
uint8_t test_model_peer[4] = {};

constexpr int kTagLen = 6;

bool tag_matches(const uint8_t* tag) {
  char want[kTagLen + 1] = {};
  station_secret_get("test_model_tag", want, sizeof want);
  return std::memcmp(tag, want, kTagLen) == 0;
}

// Caller holds the call-state mutex.
void test_model_deal(const uint8_t* pack, const uint8_t* src_ip, int data_len) {
  const uint8_t* src = pack + HEAD_OFF_SRC;
  const uint8_t* data = pack + HEAD_LEN;
  // The answer goes out whatever follows.
  Send_Test_Model_Reply(src, src_ip, kUdpCmdPort);
  if (data_len < kTestModelAskLen || !tag_matches(data + 1)) return;
  if (data[0] != 0) {
    call_timer_destroy(test_model_timer);
    if (call_state() == STA_TESTMODEL) call_set_state(STA_NORMALSTANDBY);
    debug_printf("Exit test model...\n");
    return;
  }
  if (call_state() == STA_NORMALSTANDBY) {
    if (call_timer_start(test_model_timer, kTestModelTicks, T_Exit_Test_Model, 1) == 0) {
      call_set_state(STA_TESTMODEL);
      std::memcpy(test_model_peer, src_ip, 4);
    }
  } else if (call_state() == STA_TESTMODEL) {
    Reset_Timer(test_model_timer.id);
  }
  debug_printf("Enter test model...\n");
}

// The checks and the answer of COM_MAC_SET: true when the MAC is to be applied. Caller holds
// the call-state mutex.
bool mac_set_check(const uint8_t* pack, const uint8_t* src_ip, int data_len) {
  if (call_state() != STA_TESTMODEL) return false;
  {
    auto cfg = localcfg_lock();
    if (std::memcmp(pack + HEAD_OFF_DEST, LocalCfg.Self_Addr.data(), 6) != 0) return false;
  }
  char ip[16];
  ip_to_str(src_ip, ip);
  if (std::memcmp(src_ip, test_model_peer, 4) != 0) {
    syslog_printf("MAC set from %s, which did not open the test model: dropped\r\n", ip);
    return false;
  }
  if (data_len < 6) {
    syslog_printf("MAC set from %s without a whole MAC, dropped\r\n", ip);
    return false;
  }
  const uint8_t* mac = pack + HEAD_LEN;
  // A MAC the MCU would keep and "eth0" refuse at every start.
  if (!mac_is_device_addr(mac)) {
    dump_hex("MAC set refused, not a device address:", mac, 0, 6);
    return false;
  }
  if (startup_hooks().mcu_write_mac == nullptr) {
    syslog_printf("MAC set from %s: no MCU link to store it, not answered\r\n", ip);
    return false;
  }
  Send_Mac_Set_Reply(pack + HEAD_OFF_SRC, src_ip, kUdpCmdPort, mac);
  return true;
}

// Stores the MAC in the MCU, reads it back onto "eth0" and the record, and sets the network
// up again. Runs without the call-state mutex: it talks to devices.
void mac_set_apply(const uint8_t mac[6]) {
  StartupHooks h = startup_hooks();
  if (h.mcu_write_mac == nullptr || h.mcu_write_mac(mac) != 0)
    syslog_printf("MAC set: the MCU did not take the new MAC\r\n");
  set_local_mac();
  char ip[16];
  uint8_t now[6];
  {
    auto cfg = localcfg_lock();
    ip_to_str(LocalCfg.IP_Addr.data(), ip);
    std::memcpy(now, LocalCfg.Mac_Addr.data(), 6);
  }
  set_local_net("eth0", ip, "255.0.0.0", "10.0.0.100");
  dump_hex("set mac:", now, 0, 6);
  Save_CfgFile();
}

int data_len_of(const uint8_t* pack) { return pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8; }

}  // namespace

void Test_And_Config_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                          int) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  debug_printf("Test_And_Config Common = %x...\n", cmd);
  int data_len = data_len_of(pack);
  switch (cmd) {
    case COM_TEST_MODEL_ASK: test_model_deal(pack, src_ip, data_len); break;
    case COM_MAC_SET:
      if (mac_set_check(pack, src_ip, data_len)) mac_set_apply(pack + HEAD_LEN);
      break;
    case COM_RESTART: sys_reboot(); break;
    default: debug_printf("Unknow Test_And_Config common\n"); break;
  }
}

void test_config_family_deal(const uint8_t* pack, const uint8_t src_ip[4],
                             const uint8_t* own_ip, uint16_t port, int len) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  if (cmd == COM_RESTART) {
    // The reboot syncs and waits: never under the call-state mutex.
    debug_printf("Test_And_Config Common = %x...\n", cmd);
    sys_reboot();
    return;
  }
  if (cmd == COM_MAC_SET) {
    debug_printf("Test_And_Config Common = %x...\n", cmd);
    uint8_t mac[6];
    bool apply;
    {
      auto lock = call_state_lock();
      apply = mac_set_check(pack, src_ip, data_len_of(pack));
      if (apply) std::memcpy(mac, pack + HEAD_LEN, 6);
    }
    if (apply) mac_set_apply(mac);
    return;
  }
  auto lock = call_state_lock();
  Test_And_Config_Deal(pack, src_ip, own_ip, port, len);
}

void T_Exit_Test_Model() {
  auto lock = call_state_lock();
  if (call_timer_fired(test_model_timer) < 0) return;
  if (call_state() != STA_TESTMODEL) return;
  debug_printf("Exit test model...\n");
  call_set_state(STA_NORMALSTANDBY);
}

int Send_Test_Model_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_Test_Model_Reply......\r\n");
  return udp_send_cmd(addr, ip, port, COM_TEST_MODEL_REPLY, nullptr, 0);
}

int Send_Mac_Set_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                       const uint8_t mac[6]) {
  debug_printf("Send_Mac_Set_Reply......\r\n");
  return udp_send_cmd(addr, ip, port, COM_MAC_SET_REPLY, mac, 6);
}

void manage_reset() {
  {
    auto lock = call_state_lock();
    call_timer_destroy(test_model_timer);
  }
  int id = Reset_Destroy_alarm_timer_id.exchange(-1);
  if (id >= 0) Destroy_Timer(id);
  ALARM_DOOR_OPEN = 0;
  ALARM_COUNT_DESTROY = 0;
  DoorAlarm_Acked = 0;
  Reset_Destroy_alarm();
}
