// The simulated camera's scene, and the pictures the indoor units received: the sandbox's
// listener on the building network keeps the newest picture per unit and stream under
// <root>/sim/video/ ("<unit address>-main.jpg", "-reduced.jpg").
#include "camera_cmds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/sim_camera.h"
#include "jpeg_png.h"

// Reads the stored scene from the sim "camera" file, changes at most one setting on top of it, and
// passes all three values to sim_camera_scene_set, so settings left unnamed keep their stored
// values. With no argument it only prints the scene. Returns 2 on a usage error, 1 if setting
// fails, 0 otherwise.
int cmd_camera(int argc, char** argv, int i) {
  const std::string path = board_sim_path("camera");
  bool still = false, error = false;
  int light = 128;
  {
    std::ifstream in(path);
    std::string word;
    // Words are taken in order, so a later word wins: a file holding "still moving" reads as
    // moving. After "light", the next word is parsed as the number.
    while (in >> word) {
      if (word == "still") still = true;
      if (word == "moving") still = false;
      if (word == "light") in >> light;
      if (word == "error") error = true;
    }
  }
  if (i >= argc) {
    std::printf("%s, light %d%s\n", still ? "still" : "moving", light, error ? ", error" : "");
    return 0;
  }
  const std::string what = argv[i];
  const std::string arg = i + 1 < argc ? argv[i + 1] : "";
  if (what == "still") {
    still = true;
  } else if (what == "moving") {
    still = false;
  } else if (what == "light" && i + 1 < argc) {
    char* end = nullptr;
    const long v = std::strtol(argv[i + 1], &end, 10);
    // The whole argument must be a number in 0..255: with "12x", end stops at 'x', and "300" is
    // out of range; both exit with 2.
    if (!end || *end || v < 0 || v > 255) {
      std::fprintf(stderr, "stationctl: light takes 0..255 (128: as drawn)\n");
      return 2;
    }
    light = int(v);
  } else if (what == "error" && (arg == "on" || arg == "off")) {
    error = arg == "on";
  } else {
    std::fprintf(stderr, "stationctl: camera [still|moving|light N|error on|off]\n");
    return 2;
  }
  return sim_camera_scene_set(still, light, error) == 0 ? 0 : 1;
}

// Expects argv[i], the output file, to exist. Each later argument is either a stream name or a
// unit address; when several units are named, the last one wins.
int cmd_video(int argc, char** argv, int i) {
  const std::string out = argv[i];
  std::string unit, stream = "main";
  for (int k = i + 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "main" || a == "reduced")
      stream = a;
    else
      unit = a;
  }
  namespace fs = std::filesystem;
  const fs::path dir = board_sim_path("video");
  fs::path pick;
  fs::file_time_type newest{};
  std::error_code ec;
  // Because the error_code form is used, a missing video directory yields no entries, which leads
  // to the "no picture" message rather than an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::string suffix = "-" + stream + ".jpg";
    // The name must be longer than the suffix: for stream main, "12-main.jpg" matches but a bare
    // "-main.jpg" is skipped.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (!unit.empty() && name != unit + suffix) continue;
    const auto t = e.last_write_time(ec);
    // The first match is always taken, and any later file with a newer write time replaces it.
    if (pick.empty() || t > newest) pick = e.path(), newest = t;
  }
  if (pick.empty()) {
    std::fprintf(stderr, "stationctl: no %s picture has reached %s yet\n", stream.c_str(),
                 unit.empty() ? "any unit" : unit.c_str());
    return 1;
  }
  std::ifstream in(pick, std::ios::binary);
  const std::vector<uint8_t> jpg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Only a ".png" name is decoded and converted; any other name gets the JPEG bytes exactly as
  // received.
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) return jpeg_to_png(jpg, out.c_str());
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char*>(jpg.data()), std::streamsize(jpg.size()));
  if (!o) {
    std::fprintf(stderr, "stationctl: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes from %s\n", out.c_str(), jpg.size(), pick.filename().c_str());
  return 0;
}
