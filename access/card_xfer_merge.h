// A card database received from another station: checked whole, then folded into "card.db".
#pragma once

#include <cstdint>

// Opens the file read-only and checks it: a SQLite database that passes its quick check,
// holding a table `card` (its name matched as SQL matches names) of nine columns as
// `SELECT *` reads them (generated columns among them) and at most 20000 rows, every one a
// row the station could have written. The rows are read once, one at a time, never all held.
// 0 with the number of rows in *cards; -2 (more than 20000 rows: refused from the table's
// count before any row is read, *cards then holds that count) or -1 (logged; *cards
// unspecified).
int card_xfer_check(const char* path, int64_t* cards);

// Checks the file and writes its rows into "card.db", ending with the cards a replace of
// every row in the file's order leaves (on the stations' own table a stored card of the same
// number takes the row's values in its own place, any other row is added), in one
// transaction that is only committed when every row has passed its check and the table then
// holds at most 20000 cards; the rows are checked and written in one reading. The receiver's
// answer: kCardXferMerged, kCardXferFull (nothing changed: the file alone or the merged table
// holds more than 20000 cards) or kCardXferFailed (nothing changed: the file was refused, or
// "card.db" could not be written).
uint8_t card_xfer_merge(const char* path);
