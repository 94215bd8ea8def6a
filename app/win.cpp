/*
 * Brings the main window to the front, keeps its web view sized to it, sorts requests for new
 * windows and decides whether a failed web view is revived. Showing the window leaves a note of
 * the outcome and then goes through log_window_state, which resizes the web view and records the
 * size. A failure passes through webview_failed, which loads the times of earlier revivals, lets
 * judge_failure decide, logs the verdict and stores the new times before allowing a revival. The
 * last note and the size lines each have their own lock; the tray flag has none and belongs to the
 * GUI thread.
 */
#include "app/win.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "app/app.h"
#include "app/clock.h"
#include "app/disk.h"
#include "app/logs.h"
#include "app/paths.h"

namespace tarn::win {

namespace {
std::mutex last_show_lock;  // guards last_show_text
std::string last_show_text;

std::mutex fits_lock;  // guards fit_lines
std::deque<std::string> fit_lines;

bool tray_mode = false;  // GUI thread only

std::string time_with_ms() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s.%03d", clock::time_of_day().c_str(), int(ms));
  return buf;
}

// Drops the fraction and clamps to the 32-bit range, since converting a double outside it is
// undefined. The negated test also sends NaN to 0.
uint32_t whole(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

// Handles ASCII letters only and so does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

void note_last_show(std::string_view note) {
  // The text is built before the lock is taken, which is then held only for the move.
  std::string text = clock::time_of_day() + " \u00b7 " + std::string(note);
  std::lock_guard g(last_show_lock);
  last_show_text = std::move(text);
}

std::string last_show() {
  std::lock_guard g(last_show_lock);
  return last_show_text;
}

std::vector<std::string> layout_fits() {
  std::lock_guard g(fits_lock);
  return {fit_lines.begin(), fit_lines.end()};
}

// The smallest size is 960 by 560 at scale 1; at scale 1.5 it becomes 1440 by 840. Sizes of zero
// or less are turned away first, because a negative one would become huge as an unsigned number.
bool fits(int width, int height, bool minimized, double scale) {
  if (minimized || width <= 0 || height <= 0) return false;
  return uint32_t(height) >= whole(560 * scale) && uint32_t(width) >= whole(960 * scale);
}

void log_window_state(shell::Shell& shell, std::string_view label) {
  auto st = shell.window_state(label);
  if (!st) return;
  bool fit = fits(st->width, st->height, st->minimized, st->scale);
  // A minimized or too small window leaves the web view at its previous bounds; the line is still
  // recorded, marked as skipped.
  if (fit) (void)shell.set_webview_bounds(label, 0, 0, st->width, st->height);
  std::string line = time_with_ms() + " " + std::to_string(st->width) + "x" + std::to_string(st->height);
  if (st->minimized) line += " minimized";
  if (!fit) line += " skipped";
  std::lock_guard g(fits_lock);
  // Only the 12 newest lines are kept.
  fit_lines.push_back(std::move(line));
  while (fit_lines.size() > 12) fit_lines.pop_front();
}

void show_main_window(app::Handle& app) {
  auto& shell = app.shell();
  if (!shell.window_exists("main")) {
    note_last_show("no main window");
    return;
  }
  (void)shell.show_window("main");
  (void)shell.unminimize_window("main");
  (void)shell.present_window("main");
  // The state is read back instead of trusting the calls. A window that is still not visible is
  // presented once more, and the note tells the state after that second try.
  auto st = shell.window_state("main");
  if (st && !st->visible) {
    (void)shell.present_window("main");
    st = shell.window_state("main");
  }
  if (!st) {
    note_last_show("no window handle");
  } else {
    auto b = [](bool v) { return v ? "true" : "false"; };
    note_last_show(std::string("visible=") + b(st->visible) + " minimized=" + b(st->minimized) +
                   " front=" + b(st->focused));
  }
  log_window_state(shell, "main");
}

bool tray_mode_on() { return tray_mode; }

// Web links are opened as links, and about:blank becomes a popout whose name comes from the
// fragment: about:blank#chats-12 gives chats-12, and no fragment gives chats. The scheme may be in
// any case for http and https, but about:blank must be in lower case. Whatever fits none of these
// gets a default NewWindow.
NewWindow new_window_for(std::string_view url) {
  size_t colon = url.find(':');
  std::string scheme;
  if (colon != std::string_view::npos)
    for (char c : url.substr(0, colon)) scheme += lower(c);
  if (scheme == "http" || scheme == "https") return {NewWindow::open_link, ""};
  if (scheme != "about" || url.substr(0, 11) != "about:blank") return {};
  std::string_view rest = url.substr(11);
  if (rest.empty()) return {NewWindow::popout, "chats"};
  if (rest.front() != '#') return {};
  std::string_view f = rest.substr(1);
  if (f == "chats") return {NewWindow::popout, "chats"};
  // The prefix chats- has 6 characters, so a length of 7 to 9 leaves room for one to three digits.
  if (f.size() < 7 || f.size() > 9 || f.substr(0, 6) != "chats-") return {};
  for (char c : f.substr(6))
    if (c < '0' || c > '9') return {};
  return {NewWindow::popout, std::string(f)};
}

void register_commands(dispatch::Table& t) {
  t.sync("window_show", [](const dispatch::Call& c) -> Result<Json> {
    show_main_window(*c.app);
    return Json(nullptr);
  });
  t.sync("tray_mode", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(bool on, c.args.get<bool>("on"));
    tray_mode = on;
    return Json(nullptr);
  });
}

// ---- web-view hooks ---------------------------------------------------------

std::optional<std::string_view> origin_prefix(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  size_t end = url.find_first_of("/?#", sep + 3);
  if (end == std::string_view::npos) end = url.size();
  if (end == sep + 3) return std::nullopt;
  return url.substr(0, end);
}

bool same_origin_prefix(std::string_view a, std::string_view b) {
  auto pa = origin_prefix(a), pb = origin_prefix(b);
  if (!pa || !pb || pa->size() != pb->size()) return false;
  for (size_t i = 0; i < pa->size(); ++i)
    if (lower((*pa)[i]) != lower((*pb)[i])) return false;
  return true;
}

std::filesystem::path webfail_path() { return paths::app_data_dir() / "webfail.json"; }

std::vector<int64_t> read_webfail() {
  auto text = disk::read_file(webfail_path());
  if (!text.ok()) return {};
  Json doc;
  // A missing or malformed file, or a single bad entry, gives an empty list, which counts as no
  // earlier revivals.
  if (!json::parse(*text, doc) || !doc.is_array()) return {};
  std::vector<int64_t> out;
  for (const auto& v : doc) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0)) return {};
    uint64_t u = v.get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return {};
    out.push_back(int64_t(u));
  }
  return out;
}

// Only kinds 0 to 2 can be revived here, and at most two revivals fall within 10 minutes. With now
// at 1000000 and times 300000 and 500000, only the second is under 600000 ms old, so the revival
// goes ahead and the new list is 500000 and 1000000. A third failure within the window is refused.
Revival judge_failure(const Failure& f, const std::vector<int64_t>& times, int64_t now) {
  static const char* kinds[] = {"browser process exited", "page process exited", "page process unresponsive",
                                "frame page process exited", "utility process exited", "sandbox helper exited",
                                "GPU process exited", "plugin process exited", "plugin process exited"};
  static const char* reasons[] = {"unexpected", "unresponsive", "terminated", "crashed",
                                  "launch failed", "out of memory", "profile deleted"};
  const char* kind = f.kind >= 0 && f.kind <= 8 ? kinds[f.kind] : "unknown process exited";
  // Reason 0 and values outside the table both read as "unexpected".
  const char* reason = f.reason >= 1 && f.reason <= 6 ? reasons[f.reason] : reasons[0];
  Revival r;
  std::string action;
  if (f.kind >= 0 && f.kind <= 2) {
    int recent = 0;
    for (int64_t t : times) recent += now - t < 600000;
    r.revive = recent < 2;
    if (r.revive) {
      // Times that have left the window are dropped here, which keeps the stored list short.
      for (int64_t t : times)
        if (now - t <= 599999) r.times.push_back(t);
      r.times.push_back(now);
      action = f.kind == 0 ? "Tarn restarts itself" : "the window reloads";
    } else {
      action = "NOT revived: the ceiling of revivals in 10 min is reached";
    }
  } else {
    action = "Chromium restarts it itself";
  }
  r.line = std::string("webview: ") + kind + " (" + reason + ", exit code " + std::to_string(f.exit_code) +
           (f.description.empty() ? "" : ", " + f.description) + ") \u2014 " + action;
  return r;
}

void log_webview_line(std::string_view text) {
  std::string line = clock::format_stamp(clock::now_ms()) + " \u00b7 " + logs::run_version() + " (pid " +
                     std::to_string(::getpid()) + ") " + std::string(text) + "\n";
  logs::append_run_log(paths::app_data_dir() / "runs.log", line, 32768);
}

// The verdict is logged either way. The times are written to disk before the answer, because a
// browser process failure restarts the app and a count held in memory would be lost. A refusal
// writes nothing, so it does not prolong the waiting time.
bool webview_failed(const Failure& f) {
  Revival r = judge_failure(f, read_webfail(), clock::now_ms());
  log_webview_line(r.line);
  if (!r.revive) return false;
  Json list = Json::array();
  for (int64_t t : r.times) list.push_back(t);
  (void)disk::write_atomic(webfail_path(), json::compact(list));
  return true;
}

}  // namespace tarn::win
