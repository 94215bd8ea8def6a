// Media facts and previews: a small picture of a file that the web view can
// show at once, and the size, running time and pixel size of files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/json.h"

namespace tarn::media {

// Limits of file_peek.
inline constexpr uint32_t kSideMin = 64, kSideMax = 960, kDefaultBound = 1600, kThumbBound = 480;
inline constexpr uint64_t kSmallPicture = 98'305, kRawLimit = 4'194'304, kDecodeLimit = 52'428'800;
// Limits of file_facts.
inline constexpr size_t kHeadBytes = 524'288;
inline constexpr uint32_t kMostItems = 10'000;

// A data URL previewing the file, or nothing: a small picture as it is, a
// large or HEIC one scaled down to JPEG, any other file as the desktop's
// thumbnail (JPEG) or, for a PDF without one, its first page (PNG). `side`
// bounds the longer side of a converted picture (raised to 64, lowered to
// 960); without it the bound is 1600.
std::optional<std::string> file_peek(const std::filesystem::path& path, std::optional<uint32_t> side);

struct Facts {
  uint64_t bytes = 0;
  double secs = 0;
  uint32_t w = 0, h = 0;
  bool dir = false;
  uint32_t items = 0;
};

// The facts of one path; failures show only as zeros.
Facts file_facts(const std::filesystem::path& path);
// The running time and pixel size found in a file's first bytes (MP4, PNG,
// JPEG); other fields are left alone.
void head_facts(std::string_view head, Facts& f);
// {"bytes", "secs", "w", "h", "dir", "items"}, in that order.
Json facts_json(const Facts& f);

// The content range of an ISO base media box.
struct Range {
  uint64_t start = 0, end = 0;
};
// The first box of the four-character `type` among those that follow one
// another from `start` up to `end` (and the head's end).
std::optional<Range> find_box(std::string_view head, uint64_t start, uint64_t end, std::string_view type);

// The desktop's thumbnail of the file as JPEG, longer side at most `bound`.
std::optional<std::string> shell_thumbnail(const std::filesystem::path& path, uint32_t bound);
// The first page of a PDF as PNG, longer side `bound`.
std::optional<std::string> pdf_first_page(const std::filesystem::path& path, uint32_t bound);

// file_peek and file_facts.
void register_commands(dispatch::Table& t);

}  // namespace tarn::media
