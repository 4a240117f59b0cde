// win_factroy_test: the factory test menu: ring tones, camera picture, display colours,
// talk-tone loop, keys, outputs, reboot and factory defaults; "0" sets the network up again.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "access/access_ops.h"
#include "access/card_table.h"
#include "board/board.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/factory_test.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/startup.h"
#include "runtime/system_state.h"
#include "runtime/win_msg.h"

namespace {

constexpr int kTitle = 12;
constexpr int kTextVideoWait = 200, kTextRebootAsk = 184, kTextRebooting = 185;
constexpr int kTextDefaultsAsk = 132, kTextDefaulting = 131;

void factory_action(const ICON_T* icon, ICON_ACTION_T* act);

// Eight icons in three rows (tops 10, 96 and 184). Each icon's id is the case that factory_click
// switches on, and every icon sends its actions through factory_action to the shared icon-screen
// handling.
const ICON_T kIcons[] = {
    {0, 10, 17, 141, 64, factory_action},  {1, 10, 168, 141, 64, factory_action},
    {2, 10, 321, 141, 64, factory_action}, {3, 96, 17, 141, 64, factory_action},
    {4, 96, 168, 141, 64, factory_action}, {5, 96, 321, 141, 64, factory_action},
    {6, 184, 17, 141, 64, factory_action}, {7, 184, 168, 141, 64, factory_action}};

// An idle answer posts MSG_TIMEUP_30S, so the window times out as it would on any idle. Only an OK
// reboots, and only after a notice box has been shown and the reboot logged.
void reboot_asked() {
  const int r = messagebox_run(kTitle, kTextRebootAsk, 0, MSGBOX_YES_NO);
  if (r == MSGBOX_IDLE) {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    return;
  }
  if (r != MSGBOX_OK) return;
  messagebox_run(kTitle, kTextRebooting, 20, MSGBOX_OK_ONLY);
  syslog_printf("system reboot\r\n");
  sys_reboot();
}

// Follows the same pattern as reboot_asked. Here an OK resets the files through
// factory_defaults_apply and then ends the process.
void defaults_asked() {
  const int r = messagebox_run(kTitle, kTextDefaultsAsk, 0, MSGBOX_YES_NO);
  if (r == MSGBOX_IDLE) {
    win_send_msg(MSG_TIMEUP_30S, nullptr, 0);
    return;
  }
  if (r != MSGBOX_OK) return;
  messagebox_run(kTitle, kTextDefaulting, 5, MSGBOX_OK_ONLY);
  factory_defaults_apply();
  // An orderly end: the launcher starts the station again on its default settings.
  board_sync();
  system_exit(0);
}

// Cases 0 to 5 open a test window; the camera case shows a wait box first. Cases 6 and 7 ask
// before acting, and any other id does nothing.
void factory_click(int id) {
  switch (id) {
    case 0: inst_open("win_ringtone_test"); break;
    case 1:
      messagebox_run(kTitle, kTextVideoWait, 8, MSGBOX_NO_BUTTON);
      inst_open("win_video_testing");
      break;
    case 2: inst_open("win_display_testing"); break;
    case 3: inst_open("win_talktone_testing"); break;
    case 4: inst_open("win_key_test"); break;
    case 5: inst_open("win_output_test"); break;
    case 6: reboot_asked(); break;
    case 7: defaults_asked(); break;
    default: break;
  }
}

// g_st keeps the screen's state between calls. kScreen is passed to every icon_screen_* call in
// this file, so its fields decide the background, focus picture, parent, back window and caching.
ICON_SCREEN_STATE_T g_st;
const ICON_SCREEN_T kScreen = {
    .name = kFactoryMenu, .background = "./Resources/img/factory_test.bin",
    .focus_picture = "./Resources/img/2.ppng", .icons = kIcons, .icon_count = 8,
    .parent = "win_config_settings", .back = "win_config_settings", .keep = ICON_SCREEN_CACHED,
    .focus_under_captions = false, .reload_background = true, .layout_file = true,
    .saves = false, .log_actions = true, .st = &g_st, .add_state = nullptr,
    .click = factory_click, .on_return = nullptr};

// Declared ahead of kIcons because the icon table needs this pointer before kScreen exists.
void factory_action(const ICON_T* icon, ICON_ACTION_T* act) {
  icon_screen_action(&kScreen, icon, act);
}

int factory_on_create(const WINDOW_T* previous) { return icon_screen_create(&kScreen, previous); }

// Key "0" is handled here before the icon screen sees it. Every other message, including "9" after
// its print, goes on to icon_screen_run.
int factory_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    switch (menugui_key(message)) {
      case '0': {
        // Down, then up again as a whole (address, netmask, link, default route): taking the
        // link down drops the default route, which a bare "up" never restores.
        std::array<uint8_t, 4> ip;
        {
          auto lk = localcfg_lock();
          ip = LocalCfg.IP_Addr;
        }
        char dotted[16];
        std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        board_net_down("eth0");
        board_sync();
        board_sync();
        set_local_net("eth0", dotted, "255.0.0.0", "10.0.0.100");
        board_sync();
        board_sync();
        // Returning here means the "0" key never reaches icon_screen_run.
        inst_open(kScreen.back);
        return 0;
      }
      case '9': std::printf("按键9被按下\r\n"); break;
      default: break;
    }
  }
  return icon_screen_run(&kScreen, message);
}

const WINDOW_T* factory_on_destroy() { return icon_screen_destroy(&kScreen); }

// Errors are logged, not thrown. A path that is already absent does not set ec, so it goes
// unlogged.
void remove_if_there(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) syslog_printf("factory defaults: %s not removed (%s)\r\n", path.c_str(), ec.message().c_str());
}

}  // namespace

const WINDOW_T win_factroy_test = {kFactoryMenu, factory_on_create, factory_on_run,
                                   factory_on_destroy};

// Removes the customised pictures and message, then resets the config file. The remaining steps
// run only while startup_window_flag is 1: deleting cards and telling the centre, restoring the
// short codes, and emptying the directory list.
void factory_defaults_apply() {
  for (const char* f : {"./Resources/Customization/new_background.jpg",
                        "./Resources/Customization/new_background.bin",
                        "./Resources/Customization/new_logo.ppng",
                        "./Resources/Customization/message.txt"})
    remove_if_there(f);
  Rest_CfgFile();
  syslog_printf("system set to default\r\n");
  if (Local.startup_window_flag.load() != 1) return;
  if (delete_all_card() != 0) {
    // The cards are still stored: the centre must not drop its copy of them.
    syslog_printf("factory defaults: cards not deleted\r\n");
  } else if (const ACCESS_OPS_T* ops = access_ops(); ops && ops->Send_DeleteAllCard) {
    const uint8_t centre[6] = {0x11, 0, 0, 0, 0, 0};
    const uint8_t ip[4] = {10, 0, 0, 1};
    ops->Send_DeleteAllCard(centre, ip, 8300, 2);
    ops->Send_DeleteAllCard(centre, ip, 8300, 1);
  }
  // The short-code list goes back to its shipped backup, copied through a temporary file in
  // the same folder and renamed over the list, so that a power cut leaves one whole file.
  namespace fs = std::filesystem;
  const std::string dir = board_path("/mnt/nand1-2/working/Resources/database/");
  const fs::path db = dir + "short_addr.db", bak = dir + "short_addr_bak.db", tmp = dir + "short_addr.db.tmp";
  std::error_code ec;
  // overwrite_existing lets a temporary left by an interrupted earlier run be replaced.
  fs::copy_file(bak, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    // The fsync flushes the copy before the rename makes it the list. If the open fails, the
    // rename still goes ahead without the flush.
    if (int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    fs::rename(tmp, db, ec);
  }
  // A failed copy or rename leaves db as it was. The temporary is then removed, and this removal
  // reuses ec.
  if (ec) {
    syslog_printf("factory defaults: short codes not restored (%s)\r\n", ec.message().c_str());
    fs::remove(tmp, ec);
  }
  board_sync();
  // The directory list starts empty.
  const fs::path cornet = dir + "cornet.txt";
  // Opening with "w" truncates the file to empty, or creates it if absent. A failed open is
  // ignored.
  if (FILE* f = std::fopen(cornet.c_str(), "w")) std::fclose(f);
  board_sync();
}
