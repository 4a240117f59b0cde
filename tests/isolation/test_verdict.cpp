// Runs one test command and passes it only when the test itself said it passed, not merely
// when the process ended with status 0: a program that ends early (a simulated reboot, an
// exit deep in the code under test) ends with 0 too, before any of its checks ran.
//
//   test_verdict COMMAND [ARGS...]
//     A GoogleTest case: ARGS hold --gtest_filter=NAME (as ctest runs a discovered case). It
//     passes when the command ends with 0 and its output holds gtest's report
//     "[       OK ] NAME (" -- or "[  SKIPPED ] NAME (", which ctest then counts as skipped.
//     The report is looked for anywhere in a line: the code under test prints too, not
//     always ending its lines.
//     Without a --gtest_filter naming one case (listing the tests, a pattern) the command
//     runs as it is.
//   test_verdict --line TEXT COMMAND [ARGS...]
//     Passes when the command ends with 0 and a line of its output holds TEXT (a corpus
//     replay's closing line, for one).
//
// The command's output (standard output and error, in one stream) is passed on as it comes.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kFilterFlag = "--gtest_filter=";

bool line_holds(const std::string& line, const std::string& text) {
  return line.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::vector<std::string> wanted;  // any of these line starts reports success
  std::string what;
  if (argc > 3 && std::strcmp(argv[1], "--line") == 0) {
    wanted.push_back(argv[2]);
    what = std::string("\"") + argv[2] + "\"";
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: test_verdict [--line TEXT] COMMAND [ARGS...]\n");
    return 2;
  }
  if (wanted.empty()) {
    bool one_case = true;
    for (int i = first + 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--gtest_list_tests") == 0) one_case = false;
      if (std::strncmp(argv[i], kFilterFlag, std::strlen(kFilterFlag)) != 0) continue;
      const std::string name = argv[i] + std::strlen(kFilterFlag);
      if (name.find_first_of("*?:-") != std::string::npos) one_case = false;  // a pattern
      wanted.push_back("[       OK ] " + name + " (");
      wanted.push_back("[  SKIPPED ] " + name + " (");
      what = "gtest's report \"[       OK ] " + name + "\"";
    }
    if (!one_case) wanted.clear();
    if (wanted.empty()) {  // not one case: run the command as it is
      execvp(argv[first], argv + first);
      std::fprintf(stderr, "test_verdict: cannot run %s: %s\n", argv[first], std::strerror(errno));
      return 127;
    }
  }

  int out[2];
  if (pipe(out) != 0) {
    std::perror("test_verdict: pipe");
    return 125;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("test_verdict: fork");
    return 125;
  }
  if (child == 0) {
    // gtest's lines are read as text: no colour codes around "[       OK ]".
    setenv("GTEST_COLOR", "no", 1);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "test_verdict: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  // ctest may end the run (time-out) by signalling this process: the test goes with it.
  std::signal(SIGPIPE, SIG_IGN);

  bool reported = false;
  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fwrite(buf, 1, static_cast<size_t>(n), stdout);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      for (const auto& w : wanted) reported = reported || line_holds(line, w);
      line.clear();
    }
  }
  for (const auto& w : wanted) reported = reported || line_holds(line, w);
  close(out[0]);
  std::fflush(stdout);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("test_verdict: waitpid");
      return 125;
    }
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "test_verdict: the test ended by signal %d (%s)\n", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code != 0) return code;
  if (!reported) {
    std::fprintf(stderr,
                 "test_verdict: the test ended with status 0 but no line of its output holds %s: "
                 "it ended before its checks ran\n",
                 what.c_str());
    return 1;
  }
  return 0;
}
