// Replays a fuzz target's corpus as an ordinary test: every file below the given folders
// (or the given files) is fed once to LLVMFuzzerTestOneInput. A crash or a sanitizer report
// fails the test, and so does an input that ends the program: the test passes only on the
// closing line "corpus replay done: N inputs", printed after the last input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t count = 0;
  auto run = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  };
  for (int i = 1; i < argc; ++i) {
    fs::path root(argv[i]);
    if (fs::is_directory(root)) {
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) run(e.path());
    } else if (fs::is_regular_file(root)) {
      run(root);
    } else {
      std::fprintf(stderr, "no corpus at %s\n", argv[i]);
      return 1;
    }
  }
  // An empty input is always part of the replay.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("corpus replay done: %zu inputs\n", count + 1);
  return count == 0 ? 1 : 0;
}
