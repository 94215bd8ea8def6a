// Quitting: the quit request, its acknowledgement and watchdog, and the
// close record closed.json that tells the next start the run ended in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"

namespace tarn::app {
class Handle;
}

namespace tarn::closing {

// The first 16 ASCII letters and digits of a reason, in order.
std::string reduce_reason(std::string_view reason);
// The app data folder's closed.json.
std::filesystem::path closed_path();
// Writes {"at":<now>,"why":"<reduced>"} in place; failures are ignored.
void record_close(std::string_view reason);
// The `at` of a close record when it is a signed 64-bit integer.
std::optional<int64_t> read_closed_record(std::string_view text);

// Shows the main window and sends `tarn://quit` with the reduced reason; the
// front end acknowledges (quit_ack) and ends with quit_now, or the watchdog
// records the close and ends the app 5 seconds later.
void request_quit(app::Handle& app, std::string_view reason);
// The end of the event loop: records the close as "exit".
void on_run_exit();

// A window is gone. The capture window of a start with --capture that sent
// nothing ends the app unless the main window is showing.
void on_window_destroyed(app::Handle& app, std::string_view label);

// Ends the process at once with `code`, without ending the event loop, so the
// close record just written stays the last one. Runs the end note first.
[[noreturn]] void end_process(int code);
// What end_process tells before the process goes (the witness's exit note).
void set_end_note(void (*note)(int code));

// quit_now, quit_ack, close_mark, last_close.
void register_commands(dispatch::Table& t);

}  // namespace tarn::closing
