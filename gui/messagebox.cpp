// Message box and its helpers.
#include "gui/messagebox.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/widget.h"
#include "gui/win_main.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_msg.h"
#include "runtime/watchdog.h"
#include "runtime/win_msg.h"

std::atomic<int> messagebox_count{0};

namespace {

constexpr int kFrameStyleMade = 5;
constexpr size_t kIdTextSize = 50;  // text ids are written into buffers of this size

// The box picture: one picture box for the whole run, its picture changed by box style.
// Frame style 4 also keeps two centred language pictures, made on first use.
std::mutex g_cache_mu;
PICTUREBOX_T* g_face = nullptr;
const char* g_face_path = nullptr;
PICTUREBOX_T* g_lang_title = nullptr;
PICTUREBOX_T* g_lang_text = nullptr;

const char* face_for(int box_style) {
  switch (box_style) {
    case MSGBOX_YES_NO: return "./Resources/img/msgbox_with_yes_no.ppng";
    case MSGBOX_OK_ONLY: return "./Resources/img/msgbox_with_yes.ppng";
    case MSGBOX_NO_BUTTON: return "./Resources/img/msgbox.ppng";
    default: return nullptr;  // the picture last set stays
  }
}

void draw_face(int box_style) {
  std::lock_guard lk(g_cache_mu);
  if (g_face == nullptr) {
    g_face = picturebox_new(nullptr, LCD_WIDTH, LCD_HEIGHT);
    if (g_face == nullptr) return;
    g_face_path = face_for(MSGBOX_NO_BUTTON);
    g_face->set_image(g_face, g_face_path);
  }
  const char* want = face_for(box_style);
  if (want != nullptr && want != g_face_path) {
    g_face_path = want;
    // A missing picture leaves the box without its face; the texts are still drawn.
    g_face->set_image(g_face, want);
  }
  if (g_face->buffer != nullptr) g_face->draw(g_face);
}

void draw_textbox(TEXTBOX_T* t) {
  if (t != nullptr) t->draw(t);
}

void draw_buttons(MESSAGEBOX_T* box) {
  if (box->box_style == MSGBOX_YES_NO) {
    draw_textbox(box->ok);
    draw_textbox(box->cancel);
  } else if (box->box_style == MSGBOX_OK_ONLY) {
    draw_textbox(box->ok);
  }
}

void draw_lang_pictures(MESSAGEBOX_T* box) {
  std::lock_guard lk(g_cache_mu);
  if (g_lang_title == nullptr && box->title->label->text)
    g_lang_title = lang_picture_new_centered(box->title->label->text, 0);
  if (g_lang_text == nullptr && box->text->label->text)
    g_lang_text = lang_picture_new_centered(box->text->label->text, 1);
  if (g_lang_title) g_lang_title->draw(g_lang_title);
  if (g_lang_text) g_lang_text->draw(g_lang_text);
}

TEXTBOX_T* make_textbox(int top, int left, int bottom, int right, int alpha, uint16_t colour,
                        const FONT_ATTR_T& style, const char* text) {
  TEXTBOX_T* t = textbox_new(top, left, bottom, right);
  if (t == nullptr) return nullptr;
  t->style = 1;  // only the text is drawn
  t->alpha = alpha;
  t->color = colour;
  t->label->style = style;
  if (textbox_settext(t, text) != 0) {
    textbox_delete(t);
    return nullptr;
  }
  return t;
}

int op_none(MESSAGEBOX_T*) { return 0; }

// A further box posted while this one is open.
void take_over(MESSAGEBOX_T* box, const WIN_MSGBOX_MSG_T& posted, int* countdown) {
  const WINDOW_T* had = next_window.load();
  if (had != nullptr) {
    debug_printf("\r\n>>>>>messagebox already has next_window(%s)\r\n", had->name);
    if (posted.next != nullptr) debug_printf(">>>>>newly assigned next_window:%s\r\n", posted.next->name);
  }
  if (posted.next != nullptr) next_window.store(posted.next);
  if (const WINDOW_T* n = next_window.load()) debug_printf("messagebox>>>>next_window->name=%s\r\n", n->name);
  MESSAGEBOX_T* nb = posted.box;
  if (nb == nullptr) return;
  if (nb->text && nb->text->label->text) debug_printf("messagebox text:%s\r\n", nb->text->label->text);
  textbox_settext(box->title, nb->title ? nb->title->label->text : nullptr);
  textbox_settext(box->text, nb->text ? nb->text->label->text : nullptr);
  textbox_settext(box->ok, nb->ok ? nb->ok->label->text : nullptr);
  textbox_settext(box->cancel, nb->cancel ? nb->cancel->label->text : nullptr);
  box->timeout = nb->timeout;
  *countdown = nb->timeout;
  std::lock_guard draw(lcd_draw_lock());
  if (FORM_T* f = this_form) form_paint(f);
  switch (box->style) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      break;
    default:
      debug_printf("function:%s; line:%d\r\n", "messagebox_update", __LINE__);
  }
  messagebox_draw(box);
  if (vpost.refresh) vpost.refresh();
  messagebox_delete(nb);
}

bool is_yes_no(int box_style) { return box_style == 1 || box_style == 2 || box_style == 4; }

// One message of the box's loop: a result when the box closes, else 1.
int handle(MESSAGEBOX_T* box, qv_msg* msg, int* countdown, int* idle_ticks) {
  switch (msg->type) {
    case MSG_TICK:
      watchdog_tick();
      if (box->timeout == 0) {
        if (++*idle_ticks >= kMsgboxIdleTicks) {
          debug_printf("msgbox close auto2\r\n");
          return MSGBOX_IDLE;
        }
      } else if (*countdown == 0) {
        debug_printf("msgbox close auto1\r\n");
        return MSGBOX_OK;
      } else {
        --*countdown;
      }
      return 1;
    case MSG_KEY: {
      watchdog_feed();
      if (msg->buf == nullptr || msg->length < 1) return 1;
      const char key = *static_cast<const char*>(msg->buf);
      if (key == '*' && is_yes_no(box->box_style)) {
        debug_printf("CANCEL pressed!\r\n");
        return MSGBOX_CANCEL;
      }
      if (key == '#' && (box->box_style == 1 || box->box_style == 2 || box->box_style == 3)) {
        debug_printf("OK pressed!\r\n");
        return MSGBOX_OK;
      }
      return 1;
    }
    case MSG_WIN_SHOW_MSGBOX: {
      watchdog_feed();
      if (msg->buf == nullptr || msg->length < sizeof(WIN_MSGBOX_MSG_T)) return 1;
      WIN_MSGBOX_MSG_T posted;
      std::memcpy(&posted, msg->buf, sizeof posted);
      if (is_yes_no(box->box_style)) {
        // A notice arriving over a question closes the question as cancelled, so that a "#"
        // meant for the notice can never confirm what the question asked. The notice itself
        // goes back to the window manager, which shows it before any key still queued.
        syslog_printf("messagebox: question cancelled by a posted notice\r\n");
        win_defer_msgbox(posted.box, posted.next);
        return MSGBOX_CANCEL;
      }
      take_over(box, posted, countdown);
      return 1;
    }
    case MSG_WIN_GOTO:
    case MSG_WIN_DESTROY:
    case MSG_WIN_SELF_DESTROY:
    case MSG_TIMEUP_30S:
      // The window manager is not dispatching while a box is open: this switch is lost. A
      // goto_window has still set next_window, which the screen or a later box acts on.
      syslog_printf("messagebox: window switch 0x%x dropped while the box is open\r\n", msg->type);
      win_switch_dropped(msg);
      return 1;
    default:
      debug_printf("messagebox: message 0x%x dropped\r\n", msg->type);
      return 1;
  }
}

}  // namespace

MESSAGEBOX_T* messagebox_new(const char* title, const char* text, int box_style) {
  void* mem = mem_new("messagebox", sizeof(MESSAGEBOX_T));
  if (mem == nullptr) return nullptr;
  auto* box = new (mem) MESSAGEBOX_T{};
  const FONT_ATTR_T title_style{FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2};
  const FONT_ATTR_T text_style{FONT_PHRASE_16, 0x0000, LCD_COLOR_KEY, 2};
  const FONT_ATTR_T cancel_style{FONT_PHRASE_24, rgb888_to_rgb565(0xCD3333), LCD_COLOR_KEY, 2};
  const FONT_ATTR_T ok_style{FONT_PHRASE_24, rgb888_to_rgb565(0x0B8322), LCD_COLOR_KEY, 2};
  char cancel_id[kIdTextSize], ok_id[kIdTextSize];
  text_id_string(13, cancel_id);
  text_id_string(14, ok_id);
  box->title = make_textbox(35, 81, 78, 389, 32, 0x051F, title_style, title);
  box->text = make_textbox(119, 82, 154, 389, 32, 0xF7DE, text_style, text);
  box->cancel = make_textbox(197, 111, 233, 204, 30, 0x051F, cancel_style, cancel_id);
  box->ok = make_textbox(197, 266, 233, 362, 32, 0x051F, ok_style, ok_id);
  if (!box->title || !box->text || !box->cancel || !box->ok) {
    for (TEXTBOX_T* t : {box->title, box->text, box->cancel, box->ok})
      if (t) textbox_delete(t);
    box->~MESSAGEBOX_T();
    mem_free(box);
    return nullptr;
  }
  box->type = WIDGET_MSGBOX;
  box->style = kFrameStyleMade;
  box->alpha = 28;
  box->color = 0xF7DE;
  box->top = 120, box->left = 6, box->bottom = 360, box->right = 266;
  box->box_style = box_style;
  box->timeout = 0;
  box->flag = 1;
  box->visible = 1;
  box->exec = messagebox_exec;
  box->op_none1 = op_none;
  box->op_none2 = op_none;
  box->set_rect = messagebox_set_rect;
  widget_count_up(messagebox_count);
  return box;
}

int messagebox_delete(MESSAGEBOX_T* box) {
  if (box == nullptr) return -1;
  for (TEXTBOX_T* t : {box->title, box->text, box->ok, box->cancel})
    if (t) textbox_delete(t);
  if (box->style == 4) {
    std::lock_guard lk(g_cache_mu);
    picturebox_delete(g_lang_title);
    picturebox_delete(g_lang_text);
    g_lang_title = g_lang_text = nullptr;
  }
  box->~MESSAGEBOX_T();
  mem_free(box);
  widget_count_down(messagebox_count, "messagebox_delete", __LINE__);
  return 0;
}

int messagebox_set_rect(MESSAGEBOX_T* box, int top, int left, int bottom, int right) {
  if (box == nullptr) return -1;
  box->top = top, box->left = left, box->bottom = bottom, box->right = right;
  return 0;
}

void messagebox_draw(MESSAGEBOX_T* box) {
  if (box == nullptr || box->visible <= 0) return;
  switch (box->style) {
    case 0:
      lcd_fill_rect_alpha(box->top, box->left, box->bottom, box->right, box->color, box->alpha);
      break;
    case 1:
      break;
    case 2:
      lcd_darken_rect(0, 0, LCD_HEIGHT, LCD_WIDTH);
      draw_textbox(box->title);
      draw_textbox(box->text);
      if (box->box_style == MSGBOX_YES_NO) {
        draw_textbox(box->ok);
        draw_textbox(box->cancel);
      } else if (box->box_style == MSGBOX_NO_BUTTON) {
        lcd_fill_rect_alpha(box->cancel->top, box->cancel->left, box->ok->bottom, box->ok->right,
                            box->text->color, box->text->alpha);
      } else {
        lcd_fill_rect_alpha(box->cancel->top, box->cancel->left, box->cancel->bottom,
                            box->cancel->right, box->text->color, box->text->alpha);
        draw_textbox(box->ok);
      }
      break;
    case 3:
    case 5:
      draw_face(box->box_style);
      draw_buttons(box);
      draw_textbox(box->title);
      draw_textbox(box->text);
      break;
    case 4:
      draw_face(box->box_style);
      draw_buttons(box);
      draw_lang_pictures(box);
      break;
    default:
      debug_printf("msgbox!!!!!!!!!!!!!!!!style=%d\r\n", box->style);
      lcd_draw_rect_size(box->top, box->left, box->right - box->left, box->bottom - box->top,
                         box->color);
      break;
  }
}

int messagebox_exec(MESSAGEBOX_T* box) {
  if (box == nullptr) return MSGBOX_CANCEL;
  int countdown = box->timeout;
  if (box->visible > 0) {
    std::lock_guard draw(lcd_draw_lock());
    messagebox_draw(box);
    if (vpost.refresh) vpost.refresh();
  }
  qv_msg_q* q = win_msg_q.load();
  qv_msg* recv = qv_msg_init(0, nullptr, 0);
  if (recv == nullptr || q == nullptr) {
    // Without a way to receive the box cannot be answered: it counts as cancelled, so that
    // no question is ever taken as confirmed.
    debug_printf("recv_msg NULL\r\n");
    if (recv) qv_msg_delete(recv);
    return MSGBOX_CANCEL;
  }
  int idle_ticks = 0;
  int result = MSGBOX_CANCEL;
  for (;;) {
    // Keys held for a window that has landed were typed before anything still queued.
    if (win_take_held_key(recv)) {
      int r = handle(box, recv, &countdown, &idle_ticks);
      recv->free_buf(recv);
      if (r <= 0) {
        result = r;
        break;
      }
      continue;
    }
    if (q->recv(q, recv) <= 0) {
      if (win_main_stopping()) break;  // orderly end of the window thread
      // A failed receive fails again at once (the queue is gone or holds a message that
      // cannot be taken): the box ends unanswered, as cancelled, and the window thread,
      // which owns the queue, ends the program.
      syslog_printf("msg q recv error!\r\n");
      break;
    }
    int r = handle(box, recv, &countdown, &idle_ticks);
    recv->free_buf(recv);
    if (r <= 0) {
      result = r;
      break;
    }
    if (win_main_stopping()) break;  // cancelled: the window thread is ending
  }
  qv_msg_delete(recv);
  return result;
}

int messagebox_run(int title_id, int text_id, int timeout, int box_style) {
  char title[kIdTextSize], text[kIdTextSize];
  text_id_string(title_id, title);
  text_id_string(text_id, text);
  MESSAGEBOX_T* box = messagebox_new(title, text, box_style);
  if (box == nullptr) {
    syslog_printf("messagebox_run: no box for text %d\r\n", text_id);
    return MSGBOX_CANCEL;
  }
  box->timeout = timeout;
  int r = box->exec(box);
  messagebox_delete(box);
  return r;
}

int messagebox_popup(int title_id, int text_id, int timeout, int box_style, const WINDOW_T* next) {
  char title[kIdTextSize], text[kIdTextSize];
  text_id_string(title_id, title);
  text_id_string(text_id, text);
  MESSAGEBOX_T* box = messagebox_new(title, text, box_style);
  if (box == nullptr) {
    syslog_printf("messagebox_popup: no box for text %d\r\n", text_id);
    return -1;
  }
  box->timeout = timeout;
  if (win_show_msgbox(box, next) != 0) {
    syslog_printf("messagebox_popup: box for text %d not posted\r\n", text_id);
    messagebox_delete(box);
    return -1;
  }
  return 0;
}

int messagebox_popup_info(int title_id, int text_id, int timeout, const WINDOW_T* next) {
  return messagebox_popup(title_id, text_id, timeout, MSGBOX_OK_ONLY, next);
}

void messagebox_cache_free() {
  std::lock_guard lk(g_cache_mu);
  picturebox_delete(g_face);
  picturebox_delete(g_lang_title);
  picturebox_delete(g_lang_text);
  g_face = g_lang_title = g_lang_text = nullptr;
  g_face_path = nullptr;
}
