// Runs a command in network and IPC namespaces of its own (and a user namespace where the
// kernel allows it), with only the loopback interface up. Every test goes through this, so
// tests can bind the station's fixed ports, create its System V objects and send datagrams
// to 10.x, 238.x or broadcast without any of it reaching the PC or another test.
//
//   isolate COMMAND [ARGS...]
//
// The child sees STATION_NETNS=1, ISOLATE_OUTER_NETNS=<inode of the network namespace it
// left> and ISOLATE_OUTER_IPCNS=<inode of the IPC namespace it left> (own_namespace.h).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_file(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// The user and group a test may switch to when it needs a second user of the board (the
// station's queues are for their owner only): inside the namespace id 1, outside an id far
// above any account's, so that a process under it owns nothing of the PC and can signal
// nothing of it.
constexpr unsigned long kOtherIdOutside = 0x7ffe0001;

// Root may map more than itself into a new user namespace, but only from outside it: a
// helper forked before the unshare writes the maps (0 = the caller, 1 = the other id) once it
// is told the namespace exists. True when it did.
bool helper_mapped(pid_t helper) {
  int status = 0;
  while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void helper_main(int go_read, pid_t target, uid_t uid, gid_t gid) {
  char c;
  if (read(go_read, &c, 1) != 1) _exit(1);
  const std::string dir = "/proc/" + std::to_string(target) + "/";
  const std::string other = "1 " + std::to_string(kOtherIdOutside) + " 1\n";
  const bool ok =
      write_file((dir + "uid_map").c_str(), "0 " + std::to_string(uid) + " 1\n" + other) &&
      write_file((dir + "gid_map").c_str(), "0 " + std::to_string(gid) + " 1\n" + other);
  _exit(ok ? 0 : 1);
}

bool enter_namespaces() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  int go[2] = {-1, -1};
  pid_t helper = -1;
  if (geteuid() == 0 && pipe2(go, O_CLOEXEC) == 0) {
    const pid_t self = getpid();
    helper = fork();
    if (helper == 0) {
      close(go[1]);
      helper_main(go[0], self, uid, gid);
    }
    close(go[0]);
    if (helper < 0) close(go[1]);
  }
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC) == 0) {
    if (helper > 0) {
      const bool told = write(go[1], "g", 1) == 1;
      close(go[1]);
      if (helper_mapped(helper) && told) return true;
      // Not mapped by the helper: map the caller alone, as any user can.
    }
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      std::fprintf(stderr, "isolate: cannot map the user into its namespace: %s\n",
                   std::strerror(errno));
      return false;
    }
    return true;
  }
  if (helper > 0) {
    close(go[1]);  // the helper reads the end of the pipe and gives up
    helper_mapped(helper);
  }
  // Kernels that refuse unprivileged user namespaces: root can still make the other two.
  if (unshare(CLONE_NEWNET | CLONE_NEWIPC) == 0) return true;
  std::fprintf(stderr, "isolate: cannot create network and IPC namespaces (%s); run as root or "
               "allow unprivileged user namespaces\n", std::strerror(errno));
  return false;
}

bool loopback_up() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: isolate COMMAND [ARGS...]\n");
    return 2;
  }
  struct stat outer{}, outer_ipc{};
  stat("/proc/self/ns/net", &outer);
  stat("/proc/self/ns/ipc", &outer_ipc);
  if (!enter_namespaces()) return 125;
  if (!loopback_up()) {
    std::fprintf(stderr, "isolate: cannot bring up the loopback interface\n");
    return 125;
  }
  setenv("STATION_NETNS", "1", 1);
  setenv("ISOLATE_OUTER_NETNS", std::to_string(outer.st_ino).c_str(), 1);
  setenv("ISOLATE_OUTER_IPCNS", std::to_string(outer_ipc.st_ino).c_str(), 1);
  unsetenv("ISOLATE_REEXEC");
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "isolate: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
