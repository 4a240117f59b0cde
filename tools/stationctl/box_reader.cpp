#include "box_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "board/sim_fb.h"
#include "gui/font.h"
#include "gui/lcd.h"
#include "gui/textbox.h"
#include "runtime/local_config.h"
#include "runtime/mem.h"

namespace {

namespace fs = std::filesystem;

// The box's faces by the buttons they carry (the box style picks one).
const struct {
  const char* file;
  const char* buttons;
} kFaces[] = {{"msgbox.ppng", "none"}, {"msgbox_with_yes.ppng", "ok"}, {"msgbox_with_yes_no.ppng", "ok_cancel"}};

// Where the box draws its title and text, and how (the message box's own textboxes).
struct Place {
  int top, left, bottom, right;
  FONT_ATTR_T style;
};
const Place kTitle{35, 81, 78, 389, {FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2}};
const Place kText{119, 82, 154, 389, {FONT_PHRASE_16, 0x0000, LCD_COLOR_KEY, 2}};
constexpr int kLastTextId = 511;
constexpr size_t kLanguageOffset = 0x07C;  // of ./config.ini

uint16_t pixel(const std::string& panel, int i) {
  return uint16_t(uint8_t(panel[2 * i]) | uint8_t(panel[2 * i + 1]) << 8);
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A face's opaque pixels: where they are and the colour the panel shows there.
struct Face {
  std::vector<int> at;
  std::vector<uint16_t> colour;
};

// The face in a picture of the pack, read once: a tool that looks at the panel again and
// again (stationctl type, after each key) reads the files only the first time. A picture not
// there (yet) is read again at the next look.
const Face& face_of(const fs::path& picture) {
  static std::mutex mu;
  static std::list<std::pair<fs::path, Face>> faces;  // a list: what is returned stays put
  static const Face none;
  std::lock_guard lk(mu);
  for (const auto& f : faces)
    if (f.first == picture) return f.second;
  Face face;
  std::string p;
  uint32_t w = 0, h = 0;
  if (read_file(picture, p) && p.size() >= 8) {
    std::memcpy(&w, p.data(), 4);
    std::memcpy(&h, p.data() + 4, 4);
  }
  if (w == uint32_t(kSimFbWidth) && h == uint32_t(kSimFbHeight) && p.size() >= 8 + size_t(w) * h * 4) {
    for (int i = 0; i < kSimFbWidth * kSimFbHeight; ++i) {
      const auto* rgba = reinterpret_cast<const uint8_t*>(p.data() + 8 + size_t(i) * 4);
      uint8_t a = 0;
      const uint16_t c = rgba_to_rgb565(rgba, &a);
      if (a != 255) continue;
      face.at.push_back(i);
      face.colour.push_back(c);
    }
  }
  if (face.at.empty()) return none;
  faces.emplace_back(picture, std::move(face));
  return faces.back().second;
}

// The share (0..1) of a face's opaque pixels that the panel shows as they are: the box draws
// its face over whatever the window showed, then its texts over a small part of it.
double face_share(const std::string& panel, const fs::path& picture) {
  const Face& face = face_of(picture);
  if (face.at.size() <= 1000) return 0;
  long same = 0;
  for (size_t k = 0; k < face.at.size(); ++k) same += pixel(panel, face.at[k]) == face.colour[k];
  return double(same) / double(face.at.size());
}

// The text id whose phrase, drawn at place as the box draws it, the panel shows whole; the one
// with the most pixels when several do (a short phrase can sit inside a longer one).
int read_phrase(const std::string& panel, const Place& at) {
  constexpr uint16_t kScratch = 0x0841;
  const uint16_t fg = at.style.fg;
  int best = -1;
  size_t best_pixels = 0;
  std::vector<int> glyph;
  std::lock_guard lk(lcd_draw_lock());
  for (int id = 0; id <= kLastTextId; ++id) {
    char text[12];
    text_id_string(id, text);
    int w = 0, h = 0;
    if (font_phrase_size(at.style.font, text, &w, &h) != 0 || w <= 0) continue;
    TEXTBOX_T* t = textbox_new(at.top, at.left, at.bottom, at.right);
    if (t == nullptr) return -1;
    t->style = 1;  // only the text
    t->label->style = at.style;
    if (textbox_settext(t, text) == 0) {
      lcd_fill_screen(kScratch);
      textbox_draw(t);
    }
    textbox_delete(t);
    glyph.clear();
    const uint16_t* back = lcd_back_buffer();
    for (int i = 0; i < LCD_PIXELS; ++i)
      if (back[i] == fg) glyph.push_back(i);
    if (glyph.size() < 8 || glyph.size() <= best_pixels) continue;
    bool all = true;
    for (int i : glyph)
      if (pixel(panel, i) != fg) {
        all = false;
        break;
      }
    if (all) {
      best = id;
      best_pixels = glyph.size();
    }
  }
  return best;
}

// The station's fonts and language, once: the phrases are drawn as the station draws them.
bool fonts_ready(const fs::path& working) {
  static int ready = -1;
  if (ready >= 0) return ready == 1;
  ready = 0;
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return false;
  if (::chdir(working.c_str()) == 0) {
    mem_list_init();
    load_fonts();
    ready = 1;
  }
  if (::fchdir(here) != 0) ready = 0;
  ::close(here);
  std::string cfg;
  if (read_file(working / "config.ini", cfg) && cfg.size() > kLanguageOffset)
    localcfg_set(&LocalCfg_T::Language, uint8_t(cfg[kLanguageOffset]));
  return ready == 1;
}

}  // namespace

namespace {

// Whether a box is open (its face is on the panel), and which face it is drawn on.
bool face_read(const std::string& panel, const fs::path& working, BoxSeen& seen) {
  if (panel.size() != size_t(kSimFbBytes)) return false;
  double best = 0;
  for (const auto& f : kFaces) {
    const double share = face_share(panel, working / "Resources/img" / f.file);
    if (share > best) {
      best = share;
      seen.buttons = f.buttons;
    }
  }
  // The texts and buttons cover well under half of the face.
  seen.open = best >= 0.6;
  return seen.open;
}

}  // namespace

bool box_shown(const std::string& panel, const fs::path& working) {
  BoxSeen seen;
  return face_read(panel, working, seen);
}

BoxSeen box_read(const std::string& panel, const fs::path& working) {
  BoxSeen seen;
  if (!face_read(panel, working, seen) || !fonts_ready(working)) return seen;
  seen.title_id = read_phrase(panel, kTitle);
  seen.text_id = read_phrase(panel, kText);
  return seen;
}

int phrase_read(const std::string& panel, const fs::path& working, int top, int left, int bottom,
                int right, uint16_t font, uint16_t fg) {
  if (panel.size() != size_t(kSimFbBytes) || !fonts_ready(working)) return -1;
  // The textbox's own background (none) and spacing.
  return read_phrase(panel, {top, left, bottom, right, {font, fg, LCD_COLOR_KEY, 2}});
}

std::string box_phrase(int id, const fs::path& working) {
#ifdef STATION_PHRASE_TABLE
  std::ifstream in(STATION_PHRASE_TABLE);
  std::string cfg;
  int language = 0;
  if (read_file(working / "config.ini", cfg) && cfg.size() > kLanguageOffset) language = uint8_t(cfg[kLanguageOffset]);
  const size_t column = 3 + size_t(phrase_slot_for_language(language));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) cells.push_back(cell);
    if (cells.size() > column && cells[0] == std::to_string(id)) return cells[column];
  }
#else
  (void)id;
  (void)working;
#endif
  return "";
}
