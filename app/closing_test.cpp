/*
 * Checks the close record's text in both directions, then the quit handshake and the
 * capture-window rule against a headless shell. The handshake test runs in real time and takes
 * over ten seconds, since the watchdog's wait is fixed at five. The Quit fixture points APPDATA at
 * a temporary folder, so its tests start without a close record.
 */
#include "app/closing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/app.h"
#include "app/disk.h"
#include "app/runtime.h"
#include "platform/headless.h"
#include "surfaces/capture.h"
#include "testing/fixture.h"

namespace tarn::closing {
namespace {

namespace fs = std::filesystem;

TEST(Closing, ReasonsAndRecords) {
  // In the third row the quote, backslash, space, hyphen and both bytes of the accented letter
  // drop out. The fourth has 21 letters and is cut after the sixteenth, p.
  struct Reason {
    const char* in;
    const char* out;
  } reasons[] = {{"quit", "quit"}, {"", ""}, {"a\"b\\c d-é9", "abcd9"}, {"abcdefghijklmnopqrstu", "abcdefghijklmnop"}};
  for (const auto& r : reasons) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(reduce_reason(r.in), r.out);
  }
  // The two large values sit on either side of the signed 64-bit limit. A fraction, a quoted
  // number, an array, a missing key and broken text all yield no value.
  struct Record {
    const char* text;
    std::optional<int64_t> at;
  } records[] = {{R"({"at":1700000000000,"why":"exit"})", 1700000000000},
                 {R"({"at":-5})", -5},
                 {R"({"at":9223372036854775807})", INT64_MAX},
                 {R"({"at":9223372036854775808})", std::nullopt},
                 {R"({"at":1.5})", std::nullopt},
                 {R"({"at":"1"})", std::nullopt},
                 {R"([1])", std::nullopt},
                 {R"({"why":"x"})", std::nullopt},
                 {"not json", std::nullopt}};
  for (const auto& r : records) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(read_closed_record(r.text), r.at);
  }
}

struct Quit : ::testing::Test {
  fixture::TempDir tmp;
  fs::path root = tmp.path();
  // Members initialise in declaration order, so the folder exists before the variable names it,
  // and the variable is restored before the folder goes.
  fixture::ScopedEnv env{"APPDATA", root.string()};
  std::string closed() { return disk::read_file(closed_path()).ok() ? *disk::read_file(closed_path()) : ""; }
};

TEST_F(Quit, TheRecordIsOneCompactObject) {
  record_close("bye now!");
  // Millisecond stamps have 13 digits from 2001 until 2286; the space and the exclamation mark are
  // dropped from the reason.
  EXPECT_TRUE(std::regex_match(closed(), std::regex(R"(\{"at":\d{13},"why":"byenow"\})"))) << closed();
}

TEST_F(Quit, TheWatchdogEndsAnUnacknowledgedQuitAndSparesAnAcknowledgedOne) {
  // The watchdog thread is detached and may still be leaving exit() when
  // run() returns, so the shell is never destroyed.
  static auto& shell = *new headless::HeadlessShell;
  runtime::Runtime rt;
  app::Handle app{shell, rt};
  dispatch::Table t;
  register_commands(t);
  dispatch::Dispatcher d(std::move(t), app);

  // Acknowledged: the watchdog leaves the end to quit_now.
  request_quit(app, "close");
  Json answer;
  // The answer is checked right after the call, which relies on quit_ack being registered as a
  // sync command.
  d.call("quit_ack", Json::object(), "main", [&](Result<Json> r) { answer = r.ok() ? *r : Json("error"); });
  EXPECT_EQ(answer, Json(nullptr));
  // 300 ms more than the watchdog's wait, so the thread has had time to wake, see the
  // acknowledgement and return without writing a record.
  std::this_thread::sleep_for(std::chrono::milliseconds(5300));
  EXPECT_EQ(closed(), "");

  // A newer request clears the acknowledgement; its watchdog ends the app.
  auto t0 = std::chrono::steady_clock::now();
  request_quit(app, "quit");
  auto events = shell.events();
  // One event from each request; the second carries the newer reason.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, "tarn://quit");
  EXPECT_EQ(events[1].payload, Json("quit"));
  // The 0 is the exit code that end_app hands to the shell.
  EXPECT_EQ(shell.run(), 0);
  // The bound sits 100 ms under the five-second wait, and shows that the watchdog ended the loop
  // rather than the request itself.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
  EXPECT_NE(closed().find("\"why\":\"quit\""), std::string::npos) << closed();
}

// Counts the requests to end the event loop.
struct CountingShell : headless::HeadlessShell {
  int exits = 0;
  void exit(int code) override {
    ++exits;
    HeadlessShell::exit(code);
  }
};

TEST(Closing, ClosingTheCaptureWindowOfAColdStartEndsTheAppOnlyWhenNothingElseShows) {
  struct Case {
    const char* name;
    bool cold, sent;
    std::optional<bool> main_visible;  // none: no main window
    const char* window;
    bool ends;
  } cases[] = {
      {"cold, nothing sent, main hidden", true, false, false, "capture", true},
      {"cold, nothing sent, no main window", true, false, std::nullopt, "capture", true},
      {"cold, nothing sent, main showing", true, false, true, "capture", false},
      {"cold, something sent", true, true, false, "capture", false},
      {"not a cold start", false, false, false, "capture", false},
      {"another window", true, false, false, "chats", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingShell shell;
    runtime::Runtime rt;
    app::Handle app{shell, rt};
    app::register_states(app);
    // The state exists only after register_states; without it on_window_destroyed would return
    // early and the rows that expect an end would fail.
    auto* cold = app.state<capture::Cold>();
    ASSERT_NE(cold, nullptr);
    cold->cold_start = c.cold;
    cold->sent = c.sent;
    if (c.main_visible) {
      shell::WindowSpec main;
      main.label = "main";
      main.visible = *c.main_visible;
      ASSERT_TRUE(shell.create_window(main).ok());
    }
    shell::WindowSpec gone;
    gone.label = c.window;
    ASSERT_TRUE(shell.create_window(gone).ok());
    // The window is closed before the handler is called, so the handler sees the shell as it is
    // once the window has gone.
    ASSERT_TRUE(shell.close_window(c.window).ok());
    on_window_destroyed(app, c.window);
    EXPECT_EQ(shell.exits, c.ends ? 1 : 0);
  }
}

}  // namespace
}  // namespace tarn::closing
