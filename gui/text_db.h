// Phrase rows kept in a database: a query whose rows are printed on the debug console, three
// columns a row (the text id and two texts). A tool of the phrase tables; the screens draw
// their phrases from the font files.
#pragma once

#include <initializer_list>

#include "access/db.h"

// Prints a row: "text1 : %d" (the first column as a number), "text2 : %s", "text3 : %s";
// a missing column prints "NULL". Returns 0.
int text_db_print_row(void* argument, int columns, char** values, char** names);

// Runs the statement with its values bound to its "?" in order, each row through
// text_db_print_row (argument handed on); the database object's own row callback is left as
// it was. SQLite result code; an error is logged "SQL error: %s".
int text_db_exec(DB_T* db, const char* sql, void* argument,
                 std::initializer_list<DB_ARG_T> args = {});
