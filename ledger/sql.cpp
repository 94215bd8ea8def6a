/*
 * Wraps a SQLite connection, its statements and its write transactions in move-only owners that
 * turn result codes into errors carrying SQLite's own message. A Db prepares Stmts, which are
 * bound, stepped and read row by row; a Transaction runs its BEGIN, COMMIT and ROLLBACK through
 * the Db it points to. A Stmt keeps the raw connection pointer for error texts. Statements must go
 * before their Db, because sqlite3_close refuses while one is unfinalized, and a Db must stay in
 * place while a Transaction points to it.
 */
#include "ledger/sql.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

namespace tarn::sql {

// ---- Db ---------------------------------------------------------------------

Result<Db> Db::open(const std::string& path) {
  sqlite3* db = nullptr;
  // Each connection lives on one thread, so SQLite's own mutexes are not needed.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. It
    // is null only when memory ran out. The text is copied before the close frees it.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(msg);
  }
  return Db(db);
}

struct Db::Busy {
  std::chrono::milliseconds limit{0};
  std::chrono::steady_clock::time_point since;
};

Db::Db(sqlite3* db) : db_(db), busy_(std::make_unique<Busy>()) {}

Db::Db(Db&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), busy_(std::move(o.busy_)) {}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // Closing comes before busy_ is replaced, since the old connection's handler points into the
    // old Busy.
    sqlite3_close(db_);
    db_ = std::exchange(o.db_, nullptr);
    busy_ = std::move(o.busy_);
  }
  return *this;
}

Db::~Db() { sqlite3_close(db_); }

namespace {
// SQLite's own time-out backs off to 100 ms between tries, so a connection
// that has waited a while loses the lock to every newcomer and can starve
// for the whole time-out while others write. Polling every few milliseconds
// keeps the waiters on an equal footing.
int on_busy(void* arg, int tries) {
  auto* busy = static_cast<Db::Busy*>(arg);
  auto now = std::chrono::steady_clock::now();
  // SQLite counts the earlier calls for the same lock, so 0 marks a new wait and restarts the
  // clock.
  if (tries == 0) busy->since = now;
  // Returning 0 makes SQLite give up with a busy error. With a limit of 20 ms, eight sleeps of 1
  // ms and three of 4 ms use it up, so the call with tries 11 gives up at the latest.
  if (now - busy->since >= busy->limit) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < 8 ? 1 : 4));
  return 1;
}
}  // namespace

void Db::busy_timeout(int ms) {
  busy_->limit = std::chrono::milliseconds(ms);
  sqlite3_busy_handler(db_, on_busy, busy_.get());
}

// Stops at the first statement that fails; earlier ones in the text keep their effect unless a
// transaction is rolled back.
Status Db::exec(const char* text) {
  if (sqlite3_exec(db_, text, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(message());
  return {};
}

Result<Stmt> Db::prepare(const char* text) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, text, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return fail(message());
  }
  return Stmt(db_, st);
}

int64_t Db::changes() const { return sqlite3_changes64(db_); }
int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Db::message() const { return sqlite3_errmsg(db_); }
// Autocommit is off only between BEGIN and its end. SQLite may roll back by itself on some errors,
// and this then turns false.
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Stmt -------------------------------------------------------------------

Stmt::Stmt(Stmt&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    db_ = std::exchange(o.db_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

Error Stmt::error() const { return fail(sqlite3_errmsg(db_)); }

Status Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go at once; the
  // explicit length means it needs no terminator.
  if (sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return error();
  return {};
}

Status Stmt::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(st_, index, value) != SQLITE_OK) return error();
  return {};
}

Status Stmt::bind(const char* name, std::string_view text) {
  // An unknown name gives index 0, which SQLite rejects as out of range, so it comes back as an
  // error.
  return bind(sqlite3_bind_parameter_index(st_, name), text);
}

Status Stmt::bind(const char* name, int64_t value) {
  return bind(sqlite3_bind_parameter_index(st_, name), value);
}

bool Stmt::has_param(const char* name) const {
  return sqlite3_bind_parameter_index(st_, name) > 0;
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error();
}

Status Stmt::run() {
  for (;;) {
    TARN_TRY(bool row, step());
    if (!row) return {};
  }
}

void Stmt::reset() { sqlite3_reset(st_); }

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    default: return "Text";
  }
}
}  // namespace

Result<std::string> Stmt::text(int col) const {
  // The type is asked before the value is read, because reading may convert the value and leave
  // its type undefined.
  int type = sqlite3_column_type(st_, col);
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(st_, col);
    return fail(std::string("Invalid column type ") + type_name(type) + " at index: " +
                std::to_string(col) + ", name: " + (name ? name : "?"));
  }
  return std::string(view(col));
}

std::string_view Stmt::view(int col) const {
  // The text call must precede the byte count: it may convert the value, and the count is then
  // that of the result, e.g. the integer 42 gives "42" and 2. NULL gives an empty view.
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

Result<int64_t> Stmt::integer(int col) const {
  int type = sqlite3_column_type(st_, col);
  // No conversion is made: a Real 3.0 or the text "3" is an error here.
  if (type != SQLITE_INTEGER) {
    const char* name = sqlite3_column_name(st_, col);
    return fail(std::string("Invalid column type ") + type_name(type) + " at index: " +
                std::to_string(col) + ", name: " + (name ? name : "?"));
  }
  return static_cast<int64_t>(sqlite3_column_int64(st_, col));
}

Status Stmt::read_one(int col, std::string& out) const {
  TARN_TRY(out, text(col));
  return {};
}

Status Stmt::read_one(int col, int64_t& out) const {
  TARN_TRY(out, integer(col));
  return {};
}

int Stmt::columns() const { return sqlite3_column_count(st_); }

// ---- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Db& db) {
  TARN_CHECK(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Transaction::~Transaction() {
  // Given up before its commit: none of its writes stay. A failed COMMIT may
  // leave the transaction open, so this covers that case too.
  if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Status s = db_->exec("COMMIT");
  // Clearing db_ disarms the destructor, so commit must not be called again after a success. After
  // a failure db_ stays set, for another try or the rollback.
  if (s.ok()) db_ = nullptr;
  return s;
}

}  // namespace tarn::sql
