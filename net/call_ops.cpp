// The tables through which call control reaches media, screens and neighbouring families.
#include "net/call_ops.h"

#include <atomic>

#include "runtime/log.h"

namespace {

// Keeps the three installed tables as atomic pointers and wraps their use. Setters store with
// release and getters load with acquire, so a reader that sees a table also sees the slots written
// into it before it was installed. The callmedia_* switches fetch one slot through media_slot and
// call it or skip it. The callui_* calls check the table and the slot themselves, then forward
// with fixed arguments.
std::atomic<const CALL_MEDIA_OPS_T*> g_media{nullptr};
std::atomic<const CALL_UI_OPS_T*> g_ui{nullptr};
std::atomic<const CALL_EXT_OPS_T*> g_ext{nullptr};

// The slot of the installed media table, or NULL (with a debug line naming the switch).
template <typename Slot>
Slot media_slot(Slot CALL_MEDIA_OPS_T::*slot, const char* name) {
  // Loaded once: the slot comes from the same table even if another thread installs a new one
  // meanwhile.
  const CALL_MEDIA_OPS_T* ops = g_media.load(std::memory_order_acquire);
  // A missing table and an empty slot both give nullptr. The member pointer picks the slot; for
  // example, &CALL_MEDIA_OPS_T::Stop_Ring yields that table's Stop_Ring.
  Slot fn = ops ? ops->*slot : nullptr;
  if (fn == nullptr) debug_printf("%s: no media\n", name);
  return fn;
}

}  // namespace

void call_media_ops_set(const CALL_MEDIA_OPS_T* ops) {
  // Release pairs with the acquire loads in every reader, so the table's slots must be filled
  // before this store.
  g_media.store(ops, std::memory_order_release);
}
const CALL_MEDIA_OPS_T* call_media_ops() { return g_media.load(std::memory_order_acquire); }

void call_ui_ops_set(const CALL_UI_OPS_T* ops) { g_ui.store(ops, std::memory_order_release); }
const CALL_UI_OPS_T* call_ui_ops() { return g_ui.load(std::memory_order_acquire); }

void call_ext_ops_set(const CALL_EXT_OPS_T* ops) { g_ext.store(ops, std::memory_order_release); }
const CALL_EXT_OPS_T* call_ext_ops() { return g_ext.load(std::memory_order_acquire); }

void callmedia_start_ring() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Start_Ring, "Start_Ring")) fn();
}
void callmedia_stop_ring() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Stop_Ring, "Stop_Ring")) fn();
}
void callmedia_start_rec_audio() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Start_RecAudio, "Start_RecAudio")) fn(2, 8000);
}
void callmedia_stop_rec_audio() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Stop_RecAudio, "Stop_RecAudio")) fn();
}
void callmedia_start_play_stream() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Start_PlayAudioStream, "Start_PlayAudioStream"))
    fn(2, 8000);
}
void callmedia_stop_play_stream() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Stop_PlayAudioStream, "Stop_PlayAudioStream"))
    fn();
}
void callmedia_start_video() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Start_VideoEncode, "Start_VideoEncode")) fn();
}
void callmedia_stop_video() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::Stop_VideoEncode, "Stop_VideoEncode")) fn();
}
void callmedia_request_snapshot() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::video_request_snapshot, "video_request_snapshot"))
    fn();
}
void callmedia_cancel_snapshot() {
  if (auto fn = media_slot(&CALL_MEDIA_OPS_T::video_cancel_snapshot, "video_cancel_snapshot"))
    fn();
}

void callui_bg2ui(const uint8_t* payload, uint32_t len) {
  // Held in a local so the null checks and the call use one table, even across a replacement.
  const CALL_UI_OPS_T* ops = call_ui_ops();
  if (ops == nullptr || ops->win_send_msg == nullptr) {
    // Reads payload[0] only when len > 0; an empty payload logs -1 as its subtype.
    debug_printf("MSG_BG2UI %d: no screens\n", len > 0 ? payload[0] : -1);
    return;
  }
  ops->win_send_msg(CALL_MSG_BG2UI, payload, len);
}

void callui_msgbox(int text_id, CALL_WINDOW next) {
  const CALL_UI_OPS_T* ops = call_ui_ops();
  if (ops == nullptr || ops->messagebox_popup_info == nullptr) {
    debug_printf("message box %d: no screens\n", text_id);
    return;
  }
  // Every call box gets the same title and the same 10-tick time-out; only the text and the next
  // window vary.
  ops->messagebox_popup_info(kCallBoxTitle, text_id, kCallBoxTicks, next);
}

void callui_goto(CALL_WINDOW window) {
  const CALL_UI_OPS_T* ops = call_ui_ops();
  if (ops == nullptr || ops->goto_window == nullptr) {
    debug_printf("goto_window %d: no screens\n", static_cast<int>(window));
    return;
  }
  ops->goto_window(window);
}
