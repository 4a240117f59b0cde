// The video side of the launcher: the restart policy of `lumivex` and `ostrel`, and the swap
// between them on the command pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "launcher_rig.h"

namespace {

std::vector<EndReport> lumivex_ends(const std::string& out) {
  static const std::regex head(
      R"(lumivex has finished: PID = (\d+)\.  exit_count=(\d+)!!!!!!!!!!!!!!!!\r\n)");
  return end_reports(out, head);
}

std::vector<std::string> repeat(int n, const std::string& action) {
  return std::vector<std::string>(static_cast<size_t>(n), action);
}

constexpr const char* kLumivexDone = "lumivex exit normally...now watcher thread finished...\r";
constexpr const char* kOstrelDone = "ostrel exit normally...now watcher thread finished...\r";

std::string reboots_file(const LauncherRig& rig) {
  return rig.root().working() + "/lumivex_reboots";
}

int reboots_kept(const LauncherRig& rig) {
  std::ifstream in(reboots_file(rig));
  int n = -1;
  in >> n;
  return n;
}

constexpr const char* kLumivexReboot = " reboot launcher: lumivex failed too often\n";
constexpr const char* kNoMoreReboots =
    "lumivex has asked for 3 reboots in a row: no more reboots for it, it is started again "
    "with a growing pause\r\n";

}  // namespace

// ---- `lumivex`: restarted only after a non-zero exit ---------------------------------------

struct LumivexCase {
  const char* name;
  std::vector<std::string> plan;
  std::vector<std::string> hows;  // how each end is reported; counts run 1, 2, ...
  const char* last_text;          // printed after the last end ("" when it is started again)
  bool reboot;
};

void PrintTo(const LumivexCase& c, std::ostream* os) { *os << c.name; }

class LumivexPolicy : public ::testing::TestWithParam<LumivexCase> {};

TEST_P(LumivexPolicy, FollowsTheTable) {
  const LumivexCase& c = GetParam();
  const int ends = static_cast<int>(c.plan.size());
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", c.plan);
  rig.start();
  const bool restarted = !c.reboot && c.last_text[0] == '\0';
  if (c.reboot) {
    int status = rig.wait_exit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.output();
    EXPECT_EQ(rig.count("child_exit_count too much!now reboot\r"), 1);
    EXPECT_EQ(LauncherRig::count_in(rig.events(), " reboot launcher: lumivex failed too often\n"),
              1)
        << rig.events();
    EXPECT_EQ(rig.runs("lumivex").size(), size_t(ends));
    EXPECT_EQ(reboots_kept(rig), 1) << "the reboot is counted in the working folder";
  } else if (restarted) {
    ASSERT_TRUE(rig.wait_for("[standin lumivex run=" + std::to_string(ends) + " "))
        << rig.output();
  } else {
    ASSERT_TRUE(rig.wait_for(c.last_text)) << rig.output();
    // Nothing starts it again: an ignored command goes by, and still one start per end.
    ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
    rig.command("kill ostrel");
    EXPECT_EQ(rig.runs("lumivex").size(), size_t(ends));
    EXPECT_EQ(rig.count(c.last_text), 1);
  }
  if (!c.reboot) {
    EXPECT_EQ(rig.count("child_exit_count too much"), 0);
  }
  auto reports = lumivex_ends(rig.output());
  auto runs = rig.runs("lumivex");
  ASSERT_EQ(reports.size(), size_t(ends)) << rig.output();
  for (int i = 0; i < ends; ++i) {
    EXPECT_EQ(reports[i].pid, runs[i].pid) << "end " << i;
    EXPECT_EQ(reports[i].count, i + 1) << "end " << i;  // counted after the end
    EXPECT_EQ(reports[i].how, c.hows[i]) << "end " << i;
  }
  // A wait before every start but the first.
  EXPECT_EQ(rig.count("thread_video_watcher fork again in 1 second...\r\n"),
            static_cast<int>(runs.size()) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LumivexPolicy,
    ::testing::Values(
        LumivexCase{"CleanExitIsNotRestarted", {"exit 0"}, {"code 0"}, kLumivexDone, false},
        LumivexCase{"FailureIsRestarted", {"exit 1"}, {"code 1"}, "", false},
        LumivexCase{"KillIsNotRestarted", {"kill 9"}, {"signal"}, "Child terminated :signal\n",
                    false},
        LumivexCase{"SigtermIsNotRestarted", {"kill 15"}, {"signal"},
                    "Child terminated :signal\n", false},
        // A crash is a failure like a non-zero exit: the video comes back.
        LumivexCase{"CrashesAreRestarted",
                    {"kill 11", "kill 7", "kill 6", "kill 4", "kill 8"},
                    repeat(5, "abnormal"), "", false},
        LumivexCase{"FiftiethCrashAsksForAReboot", repeat(50, "kill 11"),
                    repeat(50, "abnormal"), "", true},
        LumivexCase{"CountsEveryEnd", {"exit 1", "exit 4", "exit 0"},
                    {"code 1", "code 4", "code 0"}, kLumivexDone, false},
        LumivexCase{"FortyNineFailuresDoNotReboot", repeat(49, "exit 2"), repeat(49, "code 2"),
                    "", false},
        LumivexCase{"FiftiethFailureAsksForAReboot", repeat(50, "exit 2"), repeat(50, "code 2"),
                    "", true},
        // Only a non-zero exit looks at the count: a clean exit that makes it 50 just ends
        // the watcher.
        LumivexCase{"CleanExitAtFiftyDoesNotReboot",
                    [] {
                      auto v = repeat(49, "exit 2");
                      v.push_back("exit 0");
                      return v;
                    }(),
                    [] {
                      auto v = repeat(49, "code 2");
                      v.push_back("code 0");
                      return v;
                    }(),
                    kLumivexDone, false}),
    [](const ::testing::TestParamInfo<LumivexCase>& i) { return std::string(i.param.name); });

TEST(Launcher, ACrashedServiceIsBackAfterOneSecond) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"kill 11"});
  rig.start(20);
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1 ")) << rig.output();
  EXPECT_NE(rig.pos("lumivex crashed by signal 11\r\n"), std::string::npos) << rig.output();
  EXPECT_LT(rig.pos("thread_video_watcher fork again in 1 second...\r\n"),
            rig.pos("[standin lumivex run=1 "));
  auto runs = rig.runs("lumivex");
  EXPECT_GE(runs.at(1).t_us - runs.at(0).t_us, 20 * 1000);  // the launcher's second
}

// ---- a service that can never start --------------------------------------------------------

// Every reboot drops calls, cards in transfer and door codes: a camera that never starts
// reboots the station three times, then no more, and the service is started again ever more
// slowly until it has run a while.
TEST(LumivexReboots, ThreeInARowThenAGrowingPauseUntilItRuns) {
  constexpr int kSecondMs = 5;
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", repeat(50, "exit 2"));
  // Two reboots in a row already asked for (the first ones start from no count at all:
  // FiftiethFailureAsksForAReboot); fifty failures ask for the third.
  { std::ofstream(reboots_file(rig)) << "2\n"; }
  rig.start(kSecondMs);
  const int status = rig.wait_exit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.output();
  EXPECT_EQ(reboots_kept(rig), 3) << "kept across the reboot";
  EXPECT_EQ(LauncherRig::count_in(rig.events(), kLumivexReboot), 1) << rig.events();

  // The next start: the same fifty failures, then four more, then it runs.
  auto plan = repeat(50, "exit 2");
  for (const char* a : {"exit 2", "kill 11", "exit 3", "exit 2", "run"}) plan.push_back(a);
  rig.set_plan("lumivex", plan);
  rig.relaunch(kSecondMs);
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=54 ")) << rig.output();
  EXPECT_EQ(rig.count(kNoMoreReboots), 1) << rig.output();
  EXPECT_EQ(rig.count("child_exit_count too much"), 0);
  // Pauses of 2, 4, 8 and 16 launcher seconds, in that order, before the starts after the 50th.
  auto runs = rig.runs("lumivex");
  ASSERT_EQ(runs.size(), 55u);
  size_t last = rig.pos(kNoMoreReboots);
  for (int i = 0, pause = 2; i < 4; ++i, pause *= 2) {
    const size_t at = rig.pos("thread_video_watcher fork again in " + std::to_string(pause) +
                              " seconds...\r\n");
    ASSERT_NE(at, std::string::npos) << pause << "\n" << rig.output();
    EXPECT_GT(at, last) << pause;
    EXPECT_LT(at, rig.pos("[standin lumivex run=" + std::to_string(51 + i) + " "));
    last = at;
    EXPECT_GE(runs[51 + i].t_us - runs[50 + i].t_us, pause * kSecondMs * 1000) << pause;
  }
  // Once it has run a while, the count starts again.
  ASSERT_TRUE(rig.wait_for("lumivex has run for 600 seconds: its reboot count starts again\r\n"))
      << rig.output();
  EXPECT_FALSE(std::filesystem::exists(reboots_file(rig)));
  EXPECT_EQ(LauncherRig::count_in(rig.events(), kLumivexReboot), 1) << rig.events();
  EXPECT_EQ(rig.runs("Vorn").size(), 1u);  // the door side ran on undisturbed
}

// A run that lasts a while between the reboots breaks the row.
TEST(LumivexReboots, ARunOfAWhileClearsTheCount) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run"});
  { std::ofstream(reboots_file(rig)) << "2\n"; }
  rig.start(1);
  ASSERT_TRUE(rig.wait_for("lumivex has run for 600 seconds: its reboot count starts again\r\n"))
      << rig.output();
  EXPECT_FALSE(std::filesystem::exists(reboots_file(rig)));
}

// A count that cannot be kept could not stop the reboots: none is asked for.
TEST(LumivexReboots, ACountThatCannotBeKeptAsksForNoReboot) {
  LauncherRig rig;
  rig.install("Vorn");
  auto plan = repeat(51, "exit 2");
  rig.install("lumivex", plan);
  std::filesystem::create_directory(reboots_file(rig) + ".tmp");  // the write cannot be made
  rig.start(0);
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=51 ")) << rig.output();
  EXPECT_NE(rig.pos("cannot keep lumivex_reboots (errno:21): no reboot for lumivex\r\n"),
            std::string::npos)
      << rig.output();
  EXPECT_EQ(rig.count("child_exit_count too much"), 0);
  EXPECT_EQ(rig.events().find("reboot"), std::string::npos) << rig.events();
}

// ---- the swap between `lumivex` and `ostrel` --------------------------------------------------

TEST(LauncherSwap, KillVideoSwapsToOstrelAndKillOstrelBack) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0", "run-exit 0"});  // as the service does on SIGTERM
  rig.install("ostrel", {"run-exit 0", "run-exit 0"});
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();

  rig.command("kill ostrel");  // `lumivex` runs: ignored
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=0")) << rig.output();
  // The new program starts only after the old one has ended.
  size_t last = 0;
  for (const char* text : {">launcher main process, read 10 bytes, msg:kill video\r\n",
                           "launcher main kill lumivex...\r", "[standin lumivex term",
                           kLumivexDone, "launcher main bring up ostrel_watcher...\r",
                           "1.this is the child process...\r", "[standin ostrel run=0"}) {
    size_t at = rig.pos(text);
    ASSERT_NE(at, std::string::npos) << text << "\n" << rig.output();
    EXPECT_GE(at, last) << text;
    last = at;
  }
  EXPECT_TRUE(rig.wait_for("Parent process , fork Done\n")) << rig.output();
  EXPECT_TRUE(rig.wait_for("1.wait child process to stop...\r"));
  auto [rd, wr] = rig.pipe_fds();
  StandinRun ostrel = rig.runs("ostrel").at(0);
  EXPECT_EQ(ostrel.argc, 1);
  EXPECT_TRUE(has_pipe_ends(ostrel, rd, wr)) << ostrel.fifos;

  rig.command("kill video");  // `ostrel` runs already: ignored
  rig.command("kill ostrel");
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  EXPECT_EQ(rig.count("launcher main kill lumivex...\r"), 1);
  EXPECT_LT(rig.pos("launcher main kill ostrel...\r"), rig.pos("[standin ostrel term"));
  EXPECT_LT(rig.pos(kOstrelDone), rig.pos("[standin lumivex run=1"));
  EXPECT_NE(rig.pos("Child has finished: PID = " + std::to_string(ostrel.pid) + "\n"),
            std::string::npos);

  rig.command("kill ostrel");  // ignored again
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=1")) << rig.output();
  EXPECT_EQ(rig.count("launcher main kill ostrel...\r"), 1);
  EXPECT_EQ(rig.count("launcher main kill lumivex...\r"), 2);
  EXPECT_EQ(rig.runs("lumivex").size(), 2u);
  EXPECT_EQ(rig.count("[standin Vorn run="), 1);  // the main program is left alone
}

// However the stopped service ends on SIGTERM, its watcher finishes and `ostrel` starts once.
struct SigtermCase {
  const char* name;
  const char* lumivex_action;
  const char* report;
};

void PrintTo(const SigtermCase& c, std::ostream* os) { *os << c.name; }

class LauncherSwapEnd : public ::testing::TestWithParam<SigtermCase> {};

TEST_P(LauncherSwapEnd, StoppedServiceIsNotRestarted) {
  const SigtermCase& c = GetParam();
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {c.lumivex_action});
  rig.install("ostrel");
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=0")) << rig.output();
  EXPECT_LT(rig.pos(c.report), rig.pos("launcher main bring up ostrel_watcher...\r"));
  rig.command("kill video");  // a sync point: ignored
  EXPECT_EQ(rig.runs("lumivex").size(), 1u);
  EXPECT_EQ(rig.runs("ostrel").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherSwapEnd,
    ::testing::Values(SigtermCase{"KilledBySigterm", "run", "Child terminated :signal\n"},
                      SigtermCase{"ExitsCleanly", "run-exit 0", kLumivexDone},
                      SigtermCase{"ExitsWithFailure", "run-exit 1", "Child exited with code 1\n"}),
    [](const ::testing::TestParamInfo<SigtermCase>& i) { return std::string(i.param.name); });

TEST(LauncherSwap, KillVideoAfterTheServiceEndedStartsOstrel) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"exit 0"});
  rig.install("ostrel");
  rig.start();
  ASSERT_TRUE(rig.wait_for(kLumivexDone)) << rig.output();
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=0")) << rig.output();
  EXPECT_EQ(rig.count("launcher main kill lumivex...\r"), 1);
}

TEST(LauncherSwap, MissingOstrelIsStartedAgainEverySecond) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0"});
  rig.start(5);
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("Parent, ps Done\n", 3)) << rig.output();
  // Its exec fails, its child ends with status 1, and the watcher starts it again.
  EXPECT_GE(rig.count("Child exited with code 1\nParent, ps Done\n"
                      "thread_ostrel_watcher fork again in 1 second...\r\n"),
            2)
      << rig.output();
  EXPECT_GE(rig.count("1.this is the child process...\r"), 3);
  rig.command("kill ostrel");
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  // The ostrel watcher has been joined before `lumivex` came back: no start after that.
  int starts = rig.count("1.this is the child process...\r");
  rig.command("kill ostrel");  // ignored: a sync point
  EXPECT_EQ(rig.count("1.this is the child process...\r"), starts);
  EXPECT_EQ(rig.events().find("reboot"), std::string::npos);
}

struct OstrelCase {
  const char* name;
  const char* action;
  const char* report;
  bool restarted;
};

void PrintTo(const OstrelCase& c, std::ostream* os) { *os << c.name; }

class OstrelPolicy : public ::testing::TestWithParam<OstrelCase> {};

TEST_P(OstrelPolicy, FollowsTheTable) {
  const OstrelCase& c = GetParam();
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0", "run-exit 0"});
  rig.install("ostrel", {c.action});
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for(c.report)) << rig.output();
  pid_t pid = rig.runs("ostrel").at(0).pid;
  EXPECT_LT(rig.pos("Child has finished: PID = " + std::to_string(pid) + "\n"),
            rig.pos(c.report));
  if (c.restarted) {
    ASSERT_TRUE(rig.wait_for("[standin ostrel run=1")) << rig.output();
    EXPECT_LT(rig.pos("thread_ostrel_watcher fork again in 1 second...\r\n"),
              rig.pos("[standin ostrel run=1"));
  }
  // Back to the service: it starts whether or not `ostrel` still runs.
  rig.command("kill ostrel");
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  EXPECT_EQ(rig.runs("ostrel").size(), c.restarted ? 2u : 1u);
  EXPECT_EQ(rig.count("child_exit_count"), 0);  // `ostrel` is not counted
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, OstrelPolicy,
    ::testing::Values(OstrelCase{"CleanExitEndsTheWatcher", "exit 0", kOstrelDone, false},
                      OstrelCase{"FailureIsRestarted", "exit 3",
                                 "Child exited with code 3\nParent, ps Done\n", true},
                      OstrelCase{"KillEndsTheWatcher", "kill 9", "Child terminated :signal\n",
                                 false}),
    [](const ::testing::TestParamInfo<OstrelCase>& i) { return std::string(i.param.name); });

TEST(LauncherSwap, TheStationsOwnOstrelStandInCanBeSwappedIn) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0", "run-exit 0"});
  rig.install_real_ostrel();
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("ostrel: demonstration program running")) << rig.output();
  rig.command("kill ostrel");
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  EXPECT_LT(rig.pos("ostrel received SIGTERM"), rig.pos(kOstrelDone));
}

// Messages are compared as a whole; only the exact texts act.
TEST(LauncherSwap, OnlyWholeMessagesAct) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0"});
  rig.install("ostrel");
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  using namespace std::string_literals;
  const std::vector<std::string> ignored = {
      "kill video\n", "kill video\r\n", "kill video ", " kill video", "kill videos",
      "Kill video",   "kill",           "kill videos\0"s, "kill ostrel",  std::string(50, 'x')};
  for (const auto& msg : ignored) {
    rig.command(msg);
    EXPECT_EQ(rig.count("launcher main kill"), 0) << "message of " << msg.size() << " bytes";
  }
  EXPECT_NE(rig.pos(">launcher main process, read 11 bytes, msg:kill video\n\r\n"),
            std::string::npos);
  EXPECT_NE(rig.pos(">launcher main process, read 50 bytes, msg:" + std::string(50, 'x') + "\r\n"),
            std::string::npos);
  rig.command("kill video");
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=0")) << rig.output();
  EXPECT_EQ(rig.runs("lumivex").size(), 1u);
}

// A tool that sends the words as a C string sends the terminating NUL too: the text ends
// there, and the command acts.
TEST(LauncherSwap, CommandsWithTheirTerminatingNulAct) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex", {"run-exit 0", "run-exit 0"});
  rig.install("ostrel", {"run-exit 0"});
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  using namespace std::string_literals;
  rig.command("kill video\0"s);
  ASSERT_TRUE(rig.wait_for("[standin ostrel run=0")) << rig.output();
  EXPECT_NE(rig.pos(">launcher main process, read 11 bytes, msg:kill video\r\n"),
            std::string::npos);
  rig.command("kill ostrel\0"s);
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  EXPECT_EQ(rig.count("launcher main kill lumivex...\r"), 1);
  EXPECT_EQ(rig.count("launcher main kill ostrel...\r"), 1);
}
