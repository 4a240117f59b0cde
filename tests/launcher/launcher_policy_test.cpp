// The launcher's start-up, restart and reboot policy, run as the real program with stand-in
// children in a sandbox.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "launcher_rig.h"

namespace {

// Collects Vorn's end reports from the launcher output, in order; the pattern captures PID and
// count and requires the two spaces before exit_count and the closing \r\n.
std::vector<EndReport> vorn_ends(const std::string& out) {
  static const std::regex head(R"(Vorn has finished: PID = (\d+)\.  exit_count=(\d+)\r\n)");
  return end_reports(out, head);
}

std::vector<std::string> repeat(int n, const std::string& action) {
  return std::vector<std::string>(static_cast<size_t>(n), action);
}

// Joins the parts in the given order.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

}  // namespace

TEST(Launcher, StartsInOrderAndLumivexBeforeVorn) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex");
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  // The program start, in this order.
  size_t last = 0;
  // pos finds the first occurrence, so each start-up text must appear no earlier than the one
  // before it.
  for (const char* text : {"pipe ret:0\r\n", ">Creating the shared memory\r", "shmget ok. shmid = ",
                           "shmat ok!\r", "Memory attached at 0x",
                           "block->semID  = ", "Create the shared memory and semaphore successuflly\r",
                           "thread_main_watcher create success!\r",
                           "thread_video_watcher create success!\r"}) {
    size_t at = rig.pos(text);
    ASSERT_NE(at, std::string::npos) << text << "\n" << rig.output();
    EXPECT_GE(at, last) << text;
    last = at;
  }
  // The video service is forked at once; `Vorn` only after its watcher's one-second wait.
  EXPECT_EQ(rig.count("thread_video_watcher fork again in 1 second"), 0);
  EXPECT_LT(rig.pos("thread_main_watcher fork again in 1 second...\r\n"),
            rig.pos("thread_main_watcher bring up:Vorn"));
  // The child's texts and the parent's come from two processes: each whole, in any mix.
  for (const char* text : {"2.this is the child process...\r",
                           ">>thread_video_watcher ---> bring up:lumivex!!!!!!!!!!!!!!\r",
                           "2.thread_video_watcher process , fork Done\n",
                           "2.wait child process to stop...\r",
                           "thread_main_watcher process , fork Done\n",
                           "3.wait child process to stop...\r"}) {
    // Wait first, since the child's texts may still be arriving, then require exactly one copy of
    // each.
    EXPECT_TRUE(rig.wait_for(text)) << text;
    EXPECT_EQ(rig.count(text), 1) << text;
  }
}

TEST(Launcher, VornGetsThePipeEndsAndEveryChildInheritsThem) {
  LauncherRig rig;
  rig.install("Vorn");
  rig.install("lumivex");
  rig.start();
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=0")) << rig.output();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=0")) << rig.output();
  // These are the pipe ends the launcher made; Vorn's argc of 3 and args "rd,wr" show both reached
  // it after its path, and lumivex, started with its path only, still holds them by inheritance.
  auto [rd, wr] = rig.pipe_fds();
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  StandinRun vorn = rig.runs("Vorn").at(0);
  EXPECT_EQ(vorn.argc, 3);
  EXPECT_EQ(vorn.args, std::to_string(rd) + "," + std::to_string(wr));
  EXPECT_NE(rig.pos("thread_main_watcher bring up:Vorn with param:" + std::to_string(rd) + "," +
                    std::to_string(wr) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(has_pipe_ends(vorn, rd, wr)) << vorn.fifos;
  StandinRun lumivex = rig.runs("lumivex").at(0);
  EXPECT_EQ(lumivex.argc, 1);  // the path only
  EXPECT_TRUE(has_pipe_ends(lumivex, rd, wr)) << lumivex.fifos;
}

// The launcher's second is shortened to 150 ms. Two planned Vorn ends give three runs with a wait
// before each, the first included, so three waits; lumivex's first start is immediate, so its one
// end gives one wait.
TEST(Launcher, RestartsWaitTheLaunchersSecond) {
  constexpr int kSecondMs = 150;
  LauncherRig rig;
  rig.install("Vorn", {"exit 0", "exit 2"});
  rig.install("lumivex", {"exit 1"});
  rig.start(kSecondMs);
  ASSERT_TRUE(rig.wait_for("[standin Vorn run=2")) << rig.output();
  ASSERT_TRUE(rig.wait_for("[standin lumivex run=1")) << rig.output();
  auto vorn = rig.runs("Vorn");
  auto lumivex = rig.runs("lumivex");
  const long long second_us = kSecondMs * 1000LL;
  EXPECT_GE(vorn[0].t_us - rig.started_us(), second_us);
  EXPECT_GE(vorn[1].t_us - vorn[0].t_us, second_us);
  EXPECT_GE(vorn[2].t_us - vorn[1].t_us, second_us);
  EXPECT_GE(lumivex[1].t_us - lumivex[0].t_us, second_us);
  EXPECT_EQ(rig.count("thread_main_watcher fork again in 1 second...\r\n"), 3);
  EXPECT_EQ(rig.count("thread_video_watcher fork again in 1 second...\r\n"), 1);
}

// ---- `Vorn`: restarted for ever, counted, reboot at 50 --------------------------------------

struct VornCase {
  const char* name;
  std::vector<std::string> plan;  // how each start of `Vorn` ends
  std::vector<int> counts;        // the count reported at each end (before that end)
  std::vector<std::string> hows;  // how each end is reported
  bool reboot;                    // the last end asks for a reboot
};

// Prints a parameter by its name, in place of gtest's byte dump of the struct.
void PrintTo(const VornCase& c, std::ostream* os) { *os << c.name; }

class VornPolicy : public ::testing::TestWithParam<VornCase> {};

TEST_P(VornPolicy, FollowsTheTable) {
  const VornCase& c = GetParam();
  // The three per-end columns must be the same length, since the loop below indexes all of them by
  // end.
  ASSERT_EQ(c.plan.size(), c.counts.size());
  ASSERT_EQ(c.plan.size(), c.hows.size());
  const int ends = static_cast<int>(c.plan.size());
  LauncherRig rig;
  rig.install("Vorn", c.plan);
  rig.install("lumivex");
  rig.start();
  if (c.reboot) {
    // A reboot request ends the launcher with status 0 in the sandbox, and nothing starts after
    // it, so the number of runs equals the number of ends.
    int status = rig.wait_exit();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rig.output();
    EXPECT_EQ(rig.count("child_exit_count too much!now reboot\r"), 1);
    EXPECT_EQ(LauncherRig::count_in(rig.events(), " reboot launcher: Vorn failed too often\n"), 1)
        << rig.events();
    EXPECT_EQ(rig.runs("Vorn").size(), size_t(ends));  // nothing started after the request
    // As on the board's reboot, the running programs were ended first.
    EXPECT_EQ(rig.count("[standin lumivex term"), 1) << rig.output();
  } else {
    // Without a reboot, run number ends is the start after the last planned end; one wait came
    // before each of those ends+1 starts.
    ASSERT_TRUE(rig.wait_for("[standin Vorn run=" + std::to_string(ends) + " "))
        << rig.output();
    EXPECT_EQ(rig.count("child_exit_count too much"), 0);
    EXPECT_EQ(rig.events().find("reboot"), std::string::npos);
    EXPECT_EQ(rig.count("thread_main_watcher fork again in 1 second...\r\n"), ends + 1);
  }
  auto reports = vorn_ends(rig.output());
  auto runs = rig.runs("Vorn");
  ASSERT_EQ(reports.size(), size_t(ends)) << rig.output();
  // Reports and runs pair by index: the i-th report names the i-th run's PID and the count as it
  // stood before that end was added.
  for (int i = 0; i < ends; ++i) {
    EXPECT_EQ(reports[i].pid, runs[i].pid) << "end " << i;
    EXPECT_EQ(reports[i].count, c.counts[i]) << "end " << i;
    EXPECT_EQ(reports[i].how, c.hows[i]) << "end " << i;
  }
}

// Builds an arithmetic sequence of n counts; counts_from(0, 5, 10) is 0, 5, ..., 45, the count
// before each of ten kills, with the tenth kill bringing it to 50.
std::vector<int> counts_from(int start, int step, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(start + i * step);
  return v;
}

// Joins count lists in order.
std::vector<int> concat_ints(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// In RestartedForEver the counts are read before each end: two clean exits leave 0, exit 3 is
// reported at 0 then adds 1, and the kill is reported at 1 then adds 5, so the clean exit and the
// last kill both see 6. In CleanExitsAreNotCounted the failures are reported at 45 to 48, the
// clean exit at 49, and the last failure at 49 before the count reaches 50.
INSTANTIATE_TEST_SUITE_P(
    Launcher, VornPolicy,
    ::testing::Values(
        // Every end starts it again; status 0 is not counted, a non-zero status 1, a kill 5.
        VornCase{"RestartedForEver",
                 {"exit 0", "exit 0", "exit 3", "kill 10", "exit 0", "kill 9"},
                 {0, 0, 0, 1, 6, 6},
                 {"code 0", "code 0", "code 3", "abnormal", "code 0", "abnormal"},
                 false},
        // Ten kills in a row: 50 at the tenth end.
        VornCase{"TenKillsAskForAReboot", repeat(10, "kill 9"), counts_from(0, 5, 10),
                 repeat(10, "abnormal"), true},
        VornCase{"FortyNineFailuresDoNot", repeat(49, "exit 1"), counts_from(0, 1, 49),
                 repeat(49, "code 1"), false},
        VornCase{"FiftyFailuresAskForAReboot", repeat(50, "exit 1"), counts_from(0, 1, 50),
                 repeat(50, "code 1"), true},
        // 9 kills (45) and 4 failures (49); a clean exit leaves 49; the next failure is 50.
        VornCase{"CleanExitsAreNotCounted",
                 concat({repeat(9, "kill 15"), repeat(4, "exit 1"), {"exit 0", "exit 1"}}),
                 concat_ints({counts_from(0, 5, 9), counts_from(45, 1, 5), {49}}),
                 concat({repeat(9, "abnormal"), repeat(4, "code 1"), {"code 0", "code 1"}}),
                 true}),
    [](const ::testing::TestParamInfo<VornCase>& i) { return std::string(i.param.name); });
