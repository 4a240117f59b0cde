// The count of reboots that `lumivex` asked for in a row, kept in the working folder so that it
// survives the reboots it counts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "launcher/launcher.h"

namespace {

std::string count_path() { return board_path("/mnt/nand1-2/working/lumivex_reboots"); }

}  // namespace

int lumivex_reboots_load() {
  const std::string path = count_path();
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return 0;  // none asked for since the service last ran a while
  char text[16] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // A torn or foreign file counts as none: at worst a few more reboots before the give-up.
  if (end == text || v < 0 || v > 1000) return 0;
  return static_cast<int>(v);
}

bool lumivex_reboots_save(int count) {
  // Written whole beside the old file and renamed over it, so that a reset in the middle of
  // the write leaves the old count, never an empty file.
  const std::string path = count_path();
  const std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char text[16];
  int len = std::snprintf(text, sizeof text, "%d\n", count);
  bool ok = write(fd, text, static_cast<size_t>(len)) == len;
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int e = errno;  // the caller reports why
    unlink(tmp.c_str());
    errno = e;
  }
  return ok;
}

void lumivex_reboots_clear() {
  const std::string path = count_path();
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    // Left as it is: the next give-up merely comes a reboot or two early.
    launcher_printf("cannot remove %s: errno:%d\r\n", kLumivexRebootsFile, errno);
}
