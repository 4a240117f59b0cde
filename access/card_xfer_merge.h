// A card database received from another station: checked whole, then folded into "card.db".
#pragma once

#include <cstdint>
#include <vector>

// One row of the received table `card`, as the station writes its rows.
struct CARD_XFER_ROW_T {
  int64_t id;     // 1..4294967295
  int64_t type;   // CARD_TYPE_USER .. CARD_TYPE_VISITOR
  char name[10];
  char owner[10];
  int64_t floor;  // 32-bit
  char auth[20];  // 19 characters
  char reg_date[11];
  char exp_date[11];
  char note[20];
};

// Opens the file read-only and checks it: a SQLite database that passes its quick check,
// holding a table `card` of nine columns whose every row is one the station could have
// written. 0 with the rows, or -1 (logged; rows then unspecified).
int card_xfer_check(const char* path, std::vector<CARD_XFER_ROW_T>* rows);

// Checks the file and replaces or adds its rows in "card.db" in one transaction that is
// only committed when the table then holds at most 20000 cards. The receiver's answer:
// kCardXferMerged, kCardXferFull (nothing changed) or kCardXferFailed (nothing changed: the
// file was refused, or "card.db" could not be written).
uint8_t card_xfer_merge(const char* path);
