// What call control asks of the subsystems above it and beside it.
//
// Call control switches the ring tone, the microphone, the received audio stream and the
// video sender, and tells the screens what happens (call events, countdowns, message boxes,
// the talk window). Those subsystems sit above net/ or beside it, so call control reaches
// them only through the tables here, which each subsystem fills at start-up with its own
// functions. An empty table or slot is skipped with a debug line: the call goes on, just
// without that effect (a station without a camera still calls).
//
// Every table is installed whole (a pointer to a table with static storage) before the
// threads start and may be replaced later; readers on any thread see one table or the other.
#pragma once

#include <cstdint>

#include "net/udp_recv.h"

// ---- media (ring tone, microphone, received audio, video) -------------------------------
struct CALL_MEDIA_OPS_T {
  void (*Start_Ring)();                                 // ringtone in loop mode, 8000 Hz
  void (*Stop_Ring)();
  void (*Start_RecAudio)(int channel, int rate);        // microphone to the audio peers
  void (*Stop_RecAudio)();
  void (*Start_PlayAudioStream)(int channel, int rate);  // play what the peer sends
  void (*Stop_PlayAudioStream)();
  void (*Start_VideoEncode)();                          // camera to the video peers
  void (*Stop_VideoEncode)();
  void (*video_request_snapshot)();                     // store the call's snapshot
  void (*video_cancel_snapshot)();                      // the call ended: drop the request
};

void call_media_ops_set(const CALL_MEDIA_OPS_T* ops);
const CALL_MEDIA_OPS_T* call_media_ops();

// The switches as call control uses them (each skips an empty slot).
void callmedia_start_ring();
void callmedia_stop_ring();
void callmedia_start_rec_audio();   // channel 2, 8000 Hz
void callmedia_stop_rec_audio();
void callmedia_start_play_stream();  // channel 2, 8000 Hz
void callmedia_stop_play_stream();
void callmedia_start_video();
void callmedia_stop_video();
void callmedia_request_snapshot();
void callmedia_cancel_snapshot();

// ---- screens (window messages, message boxes, window switch) ----------------------------
// Window message carrying call events to the screens; its payload: byte 0 the subtype,
// byte 1 the payload length.
constexpr uint32_t CALL_MSG_BG2UI = 0x40;

// Title text of every call message box, and how long such a box stays.
constexpr int kCallBoxTitle = 12;
constexpr int kCallBoxTicks = 10;

// The windows call control names; the window manager maps them to its window records.
enum CALL_WINDOW : int {
  CALL_WIN_CURRENT = 0,       // stay on (or redraw) the current window
  CALL_WIN_HOME = 1,          // win_home
  CALL_WIN_SPEAKING = 2,      // win_speaking
  CALL_WIN_DEVICE_PROPERTY = 3,  // win_device_property
};

struct CALL_UI_OPS_T {
  // Posts a window message from any thread; the payload is copied.
  void (*win_send_msg)(uint32_t type, const void* data, uint32_t len);
  // Posts a one-button message box (title text, text id, time-out in ticks, window to go to
  // when it closes) from any thread.
  void (*messagebox_popup_info)(int title_id, int text_id, int ticks, CALL_WINDOW next);
  // Sets the next window and asks the window manager to switch, from any thread. The idle
  // window asked for while it is shown is only shown again (with a new time, say).
  void (*goto_window)(CALL_WINDOW window);
  // True while the idle window (win_home) is the current window; any thread.
  bool (*current_is_home)();
};

void call_ui_ops_set(const CALL_UI_OPS_T* ops);
const CALL_UI_OPS_T* call_ui_ops();

void callui_bg2ui(const uint8_t* payload, uint32_t len);
// Message box under the call title, 10 ticks.
void callui_msgbox(int text_id, CALL_WINDOW next);
void callui_goto(CALL_WINDOW window);

// ---- neighbouring command families and workers ------------------------------------------
// The card reports, the management centre's card answers, the resident-password ask, the
// address probe, the snapshot upload and the other family-3 stages belong to the door and
// card family, the management family, the file transfer and the short-code worker; the
// talkback thread and the call dispatch call them through this table.
struct CALL_FILE_TASK_T {
  int resource_type;     // 6: call snapshot
  uint8_t dest_ip[4];
  uint8_t dest_addr[6];
  char file[256];        // resolved through the board layer
  uint32_t file_id;
  uint32_t size;
  uint32_t packets;      // 1024-byte packets
  // The file's bytes (size of them) taken when the upload was asked for, or nullptr: the
  // file is read when the upload starts. Copied by the list.
  const uint8_t* data;
};

struct CALL_EXT_OPS_T {
  // Door and card family.
  void (*Send_UnlockUpLoad)(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t reason, const uint8_t extra[4]);
  void (*Send_RegistraCard)(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t card_type, uint8_t lift_flag, uint8_t count,
                            const uint8_t* records, int records_len);
  void (*Send_DeleteCard)(const uint8_t addr[6], const uint8_t ip[4], int port,
                          uint8_t card_type, uint8_t count, const uint8_t* numbers);
  void (*Send_RegistraCardReply)(const uint8_t addr[6], const uint8_t ip[4], int port,
                                 uint8_t card_type, uint8_t count, const uint8_t* results);
  void (*Send_DeleteCardReply)(const uint8_t addr[6], const uint8_t ip[4], int port,
                               uint8_t card_type, uint8_t count, const uint8_t* results);
  void (*Send_DeleteAllCardReply)(const uint8_t addr[6], const uint8_t ip[4], int port,
                                  uint8_t card_type, uint8_t result);
  void (*Send_CheckCard_Info)(const uint8_t addr[6], const uint8_t ip[4], int port,
                              const uint8_t record[14]);
  void (*Send_CheckCard_Count)(const uint8_t addr[6], const uint8_t ip[4], int port,
                               uint8_t card_type, const uint8_t count[2]);
  void (*Send__UserPassUnlockAsk)(const uint8_t addr[6], const uint8_t ip[4], int port,
                                  const uint8_t flat[4], const uint8_t block[8]);
  // Encrypts the 8-byte password block in place with the password key.
  void (*tea_encrypt_block)(uint8_t block[8]);
  // Management family: the address probe.
  void (*Send_Ping_Ask)(const uint8_t addr[6], const uint8_t ip[4], int port);
  // File transfer: queues an upload; the next file id.
  void (*file_transfer_list_add)(const CALL_FILE_TASK_T* task);
  uint32_t (*file_id_next)();
  // Short-code worker: reload the unit code after an address change.
  void (*shortcode_db_check)();
  // Family-3 stages owned elsewhere: the test model's handler (call state 0) and the
  // short-code queries (after `TalkBack_Common_Deal`).
  FAMILY_HANDLER Test_And_Config_Deal;
  FAMILY_HANDLER shortcode_udp_deal;
};

void call_ext_ops_set(const CALL_EXT_OPS_T* ops);
const CALL_EXT_OPS_T* call_ext_ops();
