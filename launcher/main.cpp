// launcher: started by the board start-up in the working directory; runs for ever.
#include <cstdlib>

#include "board/board.h"
#include "launcher/launcher.h"

int main() {
  if (board_init() != 0) return 1;
  // Length of the launcher's restart second in milliseconds. Only the test rigs set it, so
  // that a restart policy of many seconds runs in moments.
  if (const char* env = std::getenv("STATION_LAUNCHER_SECOND_MS")) {
    char* end = nullptr;
    long ms = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && ms >= 0 && ms <= 60000)
      launcher_set_second_ms(static_cast<int>(ms));
  }
  launcher_main();
}
