// JPEG front end fed with arbitrary bytes: the pre-parser on the buffer, then the whole file
// conversion. Bad pictures must come back as -1, never end the program or touch memory
// they do not own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "media/jpeg_file.h"
#include "media/jpeg_preparse.h"

namespace {

// One sandbox for the whole run, removed at exit; every input goes to the same file in it.
struct Sandbox {
  std::string root;
  Sandbox() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "station-jpeg-fuzz-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    root = made ? made : "";
    std::error_code ec;
    std::filesystem::create_directories(root + "/sim", ec);
    std::filesystem::create_directories(root + "/tmp", ec);
    board_set_root(root);
  }
  ~Sandbox() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

const std::string& sandbox() {
  static Sandbox box;
  return box.root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JPEG_PREPARSE_T pic{};
  jpeg_preparse(data, size, &pic);

  // Board paths: the converter maps them into the sandbox root.
  const char* jpg = "/tmp/in.jpg";
  const char* bin = "/tmp/out.bin";
  FILE* f = std::fopen((sandbox() + jpg).c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  int w = 0, h = 0;
  if (Jpeg_Decompress_File(jpg, bin, 480, 272, &w, &h) == 0) {
    // A picture that converted fits the frame and its file holds exactly its pixels.
    if (w < 0 || w > 480 || h < 0 || h > 272) __builtin_trap();
    std::error_code ec;
    if (std::filesystem::file_size(sandbox() + bin, ec) != 8 + uintmax_t(w) * uintmax_t(h) * 2)
      __builtin_trap();
  }
  return 0;
}
