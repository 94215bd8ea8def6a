/*
 * Checks the pure helpers of start-up: reading flags, the weekend test and the layout of a panic
 * line. None of the cases starts the application or touches the panic log.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

namespace tarn::startup {
namespace {

TEST(Args, PidFlags) {
  using V = std::vector<std::string>;
  struct {
    V args;
    std::optional<uint32_t> pid;
  } cases[] = {
      {{"--after", "1234"}, 1234},          {{"--after", "+1234"}, 1234},
      {{"--after", "4294967295"}, 4294967295u}, {{"--after", "4294967296"}, std::nullopt},
      {{"--after", "-1"}, std::nullopt},    {{"--after", "+"}, std::nullopt},
      {{"--after", ""}, std::nullopt},      {{"--after", " 1"}, std::nullopt},
      {{"--after"}, std::nullopt},          {{"--After", "1"}, std::nullopt},
      {{"--after", "7", "--after", "8"}, 7}, {{"--after", "x", "--after", "8"}, std::nullopt},
  };
  // The trace prints the argument list, so a failing row can be told from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(arg_flag_pid(c.args, "--after"), c.pid);
  }
  EXPECT_EQ(drop_after({"a", "--after", "1", "b"}), (V{"a", "b"}));
  EXPECT_EQ(drop_after({"a", "--after"}), (V{"a"}));
  EXPECT_EQ(capture_path({"--capture", "   "}), std::nullopt);
  EXPECT_EQ(capture_path({"--capture", " a.txt "}), " a.txt ");
  EXPECT_EQ(capture_path({"--capture"}), std::nullopt);
}

TEST(Args, Weekend) {
  // is_weekend works in local time, so the zone is fixed to UTC; tzset makes the change take
  // effect for localtime_r.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_TRUE(is_weekend(1766275200000));   // Sunday 21 Dec 2025
  EXPECT_TRUE(is_weekend(1766188800000));   // Saturday
  EXPECT_FALSE(is_weekend(1766102400000));  // Friday
}

TEST(Panic, OneLinePerPanic) {
  // The line feed and the carriage return each become a space, while the tab inside the message
  // survives.
  EXPECT_EQ(panic_line(5, "0.1", "main", "a.cpp:3", "two\nlines\r\tkept"), "5\t0.1\tmain\ta.cpp:3\ttwo lines \tkept\n");
  std::string long_msg(500, 'x');
  std::string line = panic_line(1, "", "unnamed", "", long_msg);
  EXPECT_EQ(line, "1\t\tunnamed\t\t" + std::string(400, 'x') + "\n");
}

}  // namespace
}  // namespace tarn::startup
