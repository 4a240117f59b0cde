// Linked into every fuzz target and corpus replay: a reboot reached by an input ends the
// program with status 0, which stops the fuzzer (or the replay) without a word. Here it is a
// fault (board_sim_reboot_fails_program) that aborts, so libFuzzer keeps the input that did
// it and the replay fails; a target stands in for the reboots and ends its inputs may reach.
#include "board/sim_reboot.h"

namespace {

__attribute__((constructor)) void reboot_is_a_fault() { board_sim_reboot_fails_program(true); }

}  // namespace
