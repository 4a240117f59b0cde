// What the video service's tests share: the video block as the launcher makes it (in the
// test's own IPC namespace), the service on the simulated camera with the manual frame
// clock, and reading pictures back.
#pragma once

#include <sys/sem.h>
#include <sys/shm.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include <jpeglib.h>

#include "board/sim_camera.h"
#include "launcher/launcher.h"
#include "lumivex/video_block.h"

// The launcher's block, attached for the test.
inline VIDEO_BLOCK_T* test_block_create() {
  create_shared_memory();
  const int id = shmget(kVideoBlockKey, 0, 0);
  if (id < 0) return nullptr;
  void* at = shmat(id, nullptr, 0);
  return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<VIDEO_BLOCK_T*>(at);
}

struct DecodedPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> luma;
  int number() const {
    return luma.empty() ? -1 : sim_test_card_number(luma.data(), width, height, size_t(width));
  }
};

namespace test_jpeg_detail {
struct JumpErr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
inline void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
inline void quiet(j_common_ptr) {}
}  // namespace test_jpeg_detail

// A JPEG's luma; width 0 when it does not decode.
inline DecodedPicture decode_luma(const uint8_t* data, size_t len) {
  using namespace test_jpeg_detail;
  DecodedPicture out;
  jpeg_decompress_struct c{};
  JumpErr err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jump_exit;
  err.pub.output_message = quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return DecodedPicture{};
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data, len);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&c);
  out.width = int(c.output_width);
  out.height = int(c.output_height);
  out.luma.assign(size_t(out.width) * out.height, 0);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = out.luma.data() + size_t(c.output_scanline) * out.width;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}
