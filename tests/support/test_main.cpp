// The main of every station test program: gtest's own, after telling the simulated board
// that a reboot here is a fault (board_sim_reboot_fails_program): a reboot would end the
// program with status 0 before the test's checks ran.
#include <gtest/gtest.h>

#include "board/sim_reboot.h"

int main(int argc, char** argv) {
  board_sim_reboot_fails_program(true);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
