// Helpers shared by the call-control sources (not for other modules).
#pragma once

#include <cstdint>

#include "net/udp_head.h"

// One received family-3 datagram as the handlers read it. The data length is the head's
// field, which the receive filter has already cut to the bytes that arrived.
struct CALL_PKT_T {
  const uint8_t* pack;
  const uint8_t* src_ip;
  const uint8_t* src_addr;  // head bytes 16-21
  const uint8_t* data;      // first data byte
  uint16_t cmd;
  int data_len;
};

CALL_PKT_T call_pkt(const uint8_t* pack, const uint8_t src_ip[4]);
// True when at least n data bytes arrived; otherwise logs and the datagram is dropped.
bool call_need(const CALL_PKT_T& p, int n);

// Handlers of the state table (caller holds the call-state mutex).
void Call_Reply_Deal(const CALL_PKT_T& p);
void Pick_Ask_Deal(const CALL_PKT_T& p);
void Monitor_Ask_Deal(const CALL_PKT_T& p);
void Video_Ask_Deal(const CALL_PKT_T& p);
void HandUp_Ask_Deal(const CALL_PKT_T& p);

// The call state (the call-state field of the runtime record).
void call_set_state(uint16_t state);
uint16_t call_state();
// A refused new call after the old one ended (turn, transfer, intercept decision): the
// station goes idle and the screens are told the call went unanswered.
void call_refused_go_idle();
// Ends the timers of the call in the given state (ask, ring, countdown, heartbeat) and
// stops the ring tone where it rings. False for a state without a call.
bool call_stop_state_timers(uint16_t state);
// The decision after the third unanswered ask (of a call or of an intercept call): ring on
// when a callee replied, hand an unanswered guard-unit call over to the guard station once,
// else the unanswered box and idle.
void call_ask_decide(bool intercept);
// Calls the guard station for an unanswered guard unit (a plain or an intercept call); a
// refused call goes idle with the unanswered box.
void call_hand_over(const uint8_t guard[6], bool intercept);
// A new call that is not a hand-over is being placed.
void call_handover_reset();
// Starts the hang-up asks: COM_HANDUPASK {0} to the callee, retries 5 ticks apart. false
// when no timer could be had: the call is then taken as ended (idle).
bool call_start_handup_wait();
// A call step that cannot start its timer: the call ends at once (callee told once, record
// kept, "no answer" or "hung up" on the screen, idle). Caller holds the call-state mutex.
void call_end_no_timer(const char* step);

// The one-second pause of the transfers (the caller holds the call-state mutex).
void talkback_transfer_wait();

// Clears the call record, the timers of the calls and the remote list (tests).
void talkback_reset_core();
