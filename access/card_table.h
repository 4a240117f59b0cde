// Table-wide functions of "card.db": counts, bulk deletes and the card-authority export.
#pragma once

#include <atomic>
#include <cstdint>

// The last count card_count_by_type obtained; returned again when a later count cannot open
// the file.
extern std::atomic<uint32_t> total_card_count;

// Cards of a type (CARD_TYPE_ALL: every card); the previous count when the file cannot be
// opened or the statement fails; -1 when the file system or "card.db" is unusable (the
// station then reboots through system_quit(1)).
int card_count_by_type(int type);
// 0, or -1 when the table could not be emptied (the file system, the file or the statement
// failed): the cards are then still stored.
int delete_all_card();
int delete_all_type_card(int type);
// Writes "card_id_auth.bin": one 13-byte record per card of the type, in the order the table
// returns them, counted and read in one read transaction. The file is replaced whole; a type
// without cards leaves no file. 0, or -1 (nothing usable written: any old file is removed, so
// a stale list is never sent on).
int export_card_id_auth(int type);

// Stores every card number from 0 to 19997 that the table does not hold yet as a user card
// (floor 9999, authority all "0", registered now), in one write transaction that waits its
// busy time; the table never grows past its 20000 cards. The number of cards added, or -1
// (nothing added: the file or a statement failed).
int register_all_user_cards();
