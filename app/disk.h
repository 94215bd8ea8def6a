// Files: the one atomic writer, whole-file reads, and the busy-file test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/result.h"

namespace tarn::disk {

namespace fs = std::filesystem;

// The system's reason for an errno, e.g. "No such file or directory (os error 2)".
std::string reason(int err);
std::string reason(const std::error_code& ec);

// Reads a whole file. The error names the path and the reason.
Result<std::string> read_file(const fs::path& p);

// Writes bytes to a temporary file in the same folder, flushes it and renames
// it over p, so a crash leaves either the old file or the new one.
// The error is the system's reason alone; *err, when given, gets its errno,
// and *at_rename whether the bytes were written and only the rename failed.
Status write_atomic(const fs::path& p, std::string_view bytes, int* err = nullptr, bool* at_rename = nullptr);

// Creates p and its missing parents; the error is the system's reason.
Status make_dirs(const fs::path& p);

// The lines of a text, each without its "\n" or "\r\n"; a final line feed
// makes no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Busy: permission denied, or the file is in use by someone else.
bool is_busy_error(int err);
bool is_busy_error(const std::error_code& ec);

}  // namespace tarn::disk
