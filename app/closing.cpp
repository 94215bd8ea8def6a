/*
 * Ends the app in step with the front end and leaves a small JSON record of when and why it
 * closed. request_quit announces the quit and starts a watchdog thread, which shares two atomics
 * with the quit_ack command: the stamp tells whether a newer request replaced this one, the flag
 * whether the front end answered. quit_now, the watchdog and on_run_exit write the same file, so
 * the latest record wins.
 */
#include "app/closing.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/clock.h"
#include "app/disk.h"
#include "app/paths.h"
#include "app/win.h"
#include "surfaces/capture.h"

namespace tarn::closing {

namespace {
// The latest request's stamp (ms) and whether the front end took it over.
std::atomic<int64_t> quit_requested_at{0};
std::atomic<bool> quit_acknowledged{false};
std::atomic<void (*)(int)> end_note{nullptr};

void end_app(app::Handle& app) { app.shell().exit(0); }
}  // namespace

std::string reduce_reason(std::string_view reason) {
  std::string out;
  for (char c : reason) {
    if (out.size() == 16) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::filesystem::path closed_path() { return paths::app_data_dir() / "closed.json"; }

void record_close(std::string_view reason) {
  // The reduced reason holds only ASCII letters and digits, so it needs no JSON escaping.
  std::string text = "{\"at\":" + std::to_string(clock::now_ms()) + ",\"why\":\"" + reduce_reason(reason) + "\"}";
  (void)disk::make_dirs(paths::app_data_dir());
  // In place, one write: the record is tiny and only its `at` is read back.
  if (FILE* f = std::fopen(closed_path().c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::optional<int64_t> read_closed_record(std::string_view text) {
  Json v;
  if (!json::parse(text, v) || !v.is_object()) return std::nullopt;
  auto it = v.find("at");
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  // A value above INT64_MAX would turn negative in the conversion, so 9223372036854775808 is
  // refused while one less passes.
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

void request_quit(app::Handle& app, std::string_view reason) {
  win::show_main_window(app);
  int64_t stamp = clock::now_ms();
  // Both stores come before the event goes out, so the reset cannot wipe an answer to it. The
  // stamp goes first, so an older watchdog waking in between finds a foreign stamp.
  quit_requested_at = stamp;
  quit_acknowledged = false;
  std::string why = reduce_reason(reason);
  app.emit("tarn://quit", Json(why));
  // The detached thread holds app by reference, so the handle must outlive the five-second wait;
  // the reason and stamp are copied.
  std::thread([&app, why, stamp] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (quit_requested_at.load() != stamp || quit_acknowledged.load()) return;
    record_close(why);
    end_app(app);
  }).detach();
}

void on_run_exit() { record_close("exit"); }

void on_window_destroyed(app::Handle& app, std::string_view label) {
  if (label != "capture") return;
  auto* cold = app.state<capture::Cold>();
  if (!cold || !cold->cold_start.load() || cold->sent.load()) return;
  auto& shell = app.shell();
  // A missing main window counts as hidden; visibility is asked only of a window that exists.
  if (!shell.window_exists("main") || !shell.window_visible("main")) end_app(app);
}

void end_process(int code) {
  if (auto note = end_note.load()) note(code);
  // std::_Exit runs no static destructors or atexit handlers and need not flush stdio, so buffered
  // output is written first.
  std::fflush(nullptr);
  std::_Exit(code);
}

void set_end_note(void (*note)(int code)) { end_note = note; }

void register_commands(dispatch::Table& t) {
  t.sync("quit_now", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(std::string why, c.args.get<std::string>("why"));
    record_close(why);
    end_app(*c.app);
    return Json(nullptr);
  });
  t.sync("quit_ack", [](const dispatch::Call&) -> Result<Json> {
    quit_acknowledged = true;
    return Json(nullptr);
  });
  t.blocking("close_mark", [](const dispatch::Call& c) -> Result<Json> {
    TARN_TRY(std::string why, c.args.get<std::string>("why"));
    record_close(why);
    return Json(nullptr);
  });
  t.blocking("last_close", [](const dispatch::Call&) -> Result<Json> {
    auto text = disk::read_file(closed_path());
    // A missing file and a malformed record both answer null.
    if (!text.ok()) return Json(nullptr);
    auto at = read_closed_record(*text);
    return at ? Json(*at) : Json(nullptr);
  });
}

}  // namespace tarn::closing
