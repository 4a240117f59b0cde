// Starting a program from outside the launcher's own supervision: for the tools and test rigs
// that run the launcher itself the way the board start-up does.
#pragma once

#include <sys/types.h>

// Starts PATH with ARGV (argv[0] first, null-terminated) as a child of the caller, in the
// caller's environment and working directory, with its standard output and error on OUT_FD
// when OUT_FD >= 0. Returns the child's pid, or -1 with errno when it could not be forked.
// When PATH cannot be executed the child ends with status 127.
pid_t launcher_spawn(const char* path, const char* const argv[], int out_fd);
