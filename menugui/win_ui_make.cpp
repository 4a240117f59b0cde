// win_ui_make: a layout tool for developers (no path of the station opens it). A picture of
// "./temp_ppng/" is moved over the settings background with the digit keys, in steps of the
// level shown at the bottom left, and "#" appends its place to "./zuobiao.txt".
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/file_helper.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_ui_make";
constexpr const char* kPlaceFile = "./zuobiao.txt";
constexpr int kPictureMax = 10;
constexpr int kPictureBox = 100;
constexpr int kLevels[] = {1, 5, 10, 20};
constexpr int kStartLevel = 10;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_level_box = nullptr;
PICTUREBOX_T* g_picture = nullptr;
int g_level = kStartLevel;
int g_number = 1;
std::string g_shown;  // the file of the picture shown ("" while none)

int next_level(int level, bool up) {
  constexpr int n = static_cast<int>(std::size(kLevels));
  int i = 0;
  while (i < n && kLevels[i] != level) ++i;
  if (i == n) return kStartLevel;
  return kLevels[up ? (i + 1) % n : (i + n - 1) % n];
}

void show_level() {
  char text[24];
  std::snprintf(text, sizeof text, "level:%d", g_level);
  if (g_level_box) textbox_settext(g_level_box, text);
}

// Picture n of the tool's folder at the top-left corner, or a line saying it is missing (the
// picture shown stays).
void load_picture(int n) {
  // The name is made from the number alone.
  char path[32];
  std::snprintf(path, sizeof path, "./temp_ppng/%d.ppng", n);
  struct stat st;
  if (g_picture == nullptr) return;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::printf("file %s not exist!\r\n", path);
    return;
  }
  if (picturebox_set_image(g_picture, path) != 0) {
    g_shown.clear();
    return;
  }
  g_shown = path;
  g_picture->row = 0;
  g_picture->col = 0;
}

void save_place() {
  if (g_picture == nullptr || g_shown.empty()) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s->location.x=%d,location.y=%d;\r\n",
                              g_shown.c_str(), static_cast<int>(g_picture->row),
                              static_cast<int>(g_picture->col));
  if (Write_BinaryFile(kPlaceFile, line, n, "ab") != 0) std::printf("open file err.\r\n");
}

// Moves the picture by d rows or columns, never above row 0 or past row 272, never left of
// column 0 or past column 480.
void move(int32_t* at, int d, int limit) {
  int v = static_cast<int>(*at) + d;
  if (v < 0) v = 0;
  if (v > limit) v = limit;
  *at = v;
}

void ui_make_free(void*, void*, void*) {
  idle_timeout_off.store(0);
  g_level = kStartLevel;
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);  // frees the textbox and the picture with it
  g_form = nullptr;
  g_level_box = nullptr;
  g_picture = nullptr;
  g_shown.clear();
}

int ui_make_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_number = 1;
  g_form = form_new(".//Resources/img/root.bin");
  this_form = g_form;
  if (g_form) {
    g_level_box = menugui_add_textbox(g_form, 236, 0, 271, 100, 1, FONT_24, 0, nullptr);
    if (g_level_box) g_level_box->label->style.fg = 0xFFFF;
    show_level();
    g_picture = picturebox_new(nullptr, kPictureBox, kPictureBox);
    if (g_picture) {
      g_picture->visible = 1;
      g_form->add_res(g_form, g_picture);
      load_picture(g_number);
    }
  }
  destructor_register(kName, nullptr, nullptr, ui_make_free);
  if (g_form) form_show(g_form);
  return 0;
}

int ui_make_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  switch (menugui_key(message)) {
    case 's': g_level = next_level(g_level, true); show_level(); break;
    case 'w': g_level = next_level(g_level, false); show_level(); break;
    case '2': if (g_picture) move(&g_picture->row, -g_level, LCD_HEIGHT); break;
    case '8': if (g_picture) move(&g_picture->row, g_level, LCD_HEIGHT); break;
    case '4': if (g_picture) move(&g_picture->col, -g_level, LCD_WIDTH); break;
    case '6': if (g_picture) move(&g_picture->col, g_level, LCD_WIDTH); break;
    case '9':
      g_number = g_number >= kPictureMax ? 1 : g_number + 1;
      load_picture(g_number);
      break;
    case '3':
      g_number = g_number <= 1 ? kPictureMax : g_number - 1;
      load_picture(g_number);
      break;
    case '#': save_place(); break;
    case '*':
      goto_window_by_name("win_home");
      return 0;
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* ui_make_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_ui_make = {kName, ui_make_on_create, ui_make_on_run, ui_make_on_destroy};
