/*
 * Turns a card held to the reader into an access decision. card_access unwraps the window payload
 * through card_msg_parse, and access_control looks the number up with card_validate. It then
 * reports the outcome through report_card, plays prompts, opens the door and calls the lift. Every
 * side effect goes through the ACCESS_OPS_T table in g_ops, which is loaded afresh at each use. An
 * empty slot falls back to a debug line, or to a real sleep for waits. Tone and language settings
 * are read once per decision or prompt.
 */
#include "access/access_control.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "access/access_ops.h"
#include "access/card.h"
#include "access/card_msg.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"

namespace {

constexpr const char* kDenyPcm = "./Resources/audio/deny.pcm";
constexpr const char* kCardOkPcm = "./Resources/audio/1-1.pcm.alaw";
constexpr const char* kAcceptPcm = "./Resources/audio/accept.pcm";

// Null until access_ops_set runs; every caller tests both the table and the slot before calling.
std::atomic<const ACCESS_OPS_T*> g_ops{nullptr};

struct Settings {
  uint8_t key_tone_off;
  uint8_t patrol_off;
  uint8_t language;
};

// The three fields are copied under localcfg_lock, so one decision works from one consistent
// snapshot even if the configuration changes meanwhile.
Settings settings() {
  auto lock = localcfg_lock();
  return {LocalCfg.KeyTone_Off, LocalCfg.PatrolCard_Off, LocalCfg.Language};
}

void play(const char* file) {
  const ACCESS_OPS_T* ops = g_ops.load();
  if (ops && ops->play_audio_file)
    ops->play_audio_file(file);
  else
    debug_printf("access: no audio for %s\r\n", file);
}

void wait_ms(int ms) {
  const ACCESS_OPS_T* ops = g_ops.load();
  if (ops && ops->sleep_ms)
    ops->sleep_ms(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sends control type 2 with all-floors 0. A null bitmap, as the patrol path passes, carries no
// floor authority.
void lift(int floor, const uint8_t* bitmap) {
  static const uint8_t kNoDevice[6] = {0, 0, 0, 0, 0, 0};
  const ACCESS_OPS_T* ops = g_ops.load();
  if (ops && ops->qv_elevator_ctrl)
    ops->qv_elevator_ctrl(floor, 0, 2, kNoDevice, bitmap);
  else
    debug_printf("access: no lift control\r\n");
}

// Only a key tone setting of exactly 0 plays here, as for the grant tones. accept_audio_notify and
// fee_notify go quiet only for 1, so a value of 2 silences deny and grant but not those.
void deny(const Settings& s) {
  if (s.key_tone_off == 0) play(kDenyPcm);
}

void log_date(const char* label, uint32_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  debug_printf("%s\t%02d-%02d-%02d\r\n", label, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void log_card(const CARD_TABLE_T& t) {
  debug_printf("----------------------------------------\r\n");
  debug_printf("UID:\t%u\r\n", t.id);
  debug_printf("TYPE:\t%d\r\n", static_cast<int>(t.type));
  debug_printf("NAME:\t%s\r\n", t.type_name);
  debug_printf("OWNER:\t%s\r\n", t.owner);
  if (t.floor == kFloorNone)
    debug_printf("FLOOR:\t%s\r\n", "not set");
  else
    debug_printf("FLOOR:\t%d\r\n", t.floor);
  debug_printf("AUTH:\t%s\r\n", t.auth);
  log_date("R_DATE:", t.reg_time);
  log_date("E_DATE:", t.exp_time);
  log_date("TODAY:", card_time_now());
  debug_printf("----------------------------------------\r\n");
}

// Language 6 plays the Chinese file and also writes the log line. Any other language plays the
// English file without the log line.
void fee_notify(const char* ch, const char* en, const char* log_line) {
  Settings s = settings();
  if (s.key_tone_off == 1) return;
  if (s.language == 6) {
    debug_printf("%s", log_line);
    play(ch);
  } else {
    play(en);
  }
}

}  // namespace

void access_ops_set(const ACCESS_OPS_T* ops) { g_ops.store(ops); }
const ACCESS_OPS_T* access_ops() { return g_ops.load(); }

int card_msg_parse(const qv_msg* msg, uint8_t* event, uint8_t card[4]) {
  if (msg == nullptr || msg->type != MSG_CARD || msg->buf == nullptr ||
      msg->length < sizeof(WIN_CARD_MSG_T))
    return -1;
  const auto* p = static_cast<const uint8_t*>(msg->buf);
  *event = p[0];
  std::memcpy(card, p + 1, 4);
  return 0;
}

int access_control(uint8_t event, const uint8_t card[4]) {
  const Settings s = settings();
  // Event 255 means no card was read. Nothing is looked up or reported to the centre, only the
  // deny tone and a message box.
  if (event == kCardEventInvalid) {
    deny(s);
    const ACCESS_OPS_T* ops = g_ops.load();
    if (ops && ops->messagebox_popup) ops->messagebox_popup(12, 189, 20, 3);
    return ACCESS_BAD_EVENT;
  }
  const uint32_t number = card_number_get(card);
  debug_printf("access_control...\r\n");
  CARD_TABLE_T rec;
  // found is 1 only when the row exists. rec holds either that row or the type-0 defaults, so a
  // refusal report still carries a full record.
  const int found = card_validate(number, &rec);
  rec.id = number;
  CARD_INFO_T info;
  card_to_info(&info, &rec);
  if (!found) {
    // An unknown card reports type 0 and an empty floor bitmap, because card_to_info ran on the
    // defaults.
    report_card(CARD_UNLOCK_DENIED, &info);
    deny(s);
    return ACCESS_REFUSED;
  }
  log_card(rec);
  switch (rec.type) {
    case CARD_TYPE_USER:
    case CARD_TYPE_VISITOR: {
      // The grant is reported first. The tone and its 500 ms pause then precede Door_Open, which
      // adds its own accept prompt.
      report_card(CARD_UNLOCK_GRANTED, &info);
      if (s.key_tone_off == 0) {
        play(kCardOkPcm);
        wait_ms(500);
      }
      debug_printf("user card validate, now openning door!\r\n");
      Door_Open();
      // The lift takes the card's own floors; a card without lift authority carries none.
      lift(rec.floor, info.floors);
      return ACCESS_GRANTED;
    }
    case CARD_TYPE_PATROL:
      // Any non-zero PatrolCard_Off refuses patrol cards with their own result code, reported to
      // the centre as a denied unlock.
      if (s.patrol_off != 0) {
        report_card(CARD_UNLOCK_DENIED, &info);
        deny(s);
        debug_printf("door-open permission denied!\r\n");
        return ACCESS_PATROL_OFF;
      }
      report_card(CARD_UNLOCK_GRANTED, &info);
      if (s.key_tone_off == 0) {
        play(kCardOkPcm);
        wait_ms(200);
      }
      debug_printf("now openning door!\r\n");
      Door_Open();
      debug_printf("now calling elevator!\r\n");
      lift(kFloorNone, nullptr);
      return ACCESS_GRANTED;
    // Stored cards of any other type open nothing and are reported as denied.
    default:
      report_card(CARD_UNLOCK_DENIED, &info);
      deny(s);
      return ACCESS_REFUSED;
  }
}

int card_access(const uint8_t* payload, uint32_t length) {
  if (payload == nullptr || length < sizeof(WIN_CARD_MSG_T)) {
    syslog_printf("card message of %u bytes, 5 needed, dropped\r\n", length);
    return -1;
  }
  // The message only borrows the caller's payload for card_msg_parse to read; nothing keeps the
  // pointer afterwards.
  qv_msg msg{};
  msg.type = MSG_CARD;
  msg.length = length;
  msg.buf = const_cast<uint8_t*>(payload);
  uint8_t event = 0;
  uint8_t card[4];
  if (card_msg_parse(&msg, &event, card) != 0) return -1;
  return access_control(event, card);
}

// Clearing the held-open flag runs whether or not the unlock slot exists, and the accept prompt
// always follows both.
void Door_Open() {
  const ACCESS_OPS_T* ops = g_ops.load();
  if (ops && ops->locker_unlock)
    ops->locker_unlock();
  else
    debug_printf("Door_Open: no lock\r\n");
  if (ops && ops->locker_clear_held_open) ops->locker_clear_held_open();
  accept_audio_notify();
}

void accept_audio_notify() {
  if (settings().key_tone_off != 1) play(kAcceptPcm);
}

void fee_indicate_audio_notify() {
  fee_notify("./Resources/audio/fee_notify_ch.pcm.alaw", "./Resources/audio/fee_notify_en.pcm.alaw",
             "fee_indicate_audio_notify\r\n");
}

void fee_overdue_audio_notify() {
  fee_notify("./Resources/audio/fee_overdue_ch.pcm.alaw",
             "./Resources/audio/fee_overdue_en.pcm.alaw", "fee_overdue_audio_notify\r\n");
}
