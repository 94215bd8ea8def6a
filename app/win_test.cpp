/*
 * Checks the web-view and window rules with literal inputs. The revival ceiling is tested twice:
 * as a pure function whose returned times feed the next call, then through its file and log in a
 * temporary directory that APPDATA points to. That second test changes the environment of the
 * whole process, so it clears the variable before it ends.
 */
#include "app/win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/disk.h"

namespace tarn::win {
namespace {

TEST(Origin, SameOriginPrefix) {
  struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"tarn://localhost/index.html", "TARN://LocalHost/other?x#y", true},
      {"https://a.example:8443/x", "https://a.example:8443", true},
      {"https://user@a.example/x", "https://a.example/x", false},
      {"https://a.example/x", "http://a.example/x", false},
      {"https://a.example/x", "https://a.example:444/x", false},
      {"https://a.example/x", "https://b.example/x", false},
      {"about:blank", "about:blank", false},
      {"tarn://", "tarn://", false},
      {"tarn://h?q", "tarn://h#f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(same_origin_prefix(c.a, c.b), c.same);
  }
  EXPECT_EQ(origin_prefix("https://h:1/p").value(), "https://h:1");
  EXPECT_FALSE(origin_prefix("https:///p").has_value());
}

// The time is an argument, so the limits are tested to the millisecond without waiting. The third
// failure sees revivals 2000 and 1000 ms old and is refused.
TEST(Webfail, CeilingOfTwoRevivalsInTenMinutes) {
  const int64_t now = 10'000'000;
  Failure page{1, 3, 0, ""};
  auto first = judge_failure(page, {}, now);
  EXPECT_TRUE(first.revive);
  EXPECT_EQ(first.line, "webview: page process exited (crashed, exit code 0) \u2014 the window reloads");
  auto second = judge_failure(page, first.times, now + 1000);
  EXPECT_TRUE(second.revive);
  auto third = judge_failure(page, second.times, now + 2000);
  EXPECT_FALSE(third.revive);
  EXPECT_EQ(third.line.substr(third.line.size() - 57), "NOT revived: the ceiling of revivals in 10 min is reached");
  // Old entries fall out when a revival is recorded; a time ahead of now counts.
  auto later = judge_failure(page, {now - 600000, now - 599999}, now);
  // An entry exactly 600000 ms old no longer counts, one of 599999 ms does; that leaves one recent
  // revival and room for this one.
  EXPECT_TRUE(later.revive);
  EXPECT_EQ(later.times, (std::vector<int64_t>{now - 599999, now}));
  EXPECT_FALSE(judge_failure(page, {now + 5, now + 6}, now).revive);

  auto gpu = judge_failure({6, 0, 7, "gpu"}, {}, now);
  EXPECT_FALSE(gpu.revive);
  EXPECT_EQ(gpu.line, "webview: GPU process exited (unexpected, exit code 7, gpu) \u2014 Chromium restarts it itself");
  EXPECT_EQ(judge_failure({0, 9, 0, ""}, {}, now).line,
            "webview: browser process exited (unexpected, exit code 0) \u2014 Tarn restarts itself");
  EXPECT_EQ(judge_failure({12, 5, 0, ""}, {}, now).line.rfind("webview: unknown process exited (out of memory", 0), 0u);
}

TEST(Webfail, TheFileRoundTripsAndMalformedCountsAsEmpty) {
  auto dir = std::filesystem::temp_directory_path() / ("webfail-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("APPDATA", dir.c_str(), 1);
  std::filesystem::create_directories(dir / "Tarn");
  // One bad element spoils the whole list: "[1,-2]" yields nothing, not the 1.
  for (std::string bad : {"", "{}", "[1,-2]", "[\"x\"]", "[1.5]"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(disk::write_atomic(webfail_path(), bad).ok());
    EXPECT_TRUE(read_webfail().empty());
  }
  std::filesystem::remove(webfail_path());
  Failure page{1, 3, 0, ""};
  EXPECT_TRUE(webview_failed(page));
  EXPECT_TRUE(webview_failed(page));
  EXPECT_FALSE(webview_failed(page));
  // The refused third failure is logged but not recorded, so the file keeps two times.
  EXPECT_EQ(read_webfail().size(), 2u);
  auto log = disk::read_file(dir / "Tarn" / "runs.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("NOT revived"), std::string::npos);
  unsetenv("APPDATA");
  std::filesystem::remove_all(dir);
}

TEST(Windows, FitRuleAndPopoutLabels) {
  EXPECT_TRUE(fits(1920, 1080, false, 1.0));
  EXPECT_FALSE(fits(1920, 1080, true, 1.0));
  EXPECT_FALSE(fits(900, 1080, false, 1.0));
  // At scale 1.5, 1400 pixels are about 933 unscaled and too narrow, while 1440 by 840 are 960 by
  // 560 and pass.
  EXPECT_FALSE(fits(1400, 900, false, 1.5));
  EXPECT_TRUE(fits(1440, 840, false, 1.5));
  // After "chats-", two or three digits pass; four digits, a letter or nothing are denied.
  struct {
    std::string url;
    NewWindow::Kind kind;
    std::string label;
  } cases[] = {
      {"about:blank", NewWindow::popout, "chats"},         {"about:blank#chats", NewWindow::popout, "chats"},
      {"about:blank#chats-12", NewWindow::popout, "chats-12"}, {"about:blank#chats-123", NewWindow::popout, "chats-123"},
      {"about:blank#chats-1234", NewWindow::deny, ""},     {"about:blank#chats-", NewWindow::deny, ""},
      {"about:blank#chats-1a", NewWindow::deny, ""},       {"about:blank#other", NewWindow::deny, ""},
      {"about:blankx", NewWindow::deny, ""},               {"https://example.org/", NewWindow::open_link, ""},
      {"HTTP://example.org/", NewWindow::open_link, ""},   {"tarn-page://x/", NewWindow::deny, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto nw = new_window_for(c.url);
    EXPECT_EQ(nw.kind, c.kind);
    EXPECT_EQ(nw.label, c.label);
  }
}

}  // namespace
}  // namespace tarn::win
