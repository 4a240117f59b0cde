// stationctl's screen commands: which screen the panel shows, and waiting for the idle one.
#pragma once

#include <string>

// The screen the panel shows, told by the full-screen pictures of the station's resource
// pack that the windows draw on.
struct ScreenSeen {
  std::string picture;  // the picture's name ("xhome"), "" when none matches
  std::string kind;     // "idle", "language", "other" or "none"
  std::string words;    // what a person reads: "the idle screen", ...
};

// Looks at the panel of the station under $STATION_ROOT once.
ScreenSeen screen_seen();
// The same for a panel's bytes (480x272 RGB565, little-endian) of the station under the board
// root. A message box's phrases are drawn into this process's back buffer to be read: not
// while a window thread of this process draws.
ScreenSeen screen_seen_on(const std::string& fb);

// Whether the panel shows the idle screen, no box over it (whatever is typed).
bool idle_shown(const std::string& fb);
// Whether the panel shows the idle screen with its command line empty: the line's place
// shows the idle background as it is.
bool idle_entry_empty(const std::string& fb);
// Whether the panel shows the idle screen with something on its command line (a command
// being typed, such as the "#" the station holds for a "*").
bool idle_entry_shown(const std::string& fb);
// Whether a message box is open on the panel (its texts are not read: quick).
bool box_on(const std::string& fb);

// screen: prints the kind of screen and what it is. 0, or 1 when there is no screen.
int cmd_screen();
// wait-idle [SECONDS]: returns (0) once the idle screen is up with nothing typed on its
// command line and no box open, and the station reads its keypad; after SECONDS (default
// 120) it gives up (1), saying what the screen shows.
int cmd_wait_idle(const char* seconds);
