// A card database received from another station: checked whole, then folded into "card.db".
#pragma once

#include <cstdint>
#include <vector>

// One row of the received table `card`, as the station writes its rows.
struct CARD_XFER_ROW_T {
  int64_t id;     // 0..4294967295
  int64_t type;   // 0..255, as the card worker stores the type byte it is sent
  char name[10];
  char owner[10];
  int64_t floor;  // 32-bit
  char auth[20];  // 19 characters
  char reg_date[11];
  char exp_date[11];
  char note[20];
};

// Opens the file read-only and checks it: a SQLite database that passes its quick check,
// holding a table `card` of nine columns and at most 20000 rows, every one a row the station
// could have written. 0 with the rows; -2 (more than 20000 rows, counted before any is
// loaded; rows empty) or -1 (logged; rows then unspecified).
int card_xfer_check(const char* path, std::vector<CARD_XFER_ROW_T>* rows);

// Checks the file and replaces or adds its rows in "card.db" in one transaction that is
// only committed when the table then holds at most 20000 cards. The receiver's answer:
// kCardXferMerged, kCardXferFull (nothing changed: the file alone or the merged table holds
// more than 20000 cards) or kCardXferFailed (nothing changed: the file was refused, or
// "card.db" could not be written).
uint8_t card_xfer_merge(const char* path);
