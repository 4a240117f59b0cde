// Arbitrary datagrams through the command receive filter and the family dispatch, with
// handlers that read every data byte the (cut) length field names: a read past the datagram
// shows up under the address sanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "net/udp_recv.h"

namespace {

volatile unsigned g_sink;

void read_all(const uint8_t* pack, const uint8_t src[4], const uint8_t own[4], uint16_t port,
              int len) {
  unsigned len_field = pack[40] | pack[41] << 8;
  unsigned sum = src[0] + own[0] + port;
  for (unsigned i = 0; i < len_field; ++i) sum += pack[42 + i];
  for (int i = 0; i < len; ++i) sum += pack[i];
  g_sink = sum;
}

// Lets through every other command, so both paths are taken.
int every_other(const _ComonDataHead* head, const uint8_t src[4]) {
  return (head->code ^ src[3]) & 1;
}

bool set_up() {
  for (int f : {1, 3, 4, 5, 6, 7, 8, 0x20})
    udp_family_register(static_cast<uint8_t>(f), every_other, read_all, read_all, read_all);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size > kUdpDatagramMax) size = kUdpDatagramMax;  // what one receive can return
  // An exact-size copy, so that any read beyond the datagram leaves the allocation.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(buf.get(), data, size);

  // A bit of the datagram's source address picks the station's kind (unit door station or
  // perimeter gate); the station's prefix is the built-in one, which the corpus uses.
  UDP_OWN_VIEW own{};
  std::memcpy(own.public_head, kPublicHeadDefault, kPublicHeadLen);
  own.device_kind = (size > 12 && (data[12] & 1)) ? 0x13 : '2';
  const uint8_t self[6] = {'2', 0x01, 0x02, 0x00, 0x02, 0x00};
  std::memcpy(own.self_addr, self, 6);
  const uint8_t src_ip[4] = {10, 3, 5, static_cast<uint8_t>(size)};
  const uint8_t own_ip[4] = {10, 3, 0, 8};
  udp_cmd_deal(buf.get(), size, src_ip, own_ip, 8300, own);
  udp_file_ack_filter(std::span<const uint8_t>(buf.get(), size));
  return 0;
}
