/*
 * Turns nanoseconds since 1970 into local time texts and reads RFC 3339 texts back. The writers go
 * through split, which parts an instant into whole seconds and a fraction that is not negative,
 * and then through localtime_r for the zone. parse_rfc3339 goes the other way without the zone
 * database: it computes the day number itself and subtracts the offset given in the text.
 */
#include "vault/stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarn::stamp {

int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Floor division, so instants before 1970 land in the right second.
void split(int64_t ns, time_t& secs, int64_t& frac) {
  int64_t s = ns / 1'000'000'000;
  int64_t f = ns % 1'000'000'000;
  // C++ division rounds toward zero, so -1'000'000 ns first gives 0 s and -1'000'000; this turns
  // it into -1 s and 999'000'000.
  if (f < 0) f += 1'000'000'000, --s;
  secs = static_cast<time_t>(s);
  frac = f;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year. 2024-03-07 gives era 5, yoe 24, doy 6 and doe 8772, so day 19789.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for a negative year: January of year 0 becomes
  // year -1, in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::string local_rfc3339(int64_t unix_ns) {
  time_t secs;
  int64_t frac;
  split(unix_ns, secs, frac);
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "";
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (frac) {
    // The shortest of 3, 6 or 9 digits that loses nothing: 5'000'000 gives .005 and 5'000 gives
    // .000005.
    if (frac % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03lld", (long long)(frac / 1'000'000));
    else if (frac % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06lld", (long long)(frac / 1000));
    else n = std::snprintf(buf, sizeof buf, ".%09lld", (long long)frac);
    out.append(buf, static_cast<size_t>(n));
  }
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so -12600 s gives 3 and 30 and prints as -03:30.
  if (off < 0) off = -off;
  n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string local_format(int64_t unix_ns, const char* format) {
  time_t secs;
  int64_t frac;
  split(unix_ns, secs, frac);
  struct tm tm;
  if (!localtime_r(&secs, &tm)) return "";
  char buf[64];
  // strftime returns 0 when the text does not fit in buf, and the result is then empty.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string local_minute(int64_t unix_ns) { return local_format(unix_ns, "%Y-%m-%d %H:%M"); }

std::optional<int64_t> parse_rfc3339(std::string_view s) {
  size_t i = 0;
  // Reads exactly count digits and moves i only on success.
  auto digits = [&](size_t count, int64_t& out) {
    if (i + count > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < count; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += count;
    return true;
  };
  auto lit = [&](auto pred) {
    if (i >= s.size() || !pred(s[i])) return false;
    ++i;
    return true;
  };
  int64_t y, mo, d, h, mi, sec;
  if (!digits(4, y) || !lit([](char c) { return c == '-'; }) || !digits(2, mo) ||
      !lit([](char c) { return c == '-'; }) || !digits(2, d) ||
      !lit([](char c) { return c == 'T' || c == 't' || c == ' '; }) || !digits(2, h) ||
      !lit([](char c) { return c == ':'; }) || !digits(2, mi) ||
      !lit([](char c) { return c == ':'; }) || !digits(2, sec))
    return std::nullopt;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes mdays. The table allows 29 days in February, and the
  // leap test then refuses the 29th in other years.
  if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || sec > 60)
    return std::nullopt;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i, scale = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped; fewer than nine are filled up below, so .5
      // becomes 500'000'000.
      if (scale < 9) nanos = nanos * 10 + (s[i] - '0'), ++scale;
      ++i;
    }
    if (i == start) return std::nullopt;
    while (scale < 9) nanos *= 10, ++scale;
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int64_t oh, om;
    if (!digits(2, oh) || !lit([](char c) { return c == ':'; }) || !digits(2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    off = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Text left after the offset makes the whole input invalid.
  if (i != s.size()) return std::nullopt;
  // A leap second reads as the last second of its minute.
  if (sec == 60) sec = 59, nanos = 999'999'999;
  int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // Local time minus offset is UTC: 16:05:09+02:00 is 57909 - 7200 = 50709 s into the day, the
  // same as 14:05:09Z.
  int64_t secs = days * 86400 + h * 3600 + mi * 60 + sec - off;
  return secs * 1'000'000'000 + nanos;
}

}  // namespace tarn::stamp
