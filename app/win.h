// Windows of the application core: bringing the main window forward, keeping
// its web view fitted, pop-out chat windows, and the web-view hooks' rules
// (microphone origin check, the ceiling of revivals after a dead page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "platform/shell.h"

namespace tarn::app {
class Handle;
}

namespace tarn::win {

// Shows, unminimizes and focuses the main window; notes the outcome in last_show.
void show_main_window(app::Handle& app);
// "%H:%M:%S · " and the note, replacing the previous one.
void note_last_show(std::string_view note);
std::string last_show();
// The last 12 fit lines, oldest first.
std::vector<std::string> layout_fits();

// The web view fills the window only at the main window's minimum size or more.
bool fits(int width, int height, bool minimized, double scale);
// Fits the window's web view to it when the rule allows; records the line.
void log_window_state(shell::Shell& shell, std::string_view label);

// With tray mode on, closing the main window hides it.
bool tray_mode_on();

// What a page's request for a new window becomes.
struct NewWindow {
  enum Kind { deny, open_link, popout } kind = deny;
  std::string label;  // for popout
};
NewWindow new_window_for(std::string_view url);

// Registers window_show and tray_mode.
void register_commands(dispatch::Table& t);

// ---- web-view hooks ---------------------------------------------------------

// Scheme, "://" and authority of an address, unchanged; none without "://"
// or without an authority.
std::optional<std::string_view> origin_prefix(std::string_view url);
// Both have an origin prefix and the two are equal ignoring ASCII case.
bool same_origin_prefix(std::string_view a, std::string_view b);

// A dead web-view process as the failure table names it.
struct Failure {
  int kind = 1;    // 0 browser, 1 page exited, 2 page unresponsive, 3+ others
  int reason = 0;  // 1 unresponsive, 2 terminated, 3 crashed, 4 launch failed, 5 out of memory, 6 profile deleted
  int exit_code = 0;
  std::string description;
};

std::filesystem::path webfail_path();
// The revival times of webfail.json; empty when missing or malformed.
std::vector<int64_t> read_webfail();

struct Revival {
  bool revive = false;         // reload (kinds 1, 2) or restart (kind 0)
  std::string line;            // the run-log text after the stamp
  std::vector<int64_t> times;  // webfail.json to write when reviving
};
// The ceiling of two revivals in ten minutes, applied to one failure.
Revival judge_failure(const Failure& f, const std::vector<int64_t>& times, int64_t now);
// Appends "<stamp> · <version> (pid <pid>) <text>" to runs.log.
void log_webview_line(std::string_view text);
// Logs the failure, records the revival; true when the caller is to revive.
bool webview_failed(const Failure& f);

}  // namespace tarn::win
