// ostrel: stand-in for the outside demonstration program that the launcher runs in place of
// the video service on "kill video". It announces itself and runs until the launcher stops
// it with SIGTERM on "kill ostrel".
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {
void say(const char* text) {
  ssize_t w = write(STDOUT_FILENO, text, std::strlen(text));
  (void)w;
}
}  // namespace

int main() {
  // Taken synchronously: blocked first, so a SIGTERM that comes early is not lost.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  say("ostrel: demonstration program running in place of the video service\r\n");
  int sig = 0;
  while (sigwait(&term, &sig) != 0) {
  }
  say("ostrel received SIGTERM\r\n");
  return 0;
}
