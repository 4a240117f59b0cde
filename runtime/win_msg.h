// Window messages: what every thread of Vorn posts to the window manager.
//
// The window manager (gui/win_main) owns the screen and reads the queue `win_msg_q` (System V
// key 3211); everybody else reaches the screens only by posting a window message to it: the
// keypad and card reader, call control, the command families, the workers and the 100 ms
// tick. The codes, the payload records and the posting function live down here so that every
// layer can post without depending on the screens.
//
// A window message is a qv_msg whose type is the code below; its payload is a plain-heap
// buffer of at most 1024 bytes that passes to the window manager on a successful send.
// Payloads are in-process records in native layout (they never leave the process): the
// window pointers are full-width pointers and the key event is this machine's input event.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct qv_msg;
struct qv_msg_q;
struct WINDOW_T;
struct MESSAGEBOX_T;

// ---- codes ---------------------------------------------------------------------------------
constexpr uint32_t MSG_TICK = 1;                 // WIN_TICK_MSG_T, from the 100 ms tick
constexpr uint32_t MSG_KEY = 2;                  // WIN_KEY_MSG_T (or the key alone, 1 byte)
constexpr uint32_t MSG_CARD = 3;                 // WIN_CARD_MSG_T
constexpr uint32_t MSG_TIMERUP = 0x20;           // 1-byte counter; only wakes the queue
constexpr uint32_t MSG_WIN_GOTO = 0x30;          // WIN_GOTO_MSG_T
constexpr uint32_t MSG_WIN_DESTROY = 0x31;       // no payload
constexpr uint32_t MSG_WIN_SHOW_MSGBOX = 0x33;   // WIN_MSGBOX_MSG_T
constexpr uint32_t MSG_WIN_SELF_DESTROY = 0x34;  // no payload
constexpr uint32_t MSG_BG2UI = 0x40;             // [0] subtype, [1] length, then its bytes
constexpr uint32_t MSG_TEST_MODE = 0x50;         // sub-command bytes
constexpr uint32_t MSG_TCP_CLIENT = 0x51;        // u32 step code, then text
constexpr uint32_t MSG_PRODUCT_CONFIG = 0x70;    // text
constexpr uint32_t MSG_TIMEUP_30S = 0xa0;        // no payload: back to the idle window

// MSG_TIMEUP_30S with this one-byte payload: the idle screen is rebuilt if it is still shown
// and has asked for no other window (a new clock, message or logo to show); otherwise nothing.
inline constexpr uint8_t kTimeupRebuildHome = 1;

// MSG_BG2UI subtypes the window manager itself acts on before the window sees them.
constexpr uint8_t BG2UI_NEW_LOGO = 1;
constexpr uint8_t BG2UI_CALL_EVENT = 2;
constexpr uint8_t BG2UI_NEW_BACKGROUND = 5;

// ---- payloads ------------------------------------------------------------------------------
// MSG_TICK. The buffer is 16 bytes; the record fills the first 12.
struct WIN_TICK_MSG_T {
  uint32_t tick;  // win_tick_count after this tick
  uint32_t sec;   // time of day of the station's clock
  uint32_t usec;
};
static_assert(sizeof(WIN_TICK_MSG_T) == 12);
constexpr uint32_t kWinTickBufSize = 16;

// MSG_KEY from the keypad. Byte 0 is the key character in every MSG_KEY (the console key
// feeder sends that byte alone), so a window reads the key as the payload's first byte.
struct WIN_KEY_MSG_T {
  char key;                  // "0"-"9", "*", "#", "w", "s", "@", "$"
  uint8_t reserved[3];       // 0 (byte 1: see kWinKeyOwn)
  struct input_event event;  // as read, the code's low byte replaced by the key character
};
static_assert(offsetof(WIN_KEY_MSG_T, key) == 0);

// A key a window posts to itself (the dialing windows' automatic "#"): two bytes, the key and
// kWinKeyOwn. The window takes it like the key, but nobody pressed it: it does not hold off
// the idle return, which would otherwise never come while the window keeps posting it.
constexpr uint8_t kWinKeyOwn = 1;
inline bool win_key_is_own(const void* payload, uint32_t length) {
  return payload != nullptr && length >= 2 && static_cast<const uint8_t*>(payload)[1] == kWinKeyOwn;
}

// MSG_CARD from the card reader.
struct WIN_CARD_MSG_T {
  uint8_t event;    // event code
  uint8_t card[4];  // card number bytes
};
static_assert(sizeof(WIN_CARD_MSG_T) == 5);

// MSG_WIN_GOTO.
struct WIN_GOTO_MSG_T {
  const WINDOW_T* window;
};

// MSG_WIN_SHOW_MSGBOX: the window to go to when the box closes (NULL: stay and redraw), and
// the box, which the window manager runs and deletes.
struct WIN_MSGBOX_MSG_T {
  const WINDOW_T* next;
  MESSAGEBOX_T* box;
};

// MSG_BG2UI call event (subtype 2): the bytes the window manager reads.
constexpr size_t kBg2uiCallKind = 2;      // 0 gate to indoor unit, 2 management or guard unit
constexpr size_t kBg2uiCallAddr = 3;      // 6-byte device address code
constexpr size_t kBg2uiCallAddrKind = 9;  // address-kind byte
constexpr size_t kBg2uiCallMinLen = 10;

// ---- the queue -----------------------------------------------------------------------------
// The window manager's queue; NULL until the window manager has created it. Any thread posts.
extern std::atomic<qv_msg_q*> win_msg_q;

// Posts a window message from any thread without waiting: a fresh message object, a buffer
// of length bytes holding a copy of data (zeros when data is NULL), sent when the queue
// exists. The buffer belongs to the window manager once sent; whatever was not sent is freed
// here. Without a message object it logs "win_msg NULL,msg_type=%d" and posts nothing; a
// buffer that cannot be had still lets the message go without payload.
void win_send_msg(uint32_t type, const void* data, uint32_t length);

// Sends a message object on win_msg_q without waiting: 0 when sent (its buffer is the window
// manager's now), -1 when there is no queue or the send failed (the buffer stays with msg).
// Every sender of the station goes through here or win_send_msg: the window manager frees the
// queue only once the sends that took it have ended (win_msg_q_close).
int win_msg_post(qv_msg* msg);

// The window manager's end: win_msg_q and tick_msg become NULL, so that no send takes them any
// more; returns, once every send that had taken them has ended, the tick's message object it
// took away (NULL when none). The caller then frees the queue and that object: nothing can
// reach them, and nothing posted after this is left in the queue.
qv_msg* win_msg_q_close();

// ---- the tick ------------------------------------------------------------------------------
// Ticks since start, carried in MSG_TICK. Start-up clears it before the window manager runs.
extern std::atomic<uint32_t> win_tick_count;

// The preallocated message object win_tick posts through; made and installed by the window
// manager once its queue exists (NULL: win_tick only counts).
extern std::atomic<qv_msg*> tick_msg;

// Runs on the tick thread at every 100 ms tick, before the software timers: counts the tick
// and posts MSG_TICK {count, time of day} through tick_msg without waiting. It allocates
// only the 16-byte buffer and never blocks.
void win_tick();
