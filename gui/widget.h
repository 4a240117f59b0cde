// What every widget a form can hold has in common: its first field is its type code, by
// which the form draws, keys and frees it. A widget kind defined elsewhere (the message
// box) must begin with the same int32_t field.
#pragma once

#include <atomic>
#include <cstdint>

// Widget type codes. Code 2 is not used.
constexpr int32_t WIDGET_LABEL = 0;
constexpr int32_t WIDGET_PHOTO = 1;
constexpr int32_t WIDGET_TEXTBOX = 3;
constexpr int32_t WIDGET_LISTVIEW = 4;
constexpr int32_t WIDGET_MSGBOX = 5;
constexpr int32_t WIDGET_PICTUREBOX = 6;
constexpr int32_t WIDGET_AS_TXT = 7;

struct WIDGET_HEAD_T {
  int32_t type;
};

// Live counters: one per object kind, raised by its _new and lowered by its _delete.
void widget_count_up(std::atomic<int>& counter);
// Lowers the counter; when it is already 0 logs the underflow warning with the caller's
// function name and line and leaves it at 0.
void widget_count_down(std::atomic<int>& counter, const char* function, int line);
