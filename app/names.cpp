/*
 * Checks names against the slug rules and turns SHA-256 digests into lower-case hex text. Both
 * hash functions share one digest and one hex helper, so the short hash is a prefix of the long
 * one.
 */
#include "app/names.h"

#include <openssl/evp.h>

namespace tarn::names {

bool is_valid_slug(std::string_view s) {
  if (s.empty() || s.size() > 60) return false;
  // Plain ranges instead of isalnum keep the result free of the locale, and bytes outside ASCII
  // fall in neither range.
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!word(s.front())) return false;
  for (char c : s)
    if (!word(c) && c != '-') return false;
  if (s.find("--") != std::string_view::npos) return false;
  return s.back() != '-';
}

namespace {
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first: 0xba gives digits 11 and 10, "ba".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
void sha256(std::string_view bytes, unsigned char out[32]) {
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
}
}  // namespace

std::string short_hash(std::string_view bytes) {
  unsigned char d[32];
  sha256(bytes, d);
  return hex(d, 16);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[32];
  sha256(bytes, d);
  return hex(d, 32);
}

}  // namespace tarn::names
