// The access decision for a card held to the reader, the station's one door-opening
// operation and the access and fee prompts.
#pragma once

#include <cstdint>

struct qv_msg;

// Results of access_control.
enum : int {
  ACCESS_GRANTED = 0,
  ACCESS_PATROL_OFF = 1,   // patrol card refused, patrol cards switched off
  ACCESS_REFUSED = 2,      // not stored, or of a type that opens nothing
  ACCESS_BAD_EVENT = -2,   // reader event 255
};

// Reader event code that means "no card read".
constexpr uint8_t kCardEventInvalid = 255;

// Takes a MSG_CARD window message apart: payload byte 0 the event code, bytes 1..4 the card
// number. 0, or -1 for another message type or a short payload.
int card_msg_parse(const qv_msg* msg, uint8_t* event, uint8_t card[4]);
// Decides, reports to the management centre, plays the prompt, opens the door and calls the
// lift. ACCESS_ result. Runs on the window-manager thread.
int access_control(uint8_t event, const uint8_t card[4]);
// SCREEN_HOOKS_T.card_access: a MSG_CARD payload (5 bytes) through the two above; -1 for a
// short payload.
int card_access(const uint8_t* payload, uint32_t length);

// The lock's unlock, its held-open flag cleared, then the accept prompt. Any thread.
void Door_Open();
// "./Resources/audio/accept.pcm" unless KeyTone_Off is 1.
void accept_audio_notify();
// Fee notices (timer callbacks): nothing when KeyTone_Off is 1; Chinese for Language 6.
void fee_indicate_audio_notify();
void fee_overdue_audio_notify();
