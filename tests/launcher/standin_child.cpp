// Stand-in for the programs the launcher runs (Vorn, lumivex, ostrel): a test links it into
// the working directory under the program's name and writes its plan there.
//
//   standin/<name>.plan   one action per start, in order; past the end: "run"
//   standin/<name>.runs   how many times <name> has started (kept by the stand-in)
//
// Actions: "exit N" ends with status N; "kill N" dies by signal N; "run" stays until SIGTERM
// and dies by it; "run-exit N" stays until SIGTERM and then exits with status N.
//
// Every start writes one record to standard output (the launcher's console):
//   [standin <name> run=<i> pid=<pid> t_us=<monotonic> argc=<n> args=<a1>,<a2>
//    fifos=<fd>:<r|w>,... action=<action>]
// and SIGTERM under "run"/"run-exit" writes "[standin <name> term pid=<pid>]" first.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void say(const std::string& s) {
  ssize_t w = write(STDOUT_FILENO, s.data(), s.size());
  (void)w;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  const std::string base = "standin/" + name;

  int run = 0;
  {
    std::ifstream in(base + ".runs");
    in >> run;
  }
  {
    std::ofstream out(base + ".runs", std::ios::trunc);
    out << run + 1 << "\n";
  }
  std::vector<std::string> plan;
  {
    std::ifstream in(base + ".plan");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) plan.push_back(line);
  }
  std::string action = run < static_cast<int>(plan.size()) ? plan[run] : "run";

  // SIGTERM is taken synchronously (sigwait), blocked before anyone can see this start: a
  // handler could be deferred by a sanitizer's runtime while the process sits in pause().
  int n = 0;
  const bool stays = action == "run" || std::sscanf(action.c_str(), "run-exit %d", &n) == 1;
  const int term_status = action == "run" ? -1 : n;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (stays) sigprocmask(SIG_BLOCK, &term, nullptr);

  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  long long t_us = static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  std::string fifos;
  for (int fd = 3; fd < 256; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (!fifos.empty()) fifos += ",";
    fifos += std::to_string(fd) + (mode == O_RDONLY ? ":r" : mode == O_WRONLY ? ":w" : ":rw");
  }
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? "," : "") + std::string(argv[i]);
  say("[standin " + name + " run=" + std::to_string(run) + " pid=" + std::to_string(getpid()) +
      " t_us=" + std::to_string(t_us) + " argc=" + std::to_string(argc) + " args=" + args +
      " fifos=" + fifos + " action=" + action + "]\n");

  if (stays) {
    int sig = 0;
    while (sigwait(&term, &sig) != 0) {
    }
    say("[standin " + name + " term pid=" + std::to_string(getpid()) + "]\n");
    if (term_status >= 0) return term_status;
    signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    raise(SIGTERM);  // dies by it here
    return 98;
  }
  if (std::sscanf(action.c_str(), "exit %d", &n) == 1) return n;
  if (std::sscanf(action.c_str(), "kill %d", &n) == 1) {
    prctl(PR_SET_DUMPABLE, 0);  // a crash signal leaves no core file behind
    signal(n, SIG_DFL);
    raise(n);
  }
  return 99;
}
