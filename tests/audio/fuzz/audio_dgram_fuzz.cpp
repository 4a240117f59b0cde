// Arbitrary audio datagrams through the payload rule of the receive step and into the
// player's ring: the samples taken are read from a buffer of exactly the datagram's size, so
// a chunk-length field that claims more than arrived shows up under the address sanitizer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "media/audio_player.h"
#include "media/audio_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AUDIO_PLAYER_T* player = audio_player_new();
  if (size > kAudioRecvBuf) size = kAudioRecvBuf;  // what one receive can return
  std::unique_ptr<uint8_t[]> dgram(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(dgram.get(), data, size);
  uint32_t len = 0;
  if (audio_datagram_payload(dgram.get(), size, &len) != 0) return 0;
  if (len > size - 42) __builtin_trap();
  player->audio_player_write(player, 0, dgram.get() + 42, static_cast<int>(len));
  return 0;
}
