// The screen rig's out-of-line parts: window wrappers, the talkback queue, phrase checks.
#include "screen_rig.h"

#include <fstream>
#include <utility>

#include "gui/font.h"
#include "png_writer.h"

// Looks up each named window and, for each one registered, re-registers a copy whose on_run is the
// wrapper for slot n. That wrapper hands probe and gate messages to take_probe and passes every
// other message to the real window kept at real_windows()[n]. Names not registered are skipped, so
// the slots fill densely in list order.
void ScreenRig::wrap_windows() {
  // Each slot gets its own instantiation of wrapped_run, because on_run receives only the message
  // and the slot index is the only way to find the matching real window.
  static constexpr auto kRuns = runs(std::make_index_sequence<kMaxWindows>{});
  const char* names[] = {"win_home", "win_dialing", "win_dialing_shortcode",
                         "win_first_boot_multi_language", "win_language_multi_language",
                         "win_call", "win_speaking", "win_system_settings", "win_system_status",
                         "win_input_pub_pwd", "win_input_proj_pwd", "win_input_private_pwd",
                         "win_input_private_pwd_shortcode", "win_root", "win_config_settings",
                         "win_password_manage", "win_alarm_setting", "win_lift_setting",
                         "win_device_property", "win_dialing_setting", "win_wall_dialing_setting",
                         "win_camera_set", "win_company_info", "win_version", "win_date_settings",
                         "win_change_password", "win_change_project_password", "win_outdoor",
                         "win_wall", "win_volume_settings", "win_unlock_time_setting",
                         "win_floor_number_setting", "win_card_manage", "win_factroy_test",
                         "win_register_user_card", "win_user_card_info", "win_delete_user_card",
                         "win_copy_card", "win_system_status_v2", "win_ias", "win_ringtone_test",
                         "win_video_testing", "win_display_testing", "win_talktone_testing",
                         "win_key_test", "win_output_test", "win_resident_info",
                         "win_resident_search", "win_test_xml", "win_product", "win_led_test",
                         "win_aging_test", "win_test_mode", "win_product_config",
                         "win_ring_test", "win_ui_make", "win_picture_show",
                         "win_user_card_manage", "win_patrol_card_manage",
                         "win_register_patrol_card", "win_patrol_card_info",
                         "win_delete_patrol_card", "win_list_user_card", "win_list_patrol_card",
                         "win_xfer_card_data",
                         // the sibling models' and older windows only tests and the console open
                         "win_first_boot_5language", "win_first_boot",
                         "win_first_boot_language_tovel", "win_first_boot_language_pesko",
                         "win_first_boot_language_dulvin", "win_first_boot_language_turkey",
                         "win_first_boot_portugal", "win_language5", "win_language",
                         "win_language_portuguese", "win_language_tovel", "win_language_pesko",
                         "win_language_dulvin", "win_language_turkey", "win_bootup",
                         "win_dummy_window", "win_outdoor_dulvin",
                         "win_equipment_attribute_setting", "win_input_private_pwd_dulvin",
                         "win_dialing_dulvin"};
  size_t n = 0;
  for (const char* name : names) {
    const WINDOW_T* real = menugui_window(name);
    if (real == nullptr) continue;
    // A 97th window found fails the test here instead of writing past the 96-entry static arrays.
    ASSERT_LT(n, kMaxWindows);
    real_windows()[n] = real;
    // Name, on_create and on_destroy stay the real window's, so only on_run is replaced. The copy
    // lives in static storage, so the pointer handed to menugui_register outlives this call.
    wrappers()[n] = WINDOW_T{real->name, real->on_create, kRuns[n], real->on_destroy};
    menugui_register(&wrappers()[n]);
    ++n;
  }
}

qv_msg_q* ScreenRig::open_talkback_queue() {
  // Call control's queue, made as call control makes it; the test reads what is posted.
  if (talkback_msg_queue_init() != 0) return nullptr;
  qv_msg_q* q = qv_msg_q_new(kTalkbackMsgKey);
  if (q == nullptr) return nullptr;
  // msgget without creation flags looks up the queue that talkback_msg_queue_init created under
  // the same key, so the rig reads the queue call control posts to.
  q->id = msgget(kTalkbackMsgKey, 0);
  return q;
}

// Releases the rig's handle before call control's own shutdown. It also runs when opening failed,
// because a null handle is skipped.
void ScreenRig::close_talkback_queue() {
  if (talkback_q_) qv_msg_q_delete(talkback_q_);
  talkback_q_ = nullptr;
  talkback_msg_queue_shutdown();
}

// Both lines must match: a 24-pixel white title (RGB565 0xFFFF) in rows 35 to 78, and 16-pixel
// black text (0x0000) in rows 119 to 154, each within columns 81 or 82 to 389.
bool ScreenRig::box_shows(int title_id, int text_id) {
  const Frame f = frame();
  // The box's title line and text line, as the message box lays them out.
  return frame_has_phrase(f, 35, 81, 78, 389, FONT_PHRASE_24, title_id, 0xFFFF) &&
         frame_has_phrase(f, 119, 82, 154, 389, FONT_PHRASE_16, text_id, 0x0000);
}

namespace {

struct Phrase {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;  // height rows of ceil(width / 8) bytes, MSB first
};

// Builds a little-endian value from the highest byte down; bytes {0x34, 0x12} with n = 2 give
// 0x1234.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Reads n bytes at offset at of the open file (false when the file is shorter).
bool read_at(std::ifstream& in, size_t at, size_t n, std::vector<uint8_t>* into) {
  into->resize(n);
  // Resets the end-of-file or failure state a previous short read left, so that the seek and the
  // read take effect.
  in.clear();
  in.seekg(std::streamoff(at));
  in.read(reinterpret_cast<char*>(into->data()), std::streamsize(n));
  return bool(in) && size_t(in.gcount()) == n;
}

// The phrase's index entry and its glyph bits only: the font files are large, and the
// checks that read the panel look up phrases many times a test.
bool read_phrase(uint16_t font, int id, Phrase* out) {
  const char* path = font == FONT_PHRASE_24 ? "./Resources/font/Font_res_24.bin"
                                            : "./Resources/font/Font_res_16.bin";
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const size_t index = font == FONT_PHRASE_24 ? PHRASE24_INDEX_OFFSET : PHRASE16_INDEX_OFFSET;
  // Each text id owns PHRASE_SLOTS consecutive entries, one per language slot. For example, id 3
  // in slot 1 is entry 3 * PHRASE_SLOTS + 1 past the font's index.
  const size_t e = index + (size_t(id) * PHRASE_SLOTS +
                            size_t(phrase_slot_for_language(LocalCfg.Language))) *
                               PHRASE_ENTRY_SIZE;
  std::vector<uint8_t> b;
  // An entry must begin with 0xFF 0xFF, or the phrase counts as absent. After that come a 4-byte
  // glyph offset, a 2-byte length, then width and height, all little-endian.
  if (!read_at(in, e, PHRASE_ENTRY_SIZE, &b) || b[0] != 0xFF || b[1] != 0xFF) return false;
  const uint32_t off = le(b, 2, 4), len = le(b, 6, 2);
  out->width = int(le(b, 8, 2));
  out->height = int(le(b, 10, 2));
  return read_at(in, off, len, &out->bits);
}

}  // namespace

bool frame_has_phrase(const Frame& f, int top, int left, int bottom, int right, uint16_t font,
                      int text_id, uint16_t fg) {
  Phrase p;
  if (!read_phrase(font, text_id, &p)) return false;
  // Bytes per glyph row; a width of 20 needs 3.
  const int stride = (p.width + 7) / 8;
  // Placement of a centred textbox's label.
  const int row = top + (bottom - top > p.height ? (bottom - top - p.height) / 2 : 1);
  const int col = left + (right - left >= p.width ? (right - left - p.width) / 2 : 2);
  // Allow a pixel or two of difference in the centring arithmetic.
  for (int dr = -2; dr <= 2; ++dr)
    for (int dc = -2; dc <= 2; ++dc) {
      int set = 0, set_ok = 0, clear = 0, clear_fg = 0;
      for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) {
          const int y = row + dr + r, x = col + dc + c;
          // Glyph pixels that fall off the panel count neither as set nor as clear.
          if (y < 0 || y >= LCD_HEIGHT || x < 0 || x >= LCD_WIDTH) continue;
          // Pixels are MSB first: column 10 reads byte 1 with mask 0x20.
          const bool on = p.bits[size_t(r) * stride + c / 8] & (0x80 >> (c % 8));
          const bool is_fg = f[size_t(y) * LCD_WIDTH + x] == fg;
          if (on) {
            ++set;
            set_ok += is_fg;
          } else {
            ++clear;
            clear_fg += is_fg;
          }
        }
      // A match needs at least one glyph pixel on the panel, every glyph pixel in fg, and fewer
      // than one in twenty background pixels in fg. With 400 clear pixels, at most 19 may be fg.
      if (set > 0 && set_ok == set && clear_fg * 20 < clear) return true;
    }
  return false;
}

void ScreenRig::save_png(const std::string& name) {
  const char* dir = std::getenv("STATION_SCREENSHOT_DIR");
  // Without the variable, or with it empty, nothing is written. A failed write is reported without
  // stopping the test, and the message carries the name.
  if (dir == nullptr || *dir == '\0') return;
  const Frame f = frame();
  EXPECT_EQ(png_write_rgb565(std::string(dir) + "/" + name + ".png", f.data(), LCD_WIDTH,
                             LCD_HEIGHT),
            0)
      << name;
}
