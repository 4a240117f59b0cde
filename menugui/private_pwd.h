// What the two resident-password windows share: the request to call control, the answer of
// the indoor unit, the hint line.
#pragma once

#include <cstdint>

struct FORM_T;
struct TEXTBOX_T;
struct PWD_ENTRY_T;
struct qv_msg;

constexpr int kResidentPwdDigits = 6;
constexpr int kPrivateHintRoom = 62;
constexpr int kPrivateHintPassword = 124;
// The hint over a short-code field.
constexpr int kPrivateHintCode = 408;

// The hint line (text 62 at the start) and its change.
TEXTBOX_T* private_pwd_hint_new(FORM_T* form);
void private_pwd_hint(TEXTBOX_T* hint, int text_id);

// The flat address of a typed room with the station's kind and dialing digits: 0, or -1 for
// a room that names no flat.
struct DIAL_RULES_T;
int private_pwd_room_address(const char* room, uint8_t out[6], const DIAL_RULES_T* rules);
// MSG_PASSWD_UNLOCK {4, 14, flat address, the six digits as values 0 to 9} to call control.
void private_pwd_send(const uint8_t flat[6], const PWD_ENTRY_T* code);
// The indoor unit's answer (MSG_BG2UI subtype 6): the box text it asks for (88 no answer,
// 79 refused), or 0 for anything else.
int private_pwd_answer(const qv_msg* message);
