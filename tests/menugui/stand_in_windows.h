// Stand-ins of windows other screens own, registered under their names so that the screens
// under test can reach them: each records that it was entered and what it was shown.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "gui/win_main.h"
#include "runtime/qv_msg.h"

struct StandIn {
  std::atomic<int> created{0};
  char number[kCallNumberBufSize] = {};  // call_number_buf when it was entered
};

// Templated on the record's address so each instantiation has its own static callbacks bound to
// one StandIn, since WINDOW_T holds only plain function pointers.
template <StandIn* S>
struct StandInWindow {
  // Copies all of call_number_buf, bytes past any terminator included, then counts the entry and
  // leaves no form current.
  static int on_create(const WINDOW_T*) {
    std::memcpy(S->number, call_number_buf, sizeof S->number);
    S->created.fetch_add(1);
    this_form = nullptr;
    return 0;
  }
  static int on_run(qv_msg*) { return 0; }
  static const WINDOW_T* on_destroy() { return next_window.load(); }
};

inline StandIn call_stand_in;
inline StandIn settings_stand_in;
inline StandIn status_stand_in;
inline StandIn pub_pwd_stand_in;
inline StandIn proj_pwd_stand_in;
inline StandIn private_pwd_stand_in;

// Defines one inline WINDOW_T under the given name, wiring its three callbacks to the given
// StandIn.
#define STAND_IN_WINDOW(var, name, state)                                                    \
  inline const WINDOW_T var = {name, StandInWindow<&state>::on_create,                       \
                               StandInWindow<&state>::on_run, StandInWindow<&state>::on_destroy}

STAND_IN_WINDOW(stand_in_win_call, "win_call", call_stand_in);
STAND_IN_WINDOW(stand_in_win_system_settings, "win_system_settings", settings_stand_in);
STAND_IN_WINDOW(stand_in_win_system_status, "win_system_status", status_stand_in);
STAND_IN_WINDOW(stand_in_win_input_pub_pwd, "win_input_pub_pwd", pub_pwd_stand_in);
STAND_IN_WINDOW(stand_in_win_input_proj_pwd, "win_input_proj_pwd", proj_pwd_stand_in);
STAND_IN_WINDOW(stand_in_win_input_private_pwd, "win_input_private_pwd", private_pwd_stand_in);

// Clears all six records; the list must match the six StandIn objects above.
inline void reset_stand_ins() {
  for (StandIn* s : {&call_stand_in, &settings_stand_in, &status_stand_in, &pub_pwd_stand_in,
                     &proj_pwd_stand_in, &private_pwd_stand_in}) {
    s->created = 0;
    std::memset(s->number, 0, sizeof s->number);
  }
}

inline std::vector<const WINDOW_T*> all_stand_ins() {
  return {&stand_in_win_call,          &stand_in_win_system_settings, &stand_in_win_system_status,
          &stand_in_win_input_pub_pwd, &stand_in_win_input_proj_pwd,  &stand_in_win_input_private_pwd};
}
