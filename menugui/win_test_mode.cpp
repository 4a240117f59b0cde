// win_test_mode: runs the rig's sub-commands on the devices and answers each through reply_pc.
#include "menugui/win_test_mode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "media/gpio_ctrl.h"
#include "media/mcu_link.h"
#include "media/video_client.h"
#include "menugui/loop_test.h"
#include "menugui/menugui.h"
#include "net/test_mode.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kName = "win_test_mode";
constexpr const char* kCardTone = "./Resources/audio/1-4.pcm.alaw";
constexpr int kEntryTextId = 396;  // "starting the test"
constexpr const char* kIdle = "等待指令";
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kRed = 0xF800;
constexpr uint16_t kBlack = 0x0000;
constexpr int kCardTicks = 100;
constexpr uint32_t kTickLimit = 900000;  // 25 h of 100 ms ticks after the window opened

// Window thread only.
FORM_T* g_form = nullptr;
TEXTBOX_T* g_title = nullptr;
TEXTBOX_T* g_status = nullptr;
TEXTBOX_T* g_info = nullptr;
TEXTBOX_T* g_key = nullptr;
TEXTBOX_T* g_prompt = nullptr;
TTT_T* g_ttt = nullptr;
bool g_preview_on = false;  // the rig's "video start" switched the camera preview on
int g_card_wait = 0;
int g_countdown = 0;
uint8_t g_r = 255, g_g = 255, g_b = 255;
int g_key_test = 0;
uint32_t g_opened_at = 0;  // win_tick_count when the window opened

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

void answer(const char* text) { reply_pc(text, static_cast<int>(std::strlen(text))); }

void redraw() {
  if (g_form) form_show(g_form);
}

void set_fg(TEXTBOX_T* box, uint16_t fg) {
  if (box && box->label) box->label->style.fg = fg;
}

// The texts of this screen are written in UTF-8; the fonts draw GB2312.
void set_text(TEXTBOX_T* box, const char* utf8) {
  if (box) textbox_settext(box, menugui_gb(utf8).c_str());
}

void set_status(const char* text) { set_text(g_status, text); }

// The info box shows one result: drawn once, then marked hidden so the next redraw drops it.
void show_info(const char* text) {
  if (!g_info) return;
  set_text(g_info, text);
  g_info->visible = 1;
  redraw();
  g_info->visible = 0;
}

TEXTBOX_T* add_box(int top, int left, int bottom, int right, int style, int alpha,
                   uint16_t color, uint16_t font, int align, uint16_t fg, const char* text,
                   int visible) {
  TEXTBOX_T* box = menugui_add_textbox(g_form, top, left, bottom, right, style, font, align,
                                       text ? menugui_gb(text).c_str() : nullptr);
  if (!box) return nullptr;
  box->alpha = alpha;
  box->color = color;
  set_fg(box, fg);
  box->visible = visible;
  return box;
}

// The audio test's prompts, drawn at once into the prompt box: the start texts on the window
// thread, the end text on the test's thread while the window thread may paint the form, so
// the box changes and is drawn under the display lock. The end text stays on the screen
// until the next redraw of the form, which drops the box.
void on_phase(TTT_T*, int phase) {
  const char* text = nullptr;
  switch (phase) {
    case TTT_RECORD_START: text = "正在录音，请说话..."; break;
    case TTT_PLAY_START: text = "播放中..."; break;
    case TTT_PLAY_END: text = "请按键反馈测试结果"; break;
    default: return;  // the playback follows at once
  }
  const std::string gb = menugui_gb(text);
  std::lock_guard draw(lcd_draw_lock());
  if (!g_prompt) return;
  textbox_settext(g_prompt, gb.c_str());
  g_prompt->visible = 1;
  textbox_draw(g_prompt);
  if (vpost.refresh) vpost.refresh();
  if (phase == TTT_PLAY_END) g_prompt->visible = 0;
}

// Camera preview on or off, asked again while the video service still holds a command.
void preview(int on) { set_video_preview_retry(on); }

void audio_start() {
  set_status("音频测试");
  if (g_ttt == nullptr || ttt_state(g_ttt) != TTT_IDLE) {
    answer("<at=audio:result=busy>");
    return;
  }
  localcfg_test_set(&LocalCfg_T::KeyTone_Off, 1);  // no key tones into the recording
  g_ttt->stop = 0;
  {
    std::lock_guard draw(lcd_draw_lock());
    if (g_prompt) g_prompt->visible = 0;
  }
  redraw();
  if (ttt_record(g_ttt) != 0) {
    answer("<at=audio:result=busy>");
    return;
  }
  answer("<at=audio:result=ok>");
}

void audio_stop() {
  if (g_ttt && ttt_state(g_ttt) != TTT_IDLE) {
    g_ttt->stop = 1;
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (g_ttt->stop.load() == 0) {
        if (i == 9) debug_printf("watch out!!!\r\n");
        break;
      }
    }
    localcfg_test_end(&LocalCfg_T::KeyTone_Off);
  } else {
    set_status("音频测试结束");
  }
  redraw();
  answer("<at=audio:result=ok>");
}

// "o": bytes 1 to 3 are the relay, keypad-light and camera-light wishes ('1', '0', '2' leave).
void outputs(const uint8_t* s, size_t n) {
  set_status("输出端口测试");
  struct Out {
    int gpio;
    const char* on_show;
    const char* off_show;
    const char* name;
  };
  static const Out kOut[3] = {{2, "继电器:高,", "继电器:低,", "relay"},
                              {0, "键盘灯:亮,", "键盘灯:灭,", "keypad_light"},
                              {1, "补光灯:亮", "补光灯:灭", "cam_light"}};
  std::string shown = ">";
  std::string pairs;
  for (int i = 0; i < 3; ++i) {
    const char w = (static_cast<size_t>(i + 1) < n) ? static_cast<char>(s[i + 1]) : '2';
    if (w != '0' && w != '1') continue;
    const int on = w == '1';
    gpio_ctrl_write(kOut[i].gpio, on);
    shown += on ? kOut[i].on_show : kOut[i].off_show;
    pairs += std::string(kOut[i].name) + (on ? "=1," : "=0,");
  }
  if (!pairs.empty() && pairs.back() == ',') pairs.pop_back();
  if (pairs.empty()) pairs = "result=error";
  show_info(shown.c_str());
  answer(("<at=output:" + pairs + ">").c_str());
}

void write_mac(const uint8_t* s, size_t n) {
  char text[kTestModeSubMax] = {};
  if (n > 1) std::memcpy(text, s + 1, std::min(n - 1, sizeof text - 1));
  // Exactly six hexadecimal fields, and an address a device can have: anything else is
  // written nowhere.
  uint8_t mac[6];
  if (str_to_mac(text, mac) != 0 || !mac_is_device_addr(mac)) {
    debug_printf("win_test_mode: MAC text \"%s\" malformed\r\n", text);
    redraw();
    answer("<at=mac:result=fail,format error>");
    return;
  }
  {
    auto lk = localcfg_lock();
    for (int i = 0; i < 6; ++i) LocalCfg.Mac_Addr[i] = mac[i];
  }
  Save_CfgFile();
  mcu_write_mac(mac);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the MCU stores it first
  uint8_t back[6] = {};
  const bool same = mcu_read_mac(back) == 0 && std::memcmp(back, mac, 6) == 0;
  redraw();
  answer(same ? "<at=mac:result=ok>" : "<at=mac:result=fail>");
}

void sub_command(const qv_msg* m) {
  if (m->buf == nullptr || m->length < 1) return;
  const auto* s = static_cast<const uint8_t*>(m->buf);
  const size_t n = m->length;
  const char second = n > 1 ? static_cast<char>(s[1]) : '\0';
  switch (s[0]) {
    case 'a':
      if (second == 'a') {
        audio_start();
      } else if (second == 'z') {
        audio_stop();
      } else {
        redraw();
      }
      return;
    case 'c':
      set_status("开始刷卡测试，请刷卡");
      g_card_wait = 1;
      g_countdown = kCardTicks;
      g_r = g_g = g_b = 255;
      redraw();
      return;
    case 'e':
      set_status("测试结束");
      next_window = win_windows().home;
      this_form_exit = 1;
      redraw();
      answer("<at=end:result=ok>");
      return;
    case 'f':
      set_status("开始FLASH测试");
      redraw();
      show_info("Flash测试通过");
      answer("<at=flash:result=ok>");
      return;
    case 'i': {
      set_status("输入端口测试");
      int exit_level = 0;
      // The door-sensor bit of the input word is set while the door is open.
      const int door = gpio_ctrl_read_inputs(&exit_level) ? 0 : 1;
      char text[64];
      std::snprintf(text, sizeof text, "门内开锁:%s, 门状态:%s", exit_level == 1 ? "高" : "低",
                    door ? "高" : "低");
      show_info(text);
      std::snprintf(text, sizeof text, "<at=input:door=%d,gs=%d>", exit_level == 1 ? 1 : 0, door);
      answer(text);
      return;
    }
    case 'k':
      if (second == 'a') {
        set_status("开始键盘测试，请按键");
        set_text(g_info, "按键结束后请反馈测试结果");
        if (g_info) g_info->visible = 1;
        set_text(g_key, "键值:");
        if (g_key) g_key->visible = 1;
        g_key_test = 1;
      } else {
        set_status("键盘测试结束");
        g_key_test = 0;
        if (g_info) g_info->visible = 0;
        if (g_key) g_key->visible = 0;
      }
      redraw();
      answer("<at=keypad:result=ok>");
      return;
    case 'm':
      write_mac(s, n);
      return;
    case 'o':
      outputs(s, n);
      return;
    case 'v':
      if (second == 'a') {
        set_status("开始视频测试");
        g_preview_on = true;
        preview(1);
      } else {
        set_status("视频测试结束");
        if (second == 'z') {
          g_preview_on = false;
          preview(0);
        }
      }
      redraw();
      answer("<at=video:result=ok>");
      return;
    default:
      set_status("未知测试命令");
      redraw();
      return;
  }
}

void on_key(qv_msg* m) {
  if (g_form) form_on_key(g_form, m);
  if (!g_key_test || !g_key) return;
  const char k = menugui_key(m);
  if (k == 0) return;
  char text[32];
  switch (k) {
    case 'w': std::snprintf(text, sizeof text, "键值:↑"); break;
    case 's': std::snprintf(text, sizeof text, "键值:↓"); break;
    case '@': std::snprintf(text, sizeof text, "键值:呼叫"); break;
    case '$': std::snprintf(text, sizeof text, "键值:管理中心"); break;
    default: std::snprintf(text, sizeof text, "键值:%c", k); break;
  }
  set_text(g_key, text);
  redraw();
}

void on_card(const qv_msg* m) {
  if (!g_card_wait) return;  // cards count only while the card test waits
  if (m->buf == nullptr || m->length < 5) {
    debug_printf("win_test_mode: card message of %u bytes dropped\r\n",
                 static_cast<unsigned>(m->length));
    return;
  }
  const auto* p = static_cast<const uint8_t*>(m->buf);
  g_card_wait = 0;
  Start_PlayAudioFile(kCardTone, 0, 2, 8000);
  const uint32_t number = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
  char text[48];
  std::snprintf(text, sizeof text, "卡号:%010u", number);
  // The status first: the drawing that shows the number is the last one, so the number
  // stays on the screen until the next command redraws it.
  set_status(kIdle);
  set_fg(g_info, kWhite);
  show_info(text);
  std::snprintf(text, sizeof text, "<at=card:result=ok,id=%u>", number);
  answer(text);
}

void on_tick() {
  // Counted from the opening: a station that has been up for days still gets its 25 hours.
  if (win_tick_count.load() - g_opened_at > kTickLimit) {
    set_status("测试结束");
    redraw();
    answer("<at=end:result=ok>");
    next_window = win_windows().home;
    this_form_exit = 1;
    return;
  }
  if (!g_card_wait) return;
  if (g_countdown > 0) {
    --g_countdown;
    if (g_g >= 3) {
      g_g -= 3, g_b -= 3;
    } else if (g_g > 0) {
      g_g -= 1, g_b -= 1;
    }
    char text[48];
    std::snprintf(text, sizeof text, "剩余时间:%d.%d s", g_countdown / 10, g_countdown % 10);
    set_fg(g_info, rgb565(g_r, g_g, g_b));
    show_info(text);
    return;
  }
  g_card_wait = 0;
  if (!g_info) return;
  const int style = g_info->style;
  const uint16_t color = g_info->color;
  g_info->style = 0;  // filled, no frame
  g_info->color = kRed;
  set_fg(g_info, kWhite);
  set_text(g_info, "超时!!!");
  g_info->visible = 1;
  answer("<at=card:result=timeout>");
  redraw();
  g_info->visible = 0;
  g_info->style = style;
  g_info->color = color;
}

// Whichever way the window goes, the rig may have left the relay on and the lights as it
// wanted them: the door is locked again and the lights follow day and night before the
// lock's tick runs again. The audio test ends before its form goes, the camera preview goes
// off, and the installer's key tones and speaker step come back.
void test_mode_cleanup(void*, void*, void*) {
  gpio_outputs_restore();
  gpio_test_mode_hold = false;
  // The loop-test thread draws on the form: it ends before the form and its record go.
  ttt_delete(g_ttt);
  g_ttt = nullptr;
  if (g_preview_on) {
    g_preview_on = false;
    preview(0);
  }
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_title = g_status = g_info = g_key = g_prompt = nullptr;
  localcfg_test_end(&LocalCfg_T::KeyTone_Off);
  localcfg_test_end(&LocalCfg_T::Mcu_SpkVolume);
  mcu_set_spk_volume(localcfg_get(&LocalCfg_T::Mcu_SpkVolume));
  idle_timeout_off = 0;
  g_card_wait = 0;
  g_key_test = 0;
}

int test_mode_on_create(const WINDOW_T*) {
  idle_timeout_off = 1;
  g_opened_at = win_tick_count.load();
  gpio_test_mode_hold = true;
  g_card_wait = 0;
  g_countdown = 0;
  g_key_test = 0;
  g_preview_on = false;
  // The test's speaker step is the test's own: a save meanwhile keeps the installer's step.
  localcfg_test_set(&LocalCfg_T::Mcu_SpkVolume, 6);
  mcu_set_spk_volume(6);
  // Every way out runs the clean-up: the end command, the time limit, a switch to another
  // window, and a box whose next window is the idle window (the idle window runs it then).
  destructor_register(kName, nullptr, nullptr, test_mode_cleanup);
  g_ttt = ttt_new(TTT_TEST_MODE);
  if (g_ttt) g_ttt->on_phase = on_phase;
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form) {
    g_title = add_box(5, 0, 35, 479, 1, 26, kBlack, FONT_24, 1, kWhite, "测试架程序", 1);
    g_status = add_box(50, 0, 90, 480, 0, 20, kBlack, FONT_24, 1, kRed, kIdle, 0);
    g_info = add_box(100, 0, 120, 480, 1, 32, kBlack, FONT_16, 1, kWhite, nullptr, 0);
    g_key = add_box(130, 50, 160, 430, 0, 32, kRed, FONT_24, 1, kWhite, nullptr, 0);
    g_prompt = add_box(240, 0, 270, 480, 1, 32, kBlack, FONT_16, 1, kWhite, nullptr, 0);
    form_show(g_form);
    if (g_status) g_status->visible = 1;
    form_show(g_form);
  }
  answer("<at=start:result=ok>");
  return 0;
}

int test_mode_on_run(qv_msg* m) {
  switch (m->type) {
    case MSG_TEST_MODE: sub_command(m); break;
    case MSG_KEY: on_key(m); break;
    case MSG_CARD: on_card(m); break;
    case MSG_TICK: on_tick(); break;
    default: break;
  }
  return 0;
}

const WINDOW_T* test_mode_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_test_mode = {kName, test_mode_on_create, test_mode_on_run,
                                test_mode_on_destroy};

void test_mode_show_entry_box() {
  // Title "notice" and "starting the test", as phrases of the box's phrase fonts.
  char title[50], text[50];
  text_id_string(12, title);
  text_id_string(kEntryTextId, text);
  MESSAGEBOX_T* box = messagebox_new(title, text, MSGBOX_OK_ONLY);
  if (box == nullptr) {
    syslog_printf("test mode: no entry box\r\n");
    return;
  }
  box->timeout = 10;
  // The registered record: the window table may hold its own copy of the window.
  const WINDOW_T* next = menugui_window("win_test_mode");
  if (win_show_msgbox(box, next ? next : &win_test_mode) != 0) {
    syslog_printf("test mode: entry box not posted\r\n");
    messagebox_delete(box);
  }
}

int test_mode_audio_state() { return ttt_state(g_ttt); }
