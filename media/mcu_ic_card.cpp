// The MCU's IC-card modes, its one-argument command 22 and the tamper report to the indoor
// units of the station's own unit.
#include <cstring>

#include "board/board.h"
#include "media/mcu_link.h"
#include "runtime/local_config.h"
#include "runtime/log.h"

namespace {

// One frame {1, code} in one write, whether the device is open or not.
void write_mode(uint8_t code) {
  const uint8_t frame[2] = {1, code};
  (void)board_write(mcu_fd(), frame, sizeof frame);
}

}  // namespace

void ic_card_read_mode() {
  debug_printf("ic_card_read mode ..\r\n");
  write_mode(MCU_CMD_IC_READ);
}

void ic_card_write_mode() {
  debug_printf("ic_card_write mode..\r\n");
  write_mode(MCU_CMD_IC_WRITE);
}

void ic_card_recovery_mode() {
  debug_printf("ic_card_recovery mode..\r\n");
  write_mode(MCU_CMD_IC_RECOVERY);
}

void mcu_send_cmd22(uint8_t x) {
  const int fd = mcu_fd();
  if (fd < 0) return;
  const uint8_t frame[3] = {2, MCU_CMD_ARG22, x};
  (void)board_write(fd, frame, sizeof frame);
}

void tamper_alarm_to_unit() {
  uint8_t kind;
  uint8_t self[6];
  {
    auto cfg = localcfg_lock();
    kind = LocalCfg.device_tpye;
    std::memcpy(self, LocalCfg.Self_Addr.data(), 6);
  }
  uint8_t dest[6] = {'a', 0, 0, 0xFF, 0xFF, 0xFF};
  if (kind == '2') {
    dest[1] = self[1];
    dest[2] = self[2];
  } else if (kind != 0x13) {
    return;
  }
  const MCU_HOOKS_T h = mcu_hooks();
  if (!h.Send_Destroy_ALARM) return;
  const uint8_t everyone[4] = {255, 255, 255, 255};
  h.Send_Destroy_ALARM(dest, everyone, 8300);
}
