// Test helper built as every test and benchmark program is: prints "netns <inode> ipcns
// <inode>" of the namespaces its main runs in.
#include <sys/stat.h>

#include <cstdio>

int main() {
  struct stat net{}, ipc{};
  stat("/proc/self/ns/net", &net);
  stat("/proc/self/ns/ipc", &ipc);
  std::printf("netns %lu ipcns %lu\n", static_cast<unsigned long>(net.st_ino),
              static_cast<unsigned long>(ipc.st_ino));
  return 0;
}
