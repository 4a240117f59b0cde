// Cases that end in every way a test program can end, for the checks of test_verdict: run
// through ctest (and by test_verdict_tests) with VERDICT_PROBE=1 they end early; run whole
// without it, the early ones are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "board/board.h"
#include "board/sim_reboot.h"

namespace {

bool probing() {
  const char* v = std::getenv("VERDICT_PROBE");
  return v != nullptr && v[0] == '1';
}

}  // namespace

TEST(VerdictProbe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(VerdictProbe, Skips) { GTEST_SKIP() << "skipped on purpose"; }

TEST(VerdictProbe, EndsEarlyWithStatusZero) {
  if (!probing()) GTEST_SKIP() << "ends the program only when probing";
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(VerdictProbe, EndsEarlyByASimulatedReboot) {
  if (!probing()) GTEST_SKIP() << "ends the program only when probing";
  board_reboot("probe");
}

TEST(VerdictProbe, RebootTheTestExpects) {
  EXPECT_EXIT(
      {
        board_sim_reboot_fails_program(false);
        board_reboot("expected");
      },
      testing::ExitedWithCode(0), "");
}
