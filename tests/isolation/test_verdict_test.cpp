// test_verdict passes a test command only when the test reported that it passed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// One run of test_verdict: status stays -1 when popen failed or the shell did not end with a
// normal exit, and output holds standard output and error together.
struct Ran {
  int status = -1;  // exit status of test_verdict, -1 when it did not exit
  std::string output;
};

Ran run(const std::string& args) {
  Ran r;
  // The command is built as shell text, so each case's args carry their own quoting;
  // VERDICT_PROBE=1 lets the probe's early-ending cases end the program, and 2>&1 puts
  // test_verdict's own messages into output.
  const std::string cmd = "VERDICT_PROBE=1 " + std::string(TEST_VERDICT_BIN) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

std::string probe_case(const char* name) {
  return std::string(VERDICT_PROBE_BIN) + " --gtest_filter=" + name;
}

constexpr const char* kEndedEarly = "it ended before its checks ran";

struct Case {
  const char* what;
  std::string args;
  bool passes;
  const char* says;  // in the output, or nullptr
};

// In "another case's report" the line holds "[       OK ] S.Tx (", which does not contain the
// wanted "[       OK ] S.T (" because x follows the name, so the status-0 run fails as ended
// early; "VerdictProbe.Pass" matches no case, so gtest exits 0 with no report for it.
TEST(TestVerdict, PassesOnlyWhatTheTestReportedPassed) {
  const Case cases[] = {
      {"a passing case", probe_case("VerdictProbe.Passes"), true,
       "[       OK ] VerdictProbe.Passes ("},
      {"a skipped case (ctest counts it skipped)", probe_case("VerdictProbe.Skips"), true,
       "[  SKIPPED ] VerdictProbe.Skips ("},
      {"an exit with status 0 mid-test", probe_case("VerdictProbe.EndsEarlyWithStatusZero"), false,
       kEndedEarly},
      {"a simulated reboot the test did not expect",
       probe_case("VerdictProbe.EndsEarlyByASimulatedReboot"), false, "simulated reboot (probe)"},
      {"a reboot the test expects", probe_case("VerdictProbe.RebootTheTestExpects"), true,
       "[       OK ] VerdictProbe.RebootTheTestExpects ("},
      {"a filter that runs no case", probe_case("VerdictProbe.Pass"), false, kEndedEarly},
      {"a report after the code's own unfinished line",
       "sh -c 'printf \"[ RUN      ] S.T\\nno newline[       OK ] S.T (1 ms)\\n\"' --gtest_filter=S.T",
       true, nullptr},
      {"another case's report", "sh -c 'echo \"[       OK ] S.Tx (1 ms)\"' --gtest_filter=S.T",
       false, kEndedEarly},
      {"a closing line", "--line 'replay done: ' sh -c 'echo replay done: 3 inputs'", true,
       nullptr},
      {"no closing line", "--line 'replay done: ' sh -c 'echo started; exit 0'", false,
       "no line of its output holds \"replay done: \""},
      {"a closing line and a failing status",
       "--line 'replay done: ' sh -c 'echo replay done: 1; exit 3'", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = run(c.args);
    // Only pass against fail is checked here: any non-zero status counts as failing, including the
    // 3 that test_verdict passes on from the shell.
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << r.output;
    } else {
      EXPECT_NE(r.status, 0) << r.output;
    }
    if (c.says != nullptr) {
      EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
  }
}

}  // namespace
