// Register and delete data of any length and count through card_msg_deal.
//
// Input: [0] bit 0: register (0) or delete (1); bits 1-2: the sender (management centre,
// guard unit, guard station, an indoor unit); then the command's data as it arrived.
#include <cstdint>
#include <cstring>

#include "access/card_msg.h"
#include "fuzz_root.h"
#include "net/talkback_msg.h"
#include "runtime/qv_msg.h"

namespace {

const uint8_t kSenders[4][6] = {{0x11, 0, 0, 0, 0, 0},
                                {'1', 0, 0, 0, 1, 0},
                                {0x12, 0, 0, 0, 1, 0},
                                {'a', 1, 2, 3, 4, 1}};

bool set_up() {
  fuzz_root_make();
  talkback_msg_queue_init();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  if (size < 1) return 0;
  fuzz_card_db_reset(
      "INSERT INTO card VALUES(1,1,'resident','0',9999,'0000000000000000000','2016-01-05',"
      "'1970-01-01','not set');"
      "INSERT INTO card VALUES(2,2,'patrol','0',12,'1000008000000000000','2016-01-05',"
      "'1970-01-01','not set');");
  CARD_MSG_T m{};
  m.cmd = (data[0] & 1) ? CARD_MSG_DELETE : CARD_MSG_REGISTER;
  std::memcpy(m.sender_addr, kSenders[(data[0] >> 1) & 3], 6);
  m.data_len = static_cast<uint32_t>(size - 1);
  m.data = card_msg_data_dup(data + 1, m.data_len);
  card_msg_deal(&m);
  talkback_msg_queue_shutdown();  // drops what was posted
  talkback_msg_queue_init();
  return 0;
}
