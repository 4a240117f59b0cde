// The card store: the card object (one row of the table `card` in "card.db"), the card
// event record CARD_INFO_T, the AUTH text and the card dates.
//
// Table `card`, columns by position (the program never creates it; the resource pack ships
// it empty):
//   1 ID        card number, unsigned 32-bit, unique
//   2 type      CARD_TYPE_
//   3 name      type name, at most 9 characters
//   4 owner     owner number as decimal text, at most 9 characters
//   5 FLOOR     home floor, 9999 = none
//   6 AUTH      19 characters: lift flag "0"/"1", then the floor bitmap, two characters per
//               byte, high half-byte first, each "0" + value (10..15 are ":" ";" "<" "=" ">" "?")
//   7 REG_DATE  YYYY-MM-DD, local date
//   8 EXP_DATE  YYYY-MM-DD
//   9 note      at most 19 characters, "not set" by default
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "access/db.h"
#include "net/floor_bitmap.h"

#define CARD_DB_PATH "./Resources/database/card.db"
#define CARD_AUTH_FILE_PATH "./Resources/database/card_id_auth.bin"

enum : uint32_t {
  CARD_TYPE_USER = 1,
  CARD_TYPE_PATROL = 2,
  CARD_TYPE_VISITOR = 3,
  CARD_TYPE_ALL = 4,  // card_count_by_type only
};

// The most cards the table may hold.
constexpr int kCardMax = 20000;

constexpr int kAuthLen = 19;  // kept with its terminating zero in 20 bytes

// The nine row members, card number first, note last (the record card_validate copies out).
struct CARD_TABLE_T {
  uint32_t id;
  uint32_t type;
  char type_name[10];
  char owner[10];
  int32_t floor;       // 9999 = none
  char auth[20];
  uint32_t reg_time;   // calendar time
  uint32_t exp_time;
  char note[20];
};
static_assert(sizeof(CARD_TABLE_T) == 80);

struct CARD_T {
  DB_T* db;
  CARD_TABLE_T table;
  uint8_t has_result;  // 1 after a select found the card
  int (*select)(CARD_T* card, const char* path);
  int (*insert)(CARD_T* card, const char* path);
  int (*update)(CARD_T* card, const char* path);
  int (*remove)(CARD_T* card, const char* path);
};

// The card event record, as it travels in talkback messages (host order where not said):
//   offset size
//    0      4   card number, most significant byte first
//    4      4   card type (u32)
//    8      4   owner number (u32)
//   12      4   floor (i32, 9999 = none)
//   16      1   lift flag (AUTH character 0 - "0")
//   17      9   floor bitmap (AUTH characters 1..18)
//   26      2   unused
//   28      4   registration time (u32)
//   32      4   expiry time (u32)
//   36      4   result flag (i32): -1 made here; 1 granted, 0 refused in an unlock report
struct CARD_INFO_T {
  uint8_t number[4];
  uint32_t type;
  uint32_t owner;
  int32_t floor;
  uint8_t lift_flag;
  uint8_t floors[kFloorBitmapSize];
  uint8_t unused[2];
  uint32_t reg_time;
  uint32_t exp_time;
  int32_t result;
};
constexpr size_t kCardInfoSize = 40;
static_assert(sizeof(CARD_INFO_T) == kCardInfoSize);
static_assert(offsetof(CARD_INFO_T, lift_flag) == 16 && offsetof(CARD_INFO_T, reg_time) == 28 &&
              offsetof(CARD_INFO_T, result) == 36);

// CARD_AUTH_REC_T, the unit of "card_id_auth.bin" and of the register command's records:
//   offset size
//    0      4   card number, most significant byte first
//    4      9   floor bitmap
struct CARD_AUTH_REC_T {
  uint8_t number[4];
  uint8_t floors[kFloorBitmapSize];
};
constexpr size_t kCardAuthRecSize = 13;
static_assert(sizeof(CARD_AUTH_REC_T) == kCardAuthRecSize);
static_assert(offsetof(CARD_AUTH_REC_T, floors) == 4);

// Field by field into the 40 wire bytes, and back.
void card_info_encode(const CARD_INFO_T& info, uint8_t out[kCardInfoSize]);
void card_info_decode(const uint8_t in[kCardInfoSize], CARD_INFO_T* info);

// Card number of four bytes, most significant first.
uint32_t card_number_get(const uint8_t b[4]);
void card_number_put(uint32_t number, uint8_t b[4]);

// The 18 AUTH characters of a bitmap (no terminator), and the bitmap of 18 characters.
void auth_encode(const uint8_t bitmap[kFloorBitmapSize], char out[18]);
void auth_decode(const char in[18], uint8_t bitmap[kFloorBitmapSize]);

// Local date "YYYY-MM-DD" of a calendar time (out: 11 bytes).
void date_time_to_str(uint32_t t, char out[11]);
// Local midnight of a "YYYY-MM-DD" text; 0 for a text of another length or form.
uint32_t date_str_to_time(const char* text);

// Type name of a card type ("?", "resident", "patrol", "visitor", "default").
const char* card_type_name(uint32_t type);

// NULL on failure ("card_new failed!", "card_init error").
CARD_T* card_new(uint32_t id, uint32_t type, uint32_t owner, int32_t floor, uint32_t exp_time);
// 0, -1 for NULL.
int card_delete(CARD_T* card);
// Puts the object back to a fresh row of this number and type (registration time now).
void card_reset(CARD_T* card, uint32_t id, uint32_t type, uint32_t owner, int32_t floor,
                uint32_t exp_time);
// Live card objects.
int card_live_count();

// On an open database object, inside the caller's transaction: 0, or -1 when the statement
// failed.
int card_select(CARD_T* card);
int card_insert(CARD_T* card);
int card_update(CARD_T* card);
int card_remove(CARD_T* card);

// 1 when the card is stored, else 0. The record receives the row (or, for a card not
// stored, the defaults of a type-0 card of that number) whenever the lookup ran.
int card_validate(uint32_t id, CARD_TABLE_T* out);
// The event record of a card row; result flag -1.
void card_to_info(CARD_INFO_T* info, const CARD_TABLE_T* record);

// Tests: the current time used for registration dates; nullptr restores the station's clock.
void card_set_time_fn(uint32_t (*now)());
uint32_t card_time_now();
