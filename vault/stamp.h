// Time texts of the vault: local RFC 3339 with the UTC offset, and their reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::stamp {

// Nanoseconds since 1970-01-01T00:00:00Z from the system clock.
int64_t now_ns();

// Whole milliseconds, floored, so an instant before 1970 stays before.
inline int64_t floor_ms(int64_t unix_ns) {
  return unix_ns / 1'000'000 - (unix_ns % 1'000'000 < 0 ? 1 : 0);
}

// The instant in the local zone as RFC 3339: "2026-12-21T06:05:04+01:00",
// with a fraction of 3, 6 or 9 digits only when it is not zero, and the
// offset always as +hh:mm (never "Z").
std::string local_rfc3339(int64_t unix_ns);

// The instant in the local zone through strftime's format; "" when the
// zone cannot place it.
std::string local_format(int64_t unix_ns, const char* format);

// The instant in the local zone as "%Y-%m-%d %H:%M".
std::string local_minute(int64_t unix_ns);

// Reads an RFC 3339 date-time ("T", "t" or a space between date and time;
// "Z", "z" or ±hh:mm at the end; any number of fraction digits, cut to
// nanoseconds). Nothing when the text is not one.
std::optional<int64_t> parse_rfc3339(std::string_view text);

}  // namespace tarn::stamp
