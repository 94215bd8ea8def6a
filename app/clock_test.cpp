/*
 * Checks stamp formatting under time zones set through TZ, and compares the clock with std::time.
 */
#include "app/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testing/fixture.h"

namespace tarn::clock {
namespace {

TEST(Clock, FormatStampInTheLocalZone) {
  fixture::ScopedEnv env("TZ", "UTC");
  // localtime_r need not reread TZ by itself, so a tzset() follows each change of the variable.
  tzset();
  EXPECT_EQ(format_stamp(0), "01.01 00:00:00");
  EXPECT_EQ(format_stamp(1709820309000), "07.03 14:05:09");
  // -1 ms floors to second -1, the last second of 1969; truncation would give 0.
  EXPECT_EQ(format_stamp(-1), "31.12 23:59:59");
  EXPECT_EQ(format_stamp(INT64_MAX), "?");
  env.set("TZ", "Europe/Moscow");
  tzset();
  EXPECT_EQ(format_stamp(0), "01.01 03:00:00");
  env.set("TZ", std::nullopt);
  tzset();
}

TEST(Clock, NowIsUnixMilliseconds) {
  EXPECT_NEAR(static_cast<double>(now_ms()) / 1000, static_cast<double>(std::time(nullptr)), 2);
}

}  // namespace
}  // namespace tarn::clock
