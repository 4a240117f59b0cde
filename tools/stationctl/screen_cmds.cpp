#include "screen_cmds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/sim_fb.h"
#include "board/sim_keypad.h"
#include "box_reader.h"
#include "gui/font.h"
#include "menugui/win_x.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  std::string name;
  std::string bytes;
};

bool load(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out.size() == static_cast<size_t>(kSimFbBytes);
}

// The idle screen draws on the first of these that exists (a customised background first).
const char* const kIdleBackgrounds[] = {
    "Resources/Customization/new_background.bin", "Resources/img/new_background.bin",
    "Resources/Customization/xhome.bin", "Resources/img/xhome.bin"};

// Every full-screen picture of the working folder's resource pack; the idle screen's under
// the name "xhome" whichever file it comes from. Loaded once: the pack does not change while
// a tool waits.
const std::vector<Picture>& pictures() {
  static const std::vector<Picture> pics = [] {
    std::vector<Picture> out;
    const fs::path working = board_path("/mnt/nand1-2/working");
    for (const char* f : kIdleBackgrounds) {
      Picture p{"xhome", {}};
      if (load(working / f, p.bytes)) {
        out.push_back(std::move(p));
        break;
      }
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(working / "Resources/img", ec))
      if (e.path().extension() == ".bin" && e.path().stem() != "xhome" &&
          e.path().stem() != "new_background")
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      Picture p{f.stem().string(), {}};
      if (load(f, p.bytes)) out.push_back(std::move(p));
    }
    return out;
  }();
  return pics;
}

// The picture most of the panel's pixels show, looking only where the pictures do not all
// agree (texts and boxes drawn over a window cover the same pixels of every candidate, so
// they favour none); "" when none shows even half of those pixels.
std::string best_picture(const std::string& fb) {
  const std::vector<Picture>& pics = pictures();
  if (pics.empty() || fb.size() != static_cast<size_t>(kSimFbBytes)) return "";
  std::vector<long> score(pics.size(), 0);
  long differing = 0;
  for (size_t p = 0; p + 1 < fb.size(); p += 2) {
    bool all_same = pics.size() > 1;
    for (size_t i = 1; i < pics.size() && all_same; ++i)
      all_same = pics[i].bytes[p] == pics[0].bytes[p] && pics[i].bytes[p + 1] == pics[0].bytes[p + 1];
    if (all_same) continue;
    ++differing;
    for (size_t i = 0; i < pics.size(); ++i)
      score[i] += fb[p] == pics[i].bytes[p] && fb[p + 1] == pics[i].bytes[p + 1];
  }
  const size_t best = static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  return differing > 0 && 2 * score[best] >= differing ? pics[best].name : "";
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The installer's language setting draws its two key pills ("*" back, "#" confirm) over the
// language picture it shares with the first start's choice, which has no way back: where the
// back pill stands, the panel then differs from the picture.
bool back_pill_drawn(const std::string& fb, const std::string& picture) {
  std::string pic;
  if (!load(board_path("/mnt/nand1-2/working") / fs::path("Resources/img/" + picture + ".bin"), pic))
    return false;
  long differing = 0, all = 0;
  for (int row = 238; row < 270; ++row)
    for (int col = 312; col < 377; ++col) {
      const size_t at = 2 * (size_t(row) * kSimFbWidth + col);
      ++all;
      differing += fb[at] != pic[at] || fb[at + 1] != pic[at + 1];
    }
  return 2 * differing > all;
}

std::string quoted(int id, const fs::path& working) {
  const std::string phrase = box_phrase(id, working);
  return phrase.empty() ? "text id " + std::to_string(id)
                        : "\"" + phrase + "\" (text id " + std::to_string(id) + ")";
}

// Windows that tell on a line of their own how their work went: the picture they draw on, and
// the line's textbox as the window makes it.
struct StatusLine {
  const char* picture;
  int top, left, bottom, right;
  uint16_t font, fg;
};
const StatusLine kStatusLines[] = {
    {"copy_card_data", 168, 32, 221, 449, FONT_PHRASE_16, 0xFFFF},  // the card copy's progress and result
};

// "; its status line reads ..." when the window stands on such a picture and its line shows
// a phrase; "" otherwise.
std::string status_words(const std::string& fb, const std::string& picture, const fs::path& working) {
  for (const auto& l : kStatusLines) {
    if (picture != l.picture) continue;
    const int id = phrase_read(fb, working, l.top, l.left, l.bottom, l.right, l.font, l.fg);
    return id < 0 ? "" : "; its status line reads " + quoted(id, working);
  }
  return "";
}

// What a person reads of an open message box.
std::string box_words(const BoxSeen& box, const fs::path& working) {
  std::string words = "a message box is open";
  if (box.title_id >= 0 || box.text_id >= 0) {
    words += ":";
    if (box.title_id >= 0) words += " " + quoted(box.title_id, working);
    if (box.text_id >= 0) words += (box.title_id >= 0 ? ", " : " ") + quoted(box.text_id, working);
  } else {
    words += " (its text cannot be read)";
  }
  if (box.buttons == "ok_cancel")
    words += "; \"#\" confirms, \"*\" cancels";
  else if (box.buttons == "ok")
    words += "; \"#\" closes it";
  else
    words += "; it closes by itself";
  return words;
}

// Whether the station has its keypad open and reads it now (the FIFO has a reader).
bool keypad_read() {
  const int fd = ::open(board_sim_path(kSimKeypadFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

ScreenSeen screen_seen() {
  std::string fb;
  if (!load(board_sim_path("fb0"), fb))
    return {"", "none", "no screen (the station has not drawn one: is it running?)"};
  return screen_seen_on(fb);
}

namespace {

bool entry_place_bare(const std::string& fb);

}  // namespace

ScreenSeen screen_seen_on(const std::string& fb) {
  // A box is drawn over whatever the window showed: it is looked for first.
  const fs::path working = board_path("/mnt/nand1-2/working");
  const BoxSeen box = box_read(fb, working);
  if (box.open) return {"msgbox", "other", box_words(box, working)};
  const std::string name = best_picture(fb);
  if (name == "xhome" && !entry_place_bare(fb))
    return {name, "idle",
            "the idle screen, something typed on its command line (the station drops it 10 s "
            "after the last key; a lone \"#\" is answered after about a second)"};
  if (name == "xhome") return {name, "idle", "the idle screen"};
  const bool first_start = starts_with(name, "first_boot") ||
                           (name == "language_multi_language_li" && !back_pill_drawn(fb, name));
  if (first_start)
    return {name, "language",
            "the language choice of a first start (\"#\" picks English; it closes by itself "
            "after about 25 s)"};
  if (starts_with(name, "language"))
    return {name, "language",
            "the installer's language setting (system settings, \"3\"): \"#\" takes the focused "
            "language, \"*\" goes back to the system settings"};
  if (name.empty()) return {"", "other", "a screen drawn on no picture of the resource pack (stationctl screenshot shows it)"};
  return {name, "other",
          "another screen, drawn on " + name + ".bin (stationctl screenshot shows it)" +
              status_words(fb, name, working)};
}

namespace {

// The idle screen's status line (the address-conflict warning, a textbox down to row 230)
// reaches into the top rows of the command line's place. The command line, once something is
// typed, fills its whole place: the rows below the status line tell it alone.
constexpr int kStatusLineBottom = 230;

// The command line's place looks as on the idle picture: nothing is drawn there.
bool entry_place_bare(const std::string& fb) {
  const std::vector<Picture>& pics = pictures();
  if (pics.empty() || pics[0].name != "xhome" || fb.size() != static_cast<size_t>(kSimFbBytes))
    return false;
  const std::string& idle = pics[0].bytes;
  for (int row = std::max(kHomeEntryPlace.top, kStatusLineBottom); row < kHomeEntryPlace.bottom; ++row) {
    const size_t from = 2 * (size_t(row) * kSimFbWidth + kHomeEntryPlace.left);
    const size_t n = 2 * size_t(kHomeEntryPlace.right - kHomeEntryPlace.left);
    if (fb.compare(from, n, idle, from, n) != 0) return false;
  }
  return true;
}

}  // namespace

bool idle_shown(const std::string& fb) {
  return !box_shown(fb, board_path("/mnt/nand1-2/working")) && best_picture(fb) == "xhome";
}

bool idle_entry_empty(const std::string& fb) { return idle_shown(fb) && entry_place_bare(fb); }

bool idle_entry_shown(const std::string& fb) { return idle_shown(fb) && !entry_place_bare(fb); }

bool box_on(const std::string& fb) { return box_shown(fb, board_path("/mnt/nand1-2/working")); }

int cmd_screen() {
  const ScreenSeen s = screen_seen();
  std::printf("%s: %s\n", s.kind.c_str(), s.words.c_str());
  return s.kind == "none" ? 1 : 0;
}

int cmd_wait_idle(const char* seconds) {
  long limit = 120;
  if (seconds != nullptr) {
    char* end = nullptr;
    errno = 0;
    limit = std::strtol(seconds, &end, 10);
    if (errno != 0 || end == seconds || *end != '\0' || limit < 0 || limit > 86400) {
      std::fprintf(stderr, "stationctl: wait-idle takes a number of seconds (0 to 86400), not '%s'\n",
                   seconds);
      return 2;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  for (;;) {
    std::string fb;
    const bool drawn = load(board_sim_path("fb0"), fb);
    const bool keys = keypad_read();
    // Nothing typed and no box: the first key pressed now is the idle screen's own.
    if (drawn && keys && idle_entry_empty(fb)) {
      std::printf("%s\n", screen_seen_on(fb).words.c_str());
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      const ScreenSeen s = drawn ? screen_seen_on(fb) : screen_seen();
      std::fprintf(stderr,
                   "stationctl: no idle screen with nothing typed and no box open after %ld s; "
                   "the screen shows %s%s\n",
                   limit, s.words.c_str(),
                   s.kind == "idle" && !keys ? ", but the station does not read its keypad" : "");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}
