// Pieces shared by the calling and talking windows (win_call.cpp, win_speaking.cpp).
#pragma once

#include <cstdint>

#include "menugui/call_text.h"
#include "runtime/destructor.h"

struct FORM_T;
struct TEXTBOX_T;
struct qv_msg;

constexpr const char* kCallForm = "./Resources/img/call.bin";
constexpr const char* kCallManageForm = "./Resources/img/call_manage.bin";
constexpr int kCallTextCalling = 290;
constexpr int kCallTextTalking = 291;
constexpr int kCallTextHangUpHint = 292;
constexpr int kCallTextManagement = 293;
constexpr int kCallTitle = 12;
constexpr int kCallTextHungUp = 82;
constexpr int kCallBoxTicks20 = 20;
constexpr uint16_t kCallCountColour = 0xF800;  // red

// The red countdown at the top right.
TEXTBOX_T* call_form_add_countdown(FORM_T* form, const char* seconds);
void call_form_set_seconds(TEXTBOX_T* box, uint8_t seconds);
// form_show of the current form.
void call_form_show();
// "*": clears call_number_buf, asks call control to hang up and shows box 82.
void call_form_hang_up();
// Inputs of the field texts.
CALL_TEXT_IN_T call_form_text_input(const uint8_t* peer, bool monitor_call);
// A card held to the reader; box_for_own: access control's own result (-2) gets box 10 too.
// A box that left a window switch pending ends the window.
void call_form_card(qv_msg* m, bool box_for_own);
void call_form_night_mode();

// The form of either window (the management layout or the flat one), as this_form; NULL when
// it cannot be had.
FORM_T* call_form_new(bool manage);
// The building-and-unit field and the room field of a flat, their texts made by the window's
// own text functions.
using CALL_TEXT_FN = void (*)(const CALL_TEXT_IN_T& in, CALL_FIELD_T* out);
void call_form_add_fields(FORM_T* form, const CALL_TEXT_IN_T& in, CALL_TEXT_FN unit_text,
                          CALL_TEXT_FN room_text, TEXTBOX_T** unit_box, TEXTBOX_T** room_box);
// The end of both windows' set-up: the hang-up hint at the bottom, the form shown, and the
// window's destructor registered under its name with the form as its parameter.
void call_form_finish(FORM_T* form, const char* name, destructor_fn destructor);
// The destructor's part: the form freed (this_form too when it is that form).
void call_form_free(const char* name, void* form);
