// Text rules the vault shares: Unicode white space, character counts, case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::text {

// Whether a code point is Unicode white space (the set trim removes).
bool is_space(uint32_t c);
// Appends one code point as UTF-8. REQUIRES: cp is a Unicode scalar value.
void append_utf8(std::string& out, uint32_t cp);
// Trims Unicode white space (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends.
// REQUIRES: s is UTF-8.
std::string_view trim(std::string_view s);
// The pieces between runs of Unicode white space, none empty.
std::vector<std::string_view> split_whitespace(std::string_view s);
// The first n Unicode characters (all of s when it has fewer).
std::string_view first_chars(std::string_view s, size_t n);
// How many Unicode characters s holds.
size_t char_count(std::string_view s);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A file name's extension with ASCII letters lowered: what follows its last
// ".", or "" when there is none or that "." opens the name.
std::string lower_extension(std::string_view file_name);
// Full Unicode lower-casing, the same on every machine whatever its locale.
// REQUIRES: s is UTF-8.
std::string lower(std::string_view s);

}  // namespace tarn::text
