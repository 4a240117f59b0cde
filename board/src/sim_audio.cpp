// Sound helpers shared by the simulated board and the station tools: the G.711 A-law codec
// and the microphone's control file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "board/sim_audio.h"

namespace {

// Writes a file of the sim whole: a temporary beside it, then renamed over it, so that a
// reader (the microphone) never sees half of it.
int write_whole(const std::string& path, const void* data, size_t n) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = e;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0) return -1;
  return ::rename(tmp.c_str(), path.c_str());
}

int write_mic_line(const std::string& line) {
  return write_whole(board_sim_path(kSimMicFile), line.data(), line.size());
}

}  // namespace

// ITU-T G.711 A-law: 13-bit magnitude in 8 segments, even bits inverted (xor 0x55).
uint8_t board_alaw_encode(int16_t pcm) {
  int v = pcm >> 3;  // 13 significant bits
  uint8_t mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    v = -v - 1;
  }
  static constexpr int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int seg = 0;
  while (seg < 8 && v > kSegEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int aval = seg << 4;
  aval |= (seg < 2) ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>(aval ^ mask);
}

int16_t board_alaw_decode(uint8_t alaw) {
  int a = alaw ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0:
      t += 8;
      break;
    case 1:
      t += 0x108;
      break;
    default:
      t += 0x108;
      t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int board_sim_mic_silence() { return write_mic_line("silence\n"); }

int board_sim_mic_tone(double hz, double level) {
  if (!(hz > 0 && hz < 4000) || !(level >= 0 && level <= 1)) {
    errno = EINVAL;
    return -1;
  }
  char line[96];
  std::snprintf(line, sizeof line, "tone %.3f %.4f\n", hz, level);
  return write_mic_line(line);
}

int board_sim_mic_samples(const void* alaw, size_t n, bool loop) {
  if (write_whole(board_sim_path("mic.alaw"), alaw, n) != 0) return -1;
  return write_mic_line(loop ? "file mic.alaw loop\n" : "file mic.alaw once\n");
}
