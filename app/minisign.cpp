/*
 * Reads minisign keys and signature files and checks data against them with libsodium. verify()
 * parses the signature, compares key ids, checks the signature over the data or its digest, and
 * last checks the second signature over the trusted comment. Each step returns its own error text
 * and ends the check, so success means that all of them passed.
 */
#include "app/minisign.h"

#include <sodium.h>

#include <vector>

#include "app/disk.h"

namespace tarn::minisign {

namespace {

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads. It answers 1 when the library was
  // already started, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Exactly `want` bytes from base64 text, or nothing.
bool base64_exact(std::string_view text, unsigned char* out, size_t want) {
  // Decoded base64 is shorter than its text, so a buffer of the text's size is enough.
  std::vector<unsigned char> buf(text.size());
  size_t len = 0;
  // With no end pointer and no characters to ignore, the whole text must be base64; trailing junk
  // or an inner space makes it fail.
  if (sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != want)
    return false;
  // Reached only with the exact length, so out stays untouched on failure.
  std::copy(buf.begin(), buf.begin() + std::ptrdiff_t(want), out);
  return true;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view line;
  for (auto l : disk::split_lines(text)) {
    l = trim(l);
    if (l.empty() || l.rfind("untrusted comment:", 0) == 0) continue;
    if (!line.empty()) return fail("the public key has more than one key line");
    line = l;
  }
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the Ed25519 key.
  unsigned char raw[42];
  if (line.empty() || !base64_exact(line, raw, sizeof raw)) return fail("the public key is not a minisign key");
  if (raw[0] != 'E' || raw[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
  PublicKey k;
  std::copy(raw + 2, raw + 10, k.id.begin());
  std::copy(raw + 10, raw + 42, k.key.begin());
  return k;
}

Result<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  // Blank lines are dropped, but the others are stored untrimmed, because the trusted comment is
  // signed byte for byte.
  for (auto l : disk::split_lines(text))
    if (!trim(l).empty()) lines.push_back(l);
  constexpr std::string_view tc = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(tc, 0) != 0)
    return fail("the signature is not a minisign signature");
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  unsigned char raw[74];
  if (!base64_exact(trim(lines[1]), raw, sizeof raw)) return fail("the signature is not a minisign signature");
  Signature s;
  if (raw[0] == 'E' && raw[1] == 'd') s.prehashed = false;
  else if (raw[0] == 'E' && raw[1] == 'D') s.prehashed = true;
  else return fail("the signature uses an unknown algorithm");
  std::copy(raw + 2, raw + 10, s.key_id.begin());
  std::copy(raw + 10, raw + 74, s.sig.begin());
  std::string_view comment = lines[2].substr(tc.size());
  // Only the carriage return of a CRLF line end goes; trailing spaces belong to the signed
  // comment.
  if (!comment.empty() && comment.back() == '\r') comment.remove_suffix(1);
  s.trusted_comment = std::string(comment);
  if (!base64_exact(trim(lines[3]), s.global_sig.data(), s.global_sig.size()))
    return fail("the signature's trusted comment is not signed");
  return s;
}

Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data) {
  if (!sodium_ready()) return fail("the signature cannot be checked: the crypto library did not start");
  TARN_TRY(Signature s, parse_signature(signature_file));
  // The id is not proof of anything, since it can be copied. It only tells a wrong key from a
  // changed file; the proof is the signature check below.
  if (s.key_id != key.id) return fail("the signature was made with another key");
  std::string_view signed_part = data;
  // Declared outside the if because signed_part points into it until the signature is checked. Its
  // 64 bytes make the hash BLAKE2b-512.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  if (s.prehashed) {
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    signed_part = std::string_view(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  if (crypto_sign_verify_detached(s.sig.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return fail("the signature does not match the file");
  // The trusted comment is signed together with the signature itself.
  std::string global(reinterpret_cast<const char*>(s.sig.data()), s.sig.size());
  // The signed message is the 64 raw signature bytes followed directly by the comment text: 76
  // bytes for a comment of 12. This ties the comment to this one signature, so it cannot be moved
  // to another file.
  global += s.trusted_comment;
  if (crypto_sign_verify_detached(s.global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not match");
  return {};
}

}  // namespace tarn::minisign
