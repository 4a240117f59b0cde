// Sandbox root and path mapping (both back ends).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "board/board.h"

namespace {
// Guards g_root, which can be set while other threads map paths.
std::mutex g_root_mu;
std::string g_root;  // "" on the real board
}  // namespace

std::string board_root() {
  std::lock_guard lk(g_root_mu);
  return g_root;
}

// Trailing slashes are cut: "/tmp/sb//" becomes "/tmp/sb", and "/" or "///" becomes "", which
// means no root.
void board_set_root(const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") r.clear();
  {
    std::lock_guard lk(g_root_mu);
    g_root = r;
  }
  // Creates the root's "sim" folder for the simulation files; errors are ignored.
  if (!r.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(r + "/sim", ec);
#if defined(STATION_BOARD_SIM)
    // As on the board, the JPEG engine is listed as video1, so picture decoding never opens
    // the camera.
    std::filesystem::create_directories(r + "/sys/class/video4linux/video1", ec);
#endif
  }
}

// The sim refuses to start without a real root in STATION_ROOT. The board takes the variable as
// given, or "" when it is unset.
int board_init() {
  const char* env = std::getenv("STATION_ROOT");
#if defined(STATION_BOARD_SIM)
  if (env == nullptr || env[0] == '\0' || std::strcmp(env, "/") == 0) {
    std::fprintf(stderr,
                 "board: STATION_ROOT is not set; the simulated board needs a sandbox root "
                 "(see tools/station-sandbox)\n");
    return -1;
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(env, ec);
  // If the path cannot be made absolute, the text is used as given.
  board_set_root(ec ? std::string(env) : abs.lexically_normal().string());
#else
  board_set_root(env ? env : "");
#endif
  return 0;
}

std::string board_path(std::string_view path) {
  // Relative and empty paths stay as they are; with root "/tmp/sb", "/dev/video0" becomes
  // "/tmp/sb/dev/video0".
  if (path.empty() || path.front() != '/') return std::string(path);
  return board_root() + std::string(path);
}

// Simulation files lie under <root>/sim; with the board's empty root this is "/sim/" plus the
// name.
std::string board_sim_path(std::string_view name) {
  return board_root() + "/sim/" + std::string(name);
}
