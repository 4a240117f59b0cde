// The receiving side of family 0x20: start and end notices other parties direct at the
// station, the answers to the station's own uploads, and what an end notice sets off.
//
// The notices that change the station (an update, a logo, a background, the short-code
// list) come only from the management centre. An update carries no signature or checksum on
// the wire, so the station checks what it can: the centre sent it, its end notice follows a
// start notice with the same file id from the same sender, and the package in the update
// folder holds nothing but plain files and folders where the update table expects them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "access/shortcode.h"
#include "board/board.h"
#include "net/file_transfer.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/timer.h"
#include "runtime/win_msg.h"

namespace ft_detail {
void start_answer(const uint8_t src_ip[4]);
void end_answer(const uint8_t src_ip[4], const uint8_t* data);
void reset_sender();
}  // namespace ft_detail

std::atomic<uint32_t> shortcode_import_posted{1};

namespace {

constexpr uint8_t kFamily = 0x20;
constexpr int kBoxTitle = 12;
constexpr int kBoxUpdate = 186;
constexpr uint32_t kUpdateBoxTicks = 6000;
constexpr uint32_t kListBoxTicks = 400;
constexpr int kBoxStyle = 6;
constexpr const char* kNewBackgroundJpg = "./Resources/Customization/new_background.jpg";
constexpr const char* kNewBackgroundBin = "./Resources/Customization/new_background.bin";
// The update marker beside the update folders, from the working folder.
constexpr const char* kUpdateMarker = "../update/update_ing";

std::atomic<const FILE_TRANSFER_HOOKS_T*> g_hooks{nullptr};

// The update whose start notice was taken: its end notice must name the same file id and
// come from the same sender.
struct UPDATE_START_T {
  bool valid = false;
  int64_t tick = 0;  // when the start notice was taken
  uint32_t file_id = 0;
  uint8_t ip[4] = {};
  uint8_t addr[6] = {};
};
std::mutex g_update_mutex;
UPDATE_START_T g_update_start;

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool genuine(const uint8_t addr[6], const uint8_t ip[4]) {
  uint8_t expect[4];
  if (AddrToIP(addr, expect) == 1 && std::memcmp(expect, ip, 4) == 0) return true;
  auto cfg = localcfg_lock();
  return addr[0] == DEV_MANAGE && std::memcmp(ip, LocalCfg.Manage_IP.data(), 4) == 0;
}

bool from_centre(const uint8_t addr[6], const uint8_t ip[4]) {
  return addr[0] == DEV_MANAGE && genuine(addr, ip);
}

// Types that change what the station installs or shows.
bool centre_only(uint8_t res_type) {
  return res_type == RES_UPDATE || res_type == RES_LOGO || res_type == RES_BACKGROUND ||
         res_type == RES_BACKGROUND2 || res_type == SHORT_CODE_LIST;
}

void refuse(const char* what, uint8_t res_type, const uint8_t ip[4]) {
  char text[16];
  ip_to_str(ip, text);
  syslog_printf("%s of type %d from %s refused: only the management centre sends it\r\n", what,
                res_type, text);
}

void popup(int text, int ticks) {
  StartupHooks h = startup_hooks();
  if (h.messagebox_popup) h.messagebox_popup(kBoxTitle, text, ticks, kBoxStyle);
}

struct NOTICE {
  const uint8_t* src;
  const uint8_t* src_ip;
  const uint8_t* data;
  int data_len;
};

void start_notice(const NOTICE& n) {
  if (n.data_len < 5) {
    debug_printf("file stream start of %d data bytes dropped\n", n.data_len);
    return;
  }
  uint8_t res_type = n.data[0];
  uint32_t id = get_u32(n.data + 1);
  if (centre_only(res_type) && !from_centre(n.src, n.src_ip)) {
    refuse("file stream start", res_type, n.src_ip);
    return;
  }
  debug_printf("file_id = %x\n res_type = %d\n", id, res_type);
  Send_File_Stream_Start_Answer(n.src, n.src_ip, kUdpCmdPort, res_type, n.data + 1);
  if (res_type == RES_UPDATE) {
    {
      std::lock_guard<std::mutex> l(g_update_mutex);
      g_update_start.valid = true;
      g_update_start.tick = timer_tick_count();
      g_update_start.file_id = id;
      std::memcpy(g_update_start.ip, n.src_ip, 4);
      std::memcpy(g_update_start.addr, n.src, 6);
    }
    popup(kBoxUpdate, kUpdateBoxTicks);
  } else if (res_type == SHORT_CODE_LIST) {
    debug_printf("SHORT_CODE_LIST transfer start.\r");
    shortcode_import_posted = 0;
    popup(kBoxUpdate, kListBoxTicks);
  }
}

// The end notice of an update: taken only after its own start notice, with a sound package.
bool update_accepted(const NOTICE& n, uint32_t id) {
  {
    std::lock_guard<std::mutex> l(g_update_mutex);
    bool same = g_update_start.valid && g_update_start.file_id == id &&
                std::memcmp(g_update_start.ip, n.src_ip, 4) == 0 &&
                std::memcmp(g_update_start.addr, n.src, 6) == 0;
    if (!same) {
      syslog_printf("update end %x without its start notice, refused\r\n", id);
      return false;
    }
    // A start notice holds only as long as the station shows that an update is under way:
    // an end notice long after it belongs to no transfer the installer saw start.
    if (timer_tick_count() - g_update_start.tick > kUpdateBoxTicks) {
      g_update_start.valid = false;
      syslog_printf("update end %x: its start notice has expired, refused\r\n", id);
      return false;
    }
    g_update_start.valid = false;
  }
  if (update_package_check() != 0) {
    syslog_printf("update %x: the package is not sound, nothing installed\r\n", id);
    return false;
  }
  return true;
}

void end_update(const NOTICE& n, uint32_t id) {
  if (!update_accepted(n, id)) {
    Send_File_Stream_End_Answer(n.src, n.src_ip, kUdpCmdPort, RES_UPDATE, n.data + 1, 0);
    return;
  }
  Send_File_Stream_End_Answer(n.src, n.src_ip, kUdpCmdPort, RES_UPDATE, n.data + 1, 1);
  const uint8_t one = 0x01;
  int rc = Write_BinaryFile(kUpdateMarker, &one, 1, "wb");
  if (rc != 0) syslog_printf("update: marker not written (%d)\r\n", rc);
  update_install();
  sys_reboot();
}

void end_background() {
  const FILE_TRANSFER_HOOKS_T* h = g_hooks.load();
  if (std::filesystem::exists(board_path(kNewBackgroundJpg))) {
    int rc = -1;
    if (h && h->Jpeg_Decompress_File)
      rc = h->Jpeg_Decompress_File(kNewBackgroundJpg, kNewBackgroundBin, 480, 272);
    if (rc != 0) {
      debug_printf("decompress failed.\r");
      return;
    }
  }
  board_sync();
  const uint8_t msg[2] = {BG2UI_NEW_BACKGROUND, 2};
  win_send_msg(MSG_BG2UI, msg, sizeof msg);
}

void end_shortcode_list(const NOTICE& n, uint32_t id) {
  const FILE_TRANSFER_HOOKS_T* h = g_hooks.load();
  if (!std::filesystem::exists(board_path(kShortAddrDb)) && h && h->shortcode_db_restore)
    h->shortcode_db_restore();
  debug_printf("SHORT_CODE_LIST stransfer end.\r");
  uint32_t expected = 0;
  // One import per start notice, however often the end notice is repeated.
  if (!shortcode_import_posted.compare_exchange_strong(expected, 1)) return;
  SHORTCODE_MSG_T req{};
  req.cmd = SHORTCODE_LIST_IMPORT;
  req.len = kShortcodeMsgLen;
  req.code = static_cast<int32_t>(id);
  std::memcpy(req.addr, n.src, 6);
  std::memcpy(req.ip, n.src_ip, 4);
  req.port = kUdpCmdPort;
  if (h && h->shortcode_send_msg)
    h->shortcode_send_msg(1, &req);
  else
    syslog_printf("short-code list arrived: no short-code worker to import it\r\n");
}

void end_notice(const NOTICE& n) {
  if (n.data_len < 5) {
    debug_printf("file stream end of %d data bytes dropped\n", n.data_len);
    return;
  }
  uint8_t res_type = n.data[0];
  uint32_t id = get_u32(n.data + 1);
  if (centre_only(res_type) && !from_centre(n.src, n.src_ip)) {
    refuse("file stream end", res_type, n.src_ip);
    return;
  }
  std::printf("res_type is ---->%d\r\n", res_type);
  if (res_type == RES_UPDATE) {
    end_update(n, id);
    return;
  }
  Send_File_Stream_End_Answer(n.src, n.src_ip, kUdpCmdPort, res_type, n.data + 1, 1);
  switch (res_type) {
    case RES_LOGO: {
      board_sync();
      const uint8_t msg[2] = {BG2UI_NEW_LOGO, 2};
      win_send_msg(MSG_BG2UI, msg, sizeof msg);
      break;
    }
    case RES_BACKGROUND:
    case RES_BACKGROUND2: end_background(); break;
    case SHORT_CODE_LIST: end_shortcode_list(n, id); break;
    default: break;
  }
}

}  // namespace

void file_transfer_set_hooks(const FILE_TRANSFER_HOOKS_T* hooks) { g_hooks = hooks; }
const FILE_TRANSFER_HOOKS_T* file_transfer_hooks() { return g_hooks.load(); }

void File_Transfer_Deal(const uint8_t* pack, const uint8_t src_ip[4], const uint8_t*, uint16_t,
                        int) {
  uint16_t cmd = udp_cmd(pack[HEAD_OFF_FAMILY], pack[HEAD_OFF_CODE]);
  debug_printf("File_Transfer_Deal...%x\n", cmd);
  NOTICE n{pack + HEAD_OFF_SRC, src_ip, pack + HEAD_LEN,
           pack[HEAD_OFF_LEN] | pack[HEAD_OFF_LEN + 1] << 8};
  switch (cmd) {
    case COM_FILE_STREAM_START: start_notice(n); break;
    case COM_FILE_STREAM_END: end_notice(n); break;
    case COM_FILE_STREAM_START_REPLY:
      if (n.data_len >= 5) ft_detail::start_answer(src_ip);
      break;
    case COM_FILE_STREAM_END_REPLY:
      if (n.data_len >= 5) ft_detail::end_answer(src_ip, n.data);
      break;
    default: break;
  }
}

int file_transfer_policy(const _ComonDataHead* h, const uint8_t src_ip[4]) {
  if (genuine(h->src_addr, src_ip)) return 0;
  char text[16];
  ip_to_str(src_ip, text);
  syslog_printf("command %x from %s (kind %02x) refused: not a sender of it\r\n",
                udp_cmd(h->family, h->code), text, h->src_addr[0]);
  return -1;
}

int file_transfer_register() {
  udp_set_file_ack_handler(File_Stream_Ack_Deal);
  return udp_family_register(kFamily, file_transfer_policy, File_Transfer_Deal);
}

void file_transfer_unregister() {
  udp_set_file_ack_handler(nullptr);
  udp_family_unregister(kFamily);
}

void file_transfer_reset() {
  ft_detail::reset_sender();
  shortcode_import_posted = 1;
  std::lock_guard<std::mutex> l(g_update_mutex);
  g_update_start = UPDATE_START_T{};
}
