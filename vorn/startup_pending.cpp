// Stand-ins for start-up steps whose subsystems are not in the station yet (see the header).
// Each comment names what the stand-in waits for.
#include "vorn/startup_pending.h"

#include <unistd.h>

#include "board/board.h"
#include "runtime/log.h"
#include "runtime/system_state.h"

namespace {

// How long a factory reset's last box stays before the program ends.
constexpr unsigned kEndProgramDelaySeconds = 3;

}  // namespace


// Waits for: an orderly end of the program's threads and devices.
void pending_end_program(int status) {
  ::sleep(kEndProgramDelaySeconds);
  system_exit(status);
}


// The thread stand-ins never register: a registered name means a running service.
