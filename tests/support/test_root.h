// A throw-away sandbox root for one test: the board tree of the station
// (<root>/mnt/nand1-2/working, <root>/mnt/nand1-1, <root>/mnt/nand1-2/update, <root>/tmp,
// <root>/sim), made under the system's temporary folder and removed afterwards. The board
// layer is pointed at it, and the process's working directory is the station's working
// directory while the root lives, as on the board. The working directory holds "./Vorn" as
// a station's does: the file helpers take a flash that has lost it for a read-only
// partition and reboot.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/board.h"

class TestRoot {
 public:
  TestRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "station-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    root_ = made ? made : "";
    namespace fs = std::filesystem;
    for (const char* d : {"mnt/nand1-2/working/Resources", "mnt/nand1-1", "mnt/nand1-2/update",
                          "mnt/nand1-2/default", "tmp", "sim"})
      fs::create_directories(fs::path(root_) / d);
    old_cwd_ = fs::current_path();
    std::ofstream(fs::path(working()) / "Vorn") << "program";
    board_set_root(root_);
    fs::current_path(working());
  }
  ~TestRoot() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::string& root() const { return root_; }
  std::string working() const { return root_ + "/mnt/nand1-2/working"; }
  std::string sim(const std::string& name) const { return root_ + "/sim/" + name; }

 private:
  std::string root_;
  std::filesystem::path old_cwd_;
};
