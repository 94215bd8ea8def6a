// The clock and time stamps.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::clock {

// UTC milliseconds since 1970-01-01T00:00:00Z.
int64_t now_ms();
// The instant in the local time zone as "%d.%m %H:%M:%S"; "?" when out of range.
std::string format_stamp(int64_t ms);
// The local time of day as "%H:%M:%S".
std::string time_of_day();

}  // namespace tarn::clock
