// ostrel: stand-in for the outside demonstration program that the launcher runs in place of
// the video service on "kill video". It announces itself and runs until the launcher stops
// it with SIGTERM on "kill ostrel".
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {
void on_sigterm(int) {
  static const char text[] = "ostrel received SIGTERM\r\n";
  ssize_t w = write(STDOUT_FILENO, text, sizeof text - 1);
  (void)w;
  _exit(0);
}
}  // namespace

int main() {
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigaction(SIGTERM, &sa, nullptr);
  std::printf("ostrel: demonstration program running in place of the video service\r\n");
  std::fflush(stdout);
  for (;;) pause();
}
