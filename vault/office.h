// The plain text of word-processing documents (.docx) and presentations
// (.pptx) held in memory: one forward scan over each XML part, with fixed
// rules for a handful of element names. No file is touched; any thread may
// call it, several at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::office {

// Largest inflated size of one part; a part that inflates past it is refused
// like a corrupt one, so that a small archive cannot exhaust memory.
inline constexpr size_t kPartCap = 64u << 20;
// Largest inflated size of all the parts of one call together.
inline constexpr size_t kTotalCap = 256u << 20;

// The text of the document named `name` (a bare name or a path; only its
// ending counts) whose whole content is `bytes`: UTF-8 with line feeds, or
// nothing for any failure and for a text that is empty once trimmed.
std::optional<std::string> office_text(std::string_view name, std::string_view bytes);

// The text of one XML part: the content of w:t and a:t elements with
// character references decoded, line feeds and tabs for paragraphs, breaks,
// table rows and cells, runs of three or more line feeds cut to two.
// REQUIRES: xml is UTF-8.
std::string scan_part(std::string_view xml);

}  // namespace tarn::office
