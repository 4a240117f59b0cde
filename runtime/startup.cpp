// Network set-up of "eth0", software-update markers, delayed reboot or exit, and the timer
// and uptime service threads.
#include "runtime/startup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/system_state.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"
#include "runtime/uptime.h"

namespace {

std::mutex g_hooks_mutex;
StartupHooks g_hooks{};

// Text ids and styles of the start-up boxes.
constexpr int kTitleNotice = 12;
constexpr int kTitleError = 11;
constexpr int kTextMacFailed = 157;
constexpr int kTextKernelUpdate = 186;
constexpr int kTextUpdateDone = 187;
constexpr int kTextSystemError = 198;
constexpr int kStyleNoButton = 6;
constexpr int kUpdateBoxTicks = 30;
constexpr int kMacBoxTicks = 20;

// "rm -rf": removes the marker whatever it is (file, folder); a missing one is no error.
int remove_recursive(const char* path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec ? -ec.value() : 0;
}

std::atomic<int (*)(const char*)> g_remove{remove_recursive};

int run_box(int title_id, int text_id, int ticks, int style) {
  const StartupHooks h = startup_hooks();
  return h.messagebox_run ? h.messagebox_run(title_id, text_id, ticks, style) : 0;
}

// Removes a marker; logs and returns false when it stays.
bool remove_marker(const std::string& path, const char* name) {
  const int rc = g_remove.load()(path.c_str());
  std::error_code ec;
  if (rc == 0 && !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  syslog_printf("<note>update marker %s cannot be removed (%s)...going on without it\r\n", name,
                std::strerror(rc < 0 ? -rc : EEXIST));
  return false;
}

}  // namespace

void startup_set_hooks(const StartupHooks& hooks) {
  std::lock_guard lk(g_hooks_mutex);
  g_hooks = hooks;
}

StartupHooks startup_hooks() {
  std::lock_guard lk(g_hooks_mutex);
  return g_hooks;
}

void set_local_mac() {
  const StartupHooks h = startup_hooks();
  uint8_t mac[6] = {};
  const int rc = h.mcu_read_mac ? h.mcu_read_mac(mac) : -1;
  if (rc != 0) Get_DefaultMac(mac);
  {
    auto lk = localcfg_lock();
    std::memcpy(LocalCfg.Mac_Addr.data(), mac, sizeof mac);
  }
  if (h.set_mac_addr && h.set_mac_addr("eth0", mac) != 0 && h.messagebox_popup_info_home)
    h.messagebox_popup_info_home(kTitleError, kTextMacFailed, kMacBoxTicks);
}

void set_local_net(const char* ifname, const char* address, const char* netmask,
                   const char* gateway) {
  // As on the board, where these were shell commands whose results nobody read.
  (void)board_net_configure(ifname, address, netmask, gateway);
  const StartupHooks h = startup_hooks();
  if (!h.Arp_Send_Probe) return;
  uint8_t ip[4];
  uint8_t mac[6];
  {
    auto lk = localcfg_lock();
    std::memcpy(ip, LocalCfg.IP_Addr.data(), sizeof ip);
    std::memcpy(mac, LocalCfg.Mac_Addr.data(), sizeof mac);
  }
  h.Arp_Send_Probe(ip, ip, mac, "eth0");
}

void check_update_flag() {
  const std::string kernel = board_path("/mnt/nand1-2/update/update_kernel");
  const std::string ok = board_path("/mnt/nand1-2/update/update_ok");
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(kernel, ec))) {
    syslog_printf(">update_kernel found...\r\n");
    run_box(kTitleNotice, kTextKernelUpdate, kUpdateBoxTicks, kStyleNoButton);
    // Rebooting with the marker still there would find it again at the next start, and
    // again after that: the station would never come up.
    if (!remove_marker(kernel, "update_kernel")) return;
    sys_reboot();
    return;
  }
  if (std::filesystem::exists(std::filesystem::symlink_status(ok, ec))) {
    syslog_printf(">update_ok found...\r\n");
    run_box(kTitleNotice, kTextUpdateDone, kUpdateBoxTicks, kStyleNoButton);
    remove_marker(ok, "update_ok");
    board_sync();
  }
}

void check_update_set_remove_fn(int (*remove_fn)(const char* path)) {
  g_remove.store(remove_fn ? remove_fn : remove_recursive);
}

void system_quit(int kind) {
  const StartupHooks h = startup_hooks();
  if (h.messagebox_popup) h.messagebox_popup(kTitleNotice, kTextSystemError, 0, kStyleNoButton);
  TIMER_CALLBACK action = nullptr;
  if (kind == kSystemQuitReboot)
    action = system_quit_reboot;
  else if (kind == kSystemQuitExit)
    action = system_quit_exit;
  if (action == nullptr) return;
  const int id = Create_Timer(kSystemQuitDelayTicks, action, 1);
  if (id < 0 || StartTimer(id) != 0) {
    // No timer left to wait with: a station with a fatal fault must not go on as if nothing
    // happened, so the box is skipped over and the action taken now.
    syslog_printf("<note>system_quit: no timer for the delay\r\n");
    action();
  }
}

void system_quit_reboot() {
  syslog_printf(">reboot in 1sec because of fs error\r\n");
  sys_reboot();
}

void system_quit_exit() {
  syslog_printf(">exit in 1sec because of some error\r\n");
  board_sync();
  system_exit(1);
}

void* TimerThread_Fun(void*) {
  debug_printf("Timer Thread run ...\n");
  thread_info_add_self("timer");
  Timer_Msg_Loop();
  return nullptr;
}

void* thread_id_boa_server(void*) {
  // The web server's uptime block is served under this name in the thread list.
  thread_info_add_self("ProductConfig_recv");
  debug_printf("boa_server_fun  Thread run ...\n");
  Uptime_Shm_Server();
  return nullptr;
}
