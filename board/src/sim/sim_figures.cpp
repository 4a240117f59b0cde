// The simulated board's own kernel figures: its kernel's version line, its memory, the tasks
// of the sandbox and their load and times. Nothing of the PC's own shows through: a screen
// of the sandbox shows what it shows on the board.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "figures.h"

namespace {

// The board's kernel (the chip vendor's 2.6.35 tree) states its build as "#<build> PREEMPT
// <date>": the version screens show the date, from 16 characters after the "#".
constexpr const char* kKernelVersion =
    "Linux version 2.6.35.4 (root@n329-build) (gcc version 4.2.1) #312 PREEMPT Wed Jun 10 "
    "17:05:09 CST 2020\n";

// 64 MB on the chip, less what the kernel keeps for itself and for the display's and the
// camera's frame buffers.
constexpr unsigned long kTotalRam = 57344ul << 10;
constexpr unsigned long kFreeRam = 30720ul << 10;
constexpr unsigned long kBufferRam = 2048ul << 10;

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The board boots when the program starts: a simulated reboot ends it and the launcher starts
// it again.
const int64_t g_start_ms = monotonic_ms();

bool own_pid_namespace() {
  const char* flag = std::getenv("STATION_PIDNS");
  return flag && std::strcmp(flag, "1") == 0;
}

struct Tasks {
  unsigned count = 0;
  unsigned running = 0;
  unsigned long long busy_user = 0, busy_system = 0;  // clock ticks of the processes
};

// A "stat" line's state (field 3), user and system time (fields 14 and 15): of a task, or of a
// process with the times of its ended threads.
bool read_stat(const std::string& stat_path, char* state, unsigned long long* utime,
               unsigned long long* stime) {
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (f == nullptr) return false;  // ended meanwhile
  char line[1024];
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  const char* after = std::strrchr(line, ')');  // the name may hold spaces and parentheses
  return after != nullptr &&
         std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", state, utime,
                     stime) == 3;
}

void add_process(const std::string& proc_dir, Tasks& t) {
  char state = 0;
  unsigned long long utime = 0, stime = 0;
  if (!read_stat(proc_dir + "/stat", &state, &utime, &stime)) return;
  t.busy_user += utime;
  t.busy_system += stime;
  DIR* d = ::opendir((proc_dir + "/task").c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (!read_stat(proc_dir + "/task/" + e->d_name + "/stat", &state, &utime, &stime)) continue;
    ++t.count;
    if (state == 'R') ++t.running;
  }
  ::closedir(d);
}

Tasks sandbox_tasks() {
  Tasks t;
  if (!own_pid_namespace()) {
    add_process("/proc/self", t);
    return t;
  }
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return t;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') add_process(std::string("/proc/") + e->d_name, t);
  ::closedir(d);
  return t;
}

// The one-minute load as the kernel keeps it: an exponentially decaying average of the
// running tasks, sampled here on every read.
std::mutex g_load_mu;
double g_load = 0;
int64_t g_load_ms = -1;

unsigned long load_sample(unsigned running) {
  std::lock_guard lk(g_load_mu);
  const int64_t now = monotonic_ms();
  if (g_load_ms >= 0) {
    const double keep = std::exp(-double(now - g_load_ms) / 60000.0);
    g_load = g_load * keep + running * (1.0 - keep);
  }
  g_load_ms = now;
  return static_cast<unsigned long>(g_load * 65536.0 + 0.5);
}

std::mutex g_counters_mu;
unsigned long long g_counters[3] = {};  // user, system and idle as last reported

}  // namespace

unsigned board_sim_tasks() { return sandbox_tasks().count; }

int board_kernel_sysinfo(BOARD_SYSINFO_T* out) {
  const Tasks t = sandbox_tasks();
  out->uptime = static_cast<long>((monotonic_ms() - g_start_ms) / 1000);
  out->totalram = kTotalRam;
  out->freeram = kFreeRam;
  out->bufferram = kBufferRam;
  out->procs = t.count;
  out->load1 = load_sample(t.running);
  return 0;
}

long board_kernel_proc_read(const char* path, char* out, size_t size) {
  std::string text;
  if (std::strcmp(path, "/proc/version") == 0) {
    text = kKernelVersion;
  } else if (std::strcmp(path, "/proc/stat") == 0) {
    // One processor: what the sandbox's tasks did not use of the time since start is idle.
    const Tasks t = sandbox_tasks();
    const long hz = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
    const unsigned long long up = static_cast<unsigned long long>((monotonic_ms() - g_start_ms) * hz / 1000);
    const unsigned long long busy = t.busy_user + t.busy_system;
    // A kernel's counters never run back; the sandbox's can (a process that ended takes its
    // times along, the PC's cores run its tasks faster than one processor would): each stands
    // still then.
    unsigned long long now[3] = {t.busy_user, t.busy_system, up > busy ? up - busy : 0};
    {
      std::lock_guard lk(g_counters_mu);
      for (int i = 0; i < 3; ++i) {
        if (now[i] < g_counters[i]) now[i] = g_counters[i];
        g_counters[i] = now[i];
      }
    }
    char line[160];
    std::snprintf(line, sizeof line, "cpu  %llu 0 %llu %llu 0 0 0 0 0 0\n", now[0], now[1], now[2]);
    text = line;
  } else {
    errno = ENOENT;
    return -1;
  }
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<long>(n);
}

std::string board_kernel_program_path() {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string root = board_root();
  if (!root.empty() && root != "/" && exe.size() > root.size() && exe.compare(0, root.size(), root) == 0 &&
      exe[root.size()] == '/')
    return exe.substr(root.size());
  return exe;
}
