// The ledger against the same work done with raw SQLite prepared statements
// in one transaction: adding 10,000 rows and reading 5,000. Prints the ratio
// of each pair after the usual table.
#include <benchmark/benchmark.h>

#include "testing/bench.h"
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "app/names.h"
#include "ledger/ledger.h"

namespace fs = std::filesystem;
using namespace tarn;

namespace {

// Gives distinct rows, since title and n change with i; equal rows under one source would break
// the ledger's UNIQUE rule on table, source and data. The members are not in name order, so the
// sorting step has work to do.
std::vector<Json> sample_rows(int n) {
  std::vector<Json> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    rows.push_back(Json{{"title", "row " + std::to_string(i)},
                        {"n", i},
                        {"done", i % 3 == 0},
                        {"tags", Json::array({"a", "b"})},
                        {"price", 12.5 + i}});
  return rows;
}

// mkdtemp overwrites the six X characters in place, so the string itself must be the writable
// buffer. The caller removes the folder.
std::string fresh_dir() {
  std::string tmpl = (fs::temp_directory_path() / "ledger-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  // The schema exists already, as it does for every write but the first.
  if (!ledger::ledger_open(tmpl).ok()) std::abort();
  return tmpl;
}

// One check serves open, exec, prepare and step: a step answers ROW or DONE on success, the others
// OK.
void must(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers pass temporaries, such as
// the string made from "r", which are gone before the statement steps.
void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Each pass needs a new folder, because adding the same 10,000 rows to one ledger twice would fail
// as duplicates. Making and deleting the folder stay outside the timing; opening the connection is
// inside it, here and in the raw twin.
void BM_AddMany_Ledger(benchmark::State& state) {
  auto rows = sample_rows(10000);
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = fresh_dir();
    state.ResumeTiming();
    auto n = ledger::ledger_add_many(dir, "r", "t", "page:p", rows);
    if (!n.ok()) std::abort();
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

void BM_AddMany_Raw(benchmark::State& state) {
  auto rows = sample_rows(10000);
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = fresh_dir();
    state.ResumeTiming();
    sqlite3* db = nullptr;
    must(sqlite3_open((dir + "/ledger.db").c_str(), &db), db);
    sqlite3_busy_timeout(db, 5000);
    // Takes the write lock at the start instead of upgrading a read lock at the first insert.
    must(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* del = nullptr;
    must(sqlite3_prepare_v2(db, "INSERT INTO entries (at, room, tbl, src, data) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr), db);
    // No room in the condition, since a grave is cleared in whatever department holds it.
    must(sqlite3_prepare_v2(db, "DELETE FROM graves WHERE tbl=?1 AND src=?2 AND h=?3", -1, &del, nullptr), db);
    std::string at = ledger::ledger_stamp();
    for (const Json& row : rows) {
      // Serialized inside the timed loop, because the ledger also has to build the sorted text for
      // each row.
      std::string data = json::compact(json::sorted(row));
      // A statement that has stepped must be reset before it takes new bindings; on the first pass
      // the reset does nothing.
      sqlite3_reset(ins);
      bind_text(ins, 1, at);
      bind_text(ins, 2, "r");
      bind_text(ins, 3, "t");
      bind_text(ins, 4, "page:p");
      bind_text(ins, 5, data);
      must(sqlite3_step(ins), db);
      sqlite3_reset(del);
      bind_text(del, 1, "t");
      bind_text(del, 2, "page:p");
      bind_text(del, 3, names::short_hash(data));
      must(sqlite3_step(del), db);
    }
    // Both statements go before the close: sqlite3_close refuses with SQLITE_BUSY while a
    // statement is still open.
    sqlite3_finalize(ins);
    sqlite3_finalize(del);
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// One ledger of 5,000 rows, shared by both read benchmarks; made on first use.
std::string shared_read_dir;
// An empty path means not made yet. Both callers ask before their timed loop, so the filling is
// not measured, and a run without read benchmarks never pays for it.
const std::string& read_dir() {
  if (shared_read_dir.empty()) {
    shared_read_dir = fresh_dir();
    if (!ledger::ledger_add_many(shared_read_dir, "r", "t", "page:p", sample_rows(5000)).ok())
      std::abort();
  }
  return shared_read_dir;
}

void BM_Read_Ledger(benchmark::State& state) {
  const std::string& dir = read_dir();
  for (auto _ : state) {
    auto rows = ledger::ledger_read(dir, "t", "r", 5000);
    // 5,000 is also the most ledger_read returns, so a shorter answer would mean less work was
    // timed than in the raw twin.
    if (!rows.ok() || rows->size() != 5000) std::abort();
    benchmark::DoNotOptimize(rows);
  }
}

void BM_Read_Raw(benchmark::State& state) {
  const std::string& dir = read_dir();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    must(sqlite3_open((dir + "/ledger.db").c_str(), &db), db);
    sqlite3_busy_timeout(db, 5000);
    must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    must(sqlite3_prepare_v2(db, "SELECT id, at, room, tbl, src, data FROM entries WHERE tbl = ?1 AND room = ?2 ORDER BY id DESC LIMIT ?3", -1, &st, nullptr), db);
    bind_text(st, 1, "t");
    bind_text(st, 2, "r");
    sqlite3_bind_int64(st, 3, 5000);
    Json out = Json::array();
    // Copies by byte count, because the column pointer is valid only until the next step.
    auto text = [&](int i) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
      Json item = Json::object();
      item["id"] = sqlite3_column_int64(st, 0);
      item["at"] = text(1);
      item["room"] = text(2);
      item["table"] = text(3);
      item["src"] = text(4);
      // With exceptions off, text that does not parse gives a discarded value instead of a throw.
      item["row"] = Json::parse(text(5), nullptr, false);
      out.push_back(std::move(item));
    }
    sqlite3_finalize(st);
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    if (out.size() != 5000) std::abort();
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_AddMany_Ledger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddMany_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Ledger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Raw)->Unit(benchmark::kMillisecond);

using fixture::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* work : {"AddMany", "Read"}) {
    std::string ours = std::string("BM_") + work + "_Ledger", raw = std::string("BM_") + work + "_Raw";
    // A pair is printed only when both halves ran, which a benchmark filter can prevent. A ratio
    // of 1.50 means the ledger took one and a half times as long.
    if (reporter.times.count(ours) && reporter.times.count(raw))
      std::printf("%s: ledger / raw SQLite = %.2f\n", work, reporter.times[ours] / reporter.times[raw]);
  }
  if (!shared_read_dir.empty()) fs::remove_all(shared_read_dir);
  benchmark::Shutdown();
  return 0;
}
