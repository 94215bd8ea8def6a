// The in-memory log trail, the capped text logs and the run's version text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::logs {

// Adds "%H:%M:%S · " and the text's first 200 characters to the trail of the
// last 10 lines.
void log_trail(std::string_view text);
std::vector<std::string> log_trail_lines();

// Appends text (the caller gives its line feed) to a text log; a file past
// cap bytes is first cut to its last 20 lines. Errors are ignored.
void append_run_log(const std::filesystem::path& p, std::string_view text, size_t cap);

// The application's version text of this run; empty until it is set.
std::string run_version();
void set_run_version(std::string v);

// The first n Unicode characters of a UTF-8 text; never cuts inside one.
std::string first_chars(std::string_view text, size_t n);

}  // namespace tarn::logs
