/*
 * Walks UTF-8 text by character and copes with broken bytes on the way. decode does the strict
 * reading; step wraps it so that trimming, splitting and counting move on by at least one byte
 * whatever the input, while lossy_utf8 calls decode itself to see where a sequence breaks. The
 * string_view results point into the caller's text, which must outlive them. Lower-casing of whole
 * text is left to ICU.
 */
#include "vault/text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tarn::text {

namespace {

// Decodes one UTF-8 character at s[i]; 0 length for an invalid sequence.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return 0;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // A well-formed pattern can still be no character: an overlong form (C0 AF would give 0x2F), a
  // surrogate or a value past U+10FFFF.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Length of the character at i, treating a broken byte as one non-space.
size_t step(std::string_view s, size_t i, bool& space) {
  uint32_t cp = 0;
  size_t n = decode(s, i, cp);
  // decode may leave a partial value in cp when it fails, so n is looked at first.
  space = n && is_space(cp);
  return n ? n : 1;
}

}  // namespace

bool is_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string_view trim(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    bool sp;
    size_t n = step(s, a, sp);
    if (!sp) break;
    a += n;
  }
  // end moves only past non-space characters, so inner spaces are kept and trailing ones fall off:
  // for " a b " a is 1 and end stops at 4, giving "a b".
  size_t b = a, end = a;
  while (b < s.size()) {
    bool sp;
    size_t n = step(s, b, sp);
    b += n;
    if (!sp) end = b;
  }
  return s.substr(a, end - a);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // npos in start means that no piece is open.
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    bool sp;
    size_t n = step(s, i, sp);
    if (sp) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    bool sp;
    i += step(s, i, sp);
  }
  return s.substr(0, i);
}

size_t char_count(std::string_view s) {
  size_t i = 0, k = 0;
  while (i < s.size()) {
    bool sp;
    i += step(s, i, sp);
    ++k;
  }
  return k;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    size_t n = decode(s, i, cp);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // One replacement per maximal broken prefix, as the usual decoders do.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte says how many bytes were due; the continuation bytes that did arrive are taken
    // with it. E2 82 41 gives one U+FFFD, and the loop goes on at 41.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    size_t k = 1;
    while (k < len && i + k < s.size() &&
           (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80)
      ++k;
    out += "\xEF\xBF\xBD";
    i += k;
  }
  return out;
}

std::string lower_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // ".png" has no extension, "a.tar.gz" has "gz", and "a." ends in an empty one.
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

std::string lower(std::string_view s) {
  std::string out;
  // One character may lower to two, so offsets into s do not hold for the result.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace tarn::text
