/*
 * Checks the ledger from the bottom up: the text of a value, time stamps, the SQLite file, reads
 * and writes, the exchange between two ledgers, and finally the commands, in process and through a
 * separate program. Tests of pure functions are tables of inputs and expected outputs. Those that
 * need a file use a fixture whose folder starts out absent; they prepare rows through the ledger
 * or raw SQL, call the function under test, then read the tables back as joined strings. The
 * fixture's helpers follow its folder member, so a test can point them at another ledger by
 * assigning it.
 */
#include "ledger/ledger.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/disk.h"
#include "app/names.h"
#include "platform/process.h"
#include "testing/commands.h"
#include "testing/fixture.h"

namespace tarn::ledger {
namespace {

namespace fs = std::filesystem;

// A fresh memory folder per test, with raw SQL access to its ledger.db.
class LedgerTest : public ::testing::Test {
 protected:
  // Looks at the file system only, because opening the ledger to find out would create the file.
  bool has_file(const std::string& d) const { return fs::exists(fs::path(d) / "ledger.db"); }

  // Runs statements on the ledger file, creating the schema first.
  void exec(const std::string& text) {
    // Opening this way also moves legacy removal records into graves. Rows that the text itself
    // puts into gone therefore stay there until the next ledger_open.
    auto db = ledger_open(dir);
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(db.ok()) << db.error();
    auto s = db->exec(text.c_str());
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // Each result row as its columns joined by "|".
  std::vector<std::string> query(const std::string& text) {
    std::vector<std::string> out;
    // Opens the plain connection, not ledger_open, so that looking at the tables neither builds
    // the schema nor moves legacy records.
    auto db = sql::Db::open((fs::path(dir) / "ledger.db").string());
    EXPECT_TRUE(db.ok());
    auto st = db->prepare(text.c_str());
    EXPECT_TRUE(st.ok()) << st.error();
    if (!st.ok()) return out;
    for (;;) {
      auto more = st->step();
      EXPECT_TRUE(more.ok()) << more.error();
      // Stops on an error as well as after the last row; without the first half a failing step
      // would be read as a row.
      if (!more.ok() || !*more) break;
      std::string line;
      for (int i = 0; i < st->columns(); ++i) {
        if (i) line += "|";
        line += std::string(st->view(i));
      }
      out.push_back(line);
    }
    return out;
  }

  // Answers -1 when the insert fails. SQLite numbers these rows from 1, so the value cannot be
  // mistaken for a real id.
  int64_t add(const std::string& room, const std::string& table, const std::string& src,
              const std::string& row_json) {
    auto id = ledger_add(dir, room, table, src, Json::parse(row_json));
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  // Must stay above root and dir: members are initialized in the order they are declared, and each
  // of the next two is built from the one before.
  fixture::TempDir scratch;
  const fs::path root = scratch.path();
  // Only a path at first. Nothing creates the folder until a ledger is opened, which lets tests
  // assert that a call left no trace.
  std::string dir = (root / "vault").string();
};

Json parse(const std::string& s) { return Json::parse(s); }

// ---- data text --------------------------------------------------------------

TEST(DataText, CanonicalForms) {
  // A number written with a fraction or exponent stays a double even when whole, so 1E+2 gives
  // 100.0, while -0 is an integer and loses its sign and -0.0 keeps it. Plain digits run up to
  // 1e15 and down to 0.00001; 1e16 and 0.000001 switch to an exponent. Integers outside the 64-bit
  // range become doubles, as 2^64 shows beside 2^64-1.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":[1.0,2]})", R"({"a":[1.0,2],"b":1})"},
      {"1.0", "1.0"},
      {"1e21", "1e21"},
      {"1e-7", "1e-7"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"18446744073709551616", "1.8446744073709552e19"},   // 2^64 does not fit
      {"18446744073709551615", "18446744073709551615"},    // 2^64-1 does
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1E+2", "100.0"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"1.5e16", "1.5e16"},
      {"123.456", "123.456"},
      {"0.0001", "0.0001"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"-1.25e-10", "-1.25e-10"},
      {"0.1", "0.1"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {R"({"z":{"b":[{"d":1,"c":2}],"a":null},"y":true})",
       R"({"y":true,"z":{"a":null,"b":[{"c":2,"d":1}]}})"},
      {R"({"é":1,"z":2,"Z":3,"":4})", R"({"":4,"Z":3,"z":2,"é":1})"},
      {R"([ 1 , true , null , "x" ])", R"([1,true,null,"x"])"},
      {R"("q\"b\\s\/n\n\t\u0001\u001fé\u007f\u2028")", "\"q\\\"b\\\\s/n\\n\\t\\u0001\\u001fé\x7f\u2028\""},
      {R"({})", R"({})"},
      {R"([[],{}])", R"([[],{}])"},
  };
  // Member names sort by bytes: the empty name, then Z (0x5A), z (0x7A) and é, whose first UTF-8
  // byte is 0xC3. Only quotes, backslashes and control characters below 0x20 are escaped, so 0x7F
  // and U+2028 pass through raw and an escaped slash comes back plain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = read_json(c.in);
    ASSERT_TRUE(v.has_value());
    std::string text = data_text(*v);
    EXPECT_EQ(text, c.out);
    // Reading a data text gives the value back, and so the same text.
    auto again = read_json(text);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(data_text(*again), text);
  }
}

// Graves are matched by the hash of the data text. If member order reached the text, a removed row
// sent with its members in another order would miss its grave and come back.
TEST(DataText, SameMembersInAnotherOrderHashAlike) {
  std::string a = data_text(parse(R"({"b":{"y":1,"x":2},"a":0})"));
  std::string b = data_text(parse(R"({"a":0,"b":{"x":2,"y":1}})"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(names::short_hash(a), names::short_hash(b));
}

TEST(DataText, DeepNestingDoesNotExhaustTheStack) {
  // Nests 200,000 arrays. Reading, writing or destroying the value with one stack frame per level
  // would risk overflowing the stack, so none of the three may recurse that way.
  std::string text(200000, '[');
  text += std::string(200000, ']');
  auto v = read_json(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(data_text(*v), text);
}

TEST(DataText, StrictReading) {
  std::string big = "{";
  // Leaves 40 members and a trailing comma for a case to finish. Closing with k7 repeats a name
  // met 33 members earlier, closing with k40 does not, so the check has to cover the whole object
  // and not just neighbours.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  struct {
    std::string in;
    bool ok;
  } cases[] = {
      {R"({"a":1,"a":2})", false},
      {R"([{"x":{"k":1,"k":2}}])", false},
      {big + "\"k7\":0}", false},
      {big + "\"k40\":0}", true},
      {R"({"a":{"a":1}})", true},
      {R"([{"a":1},{"a":2}])", true},
      {"1 2", false},
      {"{", false},
      {"", false},
      {"nope", false},
      {"  [1]  ", true},
  };
  // A name may recur in a nested object or a sibling, since the rule is per object. Blanks around
  // the value are accepted, a second value is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(read_json(c.in).has_value(), c.ok);
  }
}

// ---- stamps -----------------------------------------------------------------

TEST(Stamps, Written) {
  // The seconds are UTC and the offset shifts only the written clock: 06:26:53 becomes 09:26:53 at
  // +03:00, and at -07:00 it falls on the day before. Digits come in groups of three, so one
  // nanosecond needs all nine. The -1 case needs division that rounds down, or the date would land
  // in 1970.
  struct {
    int64_t secs;
    uint32_t nanos;
    int offset;
    const char* out;
  } cases[] = {
      {1741933613, 589793200, 3 * 3600, "2025-03-14T09:26:53.589793200+03:00"},
      {1741933613, 0, 0, "2025-03-14T06:26:53+00:00"},
      {1741933613, 500000000, 0, "2025-03-14T06:26:53.500+00:00"},
      {1741933613, 123456000, 0, "2025-03-14T06:26:53.123456+00:00"},
      {1741933613, 1, 0, "2025-03-14T06:26:53.000000001+00:00"},
      {1741933613, 0, -(5 * 3600 + 30 * 60), "2025-03-14T00:56:53-05:30"},
      {1741933613, 0, -7 * 3600, "2025-03-13T23:26:53-07:00"},
      {951825600, 0, 0, "2000-02-29T12:00:00+00:00"},
      {-1, 0, 0, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(write_stamp(c.secs, c.nanos, c.offset), c.out);
  }
}

TEST(Stamps, TheLedgersOwnReadBack) {
  // "dddd-dd-ddTdd:dd:dd", an optional fraction of 3, 6 or 9 digits, "+dd:dd".
  auto well_formed = [](const std::string& t) {
    // In a shape, d stands for one digit and any other character for itself. The cast is needed
    // because isdigit is undefined for negative char values.
    auto fits = [](std::string_view text, std::string_view shape) {
      if (text.size() != shape.size()) return false;
      for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
          return false;
      return true;
    };
    // 25 is 19 characters of date and time plus 6 of offset. Testing it first keeps size - 25
    // below from wrapping around. A 35-character stamp leaves 10 for the fraction: the dot and
    // nine digits.
    if (t.size() < 25 || !fits(std::string_view(t).substr(0, 19), "dddd-dd-ddTdd:dd:dd")) return false;
    std::string_view rest = std::string_view(t).substr(19, t.size() - 25);
    std::string_view offset = std::string_view(t).substr(t.size() - 6);
    bool fraction = rest.empty() || fits(rest, ".ddd") || fits(rest, ".dddddd") ||
                    fits(rest, ".ddddddddd");
    return fraction && (fits(offset, "+dd:dd") || fits(offset, "-dd:dd"));
  };
  std::string a = ledger_stamp();
  EXPECT_TRUE(well_formed(a)) << a;
  EXPECT_TRUE(well_formed("2025-03-14T09:26:53.589793200+03:00"));
  EXPECT_FALSE(well_formed("2025-03-14T09:26:53.58979+03:00"));
  // The clock is read in steps of 100 ns and the comparison is strict, so two stamps taken back to
  // back could be equal; the pause puts them apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string b = ledger_stamp();
  EXPECT_TRUE(stamp_is_newer(b, a)) << a << " " << b;
  EXPECT_FALSE(stamp_is_newer(a, b));
}

TEST(Stamps, Compared) {
  // Comparison is by instant: 11:00 at +03:00 is 08:00 UTC and so later than 07:30Z, while 10:30
  // at +03:00 is the same moment and not newer. The fraction .1 beats .09 although its text is
  // shorter, and a tenth digit is dropped. A leap second falls after 23:59:59.999 and before the
  // next midnight.
  struct {
    const char* first;
    const char* second;
    bool newer;
  } cases[] = {
      {"2025-01-01T11:00:00+03:00", "2025-01-01T07:30:00Z", true},
      {"2025-01-01T07:30:00Z", "2025-01-01T11:00:00+03:00", false},
      {"2025-01-01T10:30:00+03:00", "2025-01-01T07:30:00Z", false},  // same moment
      {"2025-01-01T07:30:00Z", "2025-01-01T07:30:00.000+00:00", false},
      {"2025-01-01T07:30:00.1Z", "2025-01-01T07:30:00.09Z", true},
      {"2025-01-01T07:30:00.0000000001Z", "2025-01-01T07:30:00Z", false},  // past 9 digits
      {"2025-01-01 07:30:01z", "2025-01-01t07:30:00Z", true},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999Z", true},
      {"2017-01-01T00:00:00Z", "2016-12-31T23:59:60.5Z", true},
      {"2024-01-01T00:00:00-00:01", "2024-01-01T00:00:00Z", true},
      {"not a stamp", "2025-01-01T07:30:00Z", false},
      {"2025-01-01T07:30:00Z", "not a stamp", false},
      {"2025-02-30T07:30:00Z", "2000-01-01T00:00:00Z", false},
      {"2024-02-29T07:30:00Z", "2000-01-01T00:00:00Z", true},
      {"2025-01-01T07:30:00Z ", "2000-01-01T00:00:00Z", false},
      {"2025-01-01T07:30:00+0300", "2000-01-01T00:00:00Z", false},
      {"2025-01-01T07:30:00", "2000-01-01T00:00:00Z", false},
      {"2025-01-01T24:00:00Z", "2000-01-01T00:00:00Z", false},
      {"2025-01-01T07:30:00.Z", "2000-01-01T00:00:00Z", false},
      {"", "", false},
  };
  // False means either not newer or unreadable, and the caller cannot tell which. Most malformed
  // first stamps are set against the year 2000, so if they were read at all the answer would be
  // true: February 30 gives false where February 29 of 2024 gives true.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(stamp_is_newer(c.first, c.second), c.newer);
  }
}

TEST(Names, RowKeys) {
  struct {
    const char* text;
    size_t min;
    bool ok;
  } cases[] = {
      {"abc_DE-9", 6, true}, {"abcde", 6, false}, {"abcdef", 6, true},
      {"a", 1, true},        {"", 1, false},      {"abc def", 1, false},
      {"ключик", 1, false},  {"a.b", 1, false},
  };
  // The lower limit belongs to the caller: abcde is fine at 1 but one short at 6. Letters outside
  // ASCII are refused, whatever the length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_row_key(c.text, c.min), c.ok);
  }
  // 60 bytes is the last length accepted, 61 the first refused.
  EXPECT_TRUE(is_row_key(std::string(60, 'k'), 6));
  EXPECT_FALSE(is_row_key(std::string(61, 'k'), 6));
}

// ---- the store --------------------------------------------------------------

TEST_F(LedgerTest, OpeningCreatesTheFolderAndSchema) {
  EXPECT_EQ(ledger_open("").error(), "no memory folder is chosen");
  std::string nested = dir + "/a/b";
  ASSERT_TRUE(ledger_open(nested).ok());
  EXPECT_TRUE(has_file(nested));
  // Points the fixture at the nested folder so that query reads the file just made.
  dir = nested;
  // The sqlite_autoindex entries are those SQLite adds by itself for UNIQUE or PRIMARY KEY
  // constraints, so this list also pins that each of the three tables has one. There is no
  // sqlite_sequence table, hence no AUTOINCREMENT.
  EXPECT_EQ(query("SELECT type, name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"table|entries", "index|entries_room", "index|entries_src",
                                      "index|entries_tbl", "table|gone", "table|graves",
                                      "index|sqlite_autoindex_entries_1",
                                      "index|sqlite_autoindex_gone_1",
                                      "index|sqlite_autoindex_graves_1"}));
  // WAL mode is stored in the file, which is why a plain connection that never set it sees it too.
  EXPECT_EQ(query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(LedgerTest, OpeningReportsWhatFailed) {
  fs::create_directories(root);
  std::string file = (root / "plain").string();
  std::ofstream(file) << "x";
  // Compares the prefix only, because the rest of the message comes from the system. A regular
  // file stands where a parent folder is needed.
  EXPECT_EQ(ledger_open(file + "/sub").error().rfind("cannot create the memory folder: ", 0), 0u);
  fs::create_directories(dir);
  std::ofstream(fs::path(dir) / "ledger.db") << std::string(4096, 'x');
  // SQLite reads the header only when the first statement needs it. Opening the garbage file
  // therefore succeeds, and the failure appears at the schema step, as the message says.
  auto r = ledger_open(dir);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot create the table: file is not a database");
}

TEST_F(LedgerTest, LegacyRemovalsBecomeGraves) {
  std::string d1 = data_text(parse(R"({"n":1})")), d2 = data_text(parse(R"({"n":2})"));
  // This grave already covers d2, under department r and with an old stamp.
  exec("INSERT INTO graves VALUES('2020-01-01T00:00:00+00:00','r','t','s','" +
       names::short_hash(d2) + "')");
  exec("INSERT INTO gone VALUES('2024-05-01T00:00:00+00:00','r','t','s','" + d1 +
       "'), ('2024-06-01T00:00:00+00:00','q','t','s','" + d2 + "')");
  // The opening does the move. The legacy row of d1 becomes a new grave holding only its hash. The
  // one of d2 comes from department q but matches the existing grave by table, source and hash, so
  // that grave keeps its stamp and its department and no second one appears.
  ASSERT_TRUE(ledger_open(dir).ok());
  EXPECT_TRUE(query("SELECT * FROM gone").empty());
  EXPECT_EQ(query("SELECT at, room, tbl, src, h FROM graves ORDER BY at"),
            (std::vector<std::string>{
                "2020-01-01T00:00:00+00:00|r|t|s|" + names::short_hash(d2),
                "2024-05-01T00:00:00+00:00|r|t|s|" + names::short_hash(d1)}));
}

TEST_F(LedgerTest, GravesAreRecordedOnceAndForgottenAfterNinetyDays) {
  auto db = ledger_open(dir);
  ASSERT_TRUE(db.ok());
  // A grave that exists keeps its older stamp.
  const std::string yesterday = write_stamp(std::time(nullptr) - 86400, 0, 0);
  exec("INSERT INTO graves VALUES('" + yesterday + "','r','t','s','" + names::short_hash("1") +
       "')");
  ASSERT_TRUE(ledger_record_removal(*db, "r", "t", "s", "1").ok());
  EXPECT_EQ(query("SELECT at FROM graves WHERE h='" + names::short_hash("1") + "'"),
            std::vector<std::string>{yesterday});

  // Around an exact cut-off: at it stays, a second before goes, unreadable stays.
  exec("DELETE FROM graves");
  exec("INSERT INTO graves VALUES"
       "('2025-01-01T00:00:00+00:00','r','t','a','h1'),"
       "('2025-01-01T02:59:59+03:00','r','t','b','h2'),"
       "('2024-12-31T23:59:59.999+00:00','r','t','c','h3'),"
       "('yesterday','r','t','d','h4'),"
       "('2000-01-01T00:00:00Z','other','t','e','h5'),"
       "('2000-01-01T00:00:00Z','r','u','f','h6')");
  // The grave of b reads 02:59:59 at +03:00, which is 23:59:59 UTC on the day before, so it goes,
  // as does c, one millisecond short of the cut-off. The graves e and f are far older but belong
  // to another department and another table, and stay.
  ASSERT_TRUE(forget_graves_before(*db, "r", "t", "2025-01-01T00:00:00+00:00").ok());
  EXPECT_EQ(query("SELECT src FROM graves ORDER BY src"),
            (std::vector<std::string>{"a", "d", "e", "f"}));

  // The real cut-off, by way of a removal of the same department's table.
  exec("DELETE FROM graves");
  int64_t now = std::time(nullptr);
  // One day on either side of the limit, so that the time the test takes to run cannot change the
  // outcome.
  exec("INSERT INTO graves VALUES('" + write_stamp(now - 91 * 86400, 0, 0) + "','r','t','old','h1'),('" +
       write_stamp(now - 89 * 86400, 0, 0) + "','r','t','young','h2')");
  ASSERT_TRUE(ledger_record_removal(*db, "r", "t", "new", "2").ok());
  EXPECT_EQ(query("SELECT src FROM graves ORDER BY src"),
            (std::vector<std::string>{"new", "young"}));
}

TEST_F(LedgerTest, UnburyingClearsTheGraveOfAnyDepartment) {
  auto db = ledger_open(dir);
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(ledger_record_removal(*db, "other", "t", "s", "[1]").ok());
  // Same table and source but other content, so the hash differs and the grave must survive. The
  // call takes no department, which is why the next one can clear a grave left by another.
  ledger_unbury(*db, "t", "s", "[2]");
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"1"});
  ledger_unbury(*db, "t", "s", "[1]");
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"0"});
}

// ---- reads and inserts ------------------------------------------------------

TEST_F(LedgerTest, ReadingWithoutALedgerCreatesNothing) {
  auto rows = ledger_read(dir, "", "", 0);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, Json::array());
  auto stats = ledger_stats(dir);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(json::compact(*stats), R"({"total":0,"tables":[]})");
  EXPECT_EQ(*ledger_read("", "", "", 0), Json::array());
  auto state = ledger_room_state(dir, "r");
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->empty());
  // Checks the folder as well as the file: none of the reads above may have created either.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LedgerTest, ReadLimitsAndFilters) {
  std::vector<Json> many;
  // One row more than the 5,000 a read may return. The values differ because equal content under
  // one source would be refused.
  for (int i = 0; i < 5001; ++i) many.push_back(i);
  ASSERT_TRUE(ledger_add_many(dir, "r", "big", "", many).ok());
  add("r", "t", "s", "1");
  add("q", "t", "s", "2");
  add("q", "u", "s", "3");
  struct {
    std::string table, room;
    uint64_t limit;
    size_t count;
  } cases[] = {
      {"", "", 0, 500}, {"", "", 20, 20}, {"", "", 100000, 5000},
      {"t", "", 0, 2},  {"", "q", 0, 2},  {"t", "q", 0, 1},
      {"T", "", 0, 0},  {" t", "", 0, 0},
  };
  // The table holds 5,004 rows, so 0 yields the default 500 and 100000 is cut to 5,000. Filters
  // match exactly: neither a capital T nor a leading space finds table t.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + "/" + c.room + "/" + std::to_string(c.limit));
    auto rows = ledger_read(dir, c.table, c.room, c.limit);
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(rows->size(), c.count);
  }
  // Newest first, so the three single additions come back as ids 5004, 5003 and 5002.
  auto rows = *ledger_read(dir, "", "", 3);
  // The stamp is taken from the answer itself, since it depends on the clock; all the other
  // members, and their order, are fixed.
  EXPECT_EQ(json::compact(rows[0]), R"({"id":5004,"at":")" + rows[0]["at"].get<std::string>() +
                                        R"(","room":"q","table":"u","src":"s","row":3})");
  EXPECT_EQ(rows[1]["id"], 5003);
  EXPECT_EQ(rows[2]["row"], 1);
}

TEST_F(LedgerTest, ARowThatDoesNotReadComesBackNull) {
  // Raw SQL is needed to store such texts. The second is refused only by the strict reader,
  // because it names a key twice. One unreadable row must not fail the whole read, so each comes
  // back as null in its place.
  exec("INSERT INTO entries(at, room, tbl, src, data) VALUES('x','r','t','s','{oops'),"
       "('y','r','t','s2','{\"a\":1,\"a\":2}')");
  auto rows = ledger_read(dir, "t", "r", 0);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(json::compact((*rows)[1]), R"({"id":1,"at":"x","room":"r","table":"t","src":"s","row":null})");
  EXPECT_TRUE((*rows)[0]["row"].is_null());
}

TEST_F(LedgerTest, StatsCountEveryDepartment) {
  for (int i = 0; i < 3; ++i) add("r", "a", "s", std::to_string(i));
  // Odd values go to r and even ones to q, two and three rows, yet the answer holds a single count
  // of 5 for the table.
  for (int i = 0; i < 5; ++i) add(i % 2 ? "r" : "q", "b", "s", std::to_string(i));
  auto stats = ledger_stats(dir);
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(json::compact(*stats), R"({"total":8,"tables":[["b",5],["a",3]]})");
}

TEST_F(LedgerTest, AddStoresTheDataTextAndClearsItsGrave) {
  EXPECT_EQ(ledger_add("", "r", "t", "", 1).error(), "no memory folder is chosen");
  EXPECT_EQ(ledger_add(dir, "   ", "t", "", 1).error(), "a row needs a department and a table");
  // U+3000 is the ideographic space, so blank covers Unicode white space and not just ASCII. The
  // refusal comes before the file is created.
  EXPECT_EQ(ledger_add(dir, "r", "\t\u3000", "", 1).error(),
            "a row needs a department and a table");
  EXPECT_FALSE(has_file(dir));

  // The department is tested for being blank but not trimmed: " x " is stored with its spaces and
  // must be spelled that way later.
  int64_t id = add(" x ", "t", "page:p", R"({"b":1,"a":[1.0,2]})");
  EXPECT_EQ(id, 1);
  EXPECT_EQ(query("SELECT room, data FROM entries"),
            std::vector<std::string>{" x |{\"a\":[1.0,2],\"b\":1}"});

  // The same row in any department is a duplicate, and its grave goes anyway.
  exec("INSERT INTO graves VALUES('2020-01-01T00:00:00Z','r','t','page:p','" +
       names::short_hash(R"({"a":[1.0,2],"b":1})") + "')");
  // The unique key is table, source and data text, without the department, so another department's
  // identical row is enough to refuse this one. The grave is cleared before the insert and that is
  // not undone when the insert fails, unlike in ledger_add_many.
  auto dup = ledger_add(dir, "elsewhere", "t", "page:p", parse(R"({"a":[1.0,2],"b":1})"));
  EXPECT_EQ(dup.error(),
            "cannot write the row: UNIQUE constraint failed: entries.tbl, entries.src, entries.data");
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"0"});

  // A removed row comes back when added again, without its grave.
  ASSERT_TRUE(*ledger_drop_row(dir, " x ", "t", id));
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"1"});
  // The id is 1 again because the table was empty and SQLite gives out the highest id plus one. An
  // id kept after its row is dropped can therefore come to name a different row.
  EXPECT_EQ(add("r", "t", "page:p", R"({"b":1,"a":[1.0,2]})"), 1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"0"});
}

TEST_F(LedgerTest, AddManyIsAllOrNothing) {
  // An empty list is answered with 0 before anything is opened, so no file appears.
  EXPECT_EQ(*ledger_add_many(dir, "r", "t", "s", {}), 0);
  EXPECT_FALSE(has_file(dir));

  exec("INSERT INTO graves VALUES('2020-01-01T00:00:00Z','r','t','s','" + names::short_hash("1") + "')");
  // The third row repeats the first. The rollback takes back the rows already inserted and also
  // the clearing of the grave for 1, which is why one grave is still there.
  auto bad = ledger_add_many(dir, "r", "t", "s", {1, 2, 1});
  EXPECT_EQ(bad.error(),
            "cannot write the row: UNIQUE constraint failed: entries.tbl, entries.src, entries.data");
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"), std::vector<std::string>{"0"});
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"1"});

  auto n = ledger_add_many(dir, "r", "t", "s", {1, parse(R"({"y":1,"x":2})"), "3"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 3);
  // The whole batch shares one stamp. In the data column the string "3" keeps its quotes, so it is
  // different content from the number 3.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT at), COUNT(*) FROM entries"),
            std::vector<std::string>{"1|3"});
  EXPECT_EQ(query("SELECT data FROM entries ORDER BY id"),
            (std::vector<std::string>{"1", R"({"x":2,"y":1})", R"("3")"}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM graves"), std::vector<std::string>{"0"});
}

// ---- edits, removals and put ------------------------------------------------

TEST_F(LedgerTest, Edits) {
  struct {
    const char* name;
    const char* stored;  // raw data text
    const char* edit;
    const char* after;
    bool grave;
  } cases[] = {
      {"null is set, not removed", R"({"done":true,"n":1})", R"({"done":null})",
       R"({"done":null,"n":1})", true},
      {"equal values change nothing", R"({"done":true,"n":1})", R"({"n":1})",
       R"({"done":true,"n":1})", false},
      {"unordered text is rewritten", R"({"b":1,"a":2})", R"({})", R"({"a":2,"b":1})", true},
      {"an array replaces", R"({"a":1})", R"([1,2])", R"([1,2])", true},
      {"a number replaces", R"({"a":1})", R"(5)", R"(5)", true},
      {"text replaces", R"({"a":1})", R"("x")", R"("x")", true},
      {"a stored text that does not parse is replaced", R"({oops)", R"({"a":1})", R"({"a":1})",
       true},
      {"a stored array is replaced", R"([1])", R"({"a":1})", R"({"a":1})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM entries; DELETE FROM graves;");
    auto db = ledger_open(dir);
    // Written by hand because ledger_add would store neither unsorted members nor text that does
    // not parse; binding keeps the text exactly as given.
    auto st = db->prepare("INSERT INTO entries(id, at, room, tbl, src, data) VALUES(7,'a','r','t','s',?1)");
    ASSERT_TRUE(st->bind(1, c.stored).ok());
    ASSERT_TRUE(st->run().ok());
    auto r = ledger_edit_row(dir, "r", "t", 7, parse(c.edit));
    ASSERT_TRUE(r.ok()) << r.error();
    // True means the row was found, not that it changed: setting n to 1 where it is already 1
    // answers true as well. An empty edit, on the other hand, still rewrites unsorted text and
    // counts as a change.
    EXPECT_TRUE(*r);
    EXPECT_EQ(query("SELECT id, at, room, tbl, src, data FROM entries"),
              std::vector<std::string>{std::string("7|a|r|t|s|") + c.after});
    // The grave carries the hash of the bytes that were stored, not of their sorted form, so the
    // case with b before a expects the hash of that very text. The row's own stamp stays
    // untouched.
    auto graves = query("SELECT room, tbl, src, h FROM graves");
    if (c.grave)
      EXPECT_EQ(graves, std::vector<std::string>{"r|t|s|" + names::short_hash(c.stored)});
    else
      EXPECT_TRUE(graves.empty());
  }
}

TEST_F(LedgerTest, EditsAndRemovalsFindOnlyTheirDepartmentsTable) {
  int64_t id = add("r", "t", "s", R"({"a":1})");
  EXPECT_EQ(ledger_edit_row("", "r", "t", id, 1).error(), "no memory folder is chosen");
  EXPECT_EQ(ledger_drop_row("", "r", "t", id).error(), "no memory folder is chosen");
  // An id is looked up together with its department and table. A mismatch is answered with false
  // rather than an error, and leaves no grave.
  EXPECT_FALSE(*ledger_edit_row(dir, "q", "t", id, 1));
  EXPECT_FALSE(*ledger_edit_row(dir, "r", "u", id, 1));
  EXPECT_FALSE(*ledger_drop_row(dir, "q", "t", id));
  EXPECT_FALSE(*ledger_drop_row(dir, "r", "t", 99));
  EXPECT_TRUE(query("SELECT * FROM graves").empty());
  EXPECT_EQ(query("SELECT data FROM entries"), std::vector<std::string>{R"({"a":1})"});

  EXPECT_TRUE(*ledger_drop_row(dir, "r", "t", id));
  EXPECT_TRUE(query("SELECT * FROM entries").empty());
  EXPECT_EQ(query("SELECT room, tbl, src, h FROM graves"),
            std::vector<std::string>{"r|t|s|" + names::short_hash(R"({"a":1})")});
}

TEST_F(LedgerTest, AFailedEditOrRemovalLeavesNoGrave) {
  int64_t id = add("r", "t", "s", R"({"a":1})");
  add("r", "t", "s", R"({"a":2})");
  // The edit would make the row a duplicate of the other one.
  auto r = ledger_edit_row(dir, "r", "t", id, parse(R"({"a":2})"));
  // The grave for the old text and the update share a transaction, so the refused update takes the
  // grave with it. A grave left behind would make sync remove a row that still exists.
  EXPECT_EQ(r.error(),
            "cannot edit the row: UNIQUE constraint failed: entries.tbl, entries.src, entries.data");
  EXPECT_TRUE(query("SELECT * FROM graves").empty());

  // The trigger makes the delete itself fail, which is the way to see whether the grave is rolled
  // back too.
  exec("CREATE TRIGGER no_delete BEFORE DELETE ON entries BEGIN SELECT RAISE(ABORT, 'held'); END");
  auto d = ledger_drop_row(dir, "r", "t", id);
  EXPECT_EQ(d.error(), "cannot remove the row: held");
  EXPECT_TRUE(query("SELECT * FROM graves").empty());
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"), std::vector<std::string>{"2"});
}

TEST_F(LedgerTest, PutKeepsRemovedContentOut) {
  // A fixed stamp that tells the rows of put from those of add, which carry the clock, in the
  // query further down.
  const std::string at = "2025-01-01T00:00:00.000Z";
  auto put = [&](std::vector<Row> rows, bool fresh) {
    auto n = ledger_put(dir, "r", at, rows, fresh);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : -1;
  };
  EXPECT_EQ(ledger_put("", "r", at, {}, false).error(), "no memory folder is chosen");
  // Unlike ledger_add_many, a put without rows still opens the ledger and so creates the file.
  EXPECT_EQ(put({}, false), 0);
  EXPECT_TRUE(has_file(dir));

  int64_t id = add("r", "t", "s", R"({"a":1})");
  ASSERT_TRUE(*ledger_drop_row(dir, "r", "t", id));
  // A put respects the grave and skips the row, where an add would clear the grave and store it.
  EXPECT_EQ(put({{"t", parse(R"({"a":1})"), "s"}}, false), 0);  // removed before
  // The first row makes its table and source known, so the second is skipped within the same call.
  EXPECT_EQ(put({{"t", 1, "f"}, {"t", 2, "f"}}, true), 1);       // fresh: first only
  EXPECT_EQ(put({{"t", 3, "g"}, {"t", 4, "g"}}, false), 2);
  // No row with this source is left, only the grave of the dropped one, and that is enough to
  // count as known.
  EXPECT_EQ(put({{"t", 5, "s"}}, true), 0);                      // src has a grave
  // Rows with a blank table or source are passed over without an error; " t " is not blank and is
  // stored with its spaces.
  EXPECT_EQ(put({{"   ", 6, "h"}, {"t", 6, " \n"}, {" t ", 6, "h"}}, false), 1);
  add("other", "t", "o", "7");
  // Put skips a duplicate quietly, where ledger_add reports the UNIQUE failure.
  EXPECT_EQ(put({{"t", 7, "o"}}, false), 0);  // identical to another department's row
  EXPECT_EQ(query("SELECT tbl, src, data FROM entries WHERE at='" + at + "' ORDER BY id"),
            (std::vector<std::string>{"t|f|1", "t|g|3", "t|g|4", " t |h|6"}));

  // The condition includes the quotes because the column holds JSON text.
  exec("CREATE TRIGGER boom BEFORE INSERT ON entries WHEN NEW.data = '\"boom\"' "
       "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // Rows 8 and 9 are inserted before the third fails, so the empty result below shows a rollback.
  // Row 8 can then go in again, which proves that no grave was left either.
  auto failed = ledger_put(dir, "r", "not a stamp", {{"t", 8, "i"}, {"t", 9, "i"}, {"t", "boom", "i"}}, false);
  EXPECT_EQ(failed.error(), "cannot write into the ledger: boom");
  EXPECT_TRUE(query("SELECT * FROM entries WHERE src='i'").empty());
  EXPECT_EQ(put({{"t", 8, "i"}}, false), 1);
  (void)ledger_put(dir, "r", "not a stamp", {{"t", 10, "j"}}, false);
  // The caller's stamp is stored as given, without being checked.
  EXPECT_EQ(query("SELECT at FROM entries WHERE src='j'"), std::vector<std::string>{"not a stamp"});
}

TEST(Rows, FromJson) {
  struct {
    const char* in;
    const char* out;  // table|row|src, or the error
  } cases[] = {
      {R"({"table":"t","row":{"a":1},"src":"s","extra":1})", R"(t|{"a":1}|s)"},
      {R"(["t",[1],"s"])", "t|[1]|s"},
      {R"({"table":"t","row":null,"src":""})", "t|null|"},
      {R"({"table":"t","src":"s"})", "missing field `row`"},
      {R"({"row":1,"src":"s"})", "missing field `table`"},
      {R"({"table":5,"row":1,"src":"s"})", "invalid type: integer `5`, expected a string"},
      {R"(["t",1])", "invalid length 2, expected struct Row with 3 elements"},
      {R"(["t",1,null])", "invalid type: null, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct Row"},
  };
  // Both forms go through the same codec. An object may carry extra members and a null row, but an
  // absent row is an error; the array form must have exactly three elements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = codec::from_json<Row>(parse(c.in));
    std::string got = r.ok() ? r->table + "|" + data_text(r->row) + "|" + r->src : r.error();
    EXPECT_EQ(got, c.out);
  }
}

TEST_F(LedgerTest, ManyWritersOnOneFile) {
  constexpr int kThreads = 8, kPuts = 200;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The slots are compared after the joins.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPuts; ++i) {
        // The source differs by thread and the content by i, so no two rows collide. A failed or
        // skipped insert can then come only from the writers competing for the file.
        Row row{"t", Json{{"thread", t}, {"i", i}}, "page:p" + std::to_string(t)};
        auto n = ledger_put(dir, "r" + std::to_string(t), ledger_stamp(), {row}, false);
        if (!n.ok() || *n != 1) {
          errors[t] = n.ok() ? "inserted " + std::to_string(*n) : n.error();
          return;
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  // 8 threads with 200 puts each must leave 1,600 rows.
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"),
            std::vector<std::string>{std::to_string(kThreads * kPuts)});
}

// ---- sync exchange ----------------------------------------------------------

TEST_F(LedgerTest, RoomState) {
  // The later row is inserted first and the graves are listed against the order of their sources,
  // so the expected texts can come only from sorting, not from insertion order.
  exec("INSERT INTO entries(at, room, tbl, src, data) VALUES"
       "('2025-01-02T00:00:00Z','r','b','s','{\"a\":1}'),"
       "('2025-01-01T00:00:00Z','r','b','s','2'),"
       "('2025-01-01T00:00:00Z','q','b','s','3');"
       "INSERT INTO graves VALUES"
       "('2025-01-03T00:00:00Z','r','a','z','h2'),"
       "('2025-01-03T00:00:00Z','r','a','y','h1'),"
       "('2025-01-03T00:00:00Z','q','c','y','h1')");
  auto state = ledger_room_state(dir, "r");
  ASSERT_TRUE(state.ok()) << state.error();
  // Table a has a grave but no row and is listed all the same. Table c belongs only to department
  // q and is left out.
  ASSERT_EQ(state->size(), 2u);
  EXPECT_EQ((*state)[0].first, "a");
  EXPECT_EQ((*state)[0].second,
            R"({"gone":[{"at":"2025-01-03T00:00:00Z","h":"h1","src":"y"},{"at":"2025-01-03T00:00:00Z","h":"h2","src":"z"}],"rows":[]})");
  EXPECT_EQ((*state)[1].first, "b");
  EXPECT_EQ((*state)[1].second,
            R"({"gone":[],"rows":[{"at":"2025-01-01T00:00:00Z","data":"2","id":2,"src":"s"},{"at":"2025-01-02T00:00:00Z","data":"{\"a\":1}","id":1,"src":"s"}]})");
  EXPECT_EQ(ledger_room_state(dir, "r")->at(1).second, (*state)[1].second);
}

// The first column that is not text fails the read, even when the columns
// after it read well.
TEST_F(LedgerTest, RoomStateNamesTheFirstColumnOfTheWrongType) {
  // X'00' is a blob literal, and SQLite keeps a blob as it is even in a text column. The index in
  // the error counts from 0, so 1 is the column after id.
  exec("INSERT INTO entries(at, room, tbl, src, data) VALUES(X'00','r','b','s','1')");
  EXPECT_EQ(ledger_room_state(dir, "r").error(), "Invalid column type Blob at index: 1, name: at");
}

TEST_F(LedgerTest, MergeRefusesWhatDoesNotParse) {
  EXPECT_EQ(*ledger_merge_remote(dir, "r", "t", "[]"), 0);
  // A bare number, malformed text, a repeated member name and a string are all refused as a whole.
  for (const char* text : {"5", "not json", R"({"rows":[],"rows":[]})", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ledger_merge_remote(dir, "r", "t", text).error(), "the rows do not parse");
  }
  EXPECT_EQ(ledger_merge_remote("", "r", "t", "[]").error(), "no memory folder is chosen");
  // Members of the wrong type are treated as empty lists instead of being refused.
  EXPECT_EQ(*ledger_merge_remote(dir, "r", "t", R"({"rows":5,"gone":{}})"), 0);
}

TEST_F(LedgerTest, MergeRules) {
  // Recent stamps, since stored graves older than 90 days are forgotten.
  const int64_t day = 86400, now = std::time(nullptr);
  const std::string before = write_stamp(now - 3 * day, 0, 0);
  const std::string row_at = write_stamp(now - 2 * day, 0, 0);
  const std::string after = write_stamp(now - day, 0, 0);
  // The same instant as after, written at +01:00, so that a comparison of the texts instead of the
  // instants could not pass unnoticed.
  const std::string after_offset = write_stamp(now - day, 0, 3600);
  const std::string data = R"({"a":1})";
  const std::string h = names::short_hash(data);
  // Without extra, such a grave names no content. The cases add either h, the hash itself, or
  // data, the text from which the hash is made.
  auto grave = [&](const std::string& at, const std::string& extra = "") {
    return R"({"gone":[{"at":")" + at + R"(","src":"s")" + extra + "}]}";
  };
  auto row = [&](const std::string& at) {
    return R"([{"at":")" + at + R"(","src":"s","data":"{\"a\":1}","id":99}])";
  };
  struct {
    const char* name;
    std::string local_row;    // at of a local row with the content, or empty
    std::string local_grave;  // at of a local grave of the content, or empty
    std::string incoming;
    int64_t count;
    std::vector<std::string> rows, graves;  // at of what is left
  } cases[] = {
      {"an equal grave deletes the row", row_at, "", grave(row_at, R"(,"h":")" + h + "\""), 1, {},
       {row_at}},
      {"an older grave is dropped", row_at, "", grave(before, R"(,"h":")" + h + "\""),
       0, {row_at}, {}},
      {"a newer grave by data", row_at, "", grave(after, R"(,"data":")" + std::string(R"({\"a\":1})") + "\""),
       1, {}, {after}},
      {"an unreadable grave stamp deletes", row_at, "", grave("soon", R"(,"h":")" + h + "\""), 1,
       {}, {"soon"}},
      {"a grave with neither h nor data text is skipped", row_at, "", grave(row_at, R"(,"data":5)"),
       0, {row_at}, {}},
      {"a grave of other content is stored, nothing deleted", row_at, "",
       grave(row_at, R"(,"h":"other")"), 0, {row_at}, {row_at}},
      {"an incoming row equal to its grave is kept out", "", row_at, row(row_at), 0, {}, {row_at}},
      {"an older incoming row is kept out", "", row_at, row(before), 0, {},
       {row_at}},
      {"an unreadable row stamp is kept out", "", row_at, row("later"), 0, {}, {row_at}},
      {"a newer row beats the grave", "", row_at, row(after_offset), 1,
       {after_offset}, {}},
      {"a row without a grave goes in", "", "", row("x"), 1, {"x"}, {}},
      {"an equal row is not counted", row_at, "", row("2030-01-01T00:00:00Z"), 0, {row_at}, {}},
  };
  // A row survives a grave only when its stamp is provably later. A tie or an unreadable stamp on
  // either side favours the grave, as the cases with equal stamps, "soon" and "later" show. When
  // the row wins, the grave is dropped. The count covers rows deleted and inserted, so storing or
  // dropping a grave adds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM entries; DELETE FROM graves;");
    if (!c.local_row.empty())
      exec("INSERT INTO entries(at, room, tbl, src, data) VALUES('" + c.local_row + "','r','t','s','" + data + "')");
    // Placed in another department on purpose: a grave keeps its content out of r as well.
    if (!c.local_grave.empty())
      exec("INSERT INTO graves VALUES('" + c.local_grave + "','elsewhere','t','s','" + h + "')");
    auto n = ledger_merge_remote(dir, "r", "t", c.incoming);
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, c.count);
    EXPECT_EQ(query("SELECT at FROM entries ORDER BY at"), c.rows);
    EXPECT_EQ(query("SELECT at FROM graves ORDER BY at"), c.graves);
  }
}

TEST_F(LedgerTest, MergeRoundTripGivesEqualStates) {
  // Rows are added in the order the state lists them, so the ids agree too.
  std::vector<Row> rows = {{"notes", parse(R"({"t":"a"})"), "page:x"},
                           {"notes", parse(R"({"t":"b"})"), "page:x"},
                           {"todo", parse(R"([1.0,"x"])"), "page:y#key123"},
                           {"notes", parse(R"({"t":"c"})"), "page:x"}};
  ASSERT_EQ(*ledger_put(dir, "r", "2025-01-01T00:00:00.000Z", rows, false), 4);
  ASSERT_TRUE(*ledger_drop_row(dir, "r", "notes", 4));
  auto a = ledger_room_state(dir, "r");
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->size(), 2u);

  std::string other = (root / "other").string();
  int64_t merged = 0;
  for (const auto& [table, text] : *a) merged += *ledger_merge_remote(other, "r", table, text);
  EXPECT_EQ(merged, 3);
  auto b = ledger_room_state(other, "r");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, *a);

  // Back again: nothing changes on either side.
  for (const auto& [table, text] : *b) EXPECT_EQ(*ledger_merge_remote(dir, "r", table, text), 0);
  EXPECT_EQ(*ledger_room_state(dir, "r"), *a);
}

TEST_F(LedgerTest, FindRow) {
  add("r", "t", "page:p#abcdef", "1");
  add("r", "t", "page:p", "2");
  struct {
    const char* write;
    const char* dir;  // "" = no ledger named
    const char* out;  // id, "none" or the error
  } cases[] = {
      {R"({"id":7})", "", "7"},
      {R"({"id":"w-1","num":2})", "", "2"},
      {R"({"id":0,"key":"abcdef"})", "d", "1"},
      {R"({"id":-3,"key":"abcdef"})", "d", "1"},
      {R"({"id":7.0,"key":"abcdef"})", "d", "1"},
      {R"({"id":18446744073709551615,"key":"abcdef"})", "d", "1"},
      {R"({"key":"abcdeg"})", "d", "none"},
      {R"({"key":"abcde"})", "d", "the row is not named"},
      {R"({"key":5})", "d", "the row is not named"},
      {R"({"key":"abcdef"})", "", "no memory folder is chosen"},
  };
  // A positive integer is answered without opening anything, so 7 comes back although no such row
  // exists. Text, zero, negatives, 7.0 and values beyond the signed 64-bit range do not count as
  // numbers, and the search moves on to num and then key. A well-formed key without a row gives
  // none; one that is too short or not text is an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    auto r = ledger_find_row(parse(c.write), *c.dir ? dir : "", "r", "t", "p");
    std::string got = !r.ok() ? r.error() : *r ? std::to_string(**r) : "none";
    EXPECT_EQ(got, c.out);
  }
  EXPECT_EQ(remote_row_source("p", "abcdef"), "page:p#abcdef");
}

TEST_F(LedgerTest, AddRowsSkipsKnownSources) {
  EXPECT_EQ(ledger_add_rows(dir, " ", "t", {}).error(), "a row needs a department and a table");
  add("r", "t", "page:p#aaaaaa", "1");
  exec("INSERT INTO graves VALUES('2020-01-01T00:00:00Z','r','t','page:p#bbbbbb','" +
       names::short_hash(R"({"b":2,"c":1})") + "')");
  // The first item is skipped by its source alone, although its content differs from the stored 1.
  // The second is inserted in spite of its grave, which is cleared; ledger_put would have kept it
  // out.
  auto n = ledger_add_rows(dir, "r", "t",
                           {{"page:p#aaaaaa", parse(R"({"x":1})")},
                            {"page:p#bbbbbb", parse(R"({"c":1,"b":2})")}});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(query("SELECT src, data FROM entries ORDER BY id"),
            (std::vector<std::string>{"page:p#aaaaaa|1", R"(page:p#bbbbbb|{"b":2,"c":1})"}));
  EXPECT_TRUE(query("SELECT * FROM graves").empty());
  // Another department already has the identical row: the whole call fails.
  auto dup = ledger_add_rows(dir, "q", "t", {{"page:p#bbbbbb", parse(R"({"b":2,"c":1})")}});
  EXPECT_EQ(dup.error(),
            "cannot write the row: UNIQUE constraint failed: entries.tbl, entries.src, entries.data");
}

// ---- table carry ------------------------------------------------------------

TEST_F(LedgerTest, CarryTable) {
  std::string target = (root / "target").string();
  // A source without a ledger gives 0, not nullopt, which is kept for a target that already has
  // rows.
  EXPECT_EQ(*ledger_carry_table(dir, "r", "t", target, "q"), 0);
  EXPECT_EQ(*ledger_carry_table("", "r", "t", target, "q"), 0);
  EXPECT_FALSE(has_file(dir));

  // Added out of numeric order so that the query on the target can show that the copy follows the
  // source's ids: 3, then 2.
  add("r", "t", "s", "3");
  add("r", "t", "s", "1");
  add("r", "t", "s", "2");
  add("r", "u", "s", "9");
  EXPECT_EQ(*ledger_carry_table(dir, "r", "none", target, "q"), 0);
  // With no rows to copy, the target ledger is not even created.
  EXPECT_FALSE(has_file(target));

  // Same table, src and data text anywhere in the target keeps a row out.
  ASSERT_TRUE(ledger_add(target, "elsewhere", "t", "s", 1).ok());
  // Three rows less the one that exists under another department makes 2. That other row does not
  // stop the carry, because only rows of the target department count as already there.
  auto n = ledger_carry_table(dir, "r", "t", target, "q");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, std::optional<int64_t>(2));
  // The source path is kept before dir moves to the target, which query reads from here on.
  std::string source = dir;
  dir = target;
  EXPECT_EQ(query("SELECT room, data FROM entries WHERE room='q' ORDER BY id"),
            (std::vector<std::string>{"q|3", "q|2"}));
  // The target has rows now: nothing more is copied.
  EXPECT_EQ(*ledger_carry_table(source, "r", "t", target, "q"), std::nullopt);
  EXPECT_EQ(query("SELECT COUNT(*) FROM entries"), std::vector<std::string>{"3"});
  // Within one ledger every row exists already.
  EXPECT_EQ(*ledger_carry_table(source, "r", "t", source, "z"), 0);
}

// ---- commands ---------------------------------------------------------------

TEST_F(LedgerTest, CommandsThroughTheDispatcher) {
  dispatch::Table table;
  register_commands(table);
  fixture::Commands commands(std::move(table));
  auto args = [&](const std::string& rest) {
    // Puts the ledger folder into the arguments, with a comma only when more members follow.
    return Json::parse(R"({"dir":")" + dir + "\"" + (rest.empty() ? "" : ",") + rest + "}");
  };
  struct {
    const char* name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"ledger_add", R"("room":"r","table":"t","src":"page:p","row":{"b":1,"a":[1.0,2]})", "ok:1"},
      {"ledger_add", R"("room":"r","table":"t","src":"page:p")",
       "error:invalid args `row` for command `ledger_add`: command ledger_add missing required key row"},
      {"ledger_add_many", R"("room":"r","table":"t","src":"s","rows":{})",
       "error:invalid args `rows` for command `ledger_add_many`: invalid type: map, expected a sequence"},
      {"ledger_add_many", R"("room":"r","table":"t","src":"s","rows":[2,[3]])", "ok:2"},
      {"ledger_stats", "", R"(ok:{"total":3,"tables":[["t",3]]})"},
      {"ledger_read", R"("table":"t","room":"r","limit":1.5)",
       "error:invalid args `limit` for command `ledger_read`: invalid type: floating point `1.5`, expected u64"},
      {"ledger_edit", R"("room":"r","table":"t","id":1.5,"row":{})",
       "error:invalid args `id` for command `ledger_edit`: invalid type: floating point `1.5`, expected i64"},
      {"ledger_edit", R"("room":"r","table":"t","id":1,"row":{"c":null})", "ok:true"},
      {"ledger_edit", R"("room":"r","table":"t","id":99,"row":{})", "ok:false"},
      {"ledger_drop", R"("room":"r","table":"t","id":2)", "ok:true"},
      {"ledger_put", R"("room":"r","at":"x","rows":[{"table":"t","row":1}])",
       "error:invalid args `rows` for command `ledger_put`: missing field `src`"},
      {"ledger_put", R"("room":"r","at":"x","rows":[["t",2,"s"],{"table":"u","row":5,"src":"s"}],"freshSrc":null)",
       "ok:1"},
      {"ledger_put", R"("room":"r","at":"x","rows":[["t",6,"s"]],"freshSrc":true)", "ok:0"},
  };
  // The cases share one ledger and depend on their order. The add gives id 1 and the batch ids 2
  // and 3, hence the total of 3. Dropping id 2 buries the content 2, so the later put of it is
  // skipped and only the row for u goes in. The last put fails the fresh test, as t already knows
  // the source s.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(commands.call(c.name, args(c.args)), c.answer);
  }
  // Searched for a fragment, because the full answer contains clock stamps. It also shows that a
  // member set to null is kept.
  std::string read = commands.call("ledger_read", args(R"("table":"t","room":"r","limit":0)"));
  EXPECT_NE(read.find(R"("row":{"a":[1.0,2],"b":1,"c":null})"), std::string::npos) << read;
  EXPECT_EQ(commands.call("ledger_read", Json{{"dir", ""}, {"table", ""}, {"room", ""}, {"limit", 0}}),
            "ok:[]");
}

// The command channel as tarn-invoke runs it, and the file as the sqlite3
// tool reads it.
struct Ran {
  // The exit code, or -1 when the program could not be run to its end; out then holds the error
  // message instead of its output.
  int code;
  std::string out;
};
Ran run(std::vector<std::string> argv) {
  process::Spec spec;
  spec.argv = std::move(argv);
  // Ends a program that hangs after 20 seconds, so the test fails instead of blocking the run.
  auto r = process::run(std::move(spec), {.limit = std::chrono::seconds(20)});
  if (!r.ok()) return {-1, r.error()};
  return {r->exit.code, r->out};
}

TEST_F(LedgerTest, InvokedAndReadBackWithTheSqliteTool) {
  const std::string db = dir + "/ledger.db";
  auto added = run({TARN_INVOKE_PATH, "ledger_add",
                    R"({"dir":")" + dir + R"(","room":"r","table":"t","src":"page:p","row":{"b":1,"a":[1.0,2]}})"});
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, "{\"ok\":1}\n");
  // Needs the sqlite3 command-line tool on the machine. It reads the file from a process of its
  // own, so the row must have been committed.
  EXPECT_EQ(run({"sqlite3", db, "SELECT data FROM entries"}).out, "{\"a\":[1.0,2],\"b\":1}\n");

  auto schema = run({"sqlite3", db, ".schema"});
  EXPECT_EQ(schema.code, 0);
  // Compared byte for byte, so a change to the schema statements, even in their spacing, has to be
  // made in the expected file too.
  EXPECT_EQ(schema.out, *disk::read_file(TARN_LEDGER_SCHEMA));
  EXPECT_EQ(run({"sqlite3", db, "PRAGMA journal_mode"}).out, "wal\n");

  auto bad = run({TARN_INVOKE_PATH, "ledger_put",
                  R"({"dir":")" + dir + R"(","room":"r","at":"x","rows":[["t",1]]})"});
  // Refused arguments give exit code 1 and one line of JSON on the same output as a normal answer,
  // so a caller can tell the two apart by either.
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out,
            "{\"error\":\"invalid args `rows` for command `ledger_put`: invalid length 2, expected "
            "struct Row with 3 elements\"}\n");
}

}  // namespace
}  // namespace tarn::ledger
