// launcher: starts the station's programs from the working directory and keeps the main
// program running. (The full supervision policy and the shared video block come next.)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "board/board.h"

int main() {
  if (board_init() != 0) return 1;
  for (;;) {
    pid_t pid = fork();
    if (pid == 0) {
      execl("./Vorn", "Vorn", static_cast<char*>(nullptr));
      std::perror("launcher: exec ./Vorn");
      _exit(127);
    }
    if (pid < 0) return 1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    std::printf("launcher: Vorn ended (status %d), starting it again\n", status);
    sleep(1);
  }
}
