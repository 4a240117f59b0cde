// Every test runs in namespaces of its own: fixed ports can be bound by several tests at once
// and nothing a test sends reaches the PC's network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input
  FILE* out = nullptr;
};

Child start_probe(int port) {
  int to[2], from[2];
  EXPECT_EQ(pipe(to), 0);
  EXPECT_EQ(pipe(from), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    close(to[1]);
    close(from[0]);
    std::string p = std::to_string(port);
    execl(ISOLATE_BIN, "isolate", PROBE_BIN, "bind", p.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  c.in = to[1];
  c.out = fdopen(from[0], "r");
  return c;
}

unsigned long own_netns() {
  struct stat st{};
  stat("/proc/self/ns/net", &st);
  return st.st_ino;
}

}  // namespace

TEST(Isolation, TwoProcessesBindTheCommandPortAtOnce) {
  Child a = start_probe(8300);
  Child b = start_probe(8300);
  unsigned long ns_a = 0, ns_b = 0;
  ASSERT_EQ(std::fscanf(a.out, "bound %lu", &ns_a), 1);
  ASSERT_EQ(std::fscanf(b.out, "bound %lu", &ns_b), 1);
  // Both hold port 8300 now, each in a namespace of its own.
  EXPECT_NE(ns_a, ns_b);
  EXPECT_NE(ns_a, own_netns());
  close(a.in);
  close(b.in);
  int sa = 0, sb = 0;
  waitpid(a.pid, &sa, 0);
  waitpid(b.pid, &sb, 0);
  fclose(a.out);
  fclose(b.out);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
}

TEST(Isolation, TestRunsOutsideThePcsNetworkNamespace) {
  const char* outer = std::getenv("ISOLATE_OUTER_NETNS");
  ASSERT_NE(outer, nullptr) << "tests must run through the isolation launcher";
  EXPECT_NE(std::strtoul(outer, nullptr, 10), own_netns());
  EXPECT_STREQ(std::getenv("STATION_NETNS"), "1");
}

TEST(Isolation, DatagramToTheBuildingNetworkNeverLeaves) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  for (const char* dst : {"10.0.0.1", "238.1.1.1", "255.255.255.255"}) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8300);
    inet_pton(AF_INET, dst, &a.sin_addr);
    errno = 0;
    // Only loopback exists here: there is no route out at all.
    EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), -1) << dst;
    EXPECT_EQ(errno, ENETUNREACH) << dst;
  }
  close(s);
}

namespace {

unsigned long own_ipcns() {
  struct stat st{};
  stat("/proc/self/ns/ipc", &st);
  return st.st_ino;
}

// Runs the probe with these environment changes (value nullptr: removed); its output and
// exit status.
std::pair<std::string, int> run_isolated_probe(
    const std::vector<std::pair<const char*, const char*>>& env) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    for (const auto& [name, value] : env) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    execl(ISOLATED_PROBE_BIN, "isolated_probe", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

// A test or benchmark program started outside namespaces of its own runs itself again
// through the launcher before its main; inside them it runs as it is. (All of it happens in
// this test's own namespaces: "outside" is this namespace, named as the one the launcher left.)
TEST(Isolation, AProgramOutsideItsOwnNamespacesRunsAgainThroughTheLauncher) {
  const std::string here = std::to_string(own_netns());
  const std::string here_ipc = std::to_string(own_ipcns());
  const std::string as_is = "netns " + here + " ipcns " + here_ipc + "\n";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool moves;
  } cases[] = {
      {"in namespaces of its own", {}, false},
      {"no launcher mark", {{"STATION_NETNS", nullptr}}, true},
      {"the network namespace it was started in", {{"ISOLATE_OUTER_NETNS", here.c_str()}}, true},
      {"the IPC namespace it was started in", {{"ISOLATE_OUTER_IPCNS", here_ipc.c_str()}}, true},
      {"no record of the namespaces left", {{"ISOLATE_OUTER_NETNS", nullptr}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [text, status] = run_isolated_probe(c.env);
    EXPECT_EQ(status, 0);
    unsigned long net = 0, ipc = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "netns %lu ipcns %lu", &net, &ipc), 2) << text;
    if (c.moves) {
      EXPECT_NE(net, own_netns());
      EXPECT_NE(ipc, own_ipcns());
    } else {
      EXPECT_EQ(text, as_is);
    }
  }
  // Once round through the launcher and still not isolated: it ends before main, untouched.
  const auto [text, status] =
      run_isolated_probe({{"ISOLATE_OUTER_NETNS", here.c_str()}, {"ISOLATE_REEXEC", "1"}});
  EXPECT_EQ(status, 125);
  EXPECT_EQ(text, "");
}
