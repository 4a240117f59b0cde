// win_dummy_window: posts the window manager's preallocated message to its own queue and
// goes on to the settings menu at the first message it gets.
#include <cstdint>

#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_dummy_window.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr uint32_t kDummyType = 3;

bool g_leaving = false;  // a message behind the first must not post a second switch

int dummy_window_on_create(const WINDOW_T*) {
  g_leaving = false;
  qv_msg* m = dummy_msg;
  if (win_msg_q.load() == nullptr || m == nullptr) return 0;
  // The message object is reused: its payload passes to the window manager on a send, and
  // stays with the object (freed here) when the send fails.
  if (auto* p = static_cast<uint8_t*>(m->alloc_buf(m, 1))) {
    p[0] = 0;
    m->type = kDummyType;
    if (win_msg_post(m) != 0) m->free_buf(m);
  }
  return 0;
}

int dummy_window_on_run(qv_msg* message) {
  debug_printf("dummy_window_on_run\r\n");
  debug_printf("msg->type=%d\r\n", static_cast<int>(message->type));
  if (!g_leaving) goto_window(menugui_window("win_test_xml"));
  g_leaving = true;
  return 0;
}

const WINDOW_T* dummy_window_on_destroy() {
  debug_printf("dummy_window_on_destroy\r\n");
  return next_window.load();
}

}  // namespace

const WINDOW_T win_dummy_window = {"win_dummy_window", dummy_window_on_create,
                                   dummy_window_on_run, dummy_window_on_destroy};
