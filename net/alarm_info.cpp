// The alarm family (5): the door-open and tamper reports and the acknowledgement that stops
// their repeats; the information family (6): the management centre's text message, kept in
// "message.txt".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "net/call_ops.h"
#include "net/manage.h"
#include "runtime/charset.h"
#include "runtime/convert.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"

std::atomic<uint16_t> ALARM_DOOR_OPEN{0};
std::atomic<uint16_t> ALARM_COUNT_DESTROY{0};
std::atomic<uint8_t> DoorAlarm_Acked{0};
std::atomic<uint8_t> TamperAlarm_Acked{0};
std::atomic<uint8_t> TamperAck_Pending{0};
std::atomic<int> Reset_Destroy_alarm_timer_id{-1};

namespace {

// COM_ALARM data: sequence (2), then the fixed marks 1 1 0, the type, 0.
int send_alarm(const uint8_t addr[6], const uint8_t ip[4], uint16_t port, uint16_t seq,
               uint8_t type) {
  uint8_t d[kAlarmLen] = {static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8),
                          1, 1, 0, type, 0};
  return udp_send_cmd(addr, ip, port, COM_ALARM, d, sizeof d);
}

}  // namespace

int Send_ALARM(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_ALARM......\r\n");
  return send_alarm(addr, ip, port, ALARM_DOOR_OPEN.load(), ALARM_TYPE_DOOR_OPEN);
}

int Send_Destroy_ALARM(const uint8_t addr[6], const uint8_t ip[4], uint16_t port) {
  debug_printf("Send_Destroy_ALARM......\r\n");
  return send_alarm(addr, ip, port, ALARM_COUNT_DESTROY.load(), ALARM_TYPE_TAMPER);
}

void Reset_Destroy_alarm() {
  TamperAlarm_Acked = 0;
  TamperAck_Pending = 0;
}

void Reset_DoorAlarm_Acked() { DoorAlarm_Acked = 0; }

int door_alarm_ack_clear_start() {
  const int id = Create_Timer(kDoorAckClearTicks, Reset_DoorAlarm_Acked, 1);
  if (id < 0) return -1;
  StartTimer(id);
  return id;
}

void Alarm_Common_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                       int) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  debug_printf("Alarm Common = %x...\n", cmd);
  if (cmd != COM_ALARM_REPLY) {
    debug_printf("unknow common\n");
    return;
  }
  int data_len = pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8;
  if (data_len < 2) {
    char ip[16];
    ip_to_str(src_ip, ip);
    syslog_printf("alarm reply from %s without its sequence number, dropped\r\n", ip);
    return;
  }
  uint16_t s = static_cast<uint16_t>(pack[HEAD_LEN] | pack[HEAD_LEN + 1] << 8);
  uint16_t door = ALARM_DOOR_OPEN.load();
  uint16_t tamper = ALARM_COUNT_DESTROY.load();
  debug_printf("count=%d        ALARM_DOOR_OPEN=%d\r\n", s, door);
  debug_printf("count=%d        ALARM_COUNT_DESTROY=%d\r\n", s, tamper);
  // The door-open sequence is compared first: with both sequences equal an acknowledgement
  // counts for the door only.
  if (s == door) {
    debug_printf("\xC3\xC5\xB4\xC5\xB1\xA8\xBE\xAF\xD2\xD1\xC8\xB7\xC8\xCF\r\n");
    debug_printf("count=%d        ALARM_DOOR_OPEN=%d", s, door);
    DoorAlarm_Acked = 1;
  } else if (s == tamper) {
    debug_printf("\xB7\xC0\xB2\xF0\xB1\xA8\xBE\xAF\xD2\xD1\xC8\xB7\xC8\xCF\r\n");
    debug_printf("count=%d        ALARM_COUNT_DESTROY=%d", s, tamper);
    TamperAlarm_Acked = 1;
    // A further acknowledgement while the timer runs does not prolong the hold.
    uint8_t idle = 0;
    if (TamperAck_Pending.compare_exchange_strong(idle, 1)) {
      int id = Create_Timer(kTamperAckTicks, Reset_Destroy_alarm, 1);
      Reset_Destroy_alarm_timer_id = id;
      if (id < 0) {
        // Without a timer the hold would never end: give it up at once.
        syslog_printf("tamper acknowledgement: no free timer\r\n");
        Reset_Destroy_alarm();
        return;
      }
      StartTimer(id);
      console_color(2, 1);
      debug_printf(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>Reset_Destroy_alarm_timer_id StartTimer: %d", id);
      console_color(0, 0);
    }
  } else {
    debug_printf("\xB1\xA8\xBE\xAF\xD0\xF2\xBA\xC5\xB2\xBB\xB7\xFB\r\n");
  }
}

// ---- information messages ---------------------------------------------------------------------

size_t ucs2_strlen_bytes(const uint8_t* text, size_t max) {
  size_t n = 0;
  while (n + 1 < max && (text[n] != 0 || text[n + 1] != 0)) n += 2;
  return n;
}

namespace {

// Cut a GB2312 text to at most max bytes without splitting a two-byte character.
size_t gb2312_cut(const char* text, size_t len, size_t max) {
  size_t n = 0;
  while (n < len) {
    size_t w = static_cast<uint8_t>(text[n]) >= 0x80 ? 2 : 1;
    if (n + w > max || n + w > len) break;
    n += w;
  }
  return n;
}

// The whole file is replaced: a temporary file in the same folder, synced, renamed over
// the old one, so a power loss leaves the old message or the new one. 0, or -errno.
int info_file_write(const char* text, size_t len) {
  std::string path = board_path(kInfoFile);
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  int rc = 0;
  size_t done = 0;
  while (done < len) {
    ssize_t w = ::write(fd, text + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      rc = w < 0 ? -errno : -EIO;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (rc == 0 && ::fsync(fd) != 0) rc = -errno;
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  if (rc == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) rc = -errno;
  if (rc != 0) ::unlink(tmp.c_str());
  board_sync();
  return rc;
}

}  // namespace

void InfosysDeal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t, int) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  uint8_t dest[6];
  std::memcpy(dest, pack + HEAD_OFF_DEST, 6);
  debug_printf("\r\nInfosysDeal Common = %x...\r\n", cmd);
  if (cmd != COM_INFO) {
    debug_printf("unknow common\n");
    return;
  }
  int data_len = pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8;
  const uint8_t* data = pack + HEAD_LEN;
  char ip[16];
  ip_to_str(src_ip, ip);
  if (data_len < kInfoIdOff + 4) {
    syslog_printf("info message from %s without its id, dropped\r\n", ip);
    return;
  }
  uint32_t id = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;

  // The text is looked at only when its first unit arrived whole, and never past the data.
  size_t text_len = 0;
  if (data_len > kInfoTextOff + 1)
    text_len = ucs2_strlen_bytes(data + kInfoTextOff, static_cast<size_t>(data_len - kInfoTextOff));
  char text[kInfoTextMax] = {};
  size_t out_len = 0;
  bool storable = true;
  if (text_len == 0) {
    debug_printf("error!!!!!!!!!\r\n");
  } else {
    // Two bytes of GB2312 at most per unit, plus the terminator. A letter GB2312 has no
    // place for (ł, ö, ñ, Arabic, ...) is left out: the rest of the message is kept.
    std::vector<char> wide(text_len + 2);
    size_t skipped = 0;
    int cv = code_convert_skipping("UCS-2BE", "gb2312",
                                   reinterpret_cast<const char*>(data + kInfoTextOff), text_len,
                                   2, wide.data(), wide.size(), &skipped);
    out_len = cv == 0 ? gb2312_cut(wide.data(), std::strlen(wide.data()), kInfoTextMax - 1) : 0;
    std::memcpy(text, wide.data(), out_len);
    if (out_len == 0) {
      // Nothing of it can be shown: the last message stays and the centre hears it failed.
      syslog_printf("info message %u from %s: no letter of it converts to GB2312, not stored\r\n",
                    id, ip);
      storable = false;
    } else if (skipped > 0) {
      syslog_printf("info message %u from %s: %zu letters not in GB2312 left out\r\n", id, ip,
                    skipped);
    }
  }
  int rc = storable ? info_file_write(text, out_len) : -1;
  if (storable && rc != 0) syslog_printf("open message.txt erro.\r");
  Send_Info_Reply(dest, src_ip, kUdpCmdPort, id, rc == 0 ? 1 : 0);

  const CALL_UI_OPS_T* ui = call_ui_ops();
  if (ui && ui->current_is_home && ui->current_is_home() && ui->win_send_msg)
    ui->win_send_msg(MSG_TIMEUP_30S, &kTimeupRebuildHome, 1);
}

int Send_Info_Reply(const uint8_t addr[6], const uint8_t ip[4], uint16_t port,
                    uint32_t message_id, uint8_t result) {
  debug_printf("Send_Info_Reply...\r\n");
  uint8_t d[kInfoReplyLen] = {static_cast<uint8_t>(message_id & 0xFF),
                              static_cast<uint8_t>(message_id >> 8 & 0xFF),
                              static_cast<uint8_t>(message_id >> 16 & 0xFF),
                              static_cast<uint8_t>(message_id >> 24), result};
  return udp_send_cmd(addr, ip, port, COM_INFO_REPLY, d, sizeof d);
}
