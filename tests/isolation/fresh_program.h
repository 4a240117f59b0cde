// A program of the test's, started fresh (executed, not a fork of the test): it shares
// nothing of the test's memory, so it sees the test's files, sockets and locks only as any
// other program on the machine does. It runs in the test's own namespaces.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (a path) with the arguments argv[1..] and waits for its end. Its exit status,
// or -1 when it could not be started or ended by a signal; what it wrote to its standard
// output and error is appended to *output when output is given.
int run_fresh_program(const std::vector<std::string>& argv, std::string* output = nullptr);
