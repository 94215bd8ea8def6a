// A thin layer over SQLite's C interface: one connection, prepared
// statements with bound parameters, and SQLite's own messages as error texts.
// Statement texts are always constants of the caller; values go in as
// parameters only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarn::sql {

class Stmt;

// One open connection, closed when the object goes. Not shared between
// threads: each operation opens its own.
class Db {
 public:
  // Opens (creating when missing) the file for reading and writing. The error
  // is SQLite's message.
  static Result<Db> open(const std::string& path);

  Db(Db&&) noexcept;
  Db& operator=(Db&&) noexcept;
  ~Db();

  // Waits and retries up to ms when the file is locked, polling every few
  // milliseconds.
  void busy_timeout(int ms);
  // Runs one or more statements that take no parameters.
  Status exec(const char* sql);
  // Prepares one statement.
  Result<Stmt> prepare(const char* sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The connection's latest message, e.g. "database is locked".
  std::string message() const;
  bool in_transaction() const;

  struct Busy;  // what the busy handler keeps between its calls

 private:
  explicit Db(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<Busy> busy_;  // the busy handler's own; stays put when the Db moves
};

// A prepared statement. Parameters are numbered from 1 or named (":tbl");
// columns are numbered from 0.
class Stmt {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  Status bind(int index, std::string_view text);
  Status bind(int index, int64_t value);
  // REQUIRES: the statement has a parameter of this name.
  Status bind(const char* name, std::string_view text);
  Status bind(const char* name, int64_t value);
  // True when the statement names this parameter.
  bool has_param(const char* name) const;

  // Advances: true with a row to read, false when done.
  Result<bool> step();
  // Steps a statement that answers no rows to its end.
  Status run();
  // Resets for another run with new parameters (bindings are kept until
  // bound again).
  void reset();

  // A column as text; an error when its value is not text (NULL, a number or
  // a blob), in the words of the type check.
  Result<std::string> text(int col) const;
  // A column's bytes as text whatever its type; valid until the next step.
  std::string_view view(int col) const;
  Result<int64_t> integer(int col) const;
  int columns() const;
  // Reads the columns from 0 on into the places given, in order: text into a
  // std::string, an integer into an int64_t; answers the first column's error.
  template <class... Ts>
  Status read(Ts&... places) const {
    int col = 0;
    Status s;
    (void)((s = read_one(col++, places), s.ok()) && ...);
    return s;
  }

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Error error() const;
  Status read_one(int col, std::string& out) const;
  Status read_one(int col, int64_t& out) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// Steps st to its end and answers one T a row, its columns read in order into
// the members that fields(item) ties, e.g. [](Gone& g) { return std::tie(g.at, g.src); }.
template <class T, class Fields>
Result<std::vector<T>> all_rows(Stmt& st, Fields fields) {
  std::vector<T> out;
  for (;;) {
    TARN_TRY(bool more, st.step());
    if (!more) return out;
    T item;
    TARN_CHECK(std::apply([&](auto&... places) { return st.read(places...); }, fields(item)));
    out.push_back(std::move(item));
  }
}

// A transaction that rolls back unless committed. Begun IMMEDIATE: our
// transactions read and then write, and under write-ahead logging a deferred
// one that read first cannot wait for the write lock (SQLite answers busy at
// once, past the busy handler).
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace tarn::sql
