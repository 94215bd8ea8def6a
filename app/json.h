// The one JSON value type of the program. Objects keep their insertion order,
// so records come out in their declared key order; free-form values that must
// be sorted are sorted explicitly (sorted()).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tarn {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string compact(const Json& v);
// Pretty text with a two-space indent and no final newline.
std::string pretty(const Json& v);
// A copy whose objects have their keys in ascending byte order at every depth.
Json sorted(const Json& v);
// Parses one whole JSON text; nullopt-like: a discarded value on failure.
bool parse(std::string_view text, Json& out);
// Whether a text is valid UTF-8.
bool is_utf8(std::string_view text);

}  // namespace json
}  // namespace tarn
