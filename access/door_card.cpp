/*
 * Builds a card message from a door card request, gives the card worker its own copy of any
 * payload, and posts the message with card_snd_msg. The copy is freed here only when posting
 * fails.
 */
#include "access/door_card.h"

#include <cstring>

#include "access/card_msg.h"
#include "runtime/log.h"

int door_card_snd_msg(const DOOR_CARD_REQ_T* req) {
  CARD_MSG_T m{};
  m.cmd = req->cmd;
  m.length = sizeof(CARD_MSG_T);
  m.type = req->type;
  std::memcpy(m.card_number, req->card_number, 4);
  std::memcpy(m.sender_addr, req->sender_addr, 6);
  std::memcpy(m.sender_ip, req->sender_ip, 4);
  if (req->data != nullptr && req->data_len > 0) {
    m.data = card_msg_data_dup(req->data, req->data_len);
    // Returns -2 before anything is posted, so there is nothing to free.
    if (m.data == nullptr) return -2;
    m.data_len = req->data_len;
    if (req->cmd == CARD_MSG_REGISTER && req->data_len > 3 && req->data[3] != 1)
      debug_printf("card info buffer: %p\r\n", static_cast<void*>(m.data));
  }
  if (card_snd_msg(1, &m) != 0) {
    card_msg_data_free(m.data);
    return -1;
  }
  return 0;
}
