// lumivex: the video capture service.
#include "board/board.h"
#include "lumivex/lumivex.h"

int main() {
  if (board_init() != 0) return 255;
  return lumivex_main();
}
