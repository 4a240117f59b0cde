/*
 * Spawns a program with standard output and error joined into one pipe, reads that pipe to end of
 * file, then reaps the child and turns a normal exit into its status and anything else into -1.
 */
#include "isolation/fresh_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int run_fresh_program(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the dup2 copies on
  // descriptors 1 and 2 survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The program's end closes the pipe's last writing end.
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output != nullptr) output->append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // A failed spawn is reported only after the read loop, which then ends at once because no
  // writing end is left open.
  if (rc != 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
