// sql_probe DB SQL: another program on the machine writing to a SQLite file, as the sqlite3
// tool does, with no wait for a lock: a store another program holds locked answers at once.
// Exit status 0 when SQL ran, 5 when the file was locked (SQLITE_BUSY), 1 on any other error;
// prints "ok" or the error.
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sql_probe DB SQL\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::printf("open: %s\n", db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return 1;
  }
  char* err = nullptr;
  const int rc = sqlite3_exec(db, argv[2], nullptr, nullptr, &err);
  std::printf("%s\n", rc == SQLITE_OK ? "ok" : err ? err : sqlite3_errstr(rc));
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc == SQLITE_OK) return 0;
  return (rc & 0xff) == SQLITE_BUSY ? 5 : 1;
}
