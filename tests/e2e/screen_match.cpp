// Which window the station shows, told from its screen (the simulated LCD, 480 x 272 RGB565)
// by the full-screen pictures of the resource pack that the windows draw on.
//
//   screen_match FB IMG_DIR NAME...
//
// Looks only at the pixels where the named pictures (IMG_DIR/NAME.bin) do not all agree, and
// prints the name of the picture that most of those pixels show, or "none" when no picture
// shows even half of them. Texts and boxes drawn over a window cover the same pixels of
// every candidate, so they never favour one picture over another.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kScreenBytes = 480 * 272 * 2;

bool load(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out.size() >= kScreenBytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: screen_match FB IMG_DIR NAME...\n");
    return 2;
  }
  std::string fb;
  if (!load(argv[1], fb)) {
    std::printf("none\n");
    return 0;
  }
  std::vector<std::string> pics(static_cast<size_t>(argc - 3));
  for (size_t i = 0; i < pics.size(); ++i) {
    if (!load(std::string(argv[2]) + "/" + argv[i + 3] + ".bin", pics[i])) {
      std::fprintf(stderr, "screen_match: no picture %s\n", argv[i + 3]);
      return 2;
    }
  }
  std::vector<long> score(pics.size(), 0);
  long differing = 0;
  for (size_t p = 0; p < kScreenBytes; p += 2) {
    bool all_same = true;
    for (size_t i = 1; i < pics.size() && all_same; ++i)
      all_same = pics[i][p] == pics[0][p] && pics[i][p + 1] == pics[0][p + 1];
    if (all_same && pics.size() > 1) continue;
    ++differing;
    for (size_t i = 0; i < pics.size(); ++i)
      score[i] += fb[p] == pics[i][p] && fb[p + 1] == pics[i][p + 1];
  }
  size_t best = 0;
  for (size_t i = 1; i < pics.size(); ++i)
    if (score[i] > score[best]) best = i;
  std::printf("%s\n", 2 * score[best] >= differing && differing > 0 ? argv[best + 3] : "none");
  return 0;
}
