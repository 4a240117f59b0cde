// Phrase rows of a database printed on the debug console.
#include "gui/text_db.h"

#include <cstdlib>

#include "runtime/log.h"

namespace {
const char* column(int columns, char** values, int i) {
  // Guards against short rows and NULL values, which arrive for SQL NULL columns.
  return (i < columns && values && values[i]) ? values[i] : "NULL";
}
}  // namespace

int text_db_print_row(void*, int columns, char** values, char**) {
  const char* id = column(columns, values, 0);
  // atoi of "NULL" is 0, so a missing id prints as 0.
  debug_printf("text1 : %d\r\n", std::atoi(id));
  debug_printf("text2 : %s\r\n", column(columns, values, 1));
  debug_printf("text3 : %s\r\n", column(columns, values, 2));
  return 0;
}

int text_db_exec(DB_T* db, const char* sql, void* argument,
                 std::initializer_list<DB_ARG_T> args) {
  if (db == nullptr || sql == nullptr) return -1;
  // The previous callback is put back after the statement, even when it fails, so other users of
  // db see their own callback again.
  const db_callback before = db_set_callback(db, text_db_print_row);
  const int rc = db_exec_bound(db, sql, args, argument);
  db_set_callback(db, before);
  return rc;
}
