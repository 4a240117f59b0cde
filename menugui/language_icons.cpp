// The language icons shared by the first-start and the language setting windows: the
// language codes behind them, the focus picture, the welcome texts and the boot counters.
#include <cstring>

#include "gui/form.h"
#include "gui/picturebox.h"
#include "menugui/win_language.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/xml.h"

namespace {

// Icon id -> language code, in the order the captions stand on the background picture.
constexpr int kIconLanguage[kLanguageIcons] = {0, 3, 4, 2, 1, 5};

constexpr int kFocusWidth = 198;
constexpr int kFocusHeight = 64;
constexpr int kLanguageChinese = 6;

// "Welcome!" and the Chinese greeting, each 9 bytes with the NUL.
constexpr char kWelcome[] = "Welcome!";
constexpr char kWelcomeChinese[] = "\xBB\xB6\xD3\xAD\xC4\xFA\xA3\xA1";
static_assert(sizeof kWelcome == 9 && sizeof kWelcomeChinese == 9);

}  // namespace

int language_of_icon(int id) {
  if (id < 0 || id >= kLanguageIcons) return 0;
  return kIconLanguage[id];
}

int icon_of_language(int code) {
  for (int id = 0; id < kLanguageIcons; ++id)
    if (kIconLanguage[id] == code) return id;
  return 0;
}

int first_boot_check() {
  int first = 0;
  uint32_t count = localcfg_get(&LocalCfg_T::Boot_Count);
  if (local_config_on_fallback()) {
    // The counter of the defaults, not the station's: config.ini could not be read, and a
    // visitor must not find the installer's language choice.
    debug_printf("boot: config.ini not read, no first start\r\n");
    return 0;
  }
  if (count == 0) {
    localcfg_set(&LocalCfg_T::Language, 0);
    count = 1;
    first = 1;
  } else if (count != 0xFFFFFFFFu) {
    ++count;
  }
  localcfg_set(&LocalCfg_T::Boot_Count, count);
  print_timestamp("first_boot_check");
  debug_printf("boot->%d\r\n", static_cast<int>(count));
  return first;
}

int reset_boot_counter() {
  XML_DOC_T* xml = xml_new();
  if (xml == nullptr) {
    debug_printf("xml==NULL\r\n");
    return -1;
  }
  int rc = -1;
  char value[32];
  if (xml->open(xml, kSystemXml, 0) == 0 &&
      xml->get_content_by_xpath(xml, "/SYSTEM/BOOT_COUNTER", value, sizeof value) == 0 &&
      xml->set_content_by_xpath(xml, "/SYSTEM/BOOT_COUNTER", "0") == 0) {
    rc = 0;
  } else {
    debug_printf(">get_content_by_xpath failed!\r\n");
  }
  // Closing saves the document; a file that cannot be written is a failed reset.
  if (xml->document != nullptr && xml->close(xml) != 0) rc = -1;
  xml_delete(xml);
  return rc;
}

void write_welcome_text(int language) {
  auto lk = localcfg_lock();
  const char* text = language == kLanguageChinese ? kWelcomeChinese : kWelcome;
  LocalCfg.Welcome_Text.fill('\0');
  std::memcpy(LocalCfg.Welcome_Text.data(), text, std::strlen(text) + 1);
}

void language_focus_move(PICTUREBOX_T* focus, const ICON_T* table, int id) {
  if (focus == nullptr || id < 0 || id >= kLanguageIcons) return;
  focus->row = static_cast<int32_t>(table[id].row);
  focus->col = static_cast<int32_t>(table[id].col);
}

PICTUREBOX_T* language_focus_new(FORM_T* form, const ICON_T* table, int id) {
  PICTUREBOX_T* focus = picturebox_new(kLanguageFocusPicture, kFocusWidth, kFocusHeight);
  if (focus == nullptr) return nullptr;
  if (id < 0 || id >= kLanguageIcons) id = 0;
  language_focus_move(focus, table, id);
  focus->visible = 1;
  form->add_res(form, focus);
  return focus;
}
