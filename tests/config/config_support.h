// Shared by the configuration tests: a sandbox with the program file in place, file helpers
// and the golden-byte fixture reader.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "support/test_root.h"

#ifndef CONFIG_FIXTURE_DIR
#error "CONFIG_FIXTURE_DIR must name tests/config/fixtures"
#endif

using Bytes = std::vector<uint8_t>;

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline mode_t file_mode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Reads a golden fixture: "size N" then "@OFFSET BYTES..." lines (hex), "#" comments; bytes
// no line names are 0. Fails the test on a malformed line or a byte outside the size.
inline Bytes load_hex_fixture(const std::string& name) {
  std::ifstream in(std::string(CONFIG_FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  Bytes out;
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string word;
    if (!(ls >> word)) continue;
    if (word == "size") {
      std::string n;
      ls >> n;
      out.assign(std::stoul(n, nullptr, 16), 0);
      continue;
    }
    EXPECT_EQ(word[0], '@') << line;
    size_t at = std::stoul(word.substr(1), nullptr, 16);
    while (ls >> word) {
      EXPECT_LT(at, out.size()) << line;
      if (at >= out.size()) return out;
      out[at++] = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    }
  }
  return out;
}

// A sandbox with the station's program file, an empty configuration record and no hooks.
class ConfigSandbox : public testing::Test {
 protected:
  void SetUp() override {
    write_text(root_.working() + "/Vorn", "program");
    LocalCfg = LocalCfg_T{};
    local_reset();
    local_config_set_hooks(LocalCfgHooks{});
    log_set_dbg_switch(0);
    log_set_log_switch(0);
  }
  void TearDown() override {
    local_config_set_hooks(LocalCfgHooks{});
    file_helper_set_write_fn(nullptr);
    sys_reboot_set_hook(nullptr);
    log_set_dbg_switch(0);
    log_set_log_switch(0);
  }
  std::string work(const std::string& name) const { return root_.working() + "/" + name; }
  std::string events() const {
    Bytes b = read_bytes(root_.sim("events.log"));
    return std::string(b.begin(), b.end());
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TestRoot root_;
};
