#include "app/clock.h"

#include <chrono>
#include <ctime>

namespace tarn::clock {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::string local(time_t t, const char* fmt) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "?";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return n ? std::string(buf, n) : "?";
}
}  // namespace

std::string format_stamp(int64_t ms) {
  // Floor division, so an instant before 1970 lands in the right second.
  int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  // Beyond about ±262,000 years the calendar library gives up.
  constexpr int64_t kLimit = 8'210'266'876'799LL;
  if (secs > kLimit || secs < -kLimit) return "?";
  return local(static_cast<time_t>(secs), "%d.%m %H:%M:%S");
}

std::string time_of_day() { return local(std::time(nullptr), "%H:%M:%S"); }

}  // namespace tarn::clock
