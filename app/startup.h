// Start-up: the process roles, the panic hook, the build of the application
// on the desktop shell, its setup hook and the second-start hand-over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::startup {

// The value after the first `flag` as an unsigned 32-bit decimal ("+"
// allowed first); absent when the flag is missing or the value is not one.
std::optional<uint32_t> arg_flag_pid(const std::vector<std::string>& args, std::string_view flag);
// The argument after the first --capture when it is not blank, unchanged.
std::optional<std::string> capture_path(const std::vector<std::string>& args);
// The list without the first --after and the argument after it.
std::vector<std::string> drop_after(std::vector<std::string> args);
// Saturday or Sunday in the local time zone, for a time in ms since the epoch.
bool is_weekend(int64_t ms);

// One line of panic.log: time, version, thread, place, message (line breaks
// made spaces, cut to 400 characters), tab-separated, with its line feed.
std::string panic_line(int64_t now, std::string_view version, std::string_view thread, std::string_view place,
                       std::string_view message);
// Records uncaught exceptions and fatal signals of every thread in panic.log
// before the previous handlers run.
void install_panic_hook();
// Records a panic of the calling thread (an exception its body let escape).
void record_panic(std::string_view message, std::string_view place);
// Records the panic and ends the process with status 101.
[[noreturn]] void panic(std::string_view message, const char* file, int line);
// Runs fn on a new plain thread whose escaped exceptions are recorded as panics.
void start_thread(std::function<void()> fn);

// The program's entry.
int app_main(int argc, char** argv);

}  // namespace tarn::startup
