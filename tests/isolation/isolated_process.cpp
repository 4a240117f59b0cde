// Linked into every test and benchmark program: before main runs, a program that is not in
// namespaces of its own (run by hand, without the isolation launcher) executes itself again
// through the launcher, so that nothing it binds, creates or sends reaches the PC. When that
// cannot be done it ends at once with status 125, having touched nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isolation/own_namespace.h"

namespace {

constexpr const char* kReexecMark = "ISOLATE_REEXEC";

[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr,
               "this program binds the station's ports and keys: it runs only in namespaces of "
               "its own (%s); run it through %s\n",
               why.c_str(), ISOLATE_BIN);
  std::_Exit(125);
}

__attribute__((constructor)) void run_in_own_namespaces() {
  std::string why;
  if (isolation_own_namespaces(&why)) return;
  if (std::getenv(kReexecMark) != nullptr) refuse(why);  // went round once already
  // The program's own arguments, as the kernel holds them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || args.empty()) refuse(why);
  self[n] = '\0';
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(ISOLATE_BIN));
  argv.push_back(self);
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  setenv(kReexecMark, "1", 1);
  execv(ISOLATE_BIN, argv.data());
  refuse(why + "; the launcher could not be started");
}

}  // namespace
