// The hook tables of the station, all filled in one place before any thread starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "access/shortcode.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "access/access_control.h"
#include "access/access_ops.h"
#include "media/fm1188.h"
#include "media/fm1188_ops.h"
#include "media/gpio_ctrl.h"
#include "media/mcu_link.h"
#include "media/video_client.h"
#include "menugui/menugui.h"
#include "menugui/win_test_xml.h"
#include "net/arp.h"
#include "access/access_ops.h"
#include "net/call_ops.h"
#include "net/door_cmd.h"
#include "net/file_transfer.h"
#include "net/manage.h"
#include "net/prodtest.h"
#include "runtime/local_config.h"
#include "runtime/startup.h"
#include "support/test_root.h"
#include "vorn/install_hooks.h"
#include "vorn/system_init.h"

namespace {

int g_threads_created = 0;

int counting_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  ++g_threads_created;
  return EAGAIN;
}

void clear_every_table() {
  startup_set_hooks(StartupHooks{});
  local_config_set_hooks(LocalCfgHooks{});
  call_media_ops_set(nullptr);
  call_ui_ops_set(nullptr);
  call_ext_ops_set(nullptr);
  win_set_hooks(WIN_HOOKS_T{});
  screen_set_hooks(SCREEN_HOOKS_T{});
  access_ops_set(nullptr);
  gpio_set_hooks(GPIO_HOOKS_T{});
  mcu_set_hooks(MCU_HOOKS_T{});
  file_transfer_set_hooks(nullptr);
  prodtest_set_hooks(PRODTEST_HOOKS_T{});
  menugui_clear();
}

TEST(InstallHooks, EveryTableIsFilledOnTheCallingThreadWithoutStartingOne) {
  clear_every_table();
  startup_set_thread_create(counting_create);
  startup_install_hooks();
  startup_set_thread_create(nullptr);
  EXPECT_EQ(g_threads_created, 0);

  // Runtime: start-up functions and the configuration, every slot.
  const StartupHooks s = startup_hooks();
  EXPECT_TRUE(s.messagebox_run && s.messagebox_popup && s.messagebox_popup_info_home &&
              s.mcu_read_mac);
  EXPECT_EQ(s.set_mac_addr, &set_mac_addr);
  EXPECT_EQ(s.Arp_Send_Probe, &Arp_Send_Probe);
  // The MCU link stores the test model's MAC set, and reads the MAC at start-up.
  EXPECT_NE(s.mcu_write_mac, nullptr);
  EXPECT_EQ(s.mcu_read_mac, &mcu_read_mac);
  const LocalCfgHooks c = local_config_hooks();
  EXPECT_TRUE(c.mcu_set_spk_volume && c.set_local_mac && c.set_local_net &&
              c.load_fm1188_config && c.messagebox_run && c.back_to_idle &&
              c.delete_all_type_card && c.send_delete_all_card && c.end_program);
  // One message box function, one argument order, for every caller below the screens.
  EXPECT_EQ(s.messagebox_run, &messagebox_run);
  EXPECT_EQ(c.messagebox_run, &messagebox_run);
  EXPECT_EQ(c.set_local_mac, &set_local_mac);
  EXPECT_EQ(c.set_local_net, &set_local_net);
  EXPECT_EQ(c.mcu_set_spk_volume, &mcu_set_spk_volume);

  // Call control: media, screens and the neighbouring families.
  ASSERT_NE(call_media_ops(), nullptr);
  EXPECT_TRUE(call_media_ops()->Start_Ring && call_media_ops()->Start_RecAudio &&
              call_media_ops()->Start_PlayAudioStream);
  ASSERT_NE(call_ui_ops(), nullptr);
  EXPECT_TRUE(call_ui_ops()->win_send_msg && call_ui_ops()->messagebox_popup_info &&
              call_ui_ops()->goto_window && call_ui_ops()->current_is_home);
  ASSERT_NE(call_ext_ops(), nullptr);
  EXPECT_EQ(call_ext_ops()->Send_Ping_Ask, &Send_Ping_Ask);
  EXPECT_EQ(call_ext_ops()->Test_And_Config_Deal, &Test_And_Config_Deal);
  EXPECT_EQ(call_ext_ops()->shortcode_db_check, &shortcode_db_check);
  EXPECT_EQ(call_ext_ops()->shortcode_udp_deal, &shortcode_udp_deal);
  EXPECT_EQ(call_ext_ops()->file_transfer_list_add, &file_transfer_list_add_call);
  EXPECT_EQ(call_ext_ops()->file_id_next, &file_id_next);
  // The file transfer's neighbours: the short-code worker and the picture converter that
  // turns a received background into the screen's raw frame.
  const FILE_TRANSFER_HOOKS_T* f = file_transfer_hooks();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->shortcode_send_msg && f->shortcode_db_restore && f->Jpeg_Decompress_File);
  // The door and card family's reports, answers and cipher; its lift call and delete-all
  // notice for the access decision and the configuration.
  EXPECT_EQ(call_ext_ops()->Send_UnlockUpLoad, &Send_UnlockUpLoad);
  EXPECT_EQ(call_ext_ops()->Send__UserPassUnlockAsk, &Send__UserPassUnlockAsk);
  EXPECT_EQ(call_ext_ops()->tea_encrypt_block, &tea_encrypt_block);
  EXPECT_TRUE(call_ext_ops()->Send_RegistraCard && call_ext_ops()->Send_DeleteCard &&
              call_ext_ops()->Send_RegistraCardReply && call_ext_ops()->Send_DeleteCardReply &&
              call_ext_ops()->Send_DeleteAllCardReply && call_ext_ops()->Send_CheckCard_Info &&
              call_ext_ops()->Send_CheckCard_Count);
  EXPECT_EQ(c.send_delete_all_card, &send_delete_all_card);
  ASSERT_NE(access_ops(), nullptr);
  EXPECT_EQ(access_ops()->qv_elevator_ctrl, &qv_elevator_ctrl);
  EXPECT_EQ(access_ops()->Send_DeleteAllCard, &Send_DeleteAllCard);
  ASSERT_NE(door_ops(), nullptr);
  EXPECT_TRUE(door_ops()->Door_Open && door_ops()->card_snd_msg &&
              door_ops()->export_card_id_auth && door_ops()->locker_set_held_open &&
              door_ops()->locker_set_unlock_time);
  // The voice processor: its settings file with the configuration, its state for the
  // first-start warning; until it is brought up the mixer sets the loudness.
  EXPECT_EQ(c.load_fm1188_config, &load_fm1188_config);
  EXPECT_EQ(screen_hooks().get_fm1188_stat, &get_fm1188_stat);
  EXPECT_EQ(vp_volume_ctrl(), 0);

  // Window manager and screens.
  const WIN_HOOKS_T w = win_get_hooks();
  EXPECT_TRUE(w.monitoring && w.monitor_hangup && w.call_taken_over &&
              w.ambient_light_detection);
  const SCREEN_HOOKS_T sh = screen_hooks();
  EXPECT_TRUE(sh.card_access);
  EXPECT_EQ(sh.shortcode_send_msg, &shortcode_send_msg);
  EXPECT_EQ(sh.shortcode_get_by_unit, &shortcode_get_by_unit);
  EXPECT_EQ(sh.ip_conflict_flag, &arp_ip_conflict_flag);
  ASSERT_TRUE(sh.test_code_get && sh.udp_hello_broadcast);
  char code[16];
  ASSERT_EQ(sh.test_code_get(code, sizeof code), 0);
  EXPECT_STREQ(code, "Q-PLW");
  EXPECT_EQ(sh.screen_bri_setting_proc, &screen_bri_setting_proc);
  EXPECT_EQ(sh.keypad_light_hold, &keypad_light_hold);
  EXPECT_EQ(sh.keypad_light_update, &keypad_light_update);
  EXPECT_EQ(sh.set_night_mode, &set_night_mode);
  EXPECT_EQ(sh.night_mode_update, &night_mode_update);

  // The door: the card decision's lock slots, the exit button's Door_Open, the alarm
  // family's senders and the acknowledgement's timer callback.
  EXPECT_TRUE(access_ops()->locker_unlock && access_ops()->locker_clear_held_open);
  const GPIO_HOOKS_T g = gpio_hooks();
  EXPECT_EQ(g.Door_Open, &Door_Open);
  EXPECT_TRUE(g.Send_ALARM && g.messagebox_popup_info && g.video_get_light_level &&
              g.video_get_motion_level);
  EXPECT_EQ(g.video_set_sensor_regs, &video_set_sensor_regs);
  const MCU_HOOKS_T m = mcu_hooks();
  EXPECT_TRUE(m.Send_Destroy_ALARM);
  EXPECT_EQ(m.Reset_Destroy_alarm, &Reset_Destroy_alarm);
  // The production test: a factory reset closes the settings menu's document first, and
  // every end of a session locks the door and puts the lights back.
  const PRODTEST_HOOKS_T p = prodtest_hooks();
  EXPECT_EQ(p.settings_doc_close, &test_xml_close_menu);
  EXPECT_EQ(p.outputs_restore, &gpio_outputs_restore);
  // A read error fails the door and exit-button items rather than pass on the last reading.
  EXPECT_EQ(p.gpio_ctrl_read_inputs, &gpio_ctrl_read_inputs_checked);
  EXPECT_TRUE(p.gpio_ctrl_write && p.goto_home && p.goto_product && p.reset_boot_counter &&
              p.end_program);
  EXPECT_NE(menugui_window("win_home"), nullptr);
  EXPECT_NE(win_windows().home, nullptr);
}

}  // namespace
