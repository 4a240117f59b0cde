// The board kernel's own figures: sysinfo, the figure files under /proc, the program's link.
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "figures.h"

// sysinfo counts memory in units of mem_unit bytes; the products give bytes. load1 is the kernel's
// 1-minute load as it stands, scaled by 65536.
int board_kernel_sysinfo(BOARD_SYSINFO_T* out) {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return -1;
  out->uptime = si.uptime;
  out->totalram = si.totalram * si.mem_unit;
  out->freeram = si.freeram * si.mem_unit;
  out->bufferram = si.bufferram * si.mem_unit;
  out->procs = si.procs;
  out->load1 = si.loads[0];
  return 0;
}

long board_kernel_proc_read(const char* path, char* out, size_t size) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  // At most size - 1 bytes are read, leaving room for the NUL.
  const size_t n = std::fread(out, 1, size - 1, f);
  out[n] = '\0';
  std::fclose(f);
  return static_cast<long>(n);
}

std::string board_kernel_program_path() {
  std::error_code ec;
  // The error_code overload never throws: a link that cannot be read gives an empty path.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// No simulated tasks run on the real board.
unsigned board_sim_tasks() { return 0; }
