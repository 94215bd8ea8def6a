// JSON-lines logs: one compact JSON value per line, trimmed from the front
// once the file passes its cap.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "app/json.h"

namespace tarn::jsonl {

constexpr size_t kCap = 2'000'000;
constexpr size_t kKeep = 800;

// Appends one value as a line; a file left larger than kCap is rewritten with
// its last kKeep readable entries. Every failure is swallowed.
void append(const std::filesystem::path& p, const Json& v);
// The last n readable values in file order; an unreadable or non-UTF-8 file
// gives an empty list.
std::vector<Json> tail(const std::filesystem::path& p, size_t n);

}  // namespace tarn::jsonl
