// What the back end's kernel says about the running system, behind the in-process test texts
// of sysinfo.cpp: the real kernel's figures on the board, the simulated board's own in the sim.
#pragma once

#include <cstddef>
#include <string>

#include "board/board.h"

// sysinfo: 0, or -1 with errno.
int board_kernel_sysinfo(BOARD_SYSINFO_T* out);
// A kernel figure file read whole into out (NUL-terminated, cut to size - 1 bytes): the bytes
// stored, or -1 with errno (ENOENT for a file the back end does not have).
long board_kernel_proc_read(const char* path, char* out, size_t size);
// Where the running program's file is (the link "/proc/self/exe"); "" when it cannot be read.
std::string board_kernel_program_path();
