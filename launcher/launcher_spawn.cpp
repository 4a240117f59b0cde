// Starting a program from outside the launcher's own supervision.
#include "launcher/launcher_spawn.h"

#include <unistd.h>

pid_t launcher_spawn(const char* path, const char* const argv[], int out_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls: the caller may have other threads.
    if (out_fd >= 0) {
      dup2(out_fd, STDOUT_FILENO);
      dup2(out_fd, STDERR_FILENO);
      if (out_fd > STDERR_FILENO) close(out_fd);
    }
    execv(path, const_cast<char* const*>(argv));
    _exit(127);
  }
  return pid;
}
