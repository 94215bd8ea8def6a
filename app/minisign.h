// Signatures of downloaded files in minisign's formats: the public key line
// and the signature file with its trusted comment, checked with Ed25519.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/result.h"

namespace tarn::minisign {

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The key from its base64 line, or from the whole public key file (the
// untrusted comment line is skipped).
Result<PublicKey> parse_public_key(std::string_view text);

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

// The four lines of a signature file: untrusted comment, signature,
// "trusted comment: …", and the signature over signature and comment.
Result<Signature> parse_signature(std::string_view text);

// Succeeds only when the signature file was made for `data` by `key`, and
// its trusted comment is the one that key signed.
Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data);

}  // namespace tarn::minisign
