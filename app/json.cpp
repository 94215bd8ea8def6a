/*
 * Turns JSON values into text and back without throwing on bad input, orders object keys, and
 * checks raw bytes for valid UTF-8. The functions share no state; callers sort first and print
 * afterwards when they need stable output.
 */
#include "app/json.h"

#include <algorithm>
#include <vector>

namespace tarn::json {

std::string compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& v) {
  return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Recurses through arrays and objects; array items keep their order and scalars are returned as
// they are.
Json sorted(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(sorted(item));
    return out;
  }
  if (!v.is_object()) return v;
  std::vector<std::string> keys;
  keys.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // std::string compares as unsigned bytes through char_traits, i.e. byte order.
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  // The object type keeps insertion order, so adding keys in sorted order is what makes the result
  // sorted.
  for (const auto& k : keys) out[k] = sorted(v.at(k));
  return out;
}

bool parse(std::string_view text, Json& out) {
  out = Json::parse(text.begin(), text.end(), nullptr, false);
  return !out.is_discarded();
}

bool is_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    int len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is refused here, before its missing bytes could be
    // read.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace tarn::json
