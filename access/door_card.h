// The card worker as the door and card family reaches it: a network card command becomes a
// card request on card_msg_q.
#pragma once

#include "net/door_cmd.h"

// DOOR_OPS_T.card_snd_msg: copies the command's data for the worker and posts the request.
// 0, -1 not posted (the copy is freed), -2 no memory for the copy.
int door_card_snd_msg(const DOOR_CARD_REQ_T* req);
