// Every hook table of the station, filled once before the threads start (see the header).
// A slot left empty is skipped by its caller as the table's header states.
#include "vorn/install_hooks.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card_table.h"
#include "access/door_card.h"
#include "menugui/win_language.h"
#include "access/shortcode.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/win_call_glue.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "media/call_media.h"
#include "media/fm1188.h"
#include "media/jpeg_file.h"
#include "media/keypad.h"
#include "media/fm1188_ops.h"
#include "media/gpio_ctrl.h"
#include "media/mcu_link.h"
#include "media/prodtest_audio.h"
#include "media/video_client.h"
#include "menugui/menugui.h"
#include "net/arp.h"
#include "net/auto_test.h"
#include "net/talkback.h"
#include "net/call_ops.h"
#include "net/door_cmd.h"
#include "net/file_transfer.h"
#include "net/manage.h"
#include "net/prodtest.h"
#include "net/test_mode.h"
#include "menugui/win_test_mode.h"
#include "menugui/win_test_xml.h"
#include "net/udp_recv.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/startup.h"
#include "runtime/system_state.h"
#include "runtime/win_msg.h"

namespace {

// The configuration's settings return to the idle window as a 30-second idle would.
void back_to_idle() { win_send_msg(MSG_TIMEUP_30S, nullptr, 0); }

void install_startup_hooks() {
  StartupHooks h{};
  h.messagebox_run = messagebox_run;
  h.messagebox_popup = [](int title, int text, int ticks, int style) {
    messagebox_popup(title, text, ticks, style, nullptr);
  };
  h.messagebox_popup_info_home = [](int title, int text, int ticks) {
    messagebox_popup_info(title, text, ticks, win_windows().home);
  };
  h.mcu_read_mac = mcu_read_mac;
  // The MCU takes the frame without an answer: stored as far as the station can tell once
  // the link is open.
  h.mcu_write_mac = [](const uint8_t mac[6]) {
    if (mcu_fd() < 0) return -1;
    mcu_write_mac(mac);
    return 0;
  };
  h.set_mac_addr = set_mac_addr;
  h.Arp_Send_Probe = Arp_Send_Probe;
  startup_set_hooks(h);
}

void install_config_hooks() {
  LocalCfgHooks c{};
  c.mcu_set_spk_volume = mcu_set_spk_volume;
  // A factory reset sets the network up the same way start-up does.
  c.set_local_mac = set_local_mac;
  c.set_local_net = set_local_net;
  c.load_fm1188_config = load_fm1188_config;
  c.messagebox_run = messagebox_run;
  c.back_to_idle = back_to_idle;
  c.delete_all_type_card = delete_all_type_card;
  c.send_delete_all_card = send_delete_all_card;
  c.end_program = system_exit_delayed;
  local_config_set_hooks(c);
}

// Call control's neighbours: the door and card family's reports, answers and cipher, the
// management family's address probe, the test model's handler, the file transfer and the
// short-code worker.
const CALL_EXT_OPS_T kCallExtOps = [] {
  CALL_EXT_OPS_T e{};
  e.Send_UnlockUpLoad = Send_UnlockUpLoad;
  e.Send_RegistraCard = Send_RegistraCard;
  e.Send_DeleteCard = Send_DeleteCard;
  e.Send_RegistraCardReply = Send_RegistraCardReply;
  e.Send_DeleteCardReply = Send_DeleteCardReply;
  e.Send_DeleteAllCardReply = Send_DeleteAllCardReply;
  e.Send_CheckCard_Info = Send_CheckCard_Info;
  e.Send_CheckCard_Count = Send_CheckCard_Count;
  e.Send__UserPassUnlockAsk = Send__UserPassUnlockAsk;
  e.tea_encrypt_block = tea_encrypt_block;
  e.Send_Ping_Ask = Send_Ping_Ask;
  e.Test_And_Config_Deal = Test_And_Config_Deal;
  e.file_transfer_list_add = file_transfer_list_add_call;
  e.file_id_next = file_id_next;
  e.shortcode_db_check = shortcode_db_check;
  e.shortcode_udp_deal = shortcode_udp_deal;
  return e;
}();

// The card worker and the access decision: prompts, boxes, the lock and the lift.
void install_access_hooks() {
  static const ACCESS_OPS_T access = {
      [](const char* file) { Start_PlayAudioFile(file, 0, 2, 8000); },
      [](int title, int text, int ticks, int style) {
        messagebox_popup(title, text, ticks, style, nullptr);
      },
      [] {
        if (LOCKER_T* me = locker.load()) me->locker_unlock(me);
      },
      [] {
        if (LOCKER_T* me = locker.load()) me->held_open.store(0);
      },
      qv_elevator_ctrl,
      Send_DeleteAllCard,
      nullptr,  // the prompt waits sleep for real
  };
  access_ops_set(&access);
}

// The door and card family: the door opening, the lock's held-open flag and release time,
// the card worker, the card file and the fee prompts.
void install_door_cmd_hooks() {
  static const DOOR_OPS_T door = {
      Door_Open,
      [] {
        if (LOCKER_T* me = locker.load()) me->held_open.store(1);
      },
      [](int ticks) {
        if (LOCKER_T* me = locker.load()) me->locker_set_unlock_time(me, ticks);
      },
      door_card_snd_msg,
      export_card_id_auth,
      fee_indicate_audio_notify,
      fee_overdue_audio_notify,
  };
  door_ops_set(&door);
}
// The file transfer's neighbours: the short-code worker and the JPEG converter (none yet:
// a new background is then not converted).
const FILE_TRANSFER_HOOKS_T kFileTransferHooks = [] {
  FILE_TRANSFER_HOOKS_T f{};
  f.shortcode_send_msg = shortcode_send_msg;
  f.shortcode_db_restore = shortcode_db_restore;
  // A new background arrives as a JPEG; the screens read it as a raw frame.
  f.Jpeg_Decompress_File = [](const char* jpg, const char* bin, int width, int height) {
    int w = 0;
    int h = 0;
    return Jpeg_Decompress_File(jpg, bin, width, height, &w, &h);
  };
  return f;
}();

void install_screen_hooks() {
  SCREEN_HOOKS_T sh{};
  sh.card_access = card_access;
  sh.get_fm1188_stat = get_fm1188_stat;
  sh.shortcode_send_msg = shortcode_send_msg;
  sh.shortcode_get_by_unit = shortcode_get_by_unit;
  sh.screen_bri_setting_proc = screen_bri_setting_proc;
  sh.keypad_light_hold = keypad_light_hold;
  sh.keypad_light_update = keypad_light_update;
  sh.set_night_mode = set_night_mode;
  sh.night_mode_update = night_mode_update;
  sh.ip_conflict_flag = arp_ip_conflict_flag;
  sh.test_code_get = [](char* out, size_t size) {
    if (out == nullptr || size == 0) return -1;
    char code[kTestCodeSize];
    test_code_get(code);
    std::snprintf(out, size, "%s", code);
    return 0;
  };
  sh.udp_hello_broadcast = [] { (void)udp_hello_broadcast(); };
  screen_set_hooks(sh);
}

// The door: the exit button opens through Door_Open and reports to the centre; door-open
// and tamper alarms go out through the alarm family; the MCU link's reboot is the program's
// reboot path; day and night on every window tick from the video service's brightness, the
// keypad light from its motion, the night registers through its sensor requests.
void install_door_hooks() {
  sys_reboot_set_hook(System_Reboot);
  WIN_HOOKS_T wh = win_get_hooks();
  wh.ambient_light_detection = [] { ambient_light_detection(); };
  win_set_hooks(wh);
  GPIO_HOOKS_T gh{};
  gh.Door_Open = Door_Open;
  gh.Send_ALARM = [](const uint8_t addr[6], const uint8_t ip[4], int port) {
    Send_ALARM(addr, ip, static_cast<uint16_t>(port));
  };
  gh.messagebox_popup_info = [](int title, int text, int ticks) {
    messagebox_popup_info(title, text, ticks, nullptr);
  };
  gh.video_get_light_level = [] { return static_cast<int>(video_get_light_level()); };
  gh.video_get_motion_level = [] { return static_cast<int>(video_get_motion_level()); };
  gh.video_set_sensor_regs = video_set_sensor_regs;
  gpio_set_hooks(gh);
  MCU_HOOKS_T mh{};
  mh.Send_Destroy_ALARM = [](const uint8_t addr[6], const uint8_t ip[4], int port) {
    Send_Destroy_ALARM(addr, ip, static_cast<uint16_t>(port));
  };
  mh.Reset_Destroy_alarm = Reset_Destroy_alarm;
  mcu_set_hooks(mh);
}

// The production-test service's devices and screens.
void install_prodtest_hooks() {
  PRODTEST_HOOKS_T p{};
  p.gpio_ctrl_write = gpio_ctrl_write;
  p.gpio_ctrl_read_inputs = gpio_ctrl_read_inputs_checked;
  p.goto_product = [] { goto_window_by_name("win_product"); };
  p.goto_home = [] { goto_window(win_windows().home); };
  p.play_file_once = [](const char* file) { Start_PlayAudioFile(file, 0, 2, 8000); };
  p.set_video_preview = [](int on) { set_video_preview_retry(on); };
  p.audio_loop = prodtest_audio_loop;
  p.outputs_restore = gpio_outputs_restore;
  // A factory reset closes (and so saves) the settings menu's document first.
  p.settings_doc_close = test_xml_close_menu;
  p.reset_boot_counter = reset_boot_counter;
  p.delete_all_card = delete_all_card;
  p.Send_DeleteAllCard = Send_DeleteAllCard;
  p.end_program = system_exit_delayed;
  p.pause_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  prodtest_set_hooks(p);
  udp_set_prodcfg_handler(test_common_deal);
  AUTO_TEST_HOOKS_T a{};
  a.keypad_simulate_key = keypad_simulate_key;
  auto_test_set_hooks(a);
  // The test-mode server's entry box, which opens the test window when it closes.
  test_mode_set_hooks(TEST_MODE_HOOKS_T{test_mode_show_entry_box});
}

}  // namespace

void startup_install_hooks() {
  install_startup_hooks();
  install_config_hooks();
  call_media_install();
  // The camera preview switches the LCD's input format.
  video_set_lcd_format_hook(lcd_set_pixel_format);
  call_ext_ops_set(&kCallExtOps);
  file_transfer_set_hooks(&kFileTransferHooks);
  // The audio path's voice-processor switches.
  fm1188_ops_set(&fm1188_ops);
  // Call control's window table and the window manager's call hooks.
  win_call_glue_install();
  install_access_hooks();
  install_door_cmd_hooks();
  install_screen_hooks();
  install_door_hooks();
  // The audio loop test draws its view into the back buffer.
  lcd_spectrum_install();
  install_prodtest_hooks();
  // The windows, which the window manager needs before it starts.
  menugui_init();
}
