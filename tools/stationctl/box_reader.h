// Reading a message box off the panel: whether one is open, which buttons it has, and the
// phrases of its title and text, found by drawing each text id's phrase as the box draws it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct BoxSeen {
  bool open = false;
  std::string buttons;  // "none", "ok" or "ok_cancel": the face the box is drawn on
  int title_id = -1;    // -1: not read
  int text_id = -1;
};

// panel: the simulated panel's bytes (480x272 RGB565, little-endian); working: the station's
// working folder (its "./Resources/" and "./config.ini").
BoxSeen box_read(const std::string& panel, const std::filesystem::path& working);
// Only whether a box is open: its face is looked for, its texts are not read (quick enough
// for a tool that looks at the panel many times a second).
bool box_shown(const std::string& panel, const std::filesystem::path& working);

// The text id whose phrase a window's own text line shows whole on the panel: a textbox of
// the window at (top, left, bottom, right), drawn in font and colour fg; -1 when none.
int phrase_read(const std::string& panel, const std::filesystem::path& working, int top, int left,
                int bottom, int right, uint16_t font, uint16_t fg);

// The phrase of a text id in the language the station's configuration names, from the phrase
// table the pack was made from; "" when it is not at hand.
std::string box_phrase(int id, const std::filesystem::path& working);
