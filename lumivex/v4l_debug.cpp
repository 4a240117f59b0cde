// Debugging routines of the capture device: buffer dumps, the packet information, the sensor
// id, crop zoom, stopping capture and the small encode size.
#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "lumivex/v4l_capture.h"

namespace {

// Writes n bytes to a new file; a short write counts as failure, so the caller gets either exactly
// n or -1 and never a partial count.
long dump(const char* name, const uint8_t* data, long n) {
  if (data == nullptr || n <= 0) return -1;
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return -1;
  const long written = static_cast<long>(std::fwrite(data, 1, static_cast<size_t>(n), f));
  std::fclose(f);
  return written == n ? n : -1;
}

// Moves the crop window by step eighths of the full window on each axis (negative: smaller).
int zoom(int step) {
  CAM_CROPCAP_T cap{};
  CAM_CROP_T crop{};
  if (QueryV4LZoomInfo(&cap, &crop) != 0) return -1;
  const CAM_RECT_T full = cap.bounds;
  // The full window is divided by 8 before the step is applied. Example: bounds 640x480, crop
  // 640x480, step -1 gives dw=-80 and dh=-60, so the new window is 560x420.
  const int64_t dw = int64_t(full.width) / 8 * step;
  const int64_t dh = int64_t(full.height) / 8 * step;
  const int64_t w = int64_t(crop.c.width) + dw;
  const int64_t h = int64_t(crop.c.height) + dh;
  // The result must stay between a quarter of the full window (160x120 for 640x480) and the full
  // window. A full window under 8 pixels on both axes gives zero deltas, and that no-change step
  // is refused too.
  if (w < int64_t(full.width) / 4 || h < int64_t(full.height) / 4 || w > full.width ||
      h > full.height || (dw == 0 && dh == 0))
    return -1;
  CAM_CROP_T next{};
  next.type = 1;
  next.c.width = static_cast<uint32_t>(w);
  next.c.height = static_cast<uint32_t>(h);
  // Centred in the bounds: for 560x420 inside 640x480 at 0,0, left=(640-560)/2=40 and
  // top=(480-420)/2=30.
  next.c.left = full.left + static_cast<int32_t>((int64_t(full.width) - w) / 2);
  next.c.top = full.top + static_cast<int32_t>((int64_t(full.height) - h) / 2);
  if (board_ioctl(v4l_state().fd, CAM_VIDIOC_S_CROP, &next) < 0) {
    std::printf("VIDIOC_S_CROP fail\n");
    return -1;
  }
  std::printf("crop %d,%d %ux%u\n", next.c.left, next.c.top, next.c.width, next.c.height);
  return 0;
}

}  // namespace

long DumpV4LPacket() {
  const V4L_STATE_T s = v4l_state();
  // The frame must end inside the mapping, or nothing is written.
  if (s.map == nullptr || s.frame_offset + s.frame_size > s.map_size) return -1;
  return dump("DumpPacket.pb", s.map + s.frame_offset, s.frame_size);
}

long DumpV4LDiff() {
  const V4L_STATE_T s = v4l_state();
  int size = 0;
  // The driver reports the difference size afresh on each call.
  if (s.diff == nullptr || board_ioctl(s.fd, CAM_DIFF_SIZE, &size) < 0) return -1;
  // Never past the mapping, whatever size the driver reports.
  const long room = static_cast<long>(s.map + s.map_size - s.diff);
  return dump("Diff.bin", s.diff, size < room ? size : room);
}

int QueryV4LSensorId(int* id) {
  int value = 0;
  if (id == nullptr || board_ioctl(v4l_state().fd, CAM_SENSOR_ID, &value) < 0) {
    std::printf("VIDIOC_G_SENSOR_ID fail\n");
    return -1;
  }
  *id = value;
  std::printf("sensor id = %04X\n", value);
  return 0;
}

int QueryV4LPacketInfo(CAM_PACKET_INFO_T info[2]) {
  const struct {
    unsigned long request;
    const char* name;
  } queries[] = {{CAM_PACKET_INFO, "packet"}, {CAM_DIFF_PACKET_INFO, "diff packet"}};
  if (info == nullptr) return -1;
  // info[0] may already be filled when the second query fails and -1 is returned.
  for (int i = 0; i < 2; ++i) {
    CAM_PACKET_INFO_T p{};
    if (board_ioctl(v4l_state().fd, queries[i].request, &p) < 0) {
      std::printf("VIDIOC_G_PACKET_INFO 0x%08lX fail\n", queries[i].request);
      return -1;
    }
    std::printf("%s info: frame=%u offset=%u length=%u sequence=%u\n", queries[i].name, p.frame,
                p.offset, p.length, p.sequence);
    info[i] = p;
  }
  return 0;
}

int ZoomInV4L() { return zoom(-1); }
int ZoomOutV4L() { return zoom(1); }

uint32_t StopV4LCapture() {
  int value = -1;
  std::printf("User Stop Capture\n");
  return board_ioctl(v4l_state().fd, CAM_VIDIOCCAPTURE, &value) < 0 ? V4L_ERR_SWITCH : 0;
}

uint32_t SwitchV4L320x240() {
  const V4L_STATE_T s = v4l_state();
  // Only the size changes: the frame index and the pixel format are taken from the current state
  // and queue record.
  return SetV4LQueue(s.frame, 320, 240, static_cast<int>(s.queue.format));
}
