// Makes the video block and its semaphore in this IPC namespace as the launcher does before it
// starts `Vorn`, and ends; the block stays for the program started next in the namespace:
//
//   build/<dir>/tests/isolation/isolate sh -c 'build/<dir>/bench/make_video_block && exec ./Vorn 7 8'
//
// For the start-up benchmark (startup_bench.sh), which times `Vorn` alone: without the block
// the program ends at start-up. No video service fills it. Makes System V objects: it runs
// only in namespaces of its own.
#include "launcher/launcher.h"

int main() {
  create_shared_memory();
  return 0;
}
