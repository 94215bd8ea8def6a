/*
 * Checks the limits of the log trail, the cut of an oversized log file and the counting of UTF-8
 * characters. The trail is shared by the whole process, so its test looks at the newest lines and
 * adds enough to push out older ones.
 */
#include "app/logs.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/disk.h"
#include "testing/fixture.h"

namespace tarn::logs {
namespace {

namespace fs = std::filesystem;

TEST(Logs, TrailKeepsTenLinesOfTwoHundredCharacters) {
  log_trail(std::string(250, 'a'));
  auto lines = log_trail_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("\\d\\d:\\d\\d:\\d\\d \u00b7 a{200}")));

  std::string cyr;
  // This letter takes two bytes in UTF-8, so 200 characters are 400 bytes; a limit counted in
  // bytes would keep only half of them.
  for (int i = 0; i < 250; ++i) cyr += "\u0436";
  log_trail(cyr);
  EXPECT_EQ(log_trail_lines().back().substr(std::string("00:00:00 \u00b7 ").size()), cyr.substr(0, 400));

  for (int i = 0; i < 11; ++i) log_trail("line " + std::to_string(i));
  lines = log_trail_lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_NE(lines.front().find("line 1"), std::string::npos);
  EXPECT_NE(lines.back().find("line 10"), std::string::npos);
}

TEST(Logs, RunLogIsCutToItsLastTwentyLinesPastTheCap) {
  fixture::TempDir dir;
  // Appending also creates the application data folder; this keeps it inside the temporary folder.
  fixture::ScopedEnv env("APPDATA", dir.path().string());
  auto p = dir / "runs.log";
  std::string body;
  for (int i = 0; i < 30; ++i) body += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(disk::write_atomic(p, body).ok());
  const size_t size = body.size();

  append_run_log(p, "new\n", size);  // exactly the cap: left whole
  EXPECT_EQ(*disk::read_file(p), body + "new\n");

  append_run_log(p, "newer\n", size);  // one line past it: cut first
  std::string expect;
  for (int i = 11; i < 30; ++i) expect += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(*disk::read_file(p), expect + "new\nnewer\n");
}

TEST(Logs, FirstCharsNeverCutsInsideACharacter) {
  EXPECT_EQ(first_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 3), "");
}

}  // namespace
}  // namespace tarn::logs
