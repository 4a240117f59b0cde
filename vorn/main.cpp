// Vorn, the station's main program: screens, intercom protocol and calls, audio, door and
// cards, configuration and remote management.
//
// The launcher passes its command pipe's two descriptors as arguments; the program needs
// neither and leaves them alone.
#include <pthread.h>
#include <unistd.h>

#include "board/board.h"
#include "runtime/local_config.h"
#include "vorn/install_hooks.h"
#include "vorn/system_init.h"

int main() {
  if (board_init() != 0) return 1;
  startup_install_hooks();
  Local.Main_Pid = static_cast<int32_t>(getpid());
  Local.Main_PPid = static_cast<int32_t>(getppid());
  system_init();
  sleep(5);
  // None of these threads ends: main waits here for the life of the program.
  for (int slot : {15, 16, 5, 6, 7, 8, 9}) pthread_join(service_thread_id[slot], nullptr);
  return 0;
}
