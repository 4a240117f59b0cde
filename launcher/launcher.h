// launcher: the first program of the station. It creates the shared video block and its
// semaphore before any client exists, starts the video service `lumivex` and the main
// program `Vorn`, restarts them by a fixed policy, asks for a reboot when they fail too often,
// and on command swaps the video service for the demonstration program `ostrel` and back.
// Every message goes to standard output; there is no configuration. A log-file writer exists
// (launcher_log) that nothing of the launcher calls.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "lumivex/video_block.h"

// The command pipe: [0] read end (the launcher reads commands), [1] write end. Both ends are
// inherited by every child; `Vorn` gets them as its first and second argument.
extern int launcher_pipe_fd[2];

// Program start: pipe, shared memory, the two first watchers, then the command loop.
// Never returns.
[[noreturn]] void launcher_main();

// Creates (or finds, after a relaunch) the video block and its semaphore set, writes the
// launcher's initial values and sets the lock free. Any failure asks for a reboot.
void create_shared_memory();

// The watcher threads (pthread start routines). Each runs one program at a time and
// restarts it by the policy of its program.
void* thread_main_watcher(void* arg);
void* thread_video_watcher(void* arg);
void* thread_ostrel_watcher(void* arg);

// Create the watcher threads (at program start, and on each swap of the video program).
// Return 0 or the pthread error number.
int launcher_create_main_watcher();
int launcher_create_video_watcher();
int launcher_create_ostrel_watcher();

// One message read from the command pipe: "kill video" or "kill ostrel", compared as a
// whole; anything else, or a command in the wrong state, is ignored.
void launcher_command(std::string_view msg);

// Reads the command pipe for ever.
[[noreturn]] void launcher_command_loop();

// ---- video side state -------------------------------------------------------------------

// The video state is 0 while `lumivex` is the video program (initial), 1 while `ostrel` is.

// "kill video": state 0 -> 1. Prints "launcher main kill lumivex...", sends SIGTERM to the
// running `lumivex` (if any) and returns its pid, or 0 when none runs; -1 when the state is
// not 0 or the launcher is going down (the command is ignored).
pid_t launcher_swap_to_ostrel();
// "kill ostrel": state 1 -> 0, the same for `ostrel`.
pid_t launcher_swap_to_lumivex();

// Prints one console message with a single write, so that no child's text lands inside it.
void launcher_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A time-stamped line ("%s %s.%s %s": date, time, milliseconds, message) on the console and
// appended to "launcher_log_1.log", which is rotated to "launcher_log_2.log" once it reaches
// 512001 bytes. Nothing of the launcher calls it.
constexpr long kLauncherLogRotateSize = 512001;
void launcher_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Tests: where the two files are written ("" or nullptr = the working directory).
void launcher_log_set_dir(const char* dir);

// ---- time and the reboot request ------------------------------------------------------------

// Length of the launcher's "1 second" restart delay in milliseconds (1000 on the board).
// Tests shorten it so that restarts do not wait real seconds.
void launcher_set_second_ms(int ms);

// Prints that WHO forks again in 1 second and waits that long.
void launcher_wait_before_fork(const char* who);

// ---- reboots asked for by the video service ---------------------------------------------------

// A camera that can never start would make the station reboot about every fifty seconds for
// ever, and every reboot drops calls, cards in transfer and door codes. The reboots that
// `lumivex` asks for are therefore counted in the working folder, across those reboots; after
// kLumivexRebootsInARow of them the launcher asks for no more and keeps starting the service
// with a growing pause (the door works without video). A run of kLumivexSettledSeconds shows
// the service works again: the count is cleared.
constexpr const char* kLumivexRebootsFile = "lumivex_reboots";  // in the working folder
constexpr int kLumivexRebootsInARow = 3;
constexpr int kLumivexSettledSeconds = 600;
// The pause between starts once no reboot is asked for: 2 s, doubled after each failed start
// up to 5 minutes.
constexpr int kLumivexPauseFirst = 2;
constexpr int kLumivexPauseMax = 300;

// The count kept in the working folder; 0 when there is none (or it cannot be read).
int lumivex_reboots_load();
// Writes the count; false when it cannot be kept.
bool lumivex_reboots_save(int count);
// Removes the count; a file that cannot be removed is reported and left.
void lumivex_reboots_clear();

// Asks the board for a reboot. As the board's reboot does, every running child first gets
// SIGTERM (SIGKILL if it has not ended within a few seconds); then board_reboot, which resets
// the board (the simulated board records the request and ends the launcher, so that the
// sandbox's start-up runs it again with every count back at 0). A second request while one
// is under way waits for the first.
[[noreturn]] void launcher_reboot(const char* why);
