// win_picture_show: the 23 full-screen test pictures, one after the other with "s" and "w"
// (a developer window: no path of the station opens it).
#include <cstdio>

#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/win_main.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_picture_show";
constexpr int kPictures = 23;

FORM_T* g_form = nullptr;
PICTUREBOX_T* g_picture = nullptr;
// The picture shown; it stays for the next visit unless the window was left with "*".
int g_number = 1;

void load_picture() {
  char path[40];
  std::snprintf(path, sizeof path, "./Resources/img/test/%d.jpg", g_number);
  if (g_picture) picturebox_set_image(g_picture, path);
}

void picture_free(void*, void*, void*) {
  idle_timeout_off.store(0);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);  // frees the picture with it
  g_form = nullptr;
  g_picture = nullptr;
}

int picture_on_create(const WINDOW_T*) {
  idle_timeout_off.store(1);
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form) {
    // An empty box first: a picture that cannot be read leaves the box empty, not missing.
    g_picture = picturebox_new(nullptr, LCD_WIDTH, LCD_HEIGHT);
    if (g_picture) {
      g_picture->visible = 1;
      g_form->add_res(g_form, g_picture);
      load_picture();
    }
  }
  destructor_register(kName, nullptr, nullptr, picture_free);
  if (g_form) form_show(g_form);
  return 0;
}

int picture_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  switch (menugui_key(message)) {
    case 's':
      g_number = g_number >= kPictures ? 1 : g_number + 1;
      load_picture();
      break;
    case 'w':
      g_number = g_number <= 1 ? kPictures : g_number - 1;
      load_picture();
      break;
    case '*':
      g_number = 1;
      goto_window_by_name("win_home");
      return 0;
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* picture_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_picture_show = {kName, picture_on_create, picture_on_run, picture_on_destroy};
