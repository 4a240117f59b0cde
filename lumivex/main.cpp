// lumivex: the video capture service.
#include <cstdio>

#include "board/board.h"

int main() {
  if (board_init() != 0) return 255;
  std::printf("lumivex: no capture device on this board yet\n");
  return 0;
}
