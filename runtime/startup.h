// What the start-up of the main program offers every folder: the network set-up of "eth0",
// the software-update markers, the delayed reboot or exit after a fatal condition, and the
// two service threads of the runtime (timer and uptime export).
//
// The start-up sequence itself (system_init, the thread table) sits above every folder, in
// the main program's folder vorn/, since it starts them all.
#pragma once

#include <cstdint>

// What these functions need from the folders above the runtime. Filled once at start-up by
// the start-up sequence; an empty slot is skipped (a missing MAC read counts as failed).
struct StartupHooks {
  // Message boxes: one run modally on the calling thread (result 0 OK or time-out, -1
  // cancel, -2 idle close); one posted to the window manager with no next window; one posted
  // in the one-button style that returns to the idle window when it closes.
  int (*messagebox_run)(int title_id, int text_id, int ticks, int style);
  void (*messagebox_popup)(int title_id, int text_id, int ticks, int style);
  void (*messagebox_popup_info_home)(int title_id, int text_id, int ticks);
  // MCU link: the MAC stored in the MCU. 0 with the MAC; -1 no answer or no device; -2 the
  // MCU holds FF:FF:FF:FF:FF:FF.
  int (*mcu_read_mac)(uint8_t mac[6]);
  // MCU link: stores a new MAC in the MCU (the test model's MAC set). 0, or -1.
  int (*mcu_write_mac)(const uint8_t mac[6]);
  // Interface helpers: the hardware address of an interface (0 or -1), and one gratuitous
  // ARP request announcing sender/MAC on the interface (0, or -1 without a packet socket).
  int (*set_mac_addr)(const char* ifname, const uint8_t mac[6]);
  int (*Arp_Send_Probe)(const uint8_t target_ip[4], const uint8_t sender_ip[4],
                        const uint8_t mac[6], const char* ifname);
};
void startup_set_hooks(const StartupHooks& hooks);
StartupHooks startup_hooks();

// The station's MAC: from the MCU into LocalCfg Mac_Addr, else the default MAC
// (Get_DefaultMac); then set on "eth0". When setting fails: message box text 157 under title
// 11 for 20 ticks, then the idle window.
void set_local_mac();

// Configures the interface (down; address and netmask; default route through gateway; up)
// through the board, ignoring the results, then announces the configured IPv4 address with
// the configured MAC by one ARP probe on "eth0".
void set_local_net(const char* ifname, const char* address, const char* netmask,
                   const char* gateway);

// Software-update markers at start-up. "/mnt/nand1-2/update/update_kernel": box 186 (title
// 12, 30 ticks, style 6) run modally, the marker removed, reboot. Otherwise
// "/mnt/nand1-2/update/update_ok": box 187 the same way, the marker removed, sync, go on.
// A marker that cannot be removed is logged and start-up goes on without the reboot, so a
// stuck marker never turns into a reboot loop.
void check_update_flag();

// Tests: how a marker is removed (0, or a negative error number); nullptr restores the
// recursive removal.
void check_update_set_remove_fn(int (*remove_fn)(const char* path));

// Fatal conditions during operation: box 198 under title 12 (style 6, no time-out of its
// own), then after 50 ticks kind 1 reboots (file-system fault) and kind 2 ends the program
// with status 1 (device fault); the launcher starts it again. Other kinds only show the box.
void system_quit(int kind);
constexpr int kSystemQuitReboot = 1;
constexpr int kSystemQuitExit = 2;
constexpr uint32_t kSystemQuitDelayTicks = 50;

// The two timer callbacks of system_quit.
void system_quit_reboot();
void system_quit_exit();

// Service thread of the timer pool: prints "Timer Thread run ...\n", registers "timer" and
// runs the timer message loop (until Timer_Shutdown in tests; for ever in the station).
void* TimerThread_Fun(void*);

// Service thread of the uptime export for the board's web server.
void* thread_id_boa_server(void*);
