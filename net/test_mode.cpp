// The factory test-mode server of port 8400.
#include "net/test_mode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "runtime/thread_info.h"
#include "runtime/win_msg.h"

namespace {

// 0 outside a session and 1 once the entry command was accepted. Only udp_server at start, an
// accepted entry, an "end" sub-command and test_mode_reset write it; other threads read it through
// test_mode_state_get.
std::atomic<int> test_mode_state{0};
// The socket replies go out on: -1 until udp_server has bound port 8400 or test_mode_reset hands
// one in. reply_pc reads it without the reply mutex.
std::atomic<int> g_fd{-1};
// The rig of the session and the reply mutex: the server writes, the window thread sends.
std::mutex g_reply_mu;
// The address is fixed by the entry command; the port is refreshed by each datagram accepted from
// that address.
sockaddr_in test_mode_peer{};  // guarded by g_reply_mu
// Stays false until the first entry command; reply_pc refuses with -1 while it is false.
bool g_peer_set = false;       // guarded by g_reply_mu

std::mutex g_hooks_mu;
// Copied out under g_hooks_mu before use, so show_entry_box runs without holding the mutex.
TEST_MODE_HOOKS_T g_hooks{};

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// "a" or "z" for a command whose only pair is cmd=start or cmd=stop, else 0.
char start_stop(const TEST_MODE_CMD_T& up) {
  // Example: "<at=video:cmd=stop>" gives 'z'. A second pair, or a value other than start and stop,
  // gives 0, and the caller then posts nothing.
  if (up.n_cmd != 1 || !is(up.cmd[0], "cmd")) return 0;
  if (is(up.val[0], "start")) return 'a';
  if (is(up.val[0], "stop")) return 'z';
  return 0;
}

// The first pair with the name decides: "0" gives '0', "1" gives '1', any other value or no such
// pair gives '2'. Example: "relay=1,cam_light=0" gives relay '1', keypad_light '2', cam_light '0'.
char wish(const TEST_MODE_CMD_T& up, const char* name) {
  for (int i = 0; i < up.n_cmd; ++i)
    if (is(up.cmd[i], name)) {
      if (is(up.val[i], "0")) return '0';
      if (is(up.val[i], "1")) return '1';
      return '2';
    }
  return '2';
}

// The values of an entry command are the entry phrase, a secret: one '*' per character.
void mask_entry(char* shown) {
  // After each 10-character "<at=start:" prefix and up to '>', every character after a '=' up to
  // the next ',' becomes '*'; names stay readable. Example: "<at=start:cmd=abc>" prints as
  // "<at=start:cmd=***>".
  for (char* s = std::strstr(shown, "<at=start:"); s != nullptr;
       s = std::strstr(s + 1, "<at=start:")) {
    bool in_value = false;
    for (char* p = s + 10; *p != '\0' && *p != '>'; ++p) {
      if (in_value && *p == ',') in_value = false;
      else if (in_value) *p = '*';
      else if (*p == '=') in_value = true;
    }
  }
}

// Received text for the console: control characters shown as '.', the entry phrase masked.
void print_clean(const char* text, const char* ip, unsigned port) {
  // The text is at most kTestModeRecvSize bytes, plus one for the terminator. Control characters,
  // escape included, print as '.'.
  char shown[kTestModeRecvSize + 1];
  size_t i = 0;
  for (; text[i] && i < kTestModeRecvSize; ++i)
    shown[i] = std::iscntrl(static_cast<unsigned char>(text[i])) ? '.' : text[i];
  shown[i] = '\0';
  mask_entry(shown);
  std::printf("\r\n");
  print_timestamp("udp recv");
  std::printf("%s %u says: \033[1;40;31m%s\033[0m \r\n", ip, port, shown);
}

// The pairs of a parsed command; an entry command's values are the phrase: one '*' each.
void print_pairs(const TEST_MODE_CMD_T& up) {
  // Values are masked for every "start" command, whether or not its phrase matches.
  const bool entry = is(up.at, "start");
  for (int i = 0; i < up.n_cmd; ++i) {
    std::printf("cmd[%d]=%s\r\n", i, up.cmd[i]);
    if (entry)
      std::printf("val[%d]=%s\r\n", i, std::string(std::strlen(up.val[i]), '*').c_str());
    else
      std::printf("val[%d]=%s\r\n", i, up.val[i]);
  }
}

}  // namespace

void test_mode_set_hooks(const TEST_MODE_HOOKS_T& h) {
  std::lock_guard lk(g_hooks_mu);
  g_hooks = h;
}

// Anything before the first '<' is skipped, and text after the closing '>' is ignored. Example:
// "<at=mac:addr=0A-0B>" gives at "mac", cmd[0] "addr", val[0] "0A-0B", n_cmd 1. Without a ':', at
// is the whole word and n_cmd stays 0.
int test_mode_parse(char* text, TEST_MODE_CMD_T* up) {
  *up = TEST_MODE_CMD_T{};
  char* lt = std::strchr(text, '<');
  if (lt == nullptr) {
    std::printf("not start with <\r\n");
    return -1;
  }
  if (std::strncmp(lt + 1, "at=", 3) != 0) {
    std::printf("cant find at=\r\n");
    return -1;
  }
  char* word = lt + 4;
  up->at = word;
  char* colon = std::strchr(word, ':');
  if (colon == nullptr) {
    char* gt = std::strchr(word, '>');
    if (gt == nullptr) {
      std::printf("cant find >\r\n");
      return -1;
    }
    *gt = '\0';
    return 0;
  }
  *colon = '\0';
  char* s = colon + 1;
  for (;;) {
    // An empty list ("<at=audio:>") or a trailing comma ends the parse with success.
    if (*s == '\0' || *s == '>') return 0;
    char* eq = std::strchr(s, '=');
    if (eq == nullptr) {
      std::printf("get_cmd_and_val: cant find =\r\n");
      return -1;
    }
    *eq = '\0';
    char* v = eq + 1;
    char* comma = std::strchr(v, ',');
    up->cmd[up->n_cmd] = s;
    up->val[up->n_cmd] = v;
    if (comma != nullptr) {
      *comma = '\0';
      // The count is checked only after a comma. A fifth pair is accepted only as the last one, so
      // a pair is never stored past index 4.
      if (++up->n_cmd >= kTestModeMaxPairs) {
        std::printf("get_cmd_and_val: n_cmd =%d\r\n", up->n_cmd);
        return -1;
      }
      s = comma + 1;
      continue;
    }
    char* gt = std::strchr(v, '>');
    if (gt == nullptr) {
      std::printf("get_cmd_and_val: cant find >\r\n");
      return -1;
    }
    *gt = '\0';
    ++up->n_cmd;
    return 0;
  }
}

int test_mode_is_entry(const TEST_MODE_CMD_T& up) {
  // Needs exactly the single pair named cmd. The phrase is read from the station secrets on every
  // call.
  if (!is(up.at, "start") || up.n_cmd != 1 || !is(up.cmd[0], "cmd")) return 0;
  char phrase[128];
  station_secret_get("test_mode_phrase", phrase, sizeof phrase);
  return is(up.val[0], phrase) ? 1 : 0;
}

// Example: "flash" gives 'f' (1 byte); "keypad" with cmd=start gives 'k','a' (2 bytes); "output"
// gives 'o' and three wishes (4 bytes); "mac" gives 'm', the text and its zero (n + 2 bytes). Any
// other word gives 0.
size_t test_mode_subcommand(const TEST_MODE_CMD_T& up, uint8_t out[kTestModeSubMax]) {
  const char* w = up.at;
  if (is(w, "flash") || is(w, "input") || is(w, "card") || is(w, "end")) {
    out[0] = static_cast<uint8_t>(w[0] == 'f' ? 'f' : w[0] == 'i' ? 'i' : w[0] == 'c' ? 'c' : 'e');
    return 1;
  }
  if (is(w, "audio") || is(w, "video") || is(w, "keypad")) {
    const char ss = start_stop(up);
    if (!ss) return 0;
    out[0] = static_cast<uint8_t>(w[0] == 'a' ? 'a' : w[0] == 'v' ? 'v' : 'k');
    out[1] = static_cast<uint8_t>(ss);
    return 2;
  }
  if (is(w, "output")) {
    out[0] = 'o';
    out[1] = static_cast<uint8_t>(wish(up, "relay"));
    out[2] = static_cast<uint8_t>(wish(up, "keypad_light"));
    out[3] = static_cast<uint8_t>(wish(up, "cam_light"));
    return 4;
  }
  if (is(w, "mac")) {
    if (up.n_cmd < 1 || !is(up.cmd[0], "addr")) return 0;
    std::printf("up.val[0]=%s\r\n", up.val[0]);
    out[0] = 'm';
    // A text too long for the buffer would be cut into a wrong MAC: post it empty, which
    // the window answers as a format error.
    const size_t n = std::strlen(up.val[0]);
    // kTestModeSubMax - 3 is 47: 'm', 47 characters and the zero make 49 bytes, inside the 50-byte
    // buffer.
    if (n > kTestModeSubMax - 3) {
      out[1] = '\0';
      return 2;
    }
    std::memcpy(out + 1, up.val[0], n + 1);
    std::printf("buf=%s\r\n", reinterpret_cast<char*>(out));
    return n + 2;
  }
  return 0;
}

// Without a window queue the sub-command is dropped, yet 0 is still returned.
int test_mode_post(const void* data, int length) {
  if (length < 1) return -1;
  if (win_msg_q.load() == nullptr) return 0;
  win_send_msg(MSG_TEST_MODE, data, static_cast<uint32_t>(length));
  return 0;
}

// n is capped at 512 so the copy and its terminator fit in text. In a session, the rig check comes
// before parsing, so datagrams from other addresses are never parsed.
void test_mode_deal(const uint8_t* data, size_t n, const uint8_t ip[4], uint16_t port) {
  char text[kTestModeRecvSize + 1];
  if (n > kTestModeRecvSize) n = kTestModeRecvSize;
  std::memcpy(text, data, n);
  text[n] = '\0';
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  print_clean(text, dotted, port);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(port);
  std::memcpy(&from.sin_addr, ip, 4);
  if (test_mode_state.load() == 1) {
    std::lock_guard lk(g_reply_mu);
    if (!g_peer_set || test_mode_peer.sin_addr.s_addr != from.sin_addr.s_addr) {
      debug_printf("test mode: %s is not the rig of the session: dropped\r\n", dotted);
      return;
    }
    test_mode_peer = from;  // its port may change
  }
  TEST_MODE_CMD_T up;
  if (test_mode_parse(text, &up) != 0) {
    std::printf("ret=%d\r\n", -1);
    return;
  }
  std::printf("up->at=%s,up->n_cmd=%d\r\n", up.at, up.n_cmd);
  print_pairs(up);
  // Outside a session only the entry command counts. The peer is recorded before the box is shown
  // and the state is set, so reply_pc can already answer the rig.
  if (test_mode_state.load() == 0) {
    if (!test_mode_is_entry(up)) return;
    {
      std::lock_guard lk(g_reply_mu);
      test_mode_peer = from;
      g_peer_set = true;
    }
    TEST_MODE_HOOKS_T h;
    {
      std::lock_guard lk(g_hooks_mu);
      h = g_hooks;
    }
    if (h.show_entry_box) h.show_entry_box();
    test_mode_state = 1;
    return;
  }
  uint8_t sub[kTestModeSubMax];
  const size_t len = test_mode_subcommand(up, sub);
  // In a session a repeated entry command maps to no sub-command and is ignored.
  if (len == 0) return;
  test_mode_post(sub, static_cast<int>(len));
  // After "end" the peer stays set, so reply_pc still reaches the last rig, and any address may
  // send the next entry command.
  if (sub[0] == 'e') test_mode_state = 0;
}

// The reply mutex is held across sendto, so the peer cannot change mid-send; the result is
// sendto's byte count or -1.
int reply_pc(const char* text, int length) {
  if (text == nullptr || length < 0) return -1;
  std::lock_guard lk(g_reply_mu);
  if (!g_peer_set) return -1;
  print_timestamp("reply_pc");
  debug_printf("reply:  %.*s\r\n", length, text);
  return static_cast<int>(::sendto(g_fd.load(), text, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&test_mode_peer),
                                   sizeof test_mode_peer));
}

// A short-lived socket bound to port 7777 sends one line carrying the configured IPv4 to the
// broadcast address on the same port, then closes. It fails with -1 if socket creation or bind
// fails.
int udp_hello_broadcast() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::perror("socket");
    return -1;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kHelloPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    ::close(s);
    return -1;
  }
  char text[64];
  const auto ip = localcfg_get(&LocalCfg_T::IP_Addr);
  std::snprintf(text, sizeof text, "[%d.%d.%d.%d]Hello,I'm on line!\r\n", ip[0], ip[1], ip[2],
                ip[3]);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kHelloPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  (void)::sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(s);
  return 0;
}

// Returns only when the socket or bind fails. After that, receive errors are logged and the loop
// goes on. A datagram over 512 bytes is cut to the buffer.
void* udp_server(void*) {
  std::printf("addr.sin_port======%d\r\n", htons(kTestModePort));
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    std::perror("socket");
    syslog_printf("udp_server socket\r\n");
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kTestModePort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    syslog_printf("udp_server bind\r\n");
    ::close(s);
    return nullptr;
  }
  // The descriptor is published and the state cleared only after bind succeeds, so reply_pc never
  // sends on an unbound socket from here.
  g_fd = s;
  test_mode_state = 0;
  thread_info_add_self("udp_server");
  for (;;) {
    uint8_t buf[kTestModeRecvSize];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 1) {
      std::perror("recv");
      syslog_printf("test_mode\r\n");
      continue;
    }
    uint8_t ip[4];
    std::memcpy(ip, &from.sin_addr, 4);
    test_mode_deal(buf, static_cast<size_t>(n), ip, ntohs(from.sin_port));
  }
}

// Closes nothing: the caller owns socket_fd. The peer is cleared so reply_pc fails until a new
// entry.
void test_mode_reset(int socket_fd) {
  test_mode_state = 0;
  g_fd = socket_fd;
  std::lock_guard lk(g_reply_mu);
  g_peer_set = false;
  test_mode_peer = sockaddr_in{};
}

int test_mode_state_get() { return test_mode_state.load(); }
