// The file-transfer station with the short-code worker's queue, run on the test thread, and
// a short_addr.db made straight with SQLite.
#pragma once

#include <sqlite3.h>

#include "access/shortcode.h"
#include "filetransfer/ft_support.h"

namespace sctest {

using namespace fttest;

// One row of the `main` table, in its column order; make_db writes each field as an integer, and
// rows() reads the row back as the same five values joined by commas.
struct Row {
  int building, unit, room, no, code;
};

// The file transfer's hooks point at the real short-code queue and restore, so a list or a restore
// set off by the transfer reaches the worker; the third slot stays null.
inline const FILE_TRANSFER_HOOKS_T kRealHooks = {shortcode_send_msg, shortcode_db_restore,
                                                 nullptr};

class ScStation : public FtStation {
 public:
  // The worker state is reset before shortcode_msg_init, so nothing left from an earlier test is
  // queued. The hooks and the extended ops are installed only once the queue exists. Setting
  // SC_DEBUG in the environment turns on debug logging.
  void SetUp() override {
    FtStation::SetUp();
    shortcode_reset();
    if (getenv("SC_DEBUG")) log_set_dbg_switch(kDbgSwitchOn);
    ASSERT_EQ(shortcode_msg_init(), 0);
    file_transfer_set_hooks(&kRealHooks);
    call_ext_ops_set(&kScExt);
    take();
  }
  // Teardown runs in the reverse order of SetUp: the worker is shut down before its state is reset
  // and before the base station goes.
  void TearDown() override {
    shortcode_msg_shutdown();
    shortcode_reset();
    FtStation::TearDown();
  }

  std::string db_path() const { return root_.working() + "/Resources/database/short_addr.db"; }

  // A short_addr.db holding exactly these rows (made without the station's code).
  void make_db(const std::vector<Row>& rows, const std::string& path = "",
               const char* extra = "") {
    // An empty path means the station's own database. Removing the file first leaves the table
    // with exactly the given rows.
    std::string p = path.empty() ? db_path() : path;
    std::filesystem::remove(p);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    // `extra` goes inside the create statement's parentheses: with ", unique(shortcode)" the
    // statement ends "shortcode integer, unique(shortcode))", so a duplicate code makes an insert
    // fail.
    std::string create = std::string("create table main(building integer, unit integer, "
                                     "room integer, no integer, shortcode integer") +
                         extra + ")";
    ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (const Row& r : rows) {
      std::string sql = "insert into main values(" + std::to_string(r.building) + "," +
                        std::to_string(r.unit) + "," + std::to_string(r.room) + "," +
                        std::to_string(r.no) + "," + std::to_string(r.code) + ")";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
  }
  // Every row of `main`, in rowid order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // Opening read-only does not create a missing file, so a missing database shows as the single
    // entry "<no db>". The handle is still closed, because sqlite3_open_v2 may allocate one even
    // when it fails.
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return {"<no db>"};
    }
    sqlite3_exec(
        db, "select building,unit,room,no,shortcode from main order by rowid",
        [](void* arg, int n, char** v, char**) {
          std::string s;
          // NULL columns become the text NULL, so the row (1,2,503,1,1020503) reads as
          // "1,2,503,1,1020503".
          for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(v[i] ? v[i] : "NULL");
          static_cast<std::vector<std::string>*>(arg)->push_back(s);
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  // The worker and everything it sets off.
  void run() {
    // At most eight rounds, each running the queued worker messages and then settle(). The loop
    // stops after the first round in which the worker found nothing, so work queued by one round
    // is done in the next. Received files are drained at the end.
    for (int i = 0; i < 8; ++i) {
      int n = shortcode_msg_run_pending();
      settle();
      if (n == 0) break;
    }
    drain_files();
  }
  void query(const Bytes& src, const Bytes& ip, uint16_t cmd, const Bytes& data) {
    from_peer(src, ip, cmd, data);
    run();
  }
  // A screen's request.
  void screen(uint8_t cmd, int32_t code, const Bytes& addr = {}) {
    // The 28-byte request: byte 0 is the command, byte 1 the length 28, bytes 4 to 7 the code in
    // host byte order, and bytes 8 to 13 an optional six-byte address; all other bytes stay zero.
    uint8_t req[28] = {cmd, 28};
    std::memcpy(req + 4, &code, 4);
    if (!addr.empty()) std::memcpy(req + 8, addr.data(), 6);
    ASSERT_EQ(shortcode_send_msg(1, req), 0);
    run();
  }

  // A copy of the base kExtOps with its two short-code slots aimed at the real functions, so
  // datagrams and database checks from the call side reach this worker.
  static inline const CALL_EXT_OPS_T kScExt = [] {
    CALL_EXT_OPS_T e = kExtOps;
    e.shortcode_udp_deal = shortcode_udp_deal;
    e.shortcode_db_check = shortcode_db_check;
    return e;
  }();
};

}  // namespace sctest
