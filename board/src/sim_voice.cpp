// The outside side of the simulated voice processor: its silence marker and its record.
#include "board/sim_voice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/board.h"

// The marker file's presence is the silent state: setting creates it empty, clearing removes it,
// and a marker already gone counts as cleared (ENOENT gives 0).
int board_sim_voice_set_silent(bool silent) {
  const std::string path = board_sim_path(kSimVoiceSilentFile);
  if (!silent) return (::unlink(path.c_str()) == 0 || errno == ENOENT) ? 0 : -1;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

bool board_sim_voice_silent() {
  return ::access(board_sim_path(kSimVoiceSilentFile).c_str(), F_OK) == 0;
}

// Returns the record file's whole text; when the file cannot be opened the copy yields nothing and
// the result is an empty string.
std::string board_sim_voice_record() {
  std::ifstream in(board_sim_path(kSimVoiceRecordFile));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
