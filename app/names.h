// Name rules and the content hash.
#pragma once

#include <string>
#include <string_view>

namespace tarn::names {

// Department keys and page ids: 1 to 60 of a-z, 0-9 and "-", starting with a
// letter or digit, no "--", not ending in "-".
bool is_valid_slug(std::string_view s);

// The first 16 bytes of SHA-256 of the bytes, as 32 lower-case hex digits.
std::string short_hash(std::string_view bytes);
// The whole SHA-256 digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarn::names
