// Every hook table of the station, filled once before the threads start (see the header).
// A slot for a subsystem not in the station yet holds its stand-in from startup_pending.h;
// a slot left empty is skipped by its caller as the table's header states.
#include "vorn/install_hooks.h"

#include "access/access_control.h"
#include "access/access_ops.h"
#include "access/card_table.h"
#include "access/shortcode.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/win_call_glue.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "media/call_media.h"
#include "media/jpeg_file.h"
#include "media/fm1188_ops.h"
#include "media/video_client.h"
#include "menugui/menugui.h"
#include "net/call_ops.h"
#include "net/file_transfer.h"
#include "net/manage.h"
#include "runtime/local_config.h"
#include "runtime/startup.h"
#include "runtime/win_msg.h"
#include "vorn/startup_pending.h"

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
  h.mcu_read_mac = pending_mcu_read_mac;
  h.set_mac_addr = pending_set_mac_addr;
  h.Arp_Send_Probe = pending_Arp_Send_Probe;
  startup_set_hooks(h);
}

void install_config_hooks() {
  LocalCfgHooks c{};
  c.mcu_set_spk_volume = pending_mcu_set_spk_volume;
  // A factory reset sets the network up the same way start-up does.
  c.set_local_mac = set_local_mac;
  c.set_local_net = set_local_net;
  c.load_fm1188_config = pending_load_fm1188_config;
  c.messagebox_run = messagebox_run;
  c.back_to_idle = back_to_idle;
  c.delete_all_type_card = delete_all_type_card;
  c.send_delete_all_card = pending_send_delete_all_card;
  c.end_program = pending_end_program;
  local_config_set_hooks(c);
}

// Call control's neighbours: the management family's address probe, the test model's
// handler, the file transfer and the short-code worker. The door-and-card family is not in
// the station yet: call control skips its slots.
const CALL_EXT_OPS_T kCallExtOps = [] {
  CALL_EXT_OPS_T e{};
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
      pending_locker_unlock,
      pending_locker_clear_held_open,
      pending_qv_elevator_ctrl,
      pending_Send_DeleteAllCard,
      nullptr,  // the prompt waits sleep for real
  };
  access_ops_set(&access);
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
  sh.shortcode_send_msg = shortcode_send_msg;
  sh.shortcode_get_by_unit = shortcode_get_by_unit;
  screen_set_hooks(sh);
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
  // No voice-processor driver yet: without a table the mixer sets the loudness and every
  // processor switch is skipped.
  fm1188_ops_set(nullptr);
  // Call control's window table and the window manager's call hooks.
  win_call_glue_install();
  install_access_hooks();
  install_screen_hooks();
  // The audio loop test draws its view into the back buffer.
  lcd_spectrum_install();
  // The windows, which the window manager needs before it starts.
  menugui_init();
}
