// How a simulated reboot ends a test or fuzz program.
//
// In a station program board_reboot ends the program with status 0, so that the launcher
// starts it again. In a test or fuzz program that ends it before the test's checks have run
// (or the fuzzer its runs), with the status of a passing run: a fault that would pass unseen.
// Their main calls board_sim_reboot_fails_program(true); from then on board_reboot records
// the request, says on standard error what rebooted and aborts the program. A test that
// expects the reboot calls it with false inside its death-test statement, and the reboot
// ends that child with status 0 as in the station.
#pragma once

void board_sim_reboot_fails_program(bool fails);
