// The 43 numbered settings of the console interpreter and the XML settings menu.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/system_state.h"

namespace {

constexpr int kTitleNotice = 12;
constexpr int kStyleYesNo = 1;
constexpr int kStyleOneButton = 3;
constexpr int kResultYes = 0;
constexpr int kResultTimeout = -2;

// "Welcome" in Chinese, GB2312: four characters, eight bytes.
constexpr char kWelcomeChinese[] = "\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9";

// Without a window manager there is no one to confirm a question: it counts as "no".
int run_box(const LocalCfgHooks& h, int text_id, int style, int ticks) {
  // Ticks and style are passed through. Without the hook, -1 is neither kResultYes nor
  // kResultTimeout, so every question does nothing.
  return h.messagebox_run ? h.messagebox_run(kTitleNotice, text_id, ticks, style) : -1;
}

void back_to_idle(const LocalCfgHooks& h) {
  if (h.back_to_idle) h.back_to_idle();
}

// One setting, as the installer's value: a factory test that holds it at its own value
// meanwhile keeps this value past its end.
template <class T>
void set(T LocalCfg_T::*field, int value) {
  localcfg_set(field, static_cast<T>(value));
}

template <class F>
void change(F&& f) {
  // The lock is held while f runs, so several fields change together. It is released when change
  // returns.
  auto lk = localcfg_lock();
  f(LocalCfg);
}

void set_welcome(LocalCfg_T& c, uint8_t language, const char* text) {
  c.Language = language;
  // Zeroing the whole array first, then copying at most size-1 characters, keeps the last byte NUL
  // whatever the text's length.
  c.Welcome_Text.fill('\0');
  std::strncpy(c.Welcome_Text.data(), text, c.Welcome_Text.size() - 1);
}

void factory_reset(const LocalCfgHooks& h) {
  // Yes resets the settings, a timeout returns to idle, and any other answer leaves things as they
  // are.
  int r = run_box(h, 131, kStyleYesNo, 0);
  if (r == kResultYes) {
    run_box(h, 132, kStyleOneButton, 1);
    std::error_code ec;
    // The error_code overload means a missing logo file raises no exception, and the reset carries
    // on.
    std::filesystem::remove("./Resources/img/logo.jpg", ec);
    std::filesystem::remove("./Resources/img/logo.bin", ec);
    Rest_CfgFile();
    syslog_printf("system set to default\r\n");
    // The defaults are synced before the program ends, so they are on storage before the restart.
    board_sync();
    if (h.end_program) {
      h.end_program(0);
    } else {
      // Let the box be seen; the launcher starts the program again. Threads run: end at once,
      // without running destructors under them.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      system_exit(0);
    }
  } else if (r == kResultTimeout) {
    back_to_idle(h);
  }
}

void delete_all_cards(const LocalCfgHooks& h, int ask_text, int type, int done_text) {
  int r = run_box(h, ask_text, kStyleYesNo, 0);
  if (r == kResultYes) {
    // Cards are deleted locally first, then the request is sent; each step runs only when its hook
    // is set.
    if (h.delete_all_type_card) h.delete_all_type_card(type);
    static const uint8_t kManageAddr[6] = {0x11, 0, 0, 0, 0, 0};
    static const uint8_t kManageIP[4] = {10, 0, 0, 1};
    // The target address, IP and port are fixed values, the same on every call.
    if (h.send_delete_all_card) h.send_delete_all_card(kManageAddr, kManageIP, 8300, type);
    run_box(h, done_text, kStyleOneButton, 10);
  } else if (r == kResultTimeout) {
    back_to_idle(h);
  }
}

void reboot_station(const LocalCfgHooks& h) {
  int r = run_box(h, 184, kStyleYesNo, 0);
  if (r == kResultYes) {
    run_box(h, 185, kStyleOneButton, 1);
    syslog_printf("system reboot\r\n");
    // The reboot is logged first, so the log shows why the station restarted.
    sys_reboot();
  } else if (r == kResultTimeout) {
    back_to_idle(h);
  }
}

}  // namespace

void set_device_para(int n) {
  debug_printf("case %d run\r\n", n);
  // The hooks are copied once, and every case below uses this copy.
  const LocalCfgHooks h = local_config_hooks();
  switch (n) {
    // Each setting owns a run of numbers. 1-3 set ring volume and 4-6 talk volume; in each on/off
    // pair, the lower number writes 0 and the higher writes 1.
    case 1: set(&LocalCfg_T::Spk_RingVolume, 0x3C3C); break;
    case 2: set(&LocalCfg_T::Spk_RingVolume, 0x5050); break;
    case 3: set(&LocalCfg_T::Spk_RingVolume, 0x5A5A); break;
    case 4: set(&LocalCfg_T::Spk_TalkVolume, 0x5A5A); break;
    case 5: set(&LocalCfg_T::Spk_TalkVolume, 0x6060); break;
    case 6: set(&LocalCfg_T::Spk_TalkVolume, 0x6464); break;
    case 7: set(&LocalCfg_T::AlarmTone_Off, 0); break;
    case 8: set(&LocalCfg_T::AlarmTone_Off, 1); break;
    case 9: set(&LocalCfg_T::KeyTone_Off, 0); break;
    case 10: set(&LocalCfg_T::KeyTone_Off, 1); break;
    case 11:
    case 12:
      // Both welcome cases share one locked change, with n captured to choose the language and
      // text.
      change([n](LocalCfg_T& c) {
        if (n == 11)
          set_welcome(c, 6, kWelcomeChinese);
        else
          set_welcome(c, 0, "Welcome!");
      });
      // After the text changes, a notice is shown and the station returns to idle.
      run_box(h, 18, kStyleOneButton, 0);
      back_to_idle(h);
      break;
    case 13: set(&LocalCfg_T::PublicPwd_Off, 0); break;
    case 14: set(&LocalCfg_T::PublicPwd_Off, 1); break;
    case 15: set(&LocalCfg_T::PrivatePwd_Off, 0); break;
    case 16: set(&LocalCfg_T::PrivatePwd_Off, 1); break;
    case 17: set(&LocalCfg_T::PatrolCard_Off, 0); break;
    case 18: set(&LocalCfg_T::PatrolCard_Off, 1); break;
    case 19: set(&LocalCfg_T::LiftCtrl_Off, 0); break;
    case 20: set(&LocalCfg_T::LiftCtrl_Off, 1); break;
    case 21:
    case 22:
    case 23: {
      int step = n - 17;  // 4, 5, 6
      set(&LocalCfg_T::Mcu_SpkVolume, step);
      // The step is stored first and then pushed through the hook when one is set.
      if (h.mcu_set_spk_volume) h.mcu_set_spk_volume(step);
      break;
    }
    case 24: set(&LocalCfg_T::Dial_BuildingDigits, 1); break;
    case 25: set(&LocalCfg_T::Dial_BuildingDigits, 2); break;
    case 26: set(&LocalCfg_T::Dial_BuildingDigits, 3); break;
    case 27: break;
    case 28: set(&LocalCfg_T::Dial_RoomDigits, 3); break;
    case 29: set(&LocalCfg_T::Dial_RoomDigits, 4); break;
    case 30: set(&LocalCfg_T::DoorAlarm_Off, 0); break;
    case 31: set(&LocalCfg_T::DoorAlarm_Off, 1); break;
    case 32: set(&LocalCfg_T::Option_085, 0); break;
    case 33: set(&LocalCfg_T::Option_085, 1); break;
    case 34:
      change([](LocalCfg_T& c) {
        // The type and the first address byte are set together under one lock, and the other five
        // address bytes are zeroed.
        c.device_tpye = '2';
        c.Self_Addr = {'2', 0, 0, 0, 0, 0};
      });
      break;
    case 35:
      change([](LocalCfg_T& c) {
        c.device_tpye = 0x13;
        c.Self_Addr = {0x13, 0, 0, 0, 0, 0};
      });
      break;
    // Cases 36-38 and 43 ask a yes/no question before acting.
    case 36: factory_reset(h); break;
    case 37: delete_all_cards(h, 133, 2, 146); break;
    case 38: delete_all_cards(h, 134, 1, 147); break;
    case 39: set(&LocalCfg_T::Option_474, 0); break;
    case 40: set(&LocalCfg_T::Option_474, 1); break;
    case 41: set(&LocalCfg_T::TamperAlarm_Off, 0); break;
    case 42: set(&LocalCfg_T::TamperAlarm_Off, 1); break;
    case 43: reboot_station(h); break;
    // An unknown number changes no setting.
    default: break;
  }
  // Saving runs after every case that returns here, including unknown numbers and questions
  // answered no.
  Save_CfgFile();
}
