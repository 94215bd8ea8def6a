// The department ledger: one SQLite file, ledger.db, per memory folder,
// shared by that folder's departments. It keeps their rows and remembers
// every removal as a grave, so that a removed row does not come back through
// sync. Every operation opens its own connection and closes it when it ends;
// nothing is cached and the ledger holds no lock of its own: SQLite
// arbitrates between connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/json.h"
#include "app/result.h"
#include "ledger/sql.h"
#include "records/codec.h"

namespace tarn::ledger {

// ---- data text --------------------------------------------------------------

// The one text of a value: compact, the members of every object in ascending
// byte order of their names, strings with the minimal escapes, integers that
// fit 64 bits in decimal, every other number as a double in its shortest
// round-trip digits ("1.0", "1e21", "1e-7", "-0.0", "1.8446744073709552e19").
// The same value always gives the same bytes; identity and hashes rely on it.
std::string data_text(const Json& value);

// Reads one JSON text strictly: an object that names a key twice is refused,
// as is anything after the value. Nothing on failure.
std::optional<Json> read_json(std::string_view text);

// ---- time stamps ------------------------------------------------------------

// An instant as RFC 3339 text with the given UTC offset (seconds east):
// fraction digits 3, 6 or 9 as the nanoseconds need, none when zero, and the
// offset as +hh:mm (never Z).
std::string write_stamp(int64_t unix_seconds, uint32_t nanos, int offset_seconds);
// The present moment in local time, read to 100 ns.
std::string ledger_stamp();
// True when both texts read as RFC 3339 date-times (a space or "t" between
// date and time and a lower-case "z" accepted) and the first is a strictly
// later instant than the second, whatever their offsets.
bool stamp_is_newer(std::string_view first, std::string_view second);

// ---- names ------------------------------------------------------------------

// A row key or page id of the companion: min_len to 60 bytes of ASCII
// letters, digits, "-" and "_".
bool is_row_key(std::string_view text, size_t min_len);

// ---- the store --------------------------------------------------------------

// Opens <dir>/ledger.db, creating the folder, the file and the schema as
// needed, and moves legacy removal records into graves.
Result<sql::Db> ledger_open(const std::string& dir);

// Leaves a grave for a row's old data text, then forgets the department
// table's graves older than 90 days. A grave that exists keeps its stamp.
Status ledger_record_removal(sql::Db& db, std::string_view room, std::string_view table,
                             std::string_view src, std::string_view data);
// Forgets the graves of one department's table older than 90 days.
Status ledger_forget_old_graves(sql::Db& db, std::string_view room, std::string_view table);
// Forgets the graves stamped strictly before the cut-off stamp; a grave whose
// stamp does not read stays.
Status forget_graves_before(sql::Db& db, std::string_view room, std::string_view table,
                            std::string_view cutoff);
// Removes the grave of this content in whatever department; failures ignored.
void ledger_unbury(sql::Db& db, std::string_view table, std::string_view src,
                   std::string_view data);

// ---- reads and inserts ------------------------------------------------------

// The newest rows (limit 0 means 500, at most 5,000), filtered by table and
// room when those are not empty; each {id, at, room, table, src, row}. Empty
// when dir is empty or holds no ledger.db; nothing is created.
Result<Json> ledger_read(const std::string& dir, const std::string& table,
                         const std::string& room, uint64_t limit);
// {total, tables: [[name, count], …] largest first} over every department.
Result<Json> ledger_stats(const std::string& dir);
// Stores one row and answers its id; clears its grave first.
Result<int64_t> ledger_add(const std::string& dir, const std::string& room,
                           const std::string& table, const std::string& src, const Json& row);
// Stores all rows in one transaction, or none; answers their number.
Result<int64_t> ledger_add_many(const std::string& dir, const std::string& room,
                                const std::string& table, const std::string& src,
                                const std::vector<Json>& rows);

// ---- edits, removals and put ------------------------------------------------

// One item of ledger_put: {table, row, src} or [table, row, src], read
// through the record codec.
struct Row {
  std::string table;
  Json row;
  std::string src;
};
const codec::Record<Row>& record_of(const Row*);

// Sets row's members into the stored object (or replaces a stored value that
// is not an object), leaving a grave for the old text when it changed. True
// when the row was updated; false when this department's table has no such
// id. One transaction.
Result<bool> ledger_edit_row(const std::string& dir, const std::string& room,
                             const std::string& table, int64_t id, const Json& row);
// Removes one row after leaving its grave. True when a row was deleted. One
// transaction.
Result<bool> ledger_drop_row(const std::string& dir, const std::string& room,
                             const std::string& table, int64_t id);
// Inserts rows in one transaction, keeping out content that has a grave and,
// with fresh_src, any table and src already known; answers how many went in.
Result<int64_t> ledger_put(const std::string& dir, const std::string& room,
                           const std::string& at, const std::vector<Row>& rows, bool fresh_src);

// ---- sync exchange ----------------------------------------------------------

// A department's state: (table, table state text) in byte order of the
// table name. The text is {"gone":[{at,h,src}…],"rows":[{at,data,id,src}…]},
// byte-equal for equal ledgers. Empty when there is no ledger.db.
Result<std::vector<std::pair<std::string, std::string>>> ledger_room_state(
    const std::string& dir, const std::string& room);

struct StateRow {
  std::string tbl, at, src, data;
  int64_t id = 0;
};
struct StateGrave {
  std::string tbl, at, src, h;
};
// Groups rows and graves by table into state texts, tables in byte order;
// the order within each table is kept.
std::vector<std::pair<std::string, std::string>> ledger_group_rows(
    const std::vector<StateRow>& rows, const std::vector<StateGrave>& graves);

// Merges one incoming table state (an object {gone, rows} or a bare array of
// rows); answers the number of local rows deleted plus inserted.
Result<int64_t> ledger_merge_remote(const std::string& dir, const std::string& room,
                                    const std::string& table, const std::string& text);
// The row a remote write names: its number (`id`, else `num`, a JSON integer
// above 0) without looking, else the row with the remote source of its `key`.
Result<std::optional<int64_t>> ledger_find_row(const Json& write, const std::string& dir,
                                               const std::string& room,
                                               const std::string& table,
                                               const std::string& page);
// "page:<page>#<key>"
std::string remote_row_source(std::string_view page, std::string_view key);
// Inserts remote rows (src, row) in one transaction, skipping any whose src
// the department's table has already; answers how many went in.
Result<int64_t> ledger_add_rows(const std::string& dir, const std::string& room,
                                const std::string& table,
                                const std::vector<std::pair<std::string, Json>>& items);

// ---- table carry ------------------------------------------------------------

// Copies one table's rows of a department into another department's ledger:
// nothing (nullopt) when the target already has rows in the table, else the
// number of rows inserted.
Result<std::optional<int64_t>> ledger_carry_table(const std::string& from_dir,
                                                  const std::string& from_room,
                                                  const std::string& table,
                                                  const std::string& to_dir,
                                                  const std::string& to_room);

// ---- commands ---------------------------------------------------------------

// ledger_read, ledger_stats, ledger_add, ledger_add_many, ledger_edit,
// ledger_drop, ledger_put.
void register_commands(dispatch::Table& t);

}  // namespace tarn::ledger
