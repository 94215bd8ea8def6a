/*
 * Keeps JSON rows in a SQLite file, one per folder, and remembers removed content so that ledgers
 * can be merged. A row becomes text through data_text, and its table, src and that text together
 * are its identity; a removal leaves a grave holding the hash of the text. Operations that take a
 * folder open their own connection through ledger_open, which sets up the schema before anything
 * reads it. When ledgers merge, the later of a row and its grave stays, judged by time stamps, and
 * a tie goes to the grave. register_commands offers part of these operations by name.
 */
#include "ledger/ledger.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "app/disk.h"
#include "app/names.h"
#include "app/paths.h"
#include "records/arg.h"
#include "records/forms.h"

namespace tarn::ledger {

namespace fs = std::filesystem;

// ============================================================================
// Data text
// ============================================================================

namespace {

// Appends s as a quoted JSON string. Only quotes, backslashes and control characters are escaped;
// other UTF-8 bytes are copied as they are, so one string has one spelling and equal rows give
// equal texts.
void write_string(std::string& out, std::string_view s) {
  if (!json::is_utf8(s)) {
    // Cannot come from a parsed value; replaced rather than stored broken.
    out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass the
    // test for control characters below.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Shortest round-trip digits laid out as stored texts have always had them:
// plain decimals while the point falls within 16 digits of the front and
// less than 5 zeros behind it, else one digit, an optional fraction and a
// bare exponent; whole values keep ".0" so they read back as doubles.
void write_double(std::string& out, double d) {
  // JSON has no spelling for infinity or NaN, so both are written as null and read back as null,
  // not as numbers.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Zero has no leading digit to place the point by, so it is handled apart, and the sign of a
  // negative zero is kept.
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // scientific form puts the digits and the exponent in known places: 1500 arrives as 1.5e+03.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  // from_chars accepts a minus sign but no plus sign, so the plus has to go or exp would stay 0.
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);

  const int length = static_cast<int>(digits.size());
  const int kk = exp + 1;  // 10^(kk-1) <= |d| < 10^kk
  // kk is where the point falls, counted from the first digit, and k is how many zeros are missing
  // before it. For 1500 the digits are 15, exp is 3, kk is 4 and k is 2.
  const int k = kk - length;
  // Whole values: 15 with k = 2 becomes 1500.0. The limit shows at 1e15, where kk is 16 and all
  // digits are written out, while 1e16 has kk = 17 and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has the digits 125 and kk = 2, so two digits go
    // before the point and the rest after it.
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values get -kk zeros after the point: 0.00012 has the digits 12 and kk = -3, which
    // gives three zeros. 0.00001 still fits with kk = -4; one more zero makes it 1e-6.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Integers and doubles keep their own spellings, so 1 and 1.0 give different texts and therefore
// count as different row contents.
void write_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case Json::value_t::number_float: write_double(out, v.get<double>()); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    default: out += "null"; break;  // binary and discarded values never come from JSON text
  }
}

}  // namespace

// Gives the one text for a value: no spaces, and object members sorted by key, so that
// {"b":[1,2],"a":null} becomes {"a":null,"b":[1,2]}. This text is what the UNIQUE constraints
// compare and what graves hash, so a change in its form would make stored rows and graves stop
// matching new ones.
std::string data_text(const Json& value) {
  // Iterative, so that a deeply nested row cannot exhaust the thread's stack.
  struct Frame {
    const Json* array = nullptr;  // set for an array
    // Points into the value being written, which therefore must not change until data_text
    // returns.
    std::vector<std::pair<const std::string*, const Json*>> members;  // for an object
    // Index of the next child to write; when it equals the number of children the container is
    // closed.
    size_t next = 0;
  };
  std::string out;
  std::vector<Frame> stack;
  // Starts a value: a container writes its opening bracket and gets a frame whose children the
  // loop below writes, while a scalar is written at once.
  auto open = [&](const Json& v) {
    if (v.is_object()) {
      out += '{';
      Frame f;
      f.members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) f.members.emplace_back(&it.key(), &it.value());
      // std::string's order is unsigned byte order.
      std::sort(f.members.begin(), f.members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      stack.push_back(std::move(f));
    } else if (v.is_array()) {
      out += '[';
      Frame f;
      f.array = &v;
      stack.push_back(std::move(f));
    } else {
      write_scalar(out, v);
    }
  };
  open(value);
  while (!stack.empty()) {
    Frame& f = stack.back();
    size_t n = f.array ? f.array->size() : f.members.size();
    if (f.next == n) {
      out += f.array ? ']' : '}';
      stack.pop_back();
      continue;
    }
    // The comma goes before each child but the first, so an empty container closes with nothing
    // between its brackets.
    if (f.next > 0) out += ',';
    const Json* item;
    if (f.array) {
      item = &(*f.array)[f.next];
    } else {
      write_string(out, *f.members[f.next].first);
      out += ':';
      item = f.members[f.next].second;
    }
    // Must come before open, which may push a frame and move the vector's storage, leaving f
    // dangling.
    ++f.next;
    open(*item);  // may grow the stack: f is not used after this
  }
  return out;
}

namespace {

// Builds a value from the parser's events, refusing a key named twice in one
// object. Open containers stay put while their children are added, so the
// pointers on the stack stay valid.
class StrictBuilder {
 public:
  // The finished value, or an unfinished one when parsing stopped early; read_json takes it only
  // after success.
  Json root;

  // Handlers answer true to let the parser go on and false to stop it, which makes the whole text
  // count as unreadable.
  bool null() { return place(nullptr); }
  bool boolean(bool b) { return place(b); }
  bool number_integer(Json::number_integer_t n) { return place(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return place(n); }
  bool number_float(Json::number_float_t n, const std::string&) { return place(n); }
  bool string(std::string& s) { return place(std::move(s)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    // The empty object is put in its place first and filled there, so the stack holds a pointer to
    // its final position and nothing is copied when it closes.
    Json* p = slot_for(Json::object());
    stack_.push_back(p);
    // One entry per open container, arrays included, so that keys_.back() belongs to
    // stack_.back().
    keys_.emplace_back();
    return true;
  }
  // Refuses a key the innermost object has already. Otherwise the member is created at once and
  // slot_ remembers it for the value event that follows.
  bool key(std::string& k) {
    Json& obj = *stack_.back();
    // Small objects are searched in place; large ones get a set of their keys.
    auto& seen = keys_.back();
    if (obj.size() < 16) {
      if (obj.contains(k)) return false;
    } else {
      if (!seen) {
        // Built when the 17th key arrives, from the 16 keys already held; from then on the insert
        // both checks and records each key.
        seen = std::make_unique<std::unordered_set<std::string>>();
        for (auto it = obj.begin(); it != obj.end(); ++it) seen->insert(it.key());
      }
      if (!seen->insert(k).second) return false;
    }
    // operator[] adds the member as null. A nested object may later overwrite slot_ with its own
    // members, which does no harm because the outer slot was used when the nested object started.
    slot_ = &obj[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(slot_for(Json::array()));
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // Stops at the first syntax error, and sax_parse then answers false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool place(Json v) {
    slot_for(std::move(v));
    return true;
  }
  // Puts v where the next value belongs and returns its address there: the root when nothing is
  // open, the end of an open array, or the member the last key created. The address matters to the
  // start handlers, which push it on the stack.
  Json* slot_for(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      // The address holds while this child is open, since the array grows again only after the
      // child has closed.
      return &top->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  std::vector<Json*> stack_;  // open containers, innermost last
  std::vector<std::unique_ptr<std::unordered_set<std::string>>> keys_;  // one per open container
  Json* slot_ = nullptr;  // where the value after a key goes
};

}  // namespace

// Parses one complete JSON text, or answers nothing. Besides broken syntax, an object that names a
// key twice is refused, so {"a":1,"a":2} gives no value where a plain parse would keep one of the
// two.
std::optional<Json> read_json(std::string_view text) {
  StrictBuilder b;
  bool ok = false;
  try {
    // The last argument makes the parser refuse text that goes on after the first value.
    ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;  // the parser throws for some refusals from the builder
  }
  if (!ok) return std::nullopt;
  return std::move(b.root);
}

// ============================================================================
// Time stamps
// ============================================================================

namespace {

// Division that rounds down, where C++ rounds towards zero. The second before the epoch needs it:
// -1 / 86400 is 0, but its day is -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, which
// puts the leap day at the end of a year and lets one formula give the day of the year for each
// month.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before. For 1970-01-01, y becomes
  // 1969, which is year 369 of era 4.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year, from 0. January counts as month 10, so 1 January is (153 * 10
  // + 2) / 5 + 1 - 1 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days, and 719468 moves the zero to the epoch: 4 * 146097 +
  // 135080 - 719468 is 0 for 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, through the same eras and March-based years.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // The shift for negative z makes the division round down, so that doe stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Day 0 gives doe = 135080, and (135080 - 92 + 3
  // - 0) / 365 is 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February belong to the next calendar year.
  y += m <= 2;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, since it indexes the table without a check; read_stamp tests the month
// first.
unsigned days_in_month(int64_t y, unsigned m) {
  static const unsigned n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : n[m - 1];
}

// Uses the offset local time has at that instant, not the present one, so a moment on the other
// side of a daylight saving change gets the offset of its own day.
std::string local_stamp(int64_t secs, uint32_t nanos) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  return write_stamp(secs, nanos, static_cast<int>(tm.tm_gmtoff));
}

// An instant: seconds since the epoch in UTC and nanoseconds, which pass 10^9
// within a leap second so that it sorts after the second before it.
struct Instant {
  int64_t secs;
  int64_t nanos;
  // Compares secs first and nanos second, in the order the members are declared.
  auto operator<=>(const Instant&) const = default;
};

// Reads a date and time with an offset, such as 2024-05-01T12:00:00.5+02:00, into an Instant. The
// whole text must fit the form and name a real date; anything else gives nothing.
std::optional<Instant> read_stamp(std::string_view s) {
  size_t i = 0;
  // Reads exactly n digits and moves on only if all of them are there.
  auto digits = [&](size_t n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  // Consumes c if it is next and otherwise leaves the position alone, so alternatives can be tried
  // one after another.
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day))
    return std::nullopt;
  if (!(lit('T') || lit('t') || lit(' '))) return std::nullopt;
  if (!digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second))
    return std::nullopt;
  int64_t nanos = 0;
  if (lit('.')) {
    size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The first nine digits count and later ones are read but dropped. A single 5 adds 5 *
      // 100000000, which is half a second.
      if (scale > 0) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
      }
      ++i;
    }
    // A point must be followed by at least one digit.
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (lit('Z') || lit('z')) {
    offset = 0;
  } else {
    int sign;
    if (lit('+')) sign = 1;
    else if (lit('-')) sign = -1;
    else return std::nullopt;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  }
  if (i != s.size()) return std::nullopt;
  // The tests run from left to right, so days_in_month is only called with a month from 1 to 12.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // 23:59:60.5 becomes second 59 with 1500000000 nanoseconds, which sorts after 23:59:59.9 and
  // before the next midnight.
  if (second == 60) {
    second = 59;
    nanos += 1000000000;
  }
  // The offset is taken away to reach UTC: 12:00 at +02:00 is 10:00 UTC.
  int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                     86400 +
                 hour * 3600 + minute * 60 + second - offset;
  return Instant{secs, nanos};
}

}  // namespace

// Writes an instant as the local date and time at the given offset, followed by the offset. The
// result can be read back by read_stamp while the year has four digits.
std::string write_stamp(int64_t unix_seconds, uint32_t nanos, int offset_seconds) {
  int64_t local = unix_seconds + offset_seconds;
  // Rounding down keeps the second of the day within 0 to 86399 before 1970 too: -1 at offset 0 is
  // day -1, second 86399, which is 1969-12-31T23:59:59+00:00.
  int64_t days = floor_div(local, 86400);
  int64_t sod = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m,
                d, static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                static_cast<int>(sod % 60));
  std::string out = buf;
  if (nanos != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 120000000 gives .120 and 123456700
    // gives .123456700. A zero fraction is left out entirely.
    if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", nanos / 1000000);
    else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", nanos / 1000);
    else std::snprintf(buf, sizeof buf, ".%09u", nanos);
    out += buf;
  }
  // The sign is written on its own and the parts come from the absolute value: -5400 becomes
  // -01:30.
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', off / 3600,
                off / 60 % 60);
  out += buf;
  return out;
}

namespace {
// The present moment less `back` seconds, in local time.
std::string stamp_before_now(int64_t back) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The stamps of other devices are read to 100 ns; ours match them.
  return local_stamp(ts.tv_sec - back, static_cast<uint32_t>(ts.tv_nsec / 100 * 100));
}
}  // namespace

std::string ledger_stamp() { return stamp_before_now(0); }

// Compares instants and not texts, so different offsets are handled. It is false for equal stamps
// and when either cannot be read; a false answer therefore does not mean that the second is newer.
bool stamp_is_newer(std::string_view first, std::string_view second) {
  auto a = read_stamp(first);
  auto b = read_stamp(second);
  return a && b && *a > *b;
}

// ============================================================================
// Names
// ============================================================================

bool is_row_key(std::string_view text, size_t min_len) {
  // Allows at most 60 characters, all ASCII letters, digits, hyphens or underscores. An empty text
  // passes only when min_len is 0.
  if (text.size() < min_len || text.size() > 60) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

fs::path db_path(const std::string& dir) { return fs::path(dir) / "ledger.db"; }

// Lets the reading operations answer for a missing ledger without calling ledger_open, which would
// create the folder and the file.
bool has_ledger(const std::string& dir) { return !dir.empty() && paths::path_exists(db_path(dir)); }

Error prefixed(const char* what, const std::string& message) {
  return fail(std::string(what) + message);
}

}  // namespace

// ============================================================================
// The store
// ============================================================================

namespace {

// Run at each open, so each statement must do no harm when its table or index is there already.
// The UNIQUE constraints leave out the room: the same content under one table and src can exist
// only once in the file, whichever room holds it. graves stores the hash h in place of the data
// text.
constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS entries (
  id   INTEGER PRIMARY KEY,
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(tbl, src, data)
);
CREATE INDEX IF NOT EXISTS entries_tbl ON entries(tbl);
CREATE INDEX IF NOT EXISTS entries_room ON entries(room);
CREATE INDEX IF NOT EXISTS entries_src ON entries(src);
CREATE TABLE IF NOT EXISTS gone (
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  data TEXT NOT NULL,
  UNIQUE(tbl, src, data)
);
CREATE TABLE IF NOT EXISTS graves (
  at   TEXT NOT NULL,
  room TEXT NOT NULL,
  tbl  TEXT NOT NULL,
  src  TEXT NOT NULL,
  h    TEXT NOT NULL,
  UNIQUE(tbl, src, h)
);)";

// Content that is buried already keeps its first grave, with that grave's stamp and room.
constexpr const char* kInsertGrave =
    "INSERT OR IGNORE INTO graves(at, room, tbl, src, h) VALUES(?1, ?2, ?3, ?4, ?5)";
// Matches by the same three columns that make a grave unique, so it lifts the grave whichever room
// recorded it.
constexpr const char* kUnbury = "DELETE FROM graves WHERE tbl=?1 AND src=?2 AND h=?3";
// Content the table has already breaks the UNIQUE constraint here and makes the statement fail,
// unlike kInsertNew, which passes over it.
constexpr const char* kInsertRow =
    "INSERT INTO entries (at, room, tbl, src, data) VALUES (?1, ?2, ?3, ?4, ?5)";
// Skips content the table has already (its table, src and data text).
constexpr const char* kInsertNew =
    "INSERT OR IGNORE INTO entries (at, room, tbl, src, data) VALUES (?1,?2,?3,?4,?5)";
// The id alone would find the row; room and table must match too, so that a number from another
// table finds nothing.
constexpr const char* kReadRow = "SELECT src, data FROM entries WHERE id = ?1 AND room = ?2 AND tbl = ?3";


// Binds the first value and calls itself for the rest with the next index. Integers are widened to
// int64_t and everything else must convert to string_view: the values id, room, table go to ?1 as
// a number and to ?2 and ?3 as text.
template <class T, class... Rest>
Status bind_from(sql::Stmt& st, int index, const T& v, const Rest&... rest) {
  if constexpr (std::is_integral_v<T>) {
    TARN_CHECK(st.bind(index, static_cast<int64_t>(v)));
  } else {
    TARN_CHECK(st.bind(index, std::string_view(v)));
  }
  if constexpr (sizeof...(rest) > 0) return bind_from(st, index + 1, rest...);
  return {};
}
// Binds the values to ?1, ?2, … in order.
template <class... Vs>
Status bind_all(sql::Stmt& st, const Vs&... vs) {
  return bind_from(st, 1, vs...);
}

// Runs a prepared statement that answers no rows again with new values.
template <class... Vs>
Status rerun(sql::Stmt& st, const Vs&... vs) {
  // SQLite takes no new bindings on a statement that has been stepped until it is reset.
  st.reset();
  TARN_CHECK(bind_all(st, vs...));
  return st.run();
}

// Prepares, binds and runs a statement that answers no rows.
template <class... Vs>
Status run(sql::Db& db, const char* text, const Vs&... vs) {
  TARN_TRY(auto st, db.prepare(text));
  return rerun(st, vs...);
}

// Legacy removal records become graves. Looked at without a transaction,
// since on an up-to-date file there are none; read again under the write
// lock so that two opens at once move each record once.
Status move_legacy_removals(sql::Db& db) {
  {
    TARN_TRY(auto probe, db.prepare("SELECT 1 FROM gone LIMIT 1"));
    // One row is enough to know that there is work. The block ends the probe before the
    // transaction starts.
    TARN_TRY(bool any, probe.step());
    if (!any) return {};
  }
  TARN_TRY(auto tx, sql::Transaction::begin(db));
  struct Gone {
    std::string at, room, tbl, src, data;
  };
  // The records are read in full first, so no read of the table is still open when it is emptied.
  std::vector<Gone> gone;
  {
    TARN_TRY(auto st, db.prepare("SELECT at, room, tbl, src, data FROM gone"));
    TARN_TRY(gone, sql::all_rows<Gone>(
                       st, [](Gone& g) { return std::tie(g.at, g.room, g.tbl, g.src, g.data); }));
  }
  {
    auto st = db.prepare(kInsertGrave);
    if (!st) return prefixed("cannot move a removal record: ", st.error());
    for (const auto& g : gone) {
      // Only the hash of the removed text is carried over; the stamp, room, table and src stay as
      // they were.
      if (Status s = rerun(*st, g.at, g.room, g.tbl, g.src, names::short_hash(g.data)); !s)
        return prefixed("cannot move a removal record: ", s.error());
    }
  }
  TARN_CHECK(db.exec("DELETE FROM gone"));
  return tx.commit();
}

// ledger_unbury with its statement prepared once, for batches.
class Unburier {
 public:
  explicit Unburier(sql::Db& db) {
    auto st = db.prepare(kUnbury);
    if (st) st_.emplace(std::move(st).value());
  }
  void operator()(std::string_view table, std::string_view src, std::string_view data) {
    // When the statement could not be prepared, calls do nothing and the batch goes on. Lifting
    // graves reports no failure, here or in ledger_unbury.
    if (!st_) return;
    (void)rerun(*st_, table, src, names::short_hash(data));
  }

 private:
  std::optional<sql::Stmt> st_;
};

}  // namespace

// Opens the ledger in dir and creates the folder, the file and the tables if needed. Callers get a
// connection of their own with the legacy records already moved.
Result<sql::Db> ledger_open(const std::string& dir) {
  if (dir.empty()) return fail("no memory folder is chosen");
  if (Status s = disk::make_dirs(dir); !s) return prefixed("cannot create the memory folder: ", s.error());
  auto opened = sql::Db::open(db_path(dir).string());
  if (!opened) return prefixed("cannot open ledger.db: ", opened.error());
  sql::Db db = std::move(opened).value();
  // Set before any statement runs, so that the journal mode, the schema and the legacy move wait
  // for another connection's lock as well.
  db.busy_timeout(5000);
  // The file keeps its journal mode when this fails; readers then wait on writers.
  (void)db.exec("PRAGMA journal_mode='WAL'");
  if (Status s = db.exec(kSchema); !s) return prefixed("cannot create the table: ", s.error());
  // Must follow the schema, because it reads gone and writes graves.
  TARN_CHECK(move_legacy_removals(db));
  return db;
}

// Buries one content under the present time and takes the chance to clear old graves of the same
// room and table. It begins no transaction; ledger_edit_row and ledger_drop_row call it inside
// theirs, so the grave is committed together with their change.
Status ledger_record_removal(sql::Db& db, std::string_view room, std::string_view table,
                             std::string_view src, std::string_view data) {
  std::string at = ledger_stamp();
  if (Status s = run(db, kInsertGrave, at, room, table, src, names::short_hash(data)); !s)
    return prefixed("cannot record the removal: ", s.error());
  return ledger_forget_old_graves(db, room, table);
}

Status ledger_forget_old_graves(sql::Db& db, std::string_view room, std::string_view table) {
  // 90 days of 86400 seconds.
  constexpr int64_t kNinetyDays = 7776000;
  return forget_graves_before(db, room, table, stamp_before_now(kNinetyDays));
}

// Deletes the graves of one room and table that are older than cutoff. One stamped exactly at the
// cutoff stays, and so does one whose stamp cannot be read.
Status forget_graves_before(sql::Db& db, std::string_view room, std::string_view table,
                            std::string_view cutoff) {
  std::vector<int64_t> old;
  {
    // The stamps are compared in code because they carry offsets and do not sort as text:
    // 2024-01-01T00:30:00+02:00 is earlier than 2023-12-31T23:00:00+00:00.
    TARN_TRY(auto st, db.prepare("SELECT rowid, at FROM graves WHERE room=?1 AND tbl=?2"));
    TARN_CHECK(bind_all(st, room, table));
    for (;;) {
      TARN_TRY(bool row, st.step());
      if (!row) break;
      auto id = st.integer(0);
      auto at = st.text(1);
      if (id && at && stamp_is_newer(cutoff, *at)) old.push_back(*id);
    }
  }
  if (old.empty()) return {};
  // Deletion starts only after the reading statement is gone, so the scan does not walk a table
  // that is changing.
  auto del = db.prepare("DELETE FROM graves WHERE rowid=?1");
  if (!del) return prefixed("cannot forget an old removal record: ", del.error());
  for (int64_t id : old) {
    if (Status s = rerun(*del, id); !s)
      return prefixed("cannot forget an old removal record: ", s.error());
  }
  return {};
}

// Lifts the grave of this content, if there is one. The outcome is dropped, so callers go on even
// when it fails.
void ledger_unbury(sql::Db& db, std::string_view table, std::string_view src,
                   std::string_view data) {
  (void)run(db, kUnbury, table, src, names::short_hash(data));
}

// ============================================================================
// Reads and inserts
// ============================================================================

Result<Json> ledger_read(const std::string& dir, const std::string& table,
                         const std::string& room, uint64_t limit) {
  // A folder without a ledger reads as an empty one.
  if (!has_ledger(dir)) return Json::array();
  TARN_TRY(auto db, ledger_open(dir));
  // 0 asks for the default of 500, and larger requests are cut to 5000.
  const int64_t lim = limit == 0 ? 500 : static_cast<int64_t>(std::min<uint64_t>(limit, 5000));
  // One fixed text per combination of filters; the values are bound.
  static const char* const texts[2][2] = {
      {"SELECT id, at, room, tbl, src, data FROM entries WHERE 1=1 ORDER BY id DESC LIMIT :lim",
       "SELECT id, at, room, tbl, src, data FROM entries WHERE 1=1 AND room = :room ORDER BY id "
       "DESC LIMIT :lim"},
      {"SELECT id, at, room, tbl, src, data FROM entries WHERE 1=1 AND tbl = :tbl ORDER BY id "
       "DESC LIMIT :lim",
       "SELECT id, at, room, tbl, src, data FROM entries WHERE 1=1 AND tbl = :tbl AND room = "
       ":room ORDER BY id DESC LIMIT :lim"}};
  // A filter applies when its text is not empty: a table without a room picks texts[1][0].
  TARN_TRY(auto st, db.prepare(texts[!table.empty()][!room.empty()]));
  // Only the texts with a filter contain its parameter, hence the test before each binding.
  if (st.has_param(":tbl")) TARN_CHECK(st.bind(":tbl", table));
  if (st.has_param(":room")) TARN_CHECK(st.bind(":room", room));
  TARN_CHECK(st.bind(":lim", lim));
  Json out = Json::array();
  for (;;) {
    TARN_TRY(bool row, st.step());
    if (!row) break;
    Json item = Json::object();
    TARN_TRY(item["id"], st.integer(0));
    TARN_TRY(item["at"], st.text(1));
    TARN_TRY(item["room"], st.text(2));
    TARN_TRY(item["table"], st.text(3));
    TARN_TRY(item["src"], st.text(4));
    TARN_TRY(std::string data, st.text(5));
    auto value = read_json(data);
    // Stored text that read_json refuses shows as a null row, so one bad entry does not fail the
    // whole read.
    item["row"] = value ? std::move(*value) : Json(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> ledger_stats(const std::string& dir) {
  Json out = Json::object();
  // Filled in first, so that a missing ledger gives the same shape as an empty one.
  out["total"] = 0;
  out["tables"] = Json::array();
  if (!has_ledger(dir)) return out;
  TARN_TRY(auto db, ledger_open(dir));
  {
    TARN_TRY(auto st, db.prepare("SELECT COUNT(*) FROM entries"));
    TARN_TRY(bool row, st.step());
    if (row) {
      TARN_TRY(out["total"], st.integer(0));
    }
  }
  // Counts over all rooms, largest table first; each becomes a pair such as ["tasks", 12].
  TARN_TRY(auto st, db.prepare("SELECT tbl, COUNT(*) FROM entries GROUP BY tbl ORDER BY 2 DESC"));
  for (;;) {
    TARN_TRY(bool row, st.step());
    if (!row) break;
    TARN_TRY(std::string name, st.text(0));
    TARN_TRY(int64_t count, st.integer(1));
    out["tables"].push_back(Json::array({name, count}));
  }
  return out;
}

// Stores one row under the present time and answers its id. Content the ledger has already under
// this table and src is an error here, not a silent skip.
Result<int64_t> ledger_add(const std::string& dir, const std::string& room,
                           const std::string& table, const std::string& src, const Json& row) {
  if (dir.empty()) return fail("no memory folder is chosen");
  if (forms::is_blank(room) || forms::is_blank(table))
    return fail("a row needs a department and a table");
  TARN_TRY(auto db, ledger_open(dir));
  std::string at = ledger_stamp();
  std::string data = data_text(row);
  // Content added again must lose its grave, or ledger_put would keep skipping it and
  // ledger_room_state would go on listing it as gone.
  ledger_unbury(db, table, src, data);
  if (Status s = run(db, kInsertRow, at, room, table, src, data); !s)
    return prefixed("cannot write the row: ", s.error());
  // Belongs to this connection, so inserts made elsewhere meanwhile do not affect it.
  return db.last_insert_rowid();
}

// Adds all rows or none: any failed insert, a duplicate included, returns before the commit. The
// rows share one stamp and one src.
Result<int64_t> ledger_add_many(const std::string& dir, const std::string& room,
                                const std::string& table, const std::string& src,
                                const std::vector<Json>& rows) {
  if (dir.empty()) return fail("no memory folder is chosen");
  if (forms::is_blank(room) || forms::is_blank(table))
    return fail("a row needs a department and a table");
  if (rows.empty()) return 0;
  TARN_TRY(auto db, ledger_open(dir));
  std::string at = ledger_stamp();
  auto tx = sql::Transaction::begin(db);
  if (!tx) return prefixed("cannot start the batch: ", tx.error());
  auto insert = db.prepare(kInsertRow);
  if (!insert) return prefixed("cannot write the row: ", insert.error());
  Unburier unbury(db);
  for (const Json& row : rows) {
    std::string data = data_text(row);
    if (Status s = rerun(*insert, at, room, table, src, data); !s)
      return prefixed("cannot write the row: ", s.error());
    unbury(table, src, data);
  }
  if (Status s = tx->commit(); !s) return prefixed("cannot finish the batch: ", s.error());
  // Each insert either added one row or ended the call, so the size is the number stored.
  return static_cast<int64_t>(rows.size());
}

// ============================================================================
// Edits, removals and put
// ============================================================================

const codec::Record<Row>& record_of(const Row*) {
  // Built on the first call and shared afterwards. The parameter has no name and is not read; its
  // type alone tells which record is wanted.
  static const auto r = codec::record<Row>(
      "Row", {codec::field("table", &Row::table), codec::field("row", &Row::row),
              codec::field("src", &Row::src)});
  return r;
}

namespace {

struct StoredRow {
  std::string src, data;
};

// The row with this id in this department's table; nothing when there is
// none or it cannot be read.
std::optional<StoredRow> read_row(sql::Db& db, const std::string& room, const std::string& table,
                                  int64_t id) {
  auto st = db.prepare(kReadRow);
  // A failure of the query and a missing row look the same to the caller, as the comment above
  // allows.
  if (!st || !bind_all(*st, id, room, table)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto src = st->text(0);
  auto data = st->text(1);
  if (!src || !data) return std::nullopt;
  return StoredRow{std::move(src).value(), std::move(data).value()};
}

}  // namespace

// Changes one row and answers whether there was one to change. The old content gets a grave, so
// that other ledgers drop it when they merge.
Result<bool> ledger_edit_row(const std::string& dir, const std::string& room,
                             const std::string& table, int64_t id, const Json& row) {
  if (dir.empty()) return fail("no memory folder is chosen");
  TARN_TRY(auto db, ledger_open(dir));
  // Read, grave and update in one transaction: apart, a failed update would
  // leave a grave for content that is still there, and sync would then
  // delete that row everywhere.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return prefixed("cannot edit the row: ", tx.error());
  auto stored = read_row(db, room, table, id);
  if (!stored) return false;

  Json value;
  auto old = read_json(stored->data);
  if (old && old->is_object() && row.is_object()) {
    value = std::move(*old);
    // Two objects are merged at the top level: {"a":1,"b":2} edited with {"b":3} becomes
    // {"a":1,"b":3}. Keys that are not named stay, and nested objects are replaced whole. If
    // either side is not an object, the new value replaces the old one.
    for (auto it = row.begin(); it != row.end(); ++it) value[it.key()] = it.value();
  } else {
    value = row;
  }
  std::string text = data_text(value);
  // An unchanged text must not be buried, since the grave would name the content the row still
  // has.
  if (text != stored->data) {
    TARN_CHECK(ledger_record_removal(db, room, table, stored->src, stored->data));
    // The new text may have been removed earlier. Editing from A to B and back to A buries A, then
    // buries B and lifts the grave of A.
    ledger_unbury(db, table, stored->src, text);
  }
  // Fails if the new text equals that of another row with the same table and src. The return then
  // comes before the commit, so the grave is not kept either.
  if (Status s = run(db, "UPDATE entries SET data = ?1 WHERE id = ?2 AND room = ?3 AND tbl = ?4",
                     text, id, room, table);
      !s)
    return prefixed("cannot edit the row: ", s.error());
  // Counts the rows the UPDATE matched, so an edit that leaves the text the same still answers
  // true.
  bool changed = db.changes() > 0;
  if (Status s = tx->commit(); !s) return prefixed("cannot edit the row: ", s.error());
  return changed;
}

// Removes one row and leaves a grave for its content. It answers false when no row has this id in
// this room and table.
Result<bool> ledger_drop_row(const std::string& dir, const std::string& room,
                             const std::string& table, int64_t id) {
  if (dir.empty()) return fail("no memory folder is chosen");
  TARN_TRY(auto db, ledger_open(dir));
  // One transaction, so that the grave and the removal stay or go together.
  auto tx = sql::Transaction::begin(db);
  if (!tx) return prefixed("cannot remove the row: ", tx.error());
  if (auto stored = read_row(db, room, table, id))
    TARN_CHECK(ledger_record_removal(db, room, table, stored->src, stored->data));
  if (Status s = run(db, "DELETE FROM entries WHERE id = ?1 AND room = ?2 AND tbl = ?3", id,
                     room, table);
      !s)
    return prefixed("cannot remove the row: ", s.error());
  bool changed = db.changes() > 0;
  if (Status s = tx->commit(); !s) return prefixed("cannot remove the row: ", s.error());
  return changed;
}

namespace {

// Runs an EXISTS query bound to the values and answers its truth.
template <class... Vs>
Result<bool> exists(sql::Stmt& st, const Vs&... vs) {
  // The earlier query may have stopped on its row, so it is reset before it gets new values.
  st.reset();
  TARN_CHECK(bind_all(st, vs...));
  TARN_TRY(bool row, st.step());
  if (!row) return false;
  TARN_TRY(int64_t v, st.integer(0));
  return v != 0;
}

}  // namespace

// Stores rows under the caller's stamp and answers how many were new. Rows with a blank table or
// src, content already present and content with a grave are passed over without an error. With
// fresh_src, a src that has any row or grave in its table is passed over too, whatever its
// content.
Result<int64_t> ledger_put(const std::string& dir, const std::string& room,
                           const std::string& at, const std::vector<Row>& rows, bool fresh_src) {
  TARN_TRY(auto db, ledger_open(dir));
  auto tx = sql::Transaction::begin(db);
  if (!tx) return prefixed("cannot start the write: ", tx.error());
  auto buried =
      db.prepare("SELECT EXISTS(SELECT 1 FROM graves WHERE tbl=?1 AND src=?2 AND h=?3)");
  if (!buried) return prefixed("cannot read the ledger: ", buried.error());
  // ?1 and ?2 each appear twice, so two bound values serve both halves.
  auto known = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM entries WHERE tbl=?1 AND src=?2)\n"
      "OR EXISTS(SELECT 1 FROM graves WHERE tbl=?1 AND src=?2)");
  if (!known) return prefixed("cannot read the ledger: ", known.error());
  auto insert = db.prepare(kInsertNew);
  if (!insert) return prefixed("cannot write into the ledger: ", insert.error());

  int64_t count = 0;
  for (const Row& r : rows) {
    if (forms::is_blank(r.table) || forms::is_blank(r.src)) continue;
    std::string data = data_text(r.row);
    // Looked up by hash, because graves do not keep the text.
    auto gone = exists(*buried, r.table, r.src, names::short_hash(data));
    if (!gone) return prefixed("cannot read the ledger: ", gone.error());
    if (*gone) continue;
    if (fresh_src) {
      // Sees the rows this call has just inserted, so of two rows with the same table and src only
      // the first is stored.
      auto seen = exists(*known, r.table, r.src);
      if (!seen) return prefixed("cannot read the ledger: ", seen.error());
      if (*seen) continue;
    }
    if (Status s = rerun(*insert, at, room, r.table, r.src, data); !s)
      return prefixed("cannot write into the ledger: ", s.error());
    // An ignored insert changes nothing and adds 0, so only new rows are counted.
    count += db.changes();
  }
  if (Status s = tx->commit(); !s) return prefixed("cannot finish the write: ", s.error());
  return count;
}

// ============================================================================
// Sync exchange
// ============================================================================

std::vector<std::pair<std::string, std::string>> ledger_group_rows(
    const std::vector<StateRow>& rows, const std::vector<StateGrave>& graves) {
  std::map<std::string, Json> tables;  // std::string's order is byte order
  // Finds the entry for a table or starts one with both lists, so a table that has only graves
  // still carries an empty "rows", and the reverse.
  auto table = [&](const std::string& name) -> Json& {
    auto [it, fresh] = tables.try_emplace(name);
    if (fresh) it->second = Json{{"gone", Json::array()}, {"rows", Json::array()}};
    return it->second;
  };
  // data goes in as a string and not as a parsed value, so the receiver can hash exactly the text
  // that is stored here.
  for (const auto& r : rows)
    table(r.tbl)["rows"].push_back(
        Json{{"at", r.at}, {"data", r.data}, {"id", r.id}, {"src", r.src}});
  for (const auto& g : graves)
    table(g.tbl)["gone"].push_back(Json{{"at", g.at}, {"h", g.h}, {"src", g.src}});
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(tables.size());
  // The map gives the tables in name order and data_text sorts the keys, while the lists keep the
  // order they came in. The same input therefore gives the same texts.
  for (auto& [name, state] : tables) out.emplace_back(name, data_text(state));
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> ledger_room_state(
    const std::string& dir, const std::string& room) {
  using Out = std::vector<std::pair<std::string, std::string>>;
  if (!has_ledger(dir)) return Out{};
  TARN_TRY(auto db, ledger_open(dir));
  std::vector<StateRow> rows;
  {
    // Sorted in full, since the order of the rows becomes part of the text that ledger_group_rows
    // makes.
    TARN_TRY(auto st, db.prepare("SELECT tbl, at, src, data, id FROM entries WHERE room=?1 "
                                 "ORDER BY tbl, at, src, data"));
    TARN_CHECK(bind_all(st, room));
    TARN_TRY(rows, sql::all_rows<StateRow>(st, [](StateRow& r) {
               // The members must stand in the order of the selected columns.
               return std::tie(r.tbl, r.at, r.src, r.data, r.id);
             }));
  }
  std::vector<StateGrave> graves;
  {
    TARN_TRY(auto st,
             db.prepare("SELECT tbl, at, src, h FROM graves WHERE room=?1 ORDER BY tbl, at, src, h"));
    TARN_CHECK(bind_all(st, room));
    TARN_TRY(graves, sql::all_rows<StateGrave>(
                         st, [](StateGrave& g) { return std::tie(g.tbl, g.at, g.src, g.h); }));
  }
  return ledger_group_rows(rows, graves);
}

// Takes the state of one table, as ledger_group_rows writes it or as a bare array of rows, and
// merges it into this ledger. Graves are applied before rows, so that the rows in the same text
// are tested against the graves that came with them. The answer counts both the rows removed and
// the rows added.
Result<int64_t> ledger_merge_remote(const std::string& dir, const std::string& room,
                                    const std::string& table, const std::string& text) {
  auto parsed = read_json(text);
  if (!parsed || !(parsed->is_array() || parsed->is_object())) return fail("the rows do not parse");
  // Something for both pointers to refer to, so that a list that is missing or of the wrong type
  // counts as empty.
  static const Json empty = Json::array();
  const Json* rows = &empty;
  const Json* gone = &empty;
  if (parsed->is_array()) {
    rows = &*parsed;
  } else {
    auto r = parsed->find("rows");
    if (r != parsed->end() && r->is_array()) rows = &*r;
    auto g = parsed->find("gone");
    if (g != parsed->end() && g->is_array()) gone = &*g;
  }

  TARN_TRY(auto db, ledger_open(dir));
  // Reads and then writes: begun IMMEDIATE (see sql::Transaction).
  TARN_TRY(auto tx, sql::Transaction::begin(db));
  int64_t count = 0;

  {
    TARN_TRY(auto local, db.prepare("SELECT id, at, data FROM entries WHERE room=?1 AND tbl=?2 AND src=?3"));
    TARN_TRY(auto del, db.prepare("DELETE FROM entries WHERE id=?1"));
    TARN_TRY(auto bury, db.prepare(kInsertGrave));
    for (const Json& item : *gone) {
      std::string at = forms::json_take_string(item, "at");
      std::string src = forms::json_take_string(item, "src");
      std::string h = forms::json_take_string(item, "h");
      // A grave may carry the removed text in place of its hash, and the hash is then made here.
      // With neither, nothing says what was removed, so the item is passed over.
      if (h.empty()) {
        if (!item.is_object() || !item.contains("data") || !item.at("data").is_string()) continue;
        h = names::short_hash(item.at("data").get_ref<const std::string&>());
      }
      struct Kept {
        int64_t id;
        std::string at;
      };
      // Local rows whose text has the hash of the grave. entries stores no hash, so each row with
      // this src is read and hashed.
      std::vector<Kept> kept;
      local.reset();
      TARN_CHECK(bind_all(local, room, table, src));
      for (;;) {
        TARN_TRY(bool row, local.step());
        if (!row) break;
        auto id = local.integer(0);
        auto row_at = local.text(1);
        auto data = local.text(2);
        if (!id || !row_at || !data) continue;
        if (names::short_hash(*data) == h) kept.push_back({*id, std::move(row_at).value()});
      }
      bool row_wins = std::any_of(kept.begin(), kept.end(),
                                  [&](const Kept& k) { return stamp_is_newer(k.at, at); });
      // A row stamped later than the removal stays, and the grave is not recorded, since it would
      // name content that lives on. With equal stamps the grave wins.
      if (row_wins) continue;
      for (const Kept& k : kept) {
        TARN_CHECK(rerun(del, k.id));
        count += db.changes();
      }
      // Recorded even when no local row matched, so that an older copy arriving later is still
      // refused.
      TARN_CHECK(rerun(bury, at, room, table, src, h));
    }
  }
  // Runs after the loop above has released its statements, and only when graves arrived.
  if (!gone->empty()) TARN_CHECK(ledger_forget_old_graves(db, room, table));

  {
    TARN_TRY(auto grave_at, db.prepare("SELECT at FROM graves WHERE tbl=?1 AND src=?2 AND h=?3"));
    TARN_TRY(auto unbury, db.prepare(kUnbury));
    TARN_TRY(auto insert, db.prepare(kInsertNew));
    for (const Json& item : *rows) {
      std::string at = forms::json_take_string(item, "at");
      std::string src = forms::json_take_string(item, "src");
      std::string data = forms::json_take_string(item, "data");
      std::string h = names::short_hash(data);
      grave_at.reset();
      // Empty means no grave was found. A grave whose stamp cannot be read counts as an empty
      // stamp, and no row is newer than that, so the grave holds.
      std::optional<std::string> buried;
      if (bind_all(grave_at, table, src, h)) {
        auto found = grave_at.step();
        if (found && *found) {
          auto g = grave_at.text(0);
          buried = g ? std::move(g).value() : std::string();
        }
      }
      if (buried) {
        // A row returns only if it is stamped later than its removal: against a grave of 10:00, a
        // row of 09:00 or 10:00 is skipped and one of 11:00 lifts the grave. Ties go the same way
        // as for graves above.
        if (!stamp_is_newer(at, *buried)) continue;
        TARN_CHECK(rerun(unbury, table, src, h));
      }
      // The received text and stamp are stored unchanged. Writing the text anew could change its
      // hash, and graves would no longer match it.
      TARN_CHECK(rerun(insert, at, room, table, src, data));
      count += db.changes();
    }
  }
  TARN_CHECK(tx.commit());
  return count;
}

std::string remote_row_source(std::string_view page, std::string_view key) {
  // Page p1 and key abc123 give page:p1#abc123. ledger_find_row builds the same text to find the
  // row again, so a change here would cut the tie to rows stored before.
  return "page:" + std::string(page) + "#" + std::string(key);
}

// Finds the row a write refers to, by a positive number or else by its key. An error means that
// the write names no row; an empty answer means that the key is valid but no row has it. A number
// is returned without a look at the ledger.
Result<std::optional<int64_t>> ledger_find_row(const Json& write, const std::string& dir,
                                               const std::string& room,
                                               const std::string& table,
                                               const std::string& page) {
  // The companion names a row's number `num` and uses `id` for the write's
  // own identity (a text), so both are read.
  for (const char* name : {"id", "num"}) {
    if (!write.is_object()) break;
    auto it = write.find(name);
    if (it == write.end()) continue;
    if (it->is_number_unsigned()) {
      auto n = it->get<uint64_t>();
      // A number above INT64_MAX would turn negative in the cast, so it is passed over and the
      // search goes on.
      if (n > 0 && n <= uint64_t(INT64_MAX)) return std::optional<int64_t>(static_cast<int64_t>(n));
    } else if (it->is_number_integer() && it->get<int64_t>() > 0) {
      return std::optional<int64_t>(it->get<int64_t>());
    }
  }
  std::string key = forms::json_take_string(write, "key");
  // Keys need 6 to 60 characters here.
  if (!is_row_key(key, 6)) return fail("the row is not named");
  std::string src = remote_row_source(page, key);
  TARN_TRY(auto db, ledger_open(dir));
  // Several rows may share a src, as only the text has to differ; the oldest id is taken.
  TARN_TRY(auto st, db.prepare("SELECT id FROM entries WHERE room = ?1 AND tbl = ?2 AND src = ?3 "
                               "ORDER BY id LIMIT 1"));
  TARN_CHECK(bind_all(st, room, table, src));
  TARN_TRY(bool row, st.step());
  if (!row) return std::optional<int64_t>();
  TARN_TRY(int64_t id, st.integer(0));
  return std::optional<int64_t>(id);
}

// Adds each item under its own src, passes over those whose src is in use in this room and table,
// and answers how many were added. All go in under one stamp and one commit.
Result<int64_t> ledger_add_rows(const std::string& dir, const std::string& room,
                                const std::string& table,
                                const std::vector<std::pair<std::string, Json>>& items) {
  if (forms::is_blank(room) || forms::is_blank(table))
    return fail("a row needs a department and a table");
  TARN_TRY(auto db, ledger_open(dir));
  std::string at = ledger_stamp();
  // Reads and then writes: begun IMMEDIATE (see sql::Transaction).
  auto tx = sql::Transaction::begin(db);
  if (!tx) return prefixed("cannot start the batch: ", tx.error());
  auto taken = db.prepare("SELECT 1 FROM entries WHERE room = ?1 AND tbl = ?2 AND src = ?3 LIMIT 1");
  auto insert = db.prepare(kInsertRow);
  if (!insert) return prefixed("cannot write the row: ", insert.error());
  Unburier unbury(db);
  int64_t count = 0;
  for (const auto& [src, row] : items) {
    if (taken) {
      taken->reset();
      if (bind_all(*taken, room, table, src)) {
        auto found = taken->step();
        // Rows added earlier in this call are found as well, so a src that is repeated in items is
        // stored once, with its first row.
        if (found && *found) continue;  // an existing row is never overwritten
      }
    }
    std::string data = data_text(row);
    unbury(table, src, data);
    if (Status s = rerun(*insert, at, room, table, src, data); !s)
      return prefixed("cannot write the row: ", s.error());
    ++count;
  }
  if (Status s = tx->commit(); !s) return prefixed("cannot finish the batch: ", s.error());
  return count;
}

// ============================================================================
// Table carry
// ============================================================================

Result<std::optional<int64_t>> ledger_carry_table(const std::string& from_dir,
                                                  const std::string& from_room,
                                                  const std::string& table,
                                                  const std::string& to_dir,
                                                  const std::string& to_room) {
  using Out = std::optional<int64_t>;
  // Three answers are possible: 0 when there is nothing to carry, no number when the target
  // already has rows in this table and room, and otherwise the number of rows added. The source is
  // only read.
  if (!has_ledger(from_dir)) return Out(0);
  struct Carried {
    std::string at, src, data;
  };
  std::vector<Carried> rows;
  {
    // Read to the end and closed before the target opens, which may be the
    // same file.
    TARN_TRY(auto from, ledger_open(from_dir));
    // In id order, so that the new ids in the target keep the order of the source.
    TARN_TRY(auto st, from.prepare("SELECT at, src, data FROM entries WHERE tbl=?1 AND room=?2 ORDER BY id"));
    TARN_CHECK(bind_all(st, table, from_room));
    TARN_TRY(rows, sql::all_rows<Carried>(
                       st, [](Carried& c) { return std::tie(c.at, c.src, c.data); }));
  }
  if (rows.empty()) return Out(0);

  TARN_TRY(auto to, ledger_open(to_dir));
  // The target's check and the copy under one write lock, so that rows the
  // target gains meanwhile are not mixed with the carried ones.
  auto tx = sql::Transaction::begin(to);
  if (!tx) return prefixed("cannot start the write: ", tx.error());
  {
    auto st = to.prepare("SELECT EXISTS(SELECT 1 FROM entries WHERE tbl=?1 AND room=?2)");
    if (!st) return prefixed("cannot read the ledger: ", st.error());
    auto has = exists(*st, table, to_room);
    if (!has) return prefixed("cannot read the ledger: ", has.error());
    // A target in use is left alone and reported by the empty answer, which the caller can tell
    // from 0.
    if (*has) return Out();
  }
  auto insert = to.prepare(kInsertNew);
  if (!insert) return prefixed("cannot write into the ledger: ", insert.error());
  int64_t count = 0;
  for (const Carried& c : rows) {
    // Each row keeps its own stamp, so later merges weigh it by its original time.
    if (Status s = rerun(*insert, c.at, to_room, table, c.src, c.data); !s)
      return prefixed("cannot write into the ledger: ", s.error());
    // Content the target file holds already is ignored and adds 0, so the count can be smaller
    // than the number of rows read.
    count += to.changes();
  }
  if (Status s = tx->commit(); !s) return prefixed("cannot finish the write: ", s.error());
  return Out(count);
}

// ============================================================================
// Commands
// ============================================================================

void register_commands(dispatch::Table& t) {
  // The handlers work alike: they take their arguments by name, an argument that cannot be read
  // ends the call with its error before the ledger is touched, and the result goes back as JSON.
  t.blocking("ledger_read", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto table, c.args.get<std::string>("table"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto limit, c.args.get<uint64_t>("limit"));
    return ledger_read(dir, table, room, limit);
  });
  t.blocking("ledger_stats", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    return ledger_stats(dir);
  });
  t.blocking("ledger_add", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto table, c.args.get<std::string>("table"));
    TARN_TRY(auto src, c.args.get<std::string>("src"));
    TARN_TRY(auto row, c.args.get<Json>("row"));
    TARN_TRY(int64_t id, ledger_add(dir, room, table, src, row));
    return Json(id);
  });
  t.blocking("ledger_add_many", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto table, c.args.get<std::string>("table"));
    TARN_TRY(auto src, c.args.get<std::string>("src"));
    TARN_TRY(auto rows, arg::get<std::vector<Json>>(c.args, "rows"));
    TARN_TRY(int64_t n, ledger_add_many(dir, room, table, src, rows));
    return Json(n);
  });
  t.blocking("ledger_edit", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto table, c.args.get<std::string>("table"));
    TARN_TRY(auto id, c.args.get<int64_t>("id"));
    TARN_TRY(auto row, c.args.get<Json>("row"));
    TARN_TRY(bool done, ledger_edit_row(dir, room, table, id, row));
    return Json(done);
  });
  t.blocking("ledger_drop", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto table, c.args.get<std::string>("table"));
    TARN_TRY(auto id, c.args.get<int64_t>("id"));
    TARN_TRY(bool done, ledger_drop_row(dir, room, table, id));
    return Json(done);
  });
  t.blocking("ledger_put", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(auto dir, c.args.get<std::string>("dir"));
    TARN_TRY(auto room, c.args.get<std::string>("room"));
    TARN_TRY(auto at, c.args.get<std::string>("at"));
    TARN_TRY(auto rows, arg::get<std::vector<Row>>(c.args, "rows"));
    // May be left out and then counts as false, so known sources are not passed over.
    TARN_TRY(auto fresh, c.args.opt<bool>("freshSrc"));
    TARN_TRY(int64_t n, ledger_put(dir, room, at, rows, fresh.value_or(false)));
    return Json(n);
  });
}

}  // namespace tarn::ledger
