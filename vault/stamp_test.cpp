/*
 * Checks the time texts in both directions. The first test writes instants in several zones and
 * reads each text back to the same instant; the second gives the reader accepted forms and
 * malformed ones. Zones are set through TZ as POSIX strings, so no zone files are needed.
 */
#include "vault/stamp.h"

#include <gtest/gtest.h>

#include <ctime>

#include "testing/fixture.h"

namespace tarn::stamp {
namespace {

constexpr int64_t S = 1'000'000'000;

// Sets the local zone for one test and puts the process's own back after.
struct Zone {
  explicit Zone(const char* tz) : env("TZ", tz) { tzset(); }
  ~Zone() { tzset(); }
  fixture::ScopedEnv env;
};

// POSIX counts offsets west of Greenwich as positive, so IST-5:30 prints as +05:30 and NST+3:30 as
// -03:30. The row with -1'000'000 ns checks that a time before 1970 is rounded down.
TEST(Stamp, LocalTextInUtcAndInAnOffsetZone) {
  struct {
    const char* tz;
    int64_t ns;
    const char* want;
  } cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00+00:00"},
      {"UTC", 1'709'820'309 * S, "2024-03-07T14:05:09+00:00"},
      {"UTC", 1'709'820'309 * S + 5'000'000, "2024-03-07T14:05:09.005+00:00"},
      {"UTC", 1'709'820'309 * S + 5'000, "2024-03-07T14:05:09.000005+00:00"},
      {"UTC", 1'709'820'309 * S + 5, "2024-03-07T14:05:09.000000005+00:00"},
      {"UTC", -1'000'000, "1969-12-31T23:59:59.999+00:00"},
      {"IST-5:30", 0, "1970-01-01T05:30:00+05:30"},
      {"NST+3:30", 1'709'820'309 * S, "2024-03-07T10:35:09-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.want);
    Zone z(c.tz);
    EXPECT_EQ(local_rfc3339(c.ns), c.want);
    EXPECT_EQ(parse_rfc3339(c.want), c.ns);
  }
  Zone z("IST-5:30");
  // 14:05 UTC plus 5:30 is 19:35; the seconds are cut off.
  EXPECT_EQ(local_minute(1'709'820'309 * S), "2024-03-07 19:35");
}

// The first three rows name one instant in different spellings. The row with ten fraction digits
// must lose the last, and 29 February passes in 2024 but not in 2023.
TEST(Stamp, ReadsRfc3339AndRefusesTheRest) {
  struct {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"2024-03-07T14:05:09Z", 1'709'820'309 * S},
      {"2024-03-07t14:05:09z", 1'709'820'309 * S},
      {"2024-03-07 16:05:09+02:00", 1'709'820'309 * S},
      {"2024-03-07T14:05:09.1234567891Z", 1'709'820'309 * S + 123'456'789},
      {"1969-12-31T23:59:59Z", -S},
      {"2024-02-29T00:00:00Z", 1'709'164'800 * S},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-03-07T14:05:09", std::nullopt},
      {"2024-03-07T14:05:09+0200", std::nullopt},
      {"2024-03-07T14:05:09.Z", std::nullopt},
      {"2024-03-07T24:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parse_rfc3339(c.in), c.want);
  }
}

}  // namespace
}  // namespace tarn::stamp
