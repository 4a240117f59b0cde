// The start-up sequence of the main program.
//
// Strictly in this order, with the watchdog kicked between steps and the progress bar and
// status marks drawn over the boot picture by the main thread, which owns the screen until
// the window manager takes over at SYS_READY.
#include "vorn/system_init.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card_table.h"
#include "access/resident.h"
#include "access/door_card.h"
#include "board/board.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/card_console.h"
#include "menugui/console_openers.h"
#include "menugui/win_test_xml.h"
#include "media/audio_player.h"
#include "media/fm1188_debug.h"
#include "media/gpio_ctrl.h"
#include "media/keypad.h"
#include "media/mcu_link.h"
#include "net/door_cmd.h"
#include "access/shortcode.h"
#include "net/prodtest.h"
#include "net/test_mode.h"
#include "net/file_transfer.h"
#include "net/manage.h"
#include "net/talkback.h"
#include "net/talkback_msg.h"
#include "net/udp.h"
#include "runtime/console.h"
#include "runtime/destructor.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/startup.h"
#include "media/video_client.h"
#include "runtime/system_state.h"
#include "runtime/systime.h"
#include "runtime/thread_info.h"
#include "runtime/timer.h"
#include "runtime/watchdog.h"
#include "runtime/win_msg.h"

namespace {

// Status marks: 26x26 pictures in the column at 393, one row per stage.
constexpr int kMarkSize = 26;
constexpr int kMarkCol = 393;
constexpr const char* kMarkOk = "./Resources/img/green_yes.ppng";
constexpr const char* kMarkFailed = "./Resources/img/red_no.ppng";
constexpr const char* kBootPicture = "./Resources/img/wait.bin";

// Timers started at the end of start-up, in ticks of 100 ms.
constexpr uint32_t kSpkVolumeInterval = 10;
constexpr uint32_t kSpkVolumeRuns = 3;
constexpr uint32_t kLockerInterval = 1;
constexpr uint32_t kVpostRefreshInterval = 36000;  // one hour

FORM_T* g_boot_form = nullptr;  // main thread only, steps 7 to 21

void kick() { watchdog_feed(); }
void progress(int percent) { lcd_draw_progress(0, percent); }

void redraw() {
  if (g_boot_form) g_boot_form->show(g_boot_form);
}

// A mark that cannot be created (picture missing, no memory) is left out.
PICTUREBOX_T* mark(int row, const char* picture = kMarkOk, bool visible = true) {
  if (!g_boot_form) return nullptr;
  PICTUREBOX_T* box = picturebox_new(picture, kMarkSize, kMarkSize);
  if (!box) return nullptr;
  box->row = row;
  box->col = kMarkCol;
  box->visible = visible ? 1 : 0;
  if (g_boot_form->add_res(g_boot_form, box) != 0) {
    picturebox_delete(box);
    return nullptr;
  }
  return box;
}

void create_event_thread(void* (*entry)(void*), const char* fail_text) {
  pthread_t id;
  const int rc = startup_thread_create(&id, entry);
  if (rc == 0) return;
  syslog_printf(fail_text, std::strerror(rc));
  kick();
  system_exit(1);
}

void start_timer(uint32_t interval, TIMER_CALLBACK callback, uint32_t runs) {
  const int id = Create_Timer(interval, callback, runs);
  if (id >= 0 && StartTimer(id) == 0) return;
  if (id >= 0) Destroy_Timer(id);
  // The pool is sized for the start-up timers; a station that finds it full says so.
  syslog_printf("start-up: no free timer, a periodic job of %u ticks does not run\r\n",
                interval);
}

}  // namespace

int boot_form_paint(FORM_T* form) {
  // The boot form holds only its picture and the marks: the form's own paint (background,
  // then its widgets by type) without the refresh, which the progress bar that follows
  // every redraw does.
  return form_paint(form);
}

void start_event_threads() {
  win_tick_count = 0;
  kick();
  gpio_ctrl_init();
  form_xml_load();
  create_event_thread(win_main, "[event]@win_main failed,reason:%s\r\n");
  create_event_thread(udp_server, "[event]@udp_server failed,reason:%s\r\n");
  create_event_thread(thread_card_reader,
                      "[event]@thread_card_reader failed,reason:%s\r\n");
  create_event_thread(thread_keypad, "[event]@thread_keypad failed,reason:%s\r\n");
}

void system_init() {
  // 1.
  system_state_clear();
  Local.Door_Closed = 0;
  Local.Exit_Button = 0;
  Local.Relay_State = 0;
  Local.Keypad_Light = 0;
  Local.Camera_Light = 0;

  // 2.
  arm_watchdog_init();
  system_state.watchdog = 1;
  kick();

  // 3.
  log_init();
  hw_lcm_init();
  bsp_vpost_init();
  system_state.display = 1;
  kick();
  progress(5);

  // 4. The check remounts the partition itself when it can; a failure has said why.
  if (Check_ReadOnly_Fs() != 0) {
    kick();
    system_exit(1);
  }
  syslog_printf(">filesystem is OK\r\n");
  system_state.filesystem = 1;
  kick();
  progress(10);

  // 5.
  mem_list_init();
  load_fonts();
  console_init();
  test_xml_console_bind();  // the settings menu's commands and test-window openers
  card_console_bind();      // the card windows' openers
  console_openers_bind();   // the settings-window openers
  kick();

  // 6.
  thread_list_init();
  destructor_list_init();

  // 7. The boot form is built in language 0: the configuration is not loaded yet.
  {
    auto lk = localcfg_lock();
    LocalCfg.Language = 0;
  }
  g_boot_form = form_new(kBootPicture);
  if (g_boot_form)
    g_boot_form->show = boot_form_paint;
  else
    syslog_printf("<note>boot form %s cannot be made\r\n", kBootPicture);
  mark(58);
  mark(86);
  redraw();
  progress(15);

  // 8.
  local_config_init();
  video_init();
  system_state.config = 1;
  kick();
  mark(116);
  redraw();
  progress(20);
  kick();

  // 9.
  start_event_threads();
  mark(202);
  redraw();
  progress(30);

  // 10. The netmask and gateway are fixed on the building network, whatever the record's
  // NetMask and GateWay fields say.
  PICTUREBOX_T* net_mark = mark(231, kMarkOk, false);
  set_local_mac();
  char ip[16];
  {
    auto lk = localcfg_lock();
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", LocalCfg.IP_Addr[0], LocalCfg.IP_Addr[1],
                  LocalCfg.IP_Addr[2], LocalCfg.IP_Addr[3]);
  }
  set_local_net("eth0", ip, "255.0.0.0", "10.0.0.100");
  if (net_mark) net_mark->visible = 1;

  // 11.
  Timer_Init();
  mark(174);
  redraw();
  progress(40);

  // 12. A voice processor that did not come up is shown red; start-up goes on.
  UDP_Init();
  resident_udp_init();  // the port only: nothing starts the directory's threads
  kick();
  fm1188_debug_init();
  Audio_Init();
  mark(146, system_state.fm1188.load() == 1 ? kMarkOk : kMarkFailed);
  redraw();
  progress(50);
  kick();

  // 13.
  Thread_Init();
  progress(60);

  // 14.
  TimerTab_Init();
  manage_family_register();
  door_family_register();
  file_transfer_register();
  redraw();
  progress(70);

  // 15.
  set_default_time();
  redraw();
  progress(75);

  // 16.
  time_sync_request();
  file_transfer_list_init();
  redraw();
  progress(80);

  // 17. Gives the service threads and the MCU a moment before talking to the MCU.
  ::sleep(1);
  redraw();
  progress(85);

  // 18.
  mcu_query_version();
  debug_printf("90\n");
  progress(90);
  mcu_set_edition();

  // 19.
  debug_printf("1.SYS_READY = %d\n", 1);
  start_timer(kSpkVolumeInterval, mcu_spk_volume_timer_cb, kSpkVolumeRuns);
  start_timer(kLockerInterval, locker_tick, 0);
  start_timer(kVpostRefreshInterval, vpost_refresher, 0);
  debug_printf("95\n");
  redraw();
  progress(95);

  // 20.
  check_update_flag();
  update_partial_report();
  shortcode_db_check();
  debug_printf("100\n");
  redraw();
  progress(100);

  // 21.
  form_delete(g_boot_form);
  g_boot_form = nullptr;
  test_code_load();
  syslog_printf("system_init is done......\r\n");
  board_sync();

  // 22.
  // From here every watchdog kick also feeds the MCU's watchdog.
  mcu_watchdog_start();
  if (mcu_watchdog_running()) watchdog_set_mcu_feed(mcu_watchdog_feed);

  // 23.
  system_state_set_ready();
}
